#pragma once

#include <chrono>
#include <cstdint>

// The pacing of a replay source: chunks are handed out no faster than the
// replay rate, timed from the first chunk, so that a sound card hears a
// recording in real time instead of the chain racing through it. Not
// thread-safe: the source guards it with its own mutex.
class ReplayPacer {
public:
    // Whether a chunk of `samples` samples is due now at `rate` samples/s; if
    // it is, it counts as delivered. The first chunk is due at once; every
    // later one once the samples before it have had their time.
    bool due(uint32_t rate, uint32_t samples)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!m_started) {
            m_started = true;
            m_start = now;
            m_delivered = 0;
        }
        const auto dueAt = m_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(m_delivered) / rate));
        if (now < dueAt)
            return false;
        m_delivered += samples;
        return true;
    }

    // Starts the timing afresh with the next chunk.
    void restart() { m_started = false; }

private:
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start;
    uint64_t m_delivered = 0; // samples, since the pacing started
};
