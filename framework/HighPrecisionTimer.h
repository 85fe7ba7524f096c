#pragma once

#include <cstdint>

// Elapsed seconds from a monotonic counter with nanosecond ticks. No lock: a
// timer is used by one thread at a time (or only read after construction).
class HighPrecisionTimer {
public:
    HighPrecisionTimer();

    // Seconds since construction or the last reset().
    double time() const;
    // The same elapsed seconds as time(); the timer then restarts from that instant.
    double reset();

private:
    static int64_t counter();

    int64_t m_start = 0;
    int64_t m_frequency = 0;      // counter ticks per second
    double m_secondsPerTick = 0;  // 1 / m_frequency
};
