#include "AX25FrameDetector.h"

#include <algorithm>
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
    // Filled to kExaminedBits where the upstream has them; else what is
    // queued is examined as far as it decides (a frame closed by the last
    // bits received is handed on at once, not once 4096 more have come: at
    // 1200 bit/s that would be 3.4 s).
    bool full = true;
    while (m_queuedSampleCount < kExaminedBits) {
        Chunk<bool> in;
        if (!pullInput(&in)) {
            full = false;
            break;
        }
        appendToQueue(m_queuedSampleBuf, m_queueCapacity, m_queuedSampleCount, in.samples, in.count);
        delete[] in.samples;
    }
    if (m_queuedSampleCount < kFlagRunBits + kFlagBits)
        return;

    chunk->samples = nullptr;
    chunk->count = 0;
    chunk->centerFreq = 0.0;
    chunk->sampleRate = 0;
    uint32_t frameStart = 0;
    const uint32_t stateBefore = m_state;

    if (m_state == kSeekingRun) {
        if (!findFlagRun(0, &frameStart)) {
            if (!full && m_queuedSampleCount <= 2 * kFlagRunBits)
                return; // too few bits to drop any: wait for more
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
            // kExaminedBits, or near the end of a queue the upstream left
            // short): keep the last four flags and what follows, so the next
            // call goes on skipping at a flag boundary.
            MURVANE_ASSERT(frameStart >= kFlagRunBits);
            MURVANE_ASSERT(m_queuedSampleCount >= (frameStart - 32));
            if (frameStart == kFlagRunBits && stateBefore == kSkippingFlags) {
                // Only the four flags kept last time, and a part of the next:
                // nothing to drop; wait for more.
                return;
            }
            dropFront(frameStart - kFlagRunBits);
        }
        notifySink();
        return;
    }

    // Inside a frame: its first bit is queued first and is no flag. The frame
    // ends at the first flag; within a valid frame stuffing allows at most
    // five ones in a row, so seven are an abort.
    // (A flag at searchEnd − 1 is the queue's last eight bits.)
    const uint32_t searchEnd = std::min(m_queuedSampleCount - kFlagBits + 1, kMaxFrameBits + 1);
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
    // A short queue without the frame's end decides nothing yet.
    if (ones < kAbortOnes && searchEnd < kMaxFrameBits + 1)
        return;
    // Aborted, or longer than kMaxFrameBits: dropped. Its bits stay queued and
    // are searched for the run of four flags that starts a transmission.
    m_state = kSeekingRun;
    notifySink();
}
