#include "IQBalancer.h"

#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Services.h"
#include "Spf.h"

namespace {

constexpr double kTimeConstant_s = 0.0625;
constexpr uint32_t kMaxRun = 1024;
constexpr uint32_t kRunStep = 16; // a run is a whole number of the largest kernel block

// The correction and the sums over whole blocks of samples (I, Q interleaved
// in x, the results in y, which may be x): each sample becomes
// ((I − dc_I)·gain, Q − dc_Q), and the DC-free
// values before the gain and their squares are added to the lanes of sum and
// sumOfSquares that belong to the sample's place in its block. With a mask,
// one block whose lanes outside the mask add nothing.
//   corr: dc_I, dc_Q, gain
using BlockFunction = void (*)(const float* x, float* y, uint32_t blocks, const float* mask, const float* corr,
                               float* sum, float* sumOfSquares);

struct BlockKernel {
    BlockFunction blocks;
    uint32_t blockLength; // samples
};

// x86-64 baseline: a block of 8 samples in four SSE registers, each with its
// own two sums, so that four additions are in flight.
template <bool Masked>
[[gnu::always_inline]] inline void sse2Blocks(const float* x, float* y, uint32_t blocks, const float* mask,
                                              const float* corr, float* sum, float* sumOfSquares)
{
    constexpr int kRegisters = 4;
    const __m128 dc = _mm_setr_ps(corr[0], corr[1], corr[0], corr[1]);
    const __m128 gain = _mm_setr_ps(corr[2], 1.0f, corr[2], 1.0f);
    __m128 s[kRegisters], q[kRegisters];
#pragma GCC unroll 4
    for (int r = 0; r < kRegisters; ++r) {
        s[r] = _mm_loadu_ps(sum + 4 * r);
        q[r] = _mm_loadu_ps(sumOfSquares + 4 * r);
    }
    for (uint32_t b = 0; b < blocks; ++b, x += 4 * kRegisters, y += 4 * kRegisters) {
#pragma GCC unroll 4
        for (int r = 0; r < kRegisters; ++r) {
            __m128 v = _mm_sub_ps(_mm_loadu_ps(x + 4 * r), dc);
            if constexpr (Masked)
                v = _mm_and_ps(v, _mm_loadu_ps(mask + 4 * r));
            s[r] = _mm_add_ps(s[r], v);
            q[r] = _mm_add_ps(q[r], _mm_mul_ps(v, v));
            _mm_storeu_ps(y + 4 * r, _mm_mul_ps(v, gain));
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < kRegisters; ++r) {
        _mm_storeu_ps(sum + 4 * r, s[r]);
        _mm_storeu_ps(sumOfSquares + 4 * r, q[r]);
    }
}

void sse2Kernel(const float* x, float* y, uint32_t blocks, const float* mask, const float* corr, float* sum,
                float* sumOfSquares)
{
    if (mask)
        sse2Blocks<true>(x, y, blocks, mask, corr, sum, sumOfSquares);
    else
        sse2Blocks<false>(x, y, blocks, mask, corr, sum, sumOfSquares);
}

#if defined(__x86_64__)
// AVX2 with FMA: a block of 16 samples in four AVX registers; the squares are
// added with one fused multiply-add, which rounds once instead of twice.
template <bool Masked>
__attribute__((target("arch=x86-64-v3"))) void avx2Blocks(const float* x, float* y, uint32_t blocks,
                                                          const float* mask, const float* corr, float* sum,
                                                          float* sumOfSquares)
{
    constexpr int kRegisters = 4;
    const __m256 dc = _mm256_setr_ps(corr[0], corr[1], corr[0], corr[1], corr[0], corr[1], corr[0], corr[1]);
    const __m256 gain = _mm256_setr_ps(corr[2], 1.0f, corr[2], 1.0f, corr[2], 1.0f, corr[2], 1.0f);
    __m256 s[kRegisters], q[kRegisters];
#pragma GCC unroll 4
    for (int r = 0; r < kRegisters; ++r) {
        s[r] = _mm256_loadu_ps(sum + 8 * r);
        q[r] = _mm256_loadu_ps(sumOfSquares + 8 * r);
    }
    for (uint32_t b = 0; b < blocks; ++b, x += 8 * kRegisters, y += 8 * kRegisters) {
#pragma GCC unroll 4
        for (int r = 0; r < kRegisters; ++r) {
            __m256 v = _mm256_sub_ps(_mm256_loadu_ps(x + 8 * r), dc);
            if constexpr (Masked)
                v = _mm256_and_ps(v, _mm256_loadu_ps(mask + 8 * r));
            s[r] = _mm256_add_ps(s[r], v);
            q[r] = _mm256_fmadd_ps(v, v, q[r]);
            _mm256_storeu_ps(y + 8 * r, _mm256_mul_ps(v, gain));
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < kRegisters; ++r) {
        _mm256_storeu_ps(sum + 8 * r, s[r]);
        _mm256_storeu_ps(sumOfSquares + 8 * r, q[r]);
    }
}

void avx2Kernel(const float* x, float* y, uint32_t blocks, const float* mask, const float* corr, float* sum,
                float* sumOfSquares)
{
    if (mask)
        avx2Blocks<true>(x, y, blocks, mask, corr, sum, sumOfSquares);
    else
        avx2Blocks<false>(x, y, blocks, mask, corr, sum, sumOfSquares);
}
#endif

constexpr BlockKernel kBaseline{sse2Kernel, 8};

BlockKernel selectKernel()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return BlockKernel{avx2Kernel, 16};
#endif
    return kBaseline;
}

const BlockKernel& bestKernel()
{
    static const BlockKernel kernel = selectKernel();
    return kernel;
}

// Samples first .. first + count − 1 of a block (count ≤ block length − first):
// copied into a whole block, run with a mask of their lanes and copied out.
void partialBlock(const BlockKernel& kernel, const float* x, float* y, uint32_t first, uint32_t count,
                  const float* corr, float* sum, float* sumOfSquares)
{
    alignas(32) float block[2 * kRunStep] = {};
    alignas(32) uint32_t maskBits[2 * kRunStep] = {};
    std::memcpy(block + 2 * first, x, sizeof(float) * 2 * count);
    std::fill(maskBits + 2 * first, maskBits + 2 * (first + count), 0xffffffffu);
    alignas(32) float mask[2 * kRunStep];
    std::memcpy(mask, maskBits, sizeof mask);
    kernel.blocks(block, block, 1, mask, corr, sum, sumOfSquares);
    std::memcpy(y, block + 2 * first, sizeof(float) * 2 * count);
}

// count samples of one run, the first of them at position first of its block.
void balanceStretch(const BlockKernel& kernel, const float* x, float* y, uint32_t count, uint32_t first,
                    const float* corr, float* sum, float* sumOfSquares)
{
    const uint32_t length = kernel.blockLength;
    if (first != 0) {
        const uint32_t n = std::min(count, length - first);
        partialBlock(kernel, x, y, first, n, corr, sum, sumOfSquares);
        x += 2 * n;
        y += 2 * n;
        count -= n;
    }
    const uint32_t blocks = count / length;
    if (blocks > 0)
        kernel.blocks(x, y, blocks, nullptr, corr, sum, sumOfSquares);
    const uint32_t rest = count - blocks * length;
    if (rest > 0)
        partialBlock(kernel, x + 2 * blocks * length, y + 2 * blocks * length, 0, rest, corr, sum, sumOfSquares);
}

} // namespace

uint32_t IQBalancer::runLength(uint32_t sampleRate)
{
    // 1/32 of rate · 62.5 ms is rate / 512 samples
    const uint32_t steps = sampleRate / (512 * kRunStep);
    return std::clamp(steps * kRunStep, kRunStep, kMaxRun);
}

bool IQBalancer::hasFastKernel()
{
    return bestKernel().blocks != kBaseline.blocks;
}

void IQBalancer::getChunk(Chunk<Complex<float>>* chunk)
{
    MURVANE_ASSERT(m_source);
    Source<Complex<float>>* const source = m_source.load();
    source->getChunk(chunk);
    if (!chunk->samples)
        return;
    // Read once per chunk, so that a chunk is balanced whole or not at all.
    const bool on = m_enabled.load(std::memory_order_relaxed);
    if (on && !m_balancing)
        restart();
    m_balancing = on;
    // Lent samples stay as they are: the output goes into an array of its own.
    const Complex<float>* in = chunk->samples;
    if (m_inputLent.load(std::memory_order_relaxed)) {
        chunk->samples = allocSamples<Complex<float>>(chunk->count);
        if (!on)
            std::memcpy(static_cast<void*>(chunk->samples), in, sizeof(Complex<float>) * chunk->count);
    }
    if (on)
        process(in, chunk->samples, chunk->count, chunk->sampleRate);
    else
        SetSubtitleText(1, "I/Q balance off", 10.0f);
    notifySink();
}

void IQBalancer::restart()
{
    m_dcEstimateRe = m_dcEstimateIm = 0.0;
    m_powerI = m_powerQ = 0.0;
    m_gain = 1.0f;
    m_runPosition = 0;
    std::fill(std::begin(m_sum), std::end(m_sum), 0.0f);
    std::fill(std::begin(m_sumOfSquares), std::end(m_sumOfSquares), 0.0f);
}

double IQBalancer::runWeight(uint32_t n, uint32_t sampleRate)
{
    // The weight of n samples in a running mean m = a·m + (1 − a)·x:
    // 1 − a^n, a = exp(−1 / (rate · 62.5 ms)).
    return -std::expm1(-static_cast<double>(n) / (static_cast<double>(sampleRate) * kTimeConstant_s));
}

void IQBalancer::endRun(uint32_t n, double w)
{
    double sumI = 0.0, sumQ = 0.0, squaresI = 0.0, squaresQ = 0.0;
    for (size_t j = 0; j < std::size(m_sum); j += 2) {
        sumI += m_sum[j];
        sumQ += m_sum[j + 1];
        squaresI += m_sumOfSquares[j];
        squaresQ += m_sumOfSquares[j + 1];
    }
    std::fill(std::begin(m_sum), std::end(m_sum), 0.0f);
    std::fill(std::begin(m_sumOfSquares), std::end(m_sumOfSquares), 0.0f);
    m_runPosition = 0;

    const double perSample = 1.0 / static_cast<double>(n);
    // The run's values were taken from the DC estimates as applied, in float.
    const double appliedRe = static_cast<float>(m_dcEstimateRe), appliedIm = static_cast<float>(m_dcEstimateIm);
    m_dcEstimateRe += w * (appliedRe + sumI * perSample - m_dcEstimateRe);
    m_dcEstimateIm += w * (appliedIm + sumQ * perSample - m_dcEstimateIm);
    m_powerI += w * (squaresI * perSample - m_powerI);
    m_powerQ += w * (squaresQ * perSample - m_powerQ);
    // While the I power is 0 the gain stays as it is.
    if (m_powerI != 0.0)
        m_gain = static_cast<float>(std::sqrt(m_powerQ / m_powerI));
    // NaN or infinite input would stay in the running means and the gain for
    // ever; such state starts again from its initial values.
    if (!std::isfinite(m_dcEstimateRe) || !std::isfinite(m_dcEstimateIm) || !std::isfinite(m_powerI) ||
        !std::isfinite(m_powerQ) || !std::isfinite(m_gain))
        restart();
}

void IQBalancer::process(const Complex<float>* in, Complex<float>* out, uint32_t count, uint32_t sampleRate)
{
    // A new rate brings a new run length: the run so far ends here.
    if (sampleRate != m_runRate) {
        if (m_runPosition > 0)
            endRun(m_runPosition, runWeight(m_runPosition, m_runRate));
        m_runRate = sampleRate;
    }
    const uint32_t length = runLength(sampleRate);
    const double weight = runWeight(length, sampleRate);
    const BlockKernel& kernel = m_kernel == Kernel::Baseline ? kBaseline : bestKernel();
    static_assert(sizeof(Complex<float>) == 2 * sizeof(float));
    const float* const x = reinterpret_cast<const float*>(in);
    float* const y = reinterpret_cast<float*>(out);

    uint32_t i = 0;
    while (i < count) {
        const uint32_t n = std::min(count - i, length - m_runPosition);
        const float corr[3] = {static_cast<float>(m_dcEstimateRe), static_cast<float>(m_dcEstimateIm), m_gain};
        balanceStretch(kernel, x + 2 * size_t(i), y + 2 * size_t(i), n, m_runPosition % kernel.blockLength, corr, m_sum,
                       m_sumOfSquares);
        m_runPosition += n;
        i += n;
        if (m_runPosition == length)
            endRun(length, weight);
    }

    SetSubtitleText(1, spf("dc bias: %.3f, %.3f  gain=%.3f", m_dcEstimateRe, m_dcEstimateIm, m_gain), 10.0f);
}
