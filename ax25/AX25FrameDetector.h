#pragma once

#include <cstdint>

#include "Block.h"

// Finds the HDLC flags (0x7E) that delimit AX.25 frames in a decoded bit
// stream and hands on the bits of one frame per chunk, still stuffed.
//
// A flag is the eight received bits 0 1 1 1 1 1 1 0, at any bit position. The
// start of a transmission is a run of four flags in a row: a lone flag-shaped
// pattern in noise opens nothing. From there on HDLC rules apply: a frame ends
// at the first flag after its data, and that flag also opens a frame that
// follows directly, so frames closed by one, two or three flags and frames
// that share a single flag all come out. Seven ones in a row (an abort, or the
// noise after the carrier has gone) and a frame longer than kMaxFrameBits end
// the transmission: the detector looks for a run of four flags again.
//
// States, one step per getChunk: 0 looks for a run of four flags, 1 skips the
// flags in front of a frame (byte by byte from the queue's start), 2 is inside
// a frame whose first bit is at the queue's start. A call that only moves into
// state 2, or drops a frame, hands on an empty chunk; one that closes a frame
// hands on its bits and leaves the closing flag queued in state 1.
class AX25FrameDetector : public SourceSink<bool, bool> {
public:
    // Bits the queue is filled to before it is examined: more than the longest
    // frame and its closing flag, so a frame is judged with all of it at hand.
    static constexpr uint32_t kExaminedBits = 4096;
    // Longest frame handed on, in bits before destuffing, flags excluded.
    static constexpr uint32_t kMaxFrameBits = 3178;

    AX25FrameDetector() = default;
    AX25FrameDetector(const AX25FrameDetector&) = delete;
    AX25FrameDetector& operator=(const AX25FrameDetector&) = delete;
    ~AX25FrameDetector() override;

    // Hands on at most one frame. Fills the queue to kExaminedBits from the
    // upstream; when the upstream runs dry before, examines what is queued
    // and returns at once, without notifying, if that decides nothing yet
    // (a frame whose end has not come, too few bits to drop any); otherwise
    // takes one step and notifies. The output chunk's header is zero.
    void getChunk(Chunk<bool>* chunk) override;

    // Bits queued now: below kExaminedBits plus the largest input chunk.
    uint32_t queuedBits() const { return m_queuedSampleCount; }

private:
    static constexpr uint32_t kFlagBits = 8;
    static constexpr uint32_t kFlagRunBits = 4 * kFlagBits;
    static constexpr uint32_t kAbortOnes = 7;

    static constexpr uint32_t kSeekingRun = 0;
    static constexpr uint32_t kSkippingFlags = 1;
    static constexpr uint32_t kInFrame = 2;

    // True when the eight queued bits from s are a flag.
    bool isFrameByte(uint32_t s) const;
    // The first p >= s, p < m_queuedSampleCount - 32, at which four flags follow
    // each other; false when there is none.
    bool findFlagRun(uint32_t s, uint32_t* position) const;
    // Removes the first `bits` queued bits.
    void dropFront(uint32_t bits);

    bool* m_queuedSampleBuf = nullptr;
    uint32_t m_queueCapacity = 0;
    uint32_t m_queuedSampleCount = 0;
    uint32_t m_state = kSeekingRun;
};
