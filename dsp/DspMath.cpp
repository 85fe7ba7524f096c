#include "DspMath.h"

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

SimdLevel supportedSimdLevel()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return SimdLevel::Avx2Fma;
#endif
    return SimdLevel::Baseline;
}

std::atomic<SimdLevel>& currentSimdLevel()
{
    static std::atomic<SimdLevel> level{supportedSimdLevel()};
    return level;
}

void atan2Baseline(const Complex<float>* in, float* out, uint32_t count)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d huge = _mm_set1_pd(1e300);
    const __m128d eight = _mm_set1_pd(8.0), half = _mm_set1_pd(0.5), eighth = _mm_set1_pd(0.125);
    const __m128d halfPi = _mm_set1_pd(1.5707963267948966), pi = _mm_set1_pd(3.141592653589793);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d c3 = _mm_set1_pd(-1.0 / 3), c5 = _mm_set1_pd(1.0 / 5), c7 = _mm_set1_pd(-1.0 / 7);
    const __m128d c9 = _mm_set1_pd(1.0 / 9), c11 = _mm_set1_pd(-1.0 / 11);
    const auto select = [](__m128d mask, __m128d a, __m128d b) {
        return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
    };
    for (; i + 2 <= count; i += 2) {
        const __m128 v = _mm_loadu_ps(&in[i].re); // re0 im0 re1 im1
        const __m128d x = _mm_cvtps_pd(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128d y = _mm_cvtps_pd(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128d ax = _mm_andnot_pd(signBit, x), ay = _mm_andnot_pd(signBit, y);
        const __m128d swap = _mm_cmpgt_pd(ay, ax);
        const __m128d n = select(swap, ax, ay), d = select(swap, ay, ax);
        if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(n, zero), _mm_cmplt_pd(d, huge))) != 3) {
            out[i] = atan2Rounded(in[i].im, in[i].re);
            out[i + 1] = atan2Rounded(in[i + 1].im, in[i + 1].re);
            continue;
        }
        const __m128i k = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_div_pd(n, d), eight), half));
        const __m128d c = _mm_mul_pd(_mm_cvtepi32_pd(k), eighth);
        const __m128d base = _mm_set_pd(kAtanEighths[_mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1))],
                                        kAtanEighths[_mm_cvtsi128_si32(k)]);
        const __m128d u = _mm_div_pd(_mm_sub_pd(n, _mm_mul_pd(c, d)), _mm_add_pd(d, _mm_mul_pd(c, n)));
        const __m128d u2 = _mm_mul_pd(u, u);
        const __m128d u4 = _mm_mul_pd(u2, u2);
        const __m128d u8 = _mm_mul_pd(u4, u4);
        const __m128d low = _mm_add_pd(one, _mm_mul_pd(u2, c3));
        const __m128d mid = _mm_mul_pd(u4, _mm_add_pd(c5, _mm_mul_pd(u2, c7)));
        const __m128d high = _mm_mul_pd(u8, _mm_add_pd(c9, _mm_mul_pd(u2, c11)));
        const __m128d p = _mm_add_pd(_mm_add_pd(low, mid), high);
        __m128d angle = _mm_add_pd(base, _mm_mul_pd(u, p));
        angle = select(swap, _mm_sub_pd(halfPi, angle), angle);
        angle = select(_mm_cmplt_pd(x, zero), _mm_sub_pd(pi, angle), angle);
        angle = _mm_xor_pd(angle, _mm_and_pd(_mm_cmplt_pd(y, zero), signBit));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + i), _mm_cvtpd_ps(angle));
    }
#endif
    for (; i < count; ++i)
        out[i] = atan2Rounded(in[i].im, in[i].re);
}

#if defined(__x86_64__)
// Eight angles from eight interleaved samples at in (re, im, ...). With
// t = min(|x|, |y|)/max(|x|, |y|) in [0, 1] (one correctly rounded division),
// atan t = t + t³·Q(t²), Q the minimax polynomial of degree 7 (absolute
// error 7.4e-9 on [0, 1]). The octant then gives r = base + (±atan t), base
// 0, π/2 or π, which is added as hi + (±atan t + lo) with hi the float
// nearest base and lo the rest: the last addition rounds once at the
// result's scale, the inner one at atan t's, so the error stays within the
// half step of the result plus about 6e-8. The sign of y is then the
// result's. Lanes holding a zero, an infinity or a NaN are marked in the
// returned mask (bit j: sample j) and their results are to be replaced.
__attribute__((target("arch=x86-64-v3"))) inline int atan2Eight(const float* in, float* out)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 infinity = _mm256_set1_ps(__builtin_inff());
    const __m256 v0 = _mm256_loadu_ps(in), v1 = _mm256_loadu_ps(in + 8);
    // Per 128-bit half: samples 0 1 4 5 | 2 3 6 7; the order is put back at the store.
    const __m256 x = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 y = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 ax = _mm256_andnot_ps(signBit, x), ay = _mm256_andnot_ps(signBit, y);
    const __m256 n = _mm256_min_ps(ax, ay), d = _mm256_max_ps(ax, ay);
    const __m256 finite =
        _mm256_and_ps(_mm256_cmp_ps(ax, infinity, _CMP_LT_OQ), _mm256_cmp_ps(ay, infinity, _CMP_LT_OQ));
    const __m256 regular = _mm256_and_ps(finite, _mm256_cmp_ps(n, _mm256_setzero_ps(), _CMP_GT_OQ));

    const __m256 t = _mm256_div_ps(n, d);
    const __m256 s = _mm256_mul_ps(t, t);
    __m256 q = _mm256_set1_ps(2.622243990825e-03f);
    q = _mm256_fmadd_ps(q, s, _mm256_set1_ps(-1.513253391890e-02f));
    q = _mm256_fmadd_ps(q, s, _mm256_set1_ps(4.112185597089e-02f));
    q = _mm256_fmadd_ps(q, s, _mm256_set1_ps(-7.366705750106e-02f));
    q = _mm256_fmadd_ps(q, s, _mm256_set1_ps(1.057393191532e-01f));
    q = _mm256_fmadd_ps(q, s, _mm256_set1_ps(-1.418597525611e-01f));
    q = _mm256_fmadd_ps(q, s, _mm256_set1_ps(1.999039662077e-01f));
    q = _mm256_fmadd_ps(q, s, _mm256_set1_ps(-3.333298705925e-01f));
    const __m256 a = _mm256_fmadd_ps(_mm256_mul_ps(t, s), q, t);

    // swapped (|y| > |x|): π/2 − a; x < 0: π − a; both: π/2 + a.
    const __m256 swapped = _mm256_cmp_ps(ay, ax, _CMP_GT_OQ);
    const __m256 negativeX = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
    const __m256 halfPiHi = _mm256_set1_ps(1.57079637f), halfPiLo = _mm256_set1_ps(-4.37113883e-8f);
    const __m256 piHi = _mm256_set1_ps(3.14159274f), piLo = _mm256_set1_ps(-8.74227766e-8f);
    const __m256 hi = _mm256_blendv_ps(_mm256_and_ps(negativeX, piHi), halfPiHi, swapped);
    const __m256 lo = _mm256_blendv_ps(_mm256_and_ps(negativeX, piLo), halfPiLo, swapped);
    const __m256 flip = _mm256_and_ps(_mm256_xor_ps(swapped, negativeX), signBit);
    const __m256 r = _mm256_add_ps(hi, _mm256_add_ps(_mm256_xor_ps(a, flip), lo));
    const __m256 angle = _mm256_xor_ps(r, _mm256_and_ps(y, signBit));

    const __m256d ordered = _mm256_permute4x64_pd(_mm256_castps_pd(angle), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_ps(out, _mm256_castpd_ps(ordered));
    const int irregular = ~_mm256_movemask_ps(regular) & 0xFF;
    // the mask in sample order: bits 2, 3 and 4, 5 trade places
    return (irregular & 0xC3) | ((irregular & 0x0C) << 2) | ((irregular & 0x30) >> 2);
}

__attribute__((target("arch=x86-64-v3"))) void atan2V3(const Complex<float>* in, float* out, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        int irregular = atan2Eight(&in[i].re, out + i);
        for (; irregular != 0; irregular &= irregular - 1) {
            const uint32_t j = i + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(irregular)));
            out[j] = atan2Rounded(in[j].im, in[j].re);
        }
    }
    if (i < count) {
        // The last samples, padded with ones, by the same arithmetic.
        Complex<float> rest[8];
        float angles[8];
        const uint32_t left = count - i;
        for (uint32_t j = 0; j < 8; ++j)
            rest[j] = j < left ? in[i + j] : Complex<float>(1.0f, 0.0f);
        int irregular = atan2Eight(&rest[0].re, angles);
        for (uint32_t j = 0; j < left; ++j)
            out[i + j] = (irregular >> j) & 1 ? atan2Rounded(rest[j].im, rest[j].re) : angles[j];
    }
}
#endif

} // namespace

SimdLevel simdLevel() { return currentSimdLevel().load(std::memory_order_relaxed); }

SimdLevel setSimdLevel(SimdLevel level)
{
    const SimdLevel used = level == SimdLevel::Avx2Fma ? supportedSimdLevel() : SimdLevel::Baseline;
    currentSimdLevel().store(used, std::memory_order_relaxed);
    return used;
}

void wrapPhaseSteps(const float* phases, float previous, float* steps, uint32_t count)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    // wrapPhaseDifference with fmodTwoPi's branches as selections: for
    // 0 <= s < 3·2π, s − 2π and s − 4π are exact in single precision
    // wherever they are chosen, as they are in double. Any other sum (a NaN,
    // or an input phase outside ±3π) goes to the scalar function.
    const __m128 threePi = _mm_set1_ps(kThreePi_f), pi = _mm_set1_ps(kPi_f);
    const __m128 twoPi = _mm_set1_ps(kTwoPi_f), fourPi = _mm_set1_ps(2.0f * kTwoPi_f);
    const __m128 zero = _mm_setzero_ps();
    const auto select = [](__m128 mask, __m128 a, __m128 b) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    };
    __m128 before = _mm_set1_ps(previous); // lane 3: the phase before the next four
    for (; i + 4 <= count; i += 4) {
        const __m128 now = _mm_loadu_ps(phases + i);
        const __m128 t = _mm_shuffle_ps(before, now, _MM_SHUFFLE(0, 0, 3, 3));
        const __m128 last = _mm_shuffle_ps(t, now, _MM_SHUFFLE(2, 1, 2, 0)); // phases[i − 1 .. i + 2]
        const __m128 s = _mm_add_ps(_mm_sub_ps(now, last), threePi);
        const __m128 s2 = _mm_sub_ps(s, fourPi);
        const __m128 reduced =
            select(_mm_cmplt_ps(s, twoPi), s, select(_mm_cmplt_ps(s, fourPi), _mm_sub_ps(s, twoPi), s2));
        _mm_storeu_ps(steps + i, _mm_sub_ps(reduced, pi));
        const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(s, zero), _mm_cmplt_ps(s2, twoPi));
        if (_mm_movemask_ps(inRange) != 0xF) {
            for (uint32_t j = i; j < i + 4; ++j)
                steps[j] = wrapPhaseDifference(phases[j] - (j ? phases[j - 1] : previous));
        }
        before = now;
    }
#endif
    for (; i < count; ++i)
        steps[i] = wrapPhaseDifference(phases[i] - (i ? phases[i - 1] : previous));
}

void atan2RoundedComplex(const Complex<float>* in, float* out, uint32_t count)
{
#if defined(__x86_64__)
    if (simdLevel() == SimdLevel::Avx2Fma) {
        atan2V3(in, out, count);
        return;
    }
#endif
    atan2Baseline(in, out, count);
}
