#include "CICFilter.h"

#include "DspMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Built without contraction into fused multiply-adds (see CMakeLists.txt), so
// that every path rounds as the scalar expression does.

namespace {

// The outputs from k on, one at a time; a and b are x[2k−2] and x[2k−1].
void halveScalar(Complex<float>* out, const Complex<float>* in, uint32_t len, uint32_t k, Complex<float>& older,
                 Complex<float>& last)
{
    Complex<float> a = older, b = last;
    for (; 2 * k < len; ++k) {
        const Complex<float> c = in[2 * k], d = in[2 * k + 1];
        out[k] = Complex<float>(0.125f * (a.re + d.re) + 0.375f * (b.re + c.re),
                                0.125f * (a.im + d.im) + 0.375f * (b.im + c.im));
        a = c;
        b = d;
    }
    older = a;
    last = b;
}

void halveBaseline(Complex<float>* out, const Complex<float>* in, uint32_t len, Complex<float>& older,
                   Complex<float>& last)
{
    uint32_t k = 0;
#if defined(__SSE2__)
    // Two samples per register. The carried inputs sit in the high halves of
    // the even (x[2k]) and odd (x[2k+1]) registers of the previous step.
    __m128 carryEven = _mm_loadh_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&older));
    __m128 carryOdd = _mm_loadh_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&last));
    const __m128 eighth = _mm_set1_ps(0.125f);
    const __m128 threeEighths = _mm_set1_ps(0.375f);
    const float* src = reinterpret_cast<const float*>(in);
    float* dst = reinterpret_cast<float*>(out);
    for (; 2 * k + 8 <= len; k += 4) {
        const __m128 v0 = _mm_loadu_ps(src + 4 * k);
        const __m128 v1 = _mm_loadu_ps(src + 4 * k + 4);
        const __m128 v2 = _mm_loadu_ps(src + 4 * k + 8);
        const __m128 v3 = _mm_loadu_ps(src + 4 * k + 12);
        const __m128 even01 = _mm_movelh_ps(v0, v1); // x[2k], x[2k+2]
        const __m128 odd01 = _mm_movehl_ps(v1, v0);  // x[2k+1], x[2k+3]
        const __m128 even23 = _mm_movelh_ps(v2, v3);
        const __m128 odd23 = _mm_movehl_ps(v3, v2);
        const __m128 prevEven01 = _mm_shuffle_ps(carryEven, even01, _MM_SHUFFLE(1, 0, 3, 2)); // x[2k−2], x[2k]
        const __m128 prevOdd01 = _mm_shuffle_ps(carryOdd, odd01, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 prevEven23 = _mm_shuffle_ps(even01, even23, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 prevOdd23 = _mm_shuffle_ps(odd01, odd23, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 out01 = _mm_add_ps(_mm_mul_ps(eighth, _mm_add_ps(prevEven01, odd01)),
                                        _mm_mul_ps(threeEighths, _mm_add_ps(prevOdd01, even01)));
        const __m128 out23 = _mm_add_ps(_mm_mul_ps(eighth, _mm_add_ps(prevEven23, odd23)),
                                        _mm_mul_ps(threeEighths, _mm_add_ps(prevOdd23, even23)));
        _mm_storeu_ps(dst + 2 * k, out01);
        _mm_storeu_ps(dst + 2 * k + 4, out23);
        carryEven = even23;
        carryOdd = odd23;
    }
    _mm_storeh_pi(reinterpret_cast<__m64*>(&older), carryEven);
    _mm_storeh_pi(reinterpret_cast<__m64*>(&last), carryOdd);
#endif
    halveScalar(out, in, len, k, older, last);
}

#if defined(__x86_64__)
// Four outputs k..k+3 per register from the windows x[2k−2 .. 2k+7]: two
// loads at x[2k] and x[2k+4] and two at x[2k−2] and x[2k+2] (the first
// window of a call starts with the carried x[−2], x[−1]). Pairing their
// 64-bit samples gives x[2k], x[2k+1], x[2k−2], x[2k−1] for the outputs in
// the order k, k+2, k+1, k+3, which one permutation puts right. The inputs
// of later outputs lie above the outputs written, so the filter runs in
// place too.
__attribute__((target("arch=x86-64-v3"))) inline __m256 halveFour(__m256 a, __m256 b, __m256 aBefore,
                                                                  __m256 bBefore)
{
    const __m256d ad = _mm256_castps_pd(a), bd = _mm256_castps_pd(b);
    const __m256d pd = _mm256_castps_pd(aBefore), qd = _mm256_castps_pd(bBefore);
    const __m256 even = _mm256_castpd_ps(_mm256_unpacklo_pd(ad, bd));     // x[2k]
    const __m256 odd = _mm256_castpd_ps(_mm256_unpackhi_pd(ad, bd));      // x[2k+1]
    const __m256 evenBefore = _mm256_castpd_ps(_mm256_unpacklo_pd(pd, qd)); // x[2k−2]
    const __m256 oddBefore = _mm256_castpd_ps(_mm256_unpackhi_pd(pd, qd));  // x[2k−1]
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.125f), _mm256_add_ps(evenBefore, odd)),
                                   _mm256_mul_ps(_mm256_set1_ps(0.375f), _mm256_add_ps(oddBefore, even)));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(y), _MM_SHUFFLE(3, 1, 2, 0)));
}

__attribute__((target("arch=x86-64-v3"))) void halveV3(Complex<float>* out, const Complex<float>* in, uint32_t len,
                                                       Complex<float>& older, Complex<float>& last)
{
    uint32_t k = 0;
    if (len >= 16) {
        const float* src = reinterpret_cast<const float*>(in);
        float* dst = reinterpret_cast<float*>(out);
        __m128 history = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&older));
        history = _mm_loadh_pi(history, reinterpret_cast<const __m64*>(&last));
        __m256 before = _mm256_insertf128_ps(_mm256_castps128_ps256(history), _mm_loadu_ps(src), 1);
        __m256 b1 = before;
        for (; 2 * k + 16 <= len; k += 8) {
            const float* x = src + 4 * k;
            if (k != 0)
                before = _mm256_loadu_ps(x - 4);
            const __m256 a0 = _mm256_loadu_ps(x), a1 = _mm256_loadu_ps(x + 8);
            const __m256 a2 = _mm256_loadu_ps(x + 16), a3 = _mm256_loadu_ps(x + 24);
            const __m256 m1 = _mm256_loadu_ps(x + 4), m2 = _mm256_loadu_ps(x + 12), m3 = _mm256_loadu_ps(x + 20);
            const __m256 y0 = halveFour(a0, a1, before, m1);
            const __m256 y1 = halveFour(a2, a3, m2, m3);
            _mm256_storeu_ps(dst + 2 * k, y0);
            _mm256_storeu_ps(dst + 2 * k + 8, y1);
            b1 = a3;
        }
        const __m128 tail = _mm256_extractf128_ps(b1, 1); // x[2k−2], x[2k−1]
        _mm_storel_pi(reinterpret_cast<__m64*>(&older), tail);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&last), tail);
    }
    halveScalar(out, in, len, k, older, last);
}
#endif

} // namespace

void cicHalve(Complex<float>* out, const Complex<float>* in, uint32_t len, Complex<float>& older,
              Complex<float>& last)
{
    MURVANE_ASSERT(!(len & 1));
#if defined(__x86_64__)
    if (simdLevel() == SimdLevel::Avx2Fma) {
        halveV3(out, in, len, older, last);
        return;
    }
#endif
    halveBaseline(out, in, len, older, last);
}
