#include "AX25FrameDetector.h"

#include <cstring>

AX25FrameDetector::~AX25FrameDetector()
{
    delete[] m_queuedSampleBuf;
}

bool AX25FrameDetector::isFrameByte(uint32_t s) const
{
    MURVANE_ASSERT((s+8) <= m_queuedSampleCount);
    // Most positions fail on the first bit (a 1) or within the run of ones.
    const bool* b = m_queuedSampleBuf + s;
    return !b[0] && b[1] && b[2] && b[3] && b[4] && b[5] && b[6] && !b[7];
}

bool AX25FrameDetector::findFlagRun(uint32_t s, uint32_t* position) const
{
    if (m_queuedSampleCount < kFlagRunBits)
        return false;
    for (uint32_t p = s; p < m_queuedSampleCount - kFlagRunBits; ++p) {
        if (isFrameByte(p) && isFrameByte(p + kFlagBits) && isFrameByte(p + 2 * kFlagBits) &&
            isFrameByte(p + 3 * kFlagBits)) {
            *position = p;
            return true;
        }
    }
    return false;
}

// Grows the queue to exactly the size needed, never shrinks it.
void AX25FrameDetector::dropFront(uint32_t bits) { dropQueueFront(m_queuedSampleBuf, m_queuedSampleCount, bits); }

void AX25FrameDetector::getChunk(Chunk<bool>* chunk)
{
    while (m_queuedSampleCount < kExaminedBits) {
        Chunk<bool> in;
        if (!pullInput(&in))
            return;
        appendToQueue(m_queuedSampleBuf, m_queueCapacity, m_queuedSampleCount, in.samples, in.count);
        delete[] in.samples;
    }

    chunk->samples = nullptr;
    chunk->count = 0;
    chunk->centerFreq = 0.0;
    chunk->sampleRate = 0;
    uint32_t frameStart = 0;

    if (m_state == kSeekingRun) {
        if (!findFlagRun(0, &frameStart)) {
            // A run may begin in the last 32 bits; nothing before them can.
            dropFront(m_queuedSampleCount - kFlagRunBits);
            notifySink();
            return;
        }
        m_state = kSkippingFlags;
    }

    if (m_state == kSkippingFlags) {
        while (frameStart < m_queuedSampleCount - kFlagBits && isFrameByte(frameStart))
            frameStart += kFlagBits;
        if (frameStart < m_queuedSampleCount - kFlagBits) {
            MURVANE_ASSERT(!isFrameByte(frameStart));
            MURVANE_ASSERT(m_queuedSampleCount >= frameStart);
            dropFront(frameStart);
            m_state = kInFrame;
        } else {
            // The queue ends inside the flags (frameStart is then near
            // kExaminedBits): keep the last four flags and what follows, so the
            // next call goes on skipping at a flag boundary.
            MURVANE_ASSERT(frameStart >= kFlagRunBits);
            MURVANE_ASSERT(m_queuedSampleCount >= (frameStart - 32));
            dropFront(frameStart - kFlagRunBits);
        }
        notifySink();
        return;
    }

    // Inside a frame: its first bit is queued first and is no flag. The frame
    // ends at the first flag; within a valid frame stuffing allows at most
    // five ones in a row, so seven are an abort.
    const uint32_t searchEnd =
        m_queuedSampleCount - kFlagBits < kMaxFrameBits + 1 ? m_queuedSampleCount - kFlagBits : kMaxFrameBits + 1;
    uint32_t ones = 0;
    for (uint32_t frameEnd = 0; frameEnd < searchEnd; ++frameEnd) {
        if (isFrameByte(frameEnd)) {
            MURVANE_ASSERT(frameEnd > 0);
            MURVANE_ASSERT(m_queuedSampleCount >= frameEnd);
            chunk->samples = allocSamples<bool>(frameEnd);
            chunk->count = frameEnd;
            std::memcpy(chunk->samples, m_queuedSampleBuf, frameEnd);
            dropFront(frameEnd);
            // The closing flag stays queued: it opens the frame that may follow.
            m_state = kSkippingFlags;
            notifySink();
            return;
        }
        ones = m_queuedSampleBuf[frameEnd] ? ones + 1 : 0;
        if (ones == kAbortOnes)
            break;
    }
    // Aborted, or longer than kMaxFrameBits: dropped. Its bits stay queued and
    // are searched for the run of four flags that starts a transmission.
    m_state = kSeekingRun;
    notifySink();
}
