#include "FIRFilter.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include "DspMath.h"

void firDesignWindow(FIRWindow kind, float* window, uint32_t length)
{
    MURVANE_ASSERT(length >= 3);
    const float d = 1.0f / static_cast<float>(length - 1);
    // cos(k·2π·i·d) for k = 1, 2, 3, in double, rounded to float
    auto term = [d](uint32_t i, double k) {
        return static_cast<float>(std::cos(k * 2.0 * std::numbers::pi * static_cast<double>(i) * static_cast<double>(d)));
    };
    switch (kind) {
    case FIRWindow::Hamming:
        for (uint32_t i = 0; i < length; ++i)
            window[i] = 0.54f - 0.46f * term(i, 1.0);
        break;
    case FIRWindow::Blackman:
        for (uint32_t i = 0; i < length; ++i)
            window[i] = 0.42659f - 0.49656f * term(i, 1.0) + 0.076849f * term(i, 2.0);
        break;
    case FIRWindow::BlackmanHarris:
        for (uint32_t i = 0; i < length; ++i)
            window[i] = 0.35875f - 0.48829f * term(i, 1.0) + 0.14128f * term(i, 2.0) - 0.01168f * term(i, 3.0);
        break;
    default:
        MURVANE_ASSERT(false && "unknown window");
    }
}

void firDesignKernel(const float* window, float* coefficients, uint32_t length, float cutoff, uint32_t sampleRate)
{
    MURVANE_ASSERT(length & 1);
    MURVANE_ASSERT(sampleRate > 0);
    MURVANE_ASSERT(cutoff > 0.0f && std::isfinite(cutoff));
    // A cutoff at or above the band edge, half the rate, passes the whole band:
    // the kernel is the identity. (Designed as it stands, such a cutoff would
    // alias to a lower one, a high-pass at 2π·cutoff/rate above π.) The chunk
    // rate comes from the recording or the device and can be anything, so a
    // filter meant for a wider band meets it.
    if (2.0 * static_cast<double>(cutoff) >= static_cast<double>(sampleRate)) {
        std::fill(coefficients, coefficients + length, 0.0f);
        coefficients[length / 2] = 1.0f;
        return;
    }
    // ωc in radians per sample
    const float wc = static_cast<float>(2.0 * std::numbers::pi * static_cast<double>(cutoff) /
                                        static_cast<double>(sampleRate));
    const int32_t centre = static_cast<int32_t>(length / 2);
    // sin(h·ωc)/h: the ideal low-pass response times π, which the normalisation removes
    for (uint32_t i = 0; i < length; ++i) {
        const int32_t h = static_cast<int32_t>(i) - centre;
        if (h == 0) {
            coefficients[i] = wc * window[i];
        } else {
            const float hf = static_cast<float>(h);
            coefficients[i] = std::sin(hf * wc) / hf * window[i];
        }
    }
    float s = 0.0f;
    for (uint32_t i = 0; i < length; ++i)
        s += coefficients[i];
    const float r = 1.0f / s;
    for (uint32_t i = 0; i < length; ++i)
        coefficients[i] *= r;
}

namespace {

// Two or four interleaved complex samples: one SSE or one AVX register.
typedef float Vec4 __attribute__((vector_size(16)));
typedef float Vec8 __attribute__((vector_size(32)));

// Groups·Lanes consecutive outputs from x (interleaved re, im; x[0] is the
// oldest sample of the first output), Lanes = sizeof(V)/8 per register. The
// taps are real, so a tap scales the re and the im lanes alike; each lane is
// one output part, summed over j in order.
template <class V, int Groups>
[[gnu::always_inline]] inline void convolveGroups(const float* x, const float* c, uint32_t length, float* out)
{
    constexpr int kFloats = sizeof(V) / sizeof(float);
    V acc[Groups] = {};
    const float* const end = c + length;
    for (const float* p = x; c != end; ++c, p += 2) {
        const float cj = *c;
#pragma GCC unroll 16
        for (int g = 0; g < Groups; ++g) {
            V v; // memcpy: an unaligned load at any sample boundary
            std::memcpy(&v, p + kFloats * g, sizeof v);
            acc[g] += cj * v;
        }
    }
#pragma GCC unroll 16
    for (int g = 0; g < Groups; ++g)
        std::memcpy(out + kFloats * g, &acc[g], sizeof acc[g]);
}

// Groups: independent accumulators per pass, enough to hide the add latency
// within the registers of the instruction set. The outputs after the last
// full register are computed whole from the slack and only the needed ones kept.
template <class V, int Groups>
[[gnu::always_inline]] inline void convolve(const float* x, const float* c, uint32_t length, float* out, uint32_t count)
{
    constexpr size_t kLanes = sizeof(V) / (2 * sizeof(float));
    static_assert(kLanes - 1 <= 3, "the history's slack covers one partial register");
    size_t k = 0;
    for (; k + Groups * kLanes <= count; k += Groups * kLanes)
        convolveGroups<V, Groups>(x + 2 * k, c, length, out + 2 * k);
    for (; k + kLanes <= count; k += kLanes)
        convolveGroups<V, 1>(x + 2 * k, c, length, out + 2 * k);
    if (k < count) {
        float last[2 * kLanes];
        convolveGroups<V, 1>(x + 2 * k, c, length, last);
        std::memcpy(out + 2 * k, last, sizeof(float) * 2 * (count - k));
    }
}

// x86-64 baseline: SSE registers, eight accumulators of sixteen registers.
void convolveBaseline(const float* x, const float* c, uint32_t length, float* out, uint32_t count)
{
    convolve<Vec4, 8>(x, c, length, out, count);
}

#if defined(__x86_64__)
// AVX2 with FMA: GCC, when optimising (-O2), contracts each multiply-add of
// the sums into one fused operation, which rounds once instead of twice.
__attribute__((target("arch=x86-64-v3"))) void convolveV3(const float* x, const float* c, uint32_t length, float* out,
                                                          uint32_t count)
{
    convolve<Vec8, 8>(x, c, length, out, count);
}
#endif

} // namespace

// The path is chosen per call, that is per chunk, from the DSP kernels'
// shared level: one branch per call, none per sample.
void firConvolve(const Complex<float>* history, const float* coefficients, uint32_t length, Complex<float>* out,
                 uint32_t count)
{
    const float* const x = reinterpret_cast<const float*>(history);
    float* const y = reinterpret_cast<float*>(out);
#if defined(__x86_64__)
    if (simdLevel() == SimdLevel::Avx2Fma) {
        convolveV3(x, coefficients, length, y, count);
        return;
    }
#endif
    convolveBaseline(x, coefficients, length, y, count);
}
