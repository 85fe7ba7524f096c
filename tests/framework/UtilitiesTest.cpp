#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Clock.h"
#include "HighPrecisionTimer.h"
#include "Spf.h"

TEST(HighPrecisionTimer, TimeIsMonotonicAndResetRestarts)
{
    HighPrecisionTimer t;
    const double a = t.time();
    const double b = t.time();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double elapsed = t.reset();
    EXPECT_GE(elapsed, 0.019);
    EXPECT_LT(elapsed, 10.0);
    EXPECT_LT(t.time(), elapsed); // restarted from the reset
}

TEST(HighPrecisionTimer, ResolvesMicroseconds)
{
    HighPrecisionTimer t;
    double v = 0;
    while ((v = t.time()) == 0.0) {
    }
    EXPECT_LT(v, 1e-3);
}

TEST(Clock, ReadingsHaveMillisecondResolution)
{
    for (int i = 0; i < 100; ++i) {
        const ClockTime t = clockGetTime(0);
        EXPECT_EQ(t.nanoseconds % 1000000, 0);
        EXPECT_GE(t.nanoseconds, 0);
        EXPECT_LT(t.nanoseconds, 1000000000);
    }
}

TEST(Clock, DeadlineArithmetic)
{
    struct Case {
        ClockTime from;
        uint32_t ms;
        ClockTime expected;
    };
    const Case cases[] = {
        {{5, 120000000}, 10, {5, 130000000}},
        {{5, 995000000}, 10, {6, 5000000}},   // carries into the seconds
        {{5, 0}, 2500, {7, 500000000}},
        {{0, 999000000}, 1001, {2, 0}},
    };
    for (const Case& c : cases) {
        const ClockTime r = clockAddMilliseconds(c.from, c.ms);
        EXPECT_EQ(r.seconds, c.expected.seconds) << c.from.seconds << "+" << c.ms;
        EXPECT_EQ(r.nanoseconds, c.expected.nanoseconds) << c.from.seconds << "+" << c.ms;
        const auto gap = clockTimePoint(r) - clockTimePoint(c.from);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), c.ms);
    }
}

TEST(Spf, FormatsLikePrintf)
{
    EXPECT_EQ(spf("%d MB", 8), "8 MB");
    EXPECT_EQ(spf("%s", ""), "");
    EXPECT_EQ(spf("%04d/%02d %.3f", 2026, 7, 1.5), "2026/07 1.500");
}

TEST(Spf, CutsLongResultsAt1023Characters)
{
    const std::string longText(5000, 'x');
    const std::string r = spf("%s!", longText.c_str());
    EXPECT_EQ(r.size(), 1023u);
    EXPECT_EQ(r, longText.substr(0, 1023));
}
