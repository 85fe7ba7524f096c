#include "FFTDisplay.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include <fftw3.h>

namespace {

struct QualityParameters {
    uint32_t base;       // FFT length before the shift
    uint32_t shift;      // s: N = base << s, 2^s bins per output value
    uint32_t intervalMs; // least time between two frames
};

QualityParameters parametersOf(FFTDisplay::VisualizationQuality quality)
{
    switch (quality) {
    case FFTDisplay::Low:
        return {512, 1, 200};
    case FFTDisplay::High:
        return {1024, 2, 50};
    case FFTDisplay::VeryHigh:
        return {1024, 3, 25};
    case FFTDisplay::Medium:
    default:
        return {1024, 1, 100};
    }
}

} // namespace

std::mutex& fftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

const char* FFTDisplay::qualityText(VisualizationQuality quality)
{
    switch (quality) {
    case Low:
        return "Low";
    case High:
        return "High";
    case VeryHigh:
        return "Very High";
    case Medium:
    default:
        return "Medium";
    }
}

uint32_t FFTDisplay::steadyTick()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

FFTDisplay::~FFTDisplay()
{
    if (m_plan) {
        std::lock_guard lock(fftwPlannerMutex());
        fftwf_destroy_plan(m_plan);
    }
    fftwf_free(m_fftBuffer);
    delete[] m_spectrum;
}

void FFTDisplay::setReceiver(uint32_t n, FFTReceiver receiver)
{
    MURVANE_ASSERT(n < FFT_RECEIVER_COUNT);
    m_receivers[n].store(receiver);
}

void FFTDisplay::getChunk(Chunk<Complex<float>>* chunk)
{
    MURVANE_ASSERT(m_source);
    Source<Complex<float>>* const source = m_source.load();
    source->getChunk(chunk);
    if (!chunk->samples || chunk->count == 0)
        return;
    process(chunk->samples, chunk->count);
    notifySink();
}

// The buffer comes from fftwf_malloc, aligned for FFTW's widest SIMD codelets:
// the plan is made for this array, and an array of lesser alignment would get
// a slower plan.
void FFTDisplay::resize(uint32_t fftSize)
{
    fftwf_free(m_fftBuffer);
    delete[] m_spectrum;
    m_fftSize = fftSize;
    m_fftBuffer = static_cast<Complex<float>*>(fftwf_malloc(sizeof(Complex<float>) * size_t(fftSize)));
    m_spectrum = allocSamples<float>(fftSize);

    std::lock_guard lock(fftwPlannerMutex());
    if (m_plan)
        fftwf_destroy_plan(m_plan);
    fftwf_complex* buffer = reinterpret_cast<fftwf_complex*>(m_fftBuffer);
    m_plan = fftwf_plan_dft_1d(static_cast<int>(fftSize), buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
}

void FFTDisplay::process(const Complex<float>* samples, uint32_t count)
{
    const QualityParameters q = parametersOf(m_quality.load());
    const uint32_t n = q.base << q.shift;

    // Unsigned difference: correct across the wrap of the counter.
    const uint32_t now = m_tick();
    if (now - m_lastFrameTick < q.intervalMs)
        return;
    m_lastFrameTick = now;

    if (n != m_fftSize)
        resize(n);

    const uint32_t used = count < n ? count : n;
    std::memcpy(static_cast<void*>(m_fftBuffer), samples, sizeof(Complex<float>) * size_t(used));
    if (used < n)
        std::memset(static_cast<void*>(m_fftBuffer + used), 0, sizeof(Complex<float>) * size_t(n - used));

    if (!m_plan)
        return;
    fftwf_execute(m_plan);

    // 10·log10(|X|²) − 10 dB of the unnormalised bins, halves swapped so that
    // index 0 is −fs/2 and FFT bin 0 lands at index h. Zero power gives −inf.
    const uint32_t h = n / 2;
    const Complex<float>* bins = m_fftBuffer;
    float* spectrum = m_spectrum;
    for (uint32_t i = 0; i < h; ++i) {
        const Complex<float> x = bins[i];
        spectrum[h + i] = 10.0f * std::log10(x.re * x.re + x.im * x.im) - 10.0f;
    }
    for (uint32_t i = 0; i < h; ++i) {
        const Complex<float> x = bins[h + i];
        spectrum[i] = 10.0f * std::log10(x.re * x.re + x.im * x.im) - 10.0f;
    }

    // Mean of the dB values (not of the powers) of 2^s adjacent bins, in place:
    // value j is written after its group j·2^s.. was read, and no later group
    // starts below j.
    const uint32_t m = n >> q.shift;
    const uint32_t group = 1u << q.shift;
    const float scale = 1.0f / static_cast<float>(group);
    for (uint32_t j = 0; j < m; ++j) {
        const float* g = spectrum + size_t(j) * group;
        float sum = g[0];
        for (uint32_t k = 1; k < group; ++k)
            sum += g[k];
        spectrum[j] = sum * scale;
    }

    for (std::atomic<FFTReceiver>& slot : m_receivers)
        if (FFTReceiver receiver = slot.load())
            receiver(spectrum, m);
}
