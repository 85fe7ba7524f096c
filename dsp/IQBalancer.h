#pragma once

#include <atomic>
#include <cstdint>

#include "Block.h"

// Removes the DC offset of the I and Q channels of the raw receiver stream and
// scales I to the amplitude of Q. Phase (quadrature) imbalance is left as it is.
// Shows the DC estimate and the gain on subtitle line 1. Works in place, or
// into arrays of its own when its input is lent (setInputLent).
//
// The estimates are running means with a time constant of 62.5 ms. They are
// refreshed once per run of samples (runLength), counted along the stream
// however it comes in chunks, and held over the run: the output sample is
// (I − dc_I)·gain, Q − dc_Q with the estimates of the runs before. A run adds
// its own means with the weight 1 − a^n that n single samples would have
// (a = exp(−1 / (rate · 62.5 ms))), so the averaging time in samples is that of a
// mean refreshed on every sample.
//
// Switched off, it passes the chunks on untouched and subtitle line 1 says
// "I/Q balance off": a carrier at exactly 0 Hz cannot be told from a DC offset,
// so a station tuned there is removed with the offset unless the balancer is
// off. Switched on again, it starts over from its initial estimates (no DC,
// gain 1), since those from before may belong to another tuning or gain.
class IQBalancer : public SourceSink<Complex<float>, Complex<float>> {
public:
    void getChunk(Chunk<Complex<float>>* chunk) override;

    // On (the default) or off; any thread, taken at the next chunk.
    void setEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }
    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }

    // Balances count samples in place and updates subtitle line 1, whether
    // switched on or not (getChunk applies the switch).
    //   sampleRate: samples per second of the stream; sets the 62.5 ms averaging time
    void process(Complex<float>* samples, uint32_t count, uint32_t sampleRate)
    {
        process(samples, samples, count, sampleRate);
    }
    // The same from in to out (count samples each; the same array, or arrays
    // that do not overlap).
    void process(const Complex<float>* in, Complex<float>* out, uint32_t count, uint32_t sampleRate);

    // The chunks this block pulls are lent (SampleDumper::setLending): their
    // samples are read, never written or freed; each output chunk gets an
    // array of its own. Off by default. Set before the stream runs.
    void setInputLent(bool lent) { m_inputLent.store(lent, std::memory_order_relaxed); }

    // Samples per run at a rate: 1/32 of the time constant, in multiples of 16
    // samples, at least 16 and at most 1024 (from 524288 samples/s up). A chunk
    // at another rate than the one before ends the run so far.
    static uint32_t runLength(uint32_t sampleRate);

    // The instruction set of the correction and of the sums over a run: the
    // best this processor has (AVX2 with FMA, else the SSE2 baseline), or the
    // baseline whatever the processor has. The sums of squares round
    // differently (fused multiply-add), by a few units in the last place.
    enum class Kernel { Best, Baseline };
    void setKernel(Kernel kernel) { m_kernel = kernel; }
    // Whether Best is other than Baseline on this processor.
    static bool hasFastKernel();

private:
    // Sets the estimates to their initial values (no DC, no power, gain 1)
    // and starts a new run.
    void restart();
    // The weight of a run of n samples in the running means: 1 − a^n.
    static double runWeight(uint32_t n, uint32_t sampleRate);
    // Folds the sums of the run of n samples so far, of weight w, into the estimates.
    void endRun(uint32_t n, double w);

    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_inputLent{false};
    bool m_balancing = true; // pulling thread: the state of the previous chunk
    Kernel m_kernel = Kernel::Best;
    double m_dcEstimateRe = 0.0; // running mean of I
    double m_dcEstimateIm = 0.0; // running mean of Q
    double m_powerI = 0.0;       // running mean of the squared DC-free I
    double m_powerQ = 0.0;       // running mean of the squared DC-free Q
    float m_gain = 1.0f;         // factor applied to I: sqrt(Q power / I power)
    uint32_t m_runRate = 0;      // the rate that set the length of the current run
    uint32_t m_runPosition = 0;  // samples of the current run so far
    // Sums over the current run of the DC-free values before the gain and of
    // their squares, I and Q interleaved, one pair of lanes per position in the
    // run modulo the kernel's block (8 or 16 samples), so that they are added
    // in the same order however the stream is cut.
    alignas(32) float m_sum[32] = {};
    alignas(32) float m_sumOfSquares[32] = {};
};
