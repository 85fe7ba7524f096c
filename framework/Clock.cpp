#include "Clock.h"

ClockTime clockGetTime(int /*clockId*/)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return ClockTime{ms / 1000, (ms % 1000) * 1000000};
}

ClockTime clockAddMilliseconds(ClockTime t, uint32_t milliseconds)
{
    const int64_t ns = t.nanoseconds + static_cast<int64_t>(milliseconds % 1000) * 1000000;
    t.seconds += milliseconds / 1000 + ns / 1000000000;
    t.nanoseconds = ns % 1000000000;
    return t;
}

std::chrono::steady_clock::time_point clockTimePoint(ClockTime t)
{
    using namespace std::chrono;
    return steady_clock::time_point(
        duration_cast<steady_clock::duration>(seconds(t.seconds) + nanoseconds(t.nanoseconds)));
}
