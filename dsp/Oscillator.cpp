#include "Oscillator.h"

#include "DspMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Built without contraction into fused multiply-adds (see CMakeLists.txt):
// every path rounds each product and sum on its own, as the scalar code does.

namespace {

// The lanes' state as the vector loops see it.
struct Lanes {
    float* phasors;    // kLanes (re, im) pairs, lane 0 first
    float stepCosine;  // the step to the lane count's power
    float stepSine;
    uint32_t* cycles;  // completed rounds of the lanes
    float* lastUsed;   // out: the phasor of the last sample turned (re, im)
};

constexpr uint32_t kRenormaliseMask = 0x0Fu; // every 16th round of the sixteen lanes: every 256th sample

bool nearUnit(float re, float im)
{
    const float power = re * re + im * im;
    return power > 0.5f && power < 1.5f;
}

#if defined(__SSE2__)
// Two complex products a·b at once, each (ar·br − ai·bi, ai·br + ar·bi).
__m128 multiply(__m128 a, __m128 b)
{
    const __m128 bRe = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 bIm = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 aSwapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 t1 = _mm_mul_ps(a, bRe);        // ar·br, ai·br
    const __m128 t2 = _mm_mul_ps(aSwapped, bIm); // ai·bi, ar·bi
    const __m128 signs = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    return _mm_add_ps(t1, _mm_xor_ps(t2, signs));
}

// Two phasors p times the step (c, s): (pr·c − pi·s, pi·c + pr·s).
__m128 multiplyStep(__m128 p, __m128 c, __m128 s)
{
    const __m128 pSwapped = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 signs = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    return _mm_add_ps(_mm_mul_ps(p, c), _mm_xor_ps(_mm_mul_ps(pSwapped, s), signs));
}

// g = 1.5 − 0.5·(re² + im²) per phasor, as Oscillator::renormalise.
__m128 renormalise(__m128 v)
{
    const __m128 squares = _mm_mul_ps(v, v);
    const __m128 power = _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 g = _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(_mm_set1_ps(0.5f), power));
    return _mm_mul_ps(v, g);
}

// groups·16 samples from lane 0 on, two lanes per register. Sixteen lanes
// in eight registers: the step recursion of one register waits on the
// previous round only, so the rounds overlap.
void rotateBaseline(float* data, uint32_t groups, const Lanes& lanes)
{
    constexpr int kRegisters = 8;
    const __m128 c = _mm_set1_ps(lanes.stepCosine), s = _mm_set1_ps(lanes.stepSine);
    __m128 l[kRegisters];
    for (int r = 0; r < kRegisters; ++r)
        l[r] = _mm_loadu_ps(lanes.phasors + 4 * r);
    __m128 used = l[kRegisters - 1];
    uint32_t cycles = *lanes.cycles;
    for (uint32_t g = 0; g < groups; ++g, data += 4 * kRegisters) {
#pragma GCC unroll 8
        for (int r = 0; r < kRegisters; ++r)
            _mm_storeu_ps(data + 4 * r, multiply(_mm_loadu_ps(data + 4 * r), l[r]));
        used = l[kRegisters - 1];
#pragma GCC unroll 8
        for (int r = 0; r < kRegisters; ++r)
            l[r] = multiplyStep(l[r], c, s);
        if ((cycles & kRenormaliseMask) == 0) {
#pragma GCC unroll 8
            for (int r = 0; r < kRegisters; ++r)
                l[r] = renormalise(l[r]);
        }
        ++cycles;
    }
    for (int r = 0; r < kRegisters; ++r)
        _mm_storeu_ps(lanes.phasors + 4 * r, l[r]);
    *lanes.cycles = cycles;
    alignas(16) float last[4];
    _mm_store_ps(last, used);
    lanes.lastUsed[0] = last[2];
    lanes.lastUsed[1] = last[3];
}
#endif

#if defined(__x86_64__)
// The same arithmetic on four lanes per register; addsub subtracts in the
// even and adds in the odd elements, as the sign flip and add above do.
__attribute__((target("arch=x86-64-v3"))) inline __m256 multiply8(__m256 a, __m256 b)
{
    const __m256 bRe = _mm256_moveldup_ps(b), bIm = _mm256_movehdup_ps(b);
    const __m256 aSwapped = _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_addsub_ps(_mm256_mul_ps(a, bRe), _mm256_mul_ps(aSwapped, bIm));
}

__attribute__((target("arch=x86-64-v3"))) inline __m256 multiplyStep8(__m256 p, __m256 c, __m256 s)
{
    const __m256 pSwapped = _mm256_permute_ps(p, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_addsub_ps(_mm256_mul_ps(p, c), _mm256_mul_ps(pSwapped, s));
}

__attribute__((target("arch=x86-64-v3"))) inline __m256 renormalise8(__m256 v)
{
    const __m256 squares = _mm256_mul_ps(v, v);
    const __m256 power = _mm256_add_ps(squares, _mm256_permute_ps(squares, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256 g = _mm256_sub_ps(_mm256_set1_ps(1.5f), _mm256_mul_ps(_mm256_set1_ps(0.5f), power));
    return _mm256_mul_ps(v, g);
}

__attribute__((target("arch=x86-64-v3"))) void rotateV3(float* data, uint32_t groups, const Lanes& lanes)
{
    constexpr int kRegisters = 4;
    const __m256 c = _mm256_set1_ps(lanes.stepCosine), s = _mm256_set1_ps(lanes.stepSine);
    __m256 l[kRegisters];
    for (int r = 0; r < kRegisters; ++r)
        l[r] = _mm256_loadu_ps(lanes.phasors + 8 * r);
    __m256 used = l[kRegisters - 1];
    uint32_t cycles = *lanes.cycles;
    for (uint32_t g = 0; g < groups; ++g, data += 8 * kRegisters) {
#pragma GCC unroll 4
        for (int r = 0; r < kRegisters; ++r)
            _mm256_storeu_ps(data + 8 * r, multiply8(_mm256_loadu_ps(data + 8 * r), l[r]));
        used = l[kRegisters - 1];
#pragma GCC unroll 4
        for (int r = 0; r < kRegisters; ++r)
            l[r] = multiplyStep8(l[r], c, s);
        if ((cycles & kRenormaliseMask) == 0) {
#pragma GCC unroll 4
            for (int r = 0; r < kRegisters; ++r)
                l[r] = renormalise8(l[r]);
        }
        ++cycles;
    }
    for (int r = 0; r < kRegisters; ++r)
        _mm256_storeu_ps(lanes.phasors + 8 * r, l[r]);
    *lanes.cycles = cycles;
    alignas(32) float last[8];
    _mm256_store_ps(last, used);
    lanes.lastUsed[0] = last[6];
    lanes.lastUsed[1] = last[7];
}
#endif

} // namespace

void Oscillator::startLanes()
{
    for (uint32_t k = 1; k <= kLanes; ++k) {
        const double angle = double(m_phaseStep) * k;
        const float c = static_cast<float>(std::cos(angle));
        const float s = static_cast<float>(std::sin(angle));
        m_lanes[2 * (k - 1)] = m_real * c - m_imag * s;
        m_lanes[2 * (k - 1) + 1] = m_real * s + m_imag * c;
    }
    const double angleLanes = double(m_phaseStep) * kLanes;
    m_stepLanesCosine = static_cast<float>(std::cos(angleLanes));
    m_stepLanesSine = static_cast<float>(std::sin(angleLanes));
    m_nextLane = 0;
    m_laneCycles = 0;
    m_lanesValid = true;
}

void Oscillator::rotate(Complex<float>* samples, uint32_t count)
{
    if (count == 0)
        return;
    if (!m_lanesValid)
        startLanes();
    float* const data = &samples[0].re;
    // One sample by the next lane, in the arithmetic of the vector loops.
    const auto rotateOne = [this](float* x) {
        float* lane = m_lanes + 2 * m_nextLane;
        const float pr = lane[0], pi = lane[1];
        const float xr = x[0], xi = x[1];
        x[0] = xr * pr - xi * pi;
        x[1] = xi * pr + xr * pi;
        m_real = pr;
        m_imag = pi;
        float r = pr * m_stepLanesCosine - pi * m_stepLanesSine;
        float q = pi * m_stepLanesCosine + pr * m_stepLanesSine;
        if ((m_laneCycles & kRenormaliseMask) == 0)
            renormalise(r, q);
        lane[0] = r;
        lane[1] = q;
        if (++m_nextLane == kLanes) {
            m_nextLane = 0;
            ++m_laneCycles;
        }
    };
    uint32_t i = 0;
    for (; i < count && m_nextLane != 0; ++i)
        rotateOne(data + 2 * i);
#if defined(__SSE2__)
    const uint32_t groups = (count - i) / kLanes;
    if (groups > 0) {
        float last[2];
        const Lanes lanes{m_lanes, m_stepLanesCosine, m_stepLanesSine, &m_laneCycles, last};
#if defined(__x86_64__)
        if (simdLevel() == SimdLevel::Avx2Fma)
            rotateV3(data + 2 * i, groups, lanes);
        else
#endif
            rotateBaseline(data + 2 * i, groups, lanes);
        m_real = last[0];
        m_imag = last[1];
        i += groups * kLanes;
    }
#endif
    for (; i < count; ++i)
        rotateOne(data + 2 * i);
    m_stepCount += count;

    bool healthy = nearUnit(m_real, m_imag);
    for (uint32_t l = 0; l < kLanes; ++l)
        healthy = healthy && nearUnit(m_lanes[2 * l], m_lanes[2 * l + 1]);
    if (!healthy) {
        m_real = 1.0f;
        m_imag = 0.0f;
        m_lanesValid = false;
    }
}
