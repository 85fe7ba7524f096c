#pragma once

#include <cstdint>
#include <cstring>

#include "Block.h"

// The G3RUH descrambler: y[n] = x[n] XOR x[n−12] XOR x[n−17], the inverse of
// the transmitter's self-synchronising scrambler 1 + x^12 + x^17
// (s[n] = d[n] XOR s[n−12] XOR s[n−17]). The last 17 input bits of a chunk are
// kept for the next, so any chunking descrambles alike; after 17 bits the
// output no longer depends on the history it started with. Works in place.
class G3RUHDecoder : public SourceSink<bool, bool> {
public:
    static constexpr uint32_t kHistory = 17;

    void getChunk(Chunk<bool>* chunk) override
    {
        MURVANE_ASSERT(m_source);
        m_source.load()->getChunk(chunk);
        if (!chunk->samples || chunk->count == 0)
            return;
        process(chunk->samples, chunk->count);
        notifySink();
    }

    // Descrambles count bits in place.
    void process(bool* bits, uint32_t count)
    {
        // Input bit n − k for n < k comes from the history, whose entry 16 is
        // the newest previous bit; from the end toward the start, every bit
        // read is still the undescrambled input.
        bool newest[kHistory];
        for (uint32_t k = 0; k < kHistory; ++k) {
            const int64_t at = static_cast<int64_t>(count) - static_cast<int64_t>(kHistory) + k;
            newest[k] = at >= 0 ? bits[at] : m_history[at + kHistory];
        }
        auto input = [&](int64_t n) { return n >= 0 ? bits[n] : m_history[n + kHistory]; };
        for (int64_t n = static_cast<int64_t>(count) - 1; n >= 0; --n)
            bits[n] = (bits[n] != input(n - 12)) != input(n - 17);
        std::memcpy(m_history, newest, sizeof m_history);
    }

private:
    bool m_history[kHistory] = {}; // the previous inputs, oldest first
};
