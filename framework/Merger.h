#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "Block.h"

// Joins two branches that came from one stream back into one complex stream:
// chunks are paired by sequence number; the output's real parts come from
// input 0 and its imaginary parts from input 1. Both inputs are pulled on the
// thread that pulls the merger.
template <class T, size_t N>
class Merger : public SourceSink<T, T> {
    static_assert(N == 2, "the merger pairs exactly two inputs");

public:
    static constexpr int kMaxRounds = 100;  // bounded wait for a matching pair
    static constexpr int kRoundSleep_ms = 1;

    // Called while the owner builds its chain; the input's notifications then reach the merger.
    void setInput(size_t n, Source<T>* source)
    {
        MURVANE_ASSERT(n < N);
        m_inputs[n].store(source);
        if (source)
            source->setSink(this);
    }

    void getChunk(Chunk<T>* out) override
    {
        Chunk<T> c[N];
        int filled = 0;
        for (size_t i = 0; i < N; ++i) {
            pull(i, &c[i]);
            filled += c[i].samples != nullptr;
        }
        if (filled == 0)
            return;

        // The later of the two sequences: the earlier branch has to catch up.
        uint32_t target = 0;
        for (size_t i = 0; i < N; ++i)
            if (c[i].samples)
                target = std::max(target, c[i].sequence);

        for (int round = 0; round < kMaxRounds; ++round) {
            int matched = 0;
            for (size_t i = 0; i < N; ++i) {
                if (!c[i].samples) {
                    pull(i, &c[i]);
                } else if (c[i].sequence < target) {
                    delete[] c[i].samples;
                    c[i] = Chunk<T>();
                    pull(i, &c[i]);
                }
                if (c[i].samples && c[i].sequence == target)
                    ++matched;
            }
            if (matched == int(N)) {
                *out = c[0];
                const uint32_t n = std::min(c[0].count, c[1].count);
                for (uint32_t j = 0; j < n; ++j)
                    out->samples[j].im = c[1].samples[j].im;
                delete[] c[1].samples;
                this->notifySink();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kRoundSleep_ms));
        }
        for (size_t i = 0; i < N; ++i)
            delete[] c[i].samples;
    }

    bool hasPendingInput() const override
    {
        for (const auto& input : m_inputs)
            if (const Source<T>* source = input.load(); source && source->hasPendingInput())
                return true;
        return false;
    }

private:
    void pull(size_t i, Chunk<T>* chunk)
    {
        if (Source<T>* input = m_inputs[i].load())
            input->getChunk(chunk);
    }

    std::array<std::atomic<Source<T>*>, N> m_inputs{};
};
