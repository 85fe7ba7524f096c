#pragma once

#include <chrono>
#include <cstdint>

// The clock of the worker threads' timed waits: seconds and nanoseconds with a
// resolution of one millisecond (the nanoseconds are whole milliseconds). It
// runs on the monotonic clock, so a change of the wall clock cannot stretch or
// cut a wait.
struct ClockTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0; // 0 .. 999000000, a whole number of milliseconds
};

// Current reading. The clock identifier is accepted for the callers' sake and ignored.
ClockTime clockGetTime(int clockId = 0);

// The reading `milliseconds` after `t`, normalised.
ClockTime clockAddMilliseconds(ClockTime t, uint32_t milliseconds);

// The same instant as a time point of the clock that std::condition_variable waits on.
std::chrono::steady_clock::time_point clockTimePoint(ClockTime t);
