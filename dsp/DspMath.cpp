#include "DspMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void atan2RoundedComplex(const Complex<float>* in, float* out, uint32_t count)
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
