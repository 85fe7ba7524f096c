#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Block.h"

struct fftwf_plan_s; // FFTW's single-precision plan; fftw3.h stays out of this header

// Entry point of a display that takes spectrum rows: count dB values, the most
// negative frequency first. The array belongs to the FFTDisplay and is
// overwritten by the next frame, so a receiver copies what it keeps. Called on
// the worker thread that pulls through the display.
using FFTReceiver = void (*)(float* spectrum, unsigned long count);

// Receiver slots of an FFTDisplay: 0 the spectrum display, 1 the waterfall.
inline constexpr uint32_t FFT_RECEIVER_COUNT = 2;

// FFTW's planner keeps global state: every plan creation and destruction in the
// process holds this mutex. Executing distinct plans needs no lock.
std::mutex& fftwPlannerMutex();

// A pass-through block that, at most once per interval of its visualization
// quality, takes one FFT (no window) of a chunk's first samples and hands the
// power spectrum in dB, halves swapped and adjacent bins averaged, to up to two
// receivers. Every chunk is handed on unchanged.
class FFTDisplay : public SourceSink<Complex<float>, Complex<float>> {
public:
    // FFT length N = base << s, frames at least `interval` apart, N >> s output
    // values, each the mean of 2^s bins:
    //   Low      base 512,  s 1: N 1024, 200 ms, 512 values
    //   Medium   base 1024, s 1: N 2048, 100 ms, 1024 values
    //   High     base 1024, s 2: N 4096,  50 ms, 1024 values
    //   VeryHigh base 1024, s 3: N 8192,  25 ms, 1024 values
    // Any other stored value behaves as Medium.
    enum VisualizationQuality : int32_t { Low = 0, Medium = 1, High = 2, VeryHigh = 3 };

    // The name the quality selector shows ("Very High" for VeryHigh).
    static const char* qualityText(VisualizationQuality quality);

    FFTDisplay() = default;
    FFTDisplay(const FFTDisplay&) = delete;
    FFTDisplay& operator=(const FFTDisplay&) = delete;
    ~FFTDisplay() override;

    void getChunk(Chunk<Complex<float>>* chunk) override;

    // Steps 2..9 of a pull on the samples of one chunk: when a frame is due, an
    // FFT of the first N samples (zero-padded when fewer) and the receiver calls.
    void process(const Complex<float>* samples, uint32_t count);

    // Takes effect at the next frame; a new FFT length re-plans then.
    void setVisualizationQuality(VisualizationQuality quality) { m_quality.store(quality); }
    // Slot n < FFT_RECEIVER_COUNT; null empties the slot.
    void setReceiver(uint32_t n, FFTReceiver receiver);
    // Millisecond counter the frame interval is measured on (wrapping at 2^32);
    // the default is the steady clock. Set before the stream starts.
    void setTickSource(uint32_t (*tick)()) { m_tick = tick; }

    // Milliseconds of the steady clock, modulo 2^32.
    static uint32_t steadyTick();

private:
    void resize(uint32_t fftSize);

    Complex<float>* m_fftBuffer = nullptr; // in-place FFT input and output, m_fftSize samples
    float* m_spectrum = nullptr;           // m_fftSize dB values; the first N >> s go to the receivers
    uint32_t m_fftSize = 0xFFFFFFFFu;      // no valid length yet: the first frame allocates
    fftwf_plan_s* m_plan = nullptr;
    std::atomic<FFTReceiver> m_receivers[FFT_RECEIVER_COUNT] = {};
    uint32_t m_lastFrameTick = 0;
    std::atomic<VisualizationQuality> m_quality{Medium};
    uint32_t (*m_tick)() = &steadyTick;
};
