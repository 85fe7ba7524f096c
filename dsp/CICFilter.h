#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Block.h"

// One halving stage: the kernel [1 3 3 1]/8 applied at every second input,
//   out[k] = 0.125·(x[2k−2] + x[2k+1]) + 0.375·(x[2k−1] + x[2k]),
// per part in single precision in exactly this grouping (in every code path,
// so the results are the same bit for bit); response cos³(ω/2)·e^(−1.5iω)
// before decimation, a triple zero at half the input rate. Reads len inputs
// (len even) from in and writes len/2 outputs to out, which may be in itself
// or lie below it. older and last are x[−2] and x[−1] on entry and the final
// two inputs on return.
void cicHalve(Complex<float>* out, const Complex<float>* in, uint32_t len, Complex<float>& older,
              Complex<float>& last);

// Decimator that halves the sample rate of each chunk as often as the halved
// rate stays at or above the minimum rate (at most 16 times), each halving a
// third-order CIC stage of decimation 2 (see cicHalve). The history of every
// stage persists, so consecutive chunks are filtered as one stream.
template <class T>
class CICFilter : public SourceSink<T, T> {
    static_assert(std::is_same_v<T, Complex<float>>, "the decimator runs on I/Q samples");

public:
    static constexpr uint32_t kMaxStages = 16;

    // rate: samples/s; 0 makes all 16 halvings.
    void setMinimumRate(uint32_t rate) { m_minimumRate.store(rate); }

    // Without an upstream source, decimates the chunk the caller passes in.
    void getChunk(Chunk<T>* chunk) override
    {
        if (Source<T>* const source = this->m_source.load())
            source->getChunk(chunk);
        if (!chunk->samples || chunk->count == 0)
            return;
        process(*chunk);
        if (chunk->samples)
            this->notifySink();
    }

    // Decimates the chunk's samples in place and lowers its count and sample
    // rate. A chunk all of whose samples stay held (see below) comes back empty.
    //
    // A stage that receives an odd number of samples (counting one kept from
    // the previous chunk) halves the even part and keeps the last sample for its
    // next chunk. The stream then stays continuous and at one rate: the output
    // is that of the same stream cut into even chunks, whatever the block size
    // of the source, down to single samples.
    void process(Chunk<T>& chunk)
    {
        const uint32_t minimumRate = m_minimumRate.load();
        m_lastInputRate.store(chunk.sampleRate, std::memory_order_relaxed);
        uint32_t stages = 0;
        uint32_t rate = chunk.sampleRate;
        for (; stages < kMaxStages && rate / 2 >= minimumRate; ++stages)
            rate /= 2;
        // Every stage over one piece of the chunk, piece after piece: a piece
        // stays in the first-level cache through all its stages, where whole
        // chunks would go through every stage from the outer caches. The
        // stages keep their history from piece to piece as from chunk to
        // chunk, so the output is the same as for whole chunks.
        T* const x = chunk.samples;
        uint32_t len = 0; // outputs so far, at the start of x
        for (uint32_t at = 0; at < chunk.count; at += kPiece) {
            const uint32_t n = halvePiece(x + at, std::min(kPiece, chunk.count - at), stages);
            if (n != 0 && at != len)
                std::memmove(static_cast<void*>(x + len), x + at, sizeof(T) * n);
            len += n;
        }
        chunk.sampleRate = rate;
        chunk.count = len;
        if (len == 0) {
            delete[] chunk.samples;
            chunk.samples = nullptr;
        }
    }

    // The sample rate of the last chunk taken in (0 before the first); any thread.
    uint32_t lastInputRate() const { return m_lastInputRate.load(std::memory_order_relaxed); }

private:
    static constexpr uint32_t kPiece = 4096; // samples, 32 KiB

    // Runs the first `stages` halvings over the len samples at x in place;
    // returns how many outputs the last one left at x.
    uint32_t halvePiece(T* x, uint32_t len, uint32_t stages)
    {
        for (uint32_t stage = 0; stage < stages && len != 0; ++stage) {
            StageHistory& history = m_history[stage];
            const uint32_t mask = 1u << stage;
            uint32_t first = 0; // inputs and outputs done before the even run
            if (m_oddPending & mask) {
                // the kept sample is x[0] of this stage's stream and x[0] here is x[1]
                const T kept = m_oddSample[stage], next = x[0];
                x[0] = T(0.125f * (history.older.re + next.re) + 0.375f * (history.last.re + kept.re),
                         0.125f * (history.older.im + next.im) + 0.375f * (history.last.im + kept.im));
                history.older = kept;
                history.last = next;
                first = 1;
            }
            const uint32_t even = (len - first) & ~1u;
            if ((len - first) & 1) {
                m_oddSample[stage] = x[len - 1];
                m_oddPending |= mask;
            } else {
                m_oddPending &= ~mask;
            }
            cicHalve(x + first, x + first, even, history.older, history.last);
            len = first + even / 2;
        }
        return len;
    }

    struct StageHistory {
        T older; // second-to-last input of the previous chunk
        T last;  // last input of the previous chunk
    };

    std::array<StageHistory, kMaxStages> m_history{};
    std::atomic<uint32_t> m_minimumRate{0}; // samples/s
    std::atomic<uint32_t> m_lastInputRate{0}; // samples/s
    std::array<T, kMaxStages> m_oddSample{}; // per stage: the input kept for the next chunk
    uint32_t m_oddPending = 0;               // bit k set: stage k keeps m_oddSample[k]
};
