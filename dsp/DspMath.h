#pragma once

#include <cmath>
#include <cstdint>

#include "Types.h"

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

// steps[i] = wrapPhaseDifference(phases[i] − phases[i − 1]) for count phases,
// phases[−1] being previous; bit for bit the scalar function's results,
// four at a time. steps and phases do not overlap.
void wrapPhaseSteps(const float* phases, float previous, float* steps, uint32_t count);

// atan(k/8), k = 0..8, the points atan2Rounded expands around.
inline constexpr double kAtanEighths[9] = {
    0.0, // atan(0/8)
    0.12435499454676144, // atan(1/8)
    0.24497866312686414, // atan(2/8)
    0.35877067027057225, // atan(3/8)
    0.4636476090008061, // atan(4/8)
    0.5585993153435624, // atan(5/8)
    0.6435011087932844, // atan(6/8)
    0.7188299996216245, // atan(7/8)
    0.7853981633974483, // atan(8/8)
};

// atan2(y, x) of float arguments, evaluated in double precision and rounded to
// float, as (float)std::atan2((double)y, (double)x) but several times faster.
// With t = min(|x|, |y|)/max(|x|, |y|) in [0, 1] and c = k/8 the nearest of
// nine points, atan t = atan c + atan u with
//   u = (t − c)/(1 + t·c) = (n − c·d)/(d + c·n),   |u| <= 1/16,
// (n, d the smaller and larger magnitude), and atan u from its
// series u − u³/3 + u⁵/5 − u⁷/7 + u⁹/9 − u¹¹/11, whose first omitted term is
// below 1e-15. The quadrant follows from the signs and the swap. The double
// result lies within a few 1e-16 of the true angle, far inside the float
// rounding step (at least 1e-13 for angles above 1e-6 rad, relative below),
// so rounding it gives the library's float in all but vanishingly rare
// cases, and then one unit in the last place off. Zeros, infinities and NaNs
// go to the library.
inline float atan2Rounded(float y, float x)
{
    const double ax = std::fabs(double(x)), ay = std::fabs(double(y));
    const bool swap = ay > ax;
    const double n = swap ? ax : ay, d = swap ? ay : ax;
    if (!(n > 0.0) || !(d < 1e300)) // a zero, an infinity or a NaN
        return static_cast<float>(std::atan2(double(y), double(x)));
    const double t = n / d;
    const int k = static_cast<int>(t * 8.0 + 0.5);
    const double c = k * 0.125;
    // Near the axes (k = 0) the expansion is about 0 and u is t itself, the
    // same double as the general expression gives (c·d and c·n are 0): the
    // second division, in the loops' serial chain, is saved.
    const double u = k == 0 ? t : (n - c * d) / (d + c * n);
    // The series in three pairs of terms (a shorter dependency chain than
    // nested multiplication, which matters in the pilot loop's serial chain).
    const double u2 = u * u, u4 = u2 * u2, u8 = u4 * u4;
    const double series = u * (((1.0 + u2 * (-1.0 / 3)) + u4 * (1.0 / 5 + u2 * (-1.0 / 7))) +
                               u8 * (1.0 / 9 + u2 * (-1.0 / 11)));
    double angle = kAtanEighths[k] + series;
    if (swap)
        angle = 1.5707963267948966 - angle;
    if (x < 0.0f)
        angle = 3.141592653589793 - angle;
    return static_cast<float>(y < 0.0f ? -angle : angle);
}

// The instruction sets the vector kernels of the DSP blocks are built for:
// the x86-64 baseline (SSE2), and AVX2 with FMA (x86-64-v3), which the
// kernels use when the processor has it. The choice is made once, at the
// first call; a kernel reads it on every call.
enum class SimdLevel { Baseline, Avx2Fma };

// The level the kernels use now.
SimdLevel simdLevel();

// Makes the kernels use level from the next call on, as far as the processor
// has it (Avx2Fma on a processor without it keeps the baseline); returns the
// level then in use. For the tests, which run both paths; a stream should
// not change paths midway, since the paths round differently.
SimdLevel setSimdLevel(SimdLevel level);

// φ[i] ≈ atan2(in[i].im, in[i].re) for count samples.
// Baseline: atan2Rounded, two at a time in the double-precision lanes of the
// vector unit, with exactly the scalar operations in the same order (the
// same results bit for bit, the library's float in all but vanishingly rare
// cases). AVX2: eight at a time in single precision, within 2e-7 rad of the
// exact angle (a float rounding step near ±π is 2.4e-7); zeros, infinities
// and NaNs as the baseline. Either way the result lies in [−π, π] (rounded
// to float) and depends only on the sample, not on its place in the block.
void atan2RoundedComplex(const Complex<float>* in, float* out, uint32_t count);
