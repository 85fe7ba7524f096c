#pragma once

#include <cstdint>

#include "Passthru.h"

// Seconds of signal that have passed one point of a chain, counted from the
// samples themselves (count / sample rate of every chunk), so that a replay
// gives the same times on any machine and at any speed. Written and read on
// the thread that pulls that point.
class StreamClock {
public:
    void advance(uint32_t count, uint32_t sampleRate)
    {
        if (sampleRate == 0)
            return;
        if (sampleRate != m_rate) {
            m_base = seconds();
            m_samples = 0;
            m_rate = sampleRate;
        }
        m_samples += count;
    }

    // Seconds up to the end of the last chunk counted.
    double seconds() const { return m_rate ? m_base + static_cast<double>(m_samples) / m_rate : m_base; }

private:
    double m_base = 0.0;    // seconds before the current rate began
    uint64_t m_samples = 0; // samples counted at m_rate
    uint32_t m_rate = 0;
};

// Passes chunks on unchanged and counts them on its clock.
template <class T>
class StreamTap : public Passthru<T> {
public:
    void getChunk(Chunk<T>* chunk) override
    {
        Passthru<T>::getChunk(chunk);
        if (chunk->samples && chunk->count)
            m_clock.advance(chunk->count, chunk->sampleRate);
    }

    const StreamClock& clock() const { return m_clock; }

private:
    StreamClock m_clock;
};

// Where a decoder is in its own input, for the times of its items: at the
// start of each chunk it takes (count units at unitRate per second, after
// `before` units), it notes the clock of its branch, which has then counted
// the samples up to that chunk's end; an item that ended with unit n (counted
// from 1 along the decoder's stream) is given the clock's time less the units
// that came after it. Without a clock every time is 0.
class StreamPosition {
public:
    void setClock(const StreamClock* clock) { m_clock = clock; }

    void beginChunk(uint64_t before, uint32_t count, double unitRate)
    {
        m_chunkEndTime = m_clock ? m_clock->seconds() : 0.0;
        m_chunkEndUnit = before + count;
        m_unitRate = unitRate;
    }

    // Seconds at the end of unit n.
    double timeAt(uint64_t n) const
    {
        if (!m_clock || m_unitRate <= 0.0)
            return 0.0;
        const double after = static_cast<double>(m_chunkEndUnit) - static_cast<double>(n);
        return m_chunkEndTime - after / m_unitRate;
    }

private:
    const StreamClock* m_clock = nullptr;
    double m_chunkEndTime = 0.0;
    uint64_t m_chunkEndUnit = 0;
    double m_unitRate = 0.0;
};
