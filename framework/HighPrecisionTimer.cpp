#include "HighPrecisionTimer.h"

#include <chrono>

int64_t HighPrecisionTimer::counter()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

HighPrecisionTimer::HighPrecisionTimer()
{
    using Period = std::chrono::steady_clock::period;
    m_frequency = Period::den / Period::num;
    m_secondsPerTick = 1.0 / static_cast<double>(m_frequency);
    m_start = counter();
}

double HighPrecisionTimer::time() const
{
    return static_cast<double>(counter() - m_start) * m_secondsPerTick;
}

double HighPrecisionTimer::reset()
{
    const int64_t now = counter();
    const double elapsed = static_cast<double>(now - m_start) * m_secondsPerTick;
    m_start = now;
    return elapsed;
}
