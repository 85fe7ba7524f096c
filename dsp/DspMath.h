#pragma once

#include <cmath>

// Constants and phase arithmetic shared by the demodulators. The constants are
// the single-precision values the phase code is written with; kTwoPi is 2π as
// the double nearest the float 6.2831855.

inline constexpr float kPi_f = 3.1415927f;
inline constexpr float kHalfPi_f = 1.5707964f;
inline constexpr float kThreePi_f = 9.424778f;
inline constexpr float kTwoPi_f = 6.2831855f;
inline constexpr double kTwoPi = 6.2831854820251465;

// fmod(x, kTwoPi) exactly as std::fmod computes it, without the library call
// for 0 <= x < 3·kTwoPi (where the phase code's sums lie). There the result
// x − k·kTwoPi (k = 0, 1, 2) is exactly representable, k·kTwoPi is exact, and
// one correctly rounded subtraction therefore gives it exactly. Other x
// (negative, larger, NaN) go to std::fmod.
inline double fmodTwoPi(double x)
{
    if (x >= 0.0) {
        if (x < kTwoPi)
            return x;
        if (x < 2.0 * kTwoPi)
            return x - kTwoPi;
        const double r = x - 2.0 * kTwoPi;
        if (r < kTwoPi)
            return r;
    }
    return std::fmod(x, kTwoPi);
}

// The phase difference d wrapped to [−π, π): fmod(d + 3π, 2π) − π, the sum in
// single precision, fmod in double precision, rounded to float before π is taken off.
inline float wrapPhaseDifference(float d)
{
    return static_cast<float>(fmodTwoPi(static_cast<double>(d + kThreePi_f))) - kPi_f;
}
