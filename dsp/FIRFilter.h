#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "Block.h"

// Window applied to the sinc kernel of a FIRFilter.
enum class FIRWindow : int { Hamming = 0, Blackman = 1, BlackmanHarris = 2 };

inline bool isFIRWindow(FIRWindow kind)
{
    return kind == FIRWindow::Hamming || kind == FIRWindow::Blackman || kind == FIRWindow::BlackmanHarris;
}

// The window of `length` taps (length >= 3), with d = 1/(length − 1) in single
// precision, each cosine in double precision, the terms combined in float.
void firDesignWindow(FIRWindow kind, float* window, uint32_t length);

// The windowed-sinc low-pass kernel with its half-amplitude point at cutoff
// (Hz) for sampleRate (samples/s), normalised to unit gain at 0 Hz.
// length is odd; window holds `length` window values. The rate is > 0 and the
// cutoff finite and > 0 (else the assertion fails: a zero cutoff or rate
// would make every tap NaN). Below half the rate, ωc = 2π·cutoff/rate is in
// (0, π), where Σ sin(h·ωc)/h over all h is π − ωc, so the taps before
// normalisation sum to about π and the division is sound. A cutoff at or
// above half the rate, the band edge, passes the whole band and gives the
// identity kernel (1 at the centre tap): the chunks' rate comes from the
// recording or the device, and a filter meant for a wider band may meet it.
void firDesignKernel(const float* window, float* coefficients, uint32_t length, float cutoff, uint32_t sampleRate);

// Taps of a windowed-sinc design: sampleRate / cutoff · lengthFactor + 1,
// rounded down and up to the next odd number. A zero, negative or NaN setting,
// or one that asks for 2^24 taps or more, fails the assertion (the conversion
// would be undefined or inexact).
inline uint32_t firLength(uint32_t sampleRate, float cutoff, float lengthFactor)
{
    const float t = static_cast<float>(sampleRate) / cutoff * lengthFactor + 1.0f;
    MURVANE_ASSERT(t >= 1.0f && t < 16777216.0f);
    uint32_t n = static_cast<uint32_t>(t);
    if (n & 1)
        ++n;
    return n + 1;
}

// count outputs of the convolution of a linear history with `length` taps:
// out[k] = Σ_j coefficients[j] · history[k + j], in single precision, j rising.
// history holds length − 1 older samples followed by the count new ones, and
// three further readable samples (their values do not reach the output): the
// last, partial group of four outputs is computed whole and only its first
// outputs kept. out may not overlap history.
// Two paths, chosen at each call by the DSP kernels' shared simdLevel()
// (DspMath.h): the x86-64 baseline (SSE2), which rounds each product and then
// each sum, and AVX2 with FMA, where the optimised builds fuse each
// multiply-add and round once. On either path every output is computed by
// the same operations whatever its position in the call, so how a stream is
// cut into calls changes no bit of the result. Between the paths (the terms
// added in the same order) the outputs differ in their rounding, where fused:
// by at most 2·γ(length)·Σ_j |coefficients[j] · history[k + j]|,
// γ(n) = n·2^-24/(1 − n·2^-24), each path lying within half that of the exact
// sum (an unoptimised build fuses nothing, and the paths agree bit for bit).
// A stream should not change paths midway.
void firConvolve(const Complex<float>* history, const float* coefficients, uint32_t length, Complex<float>* out,
                 uint32_t count);

// The settings of a windowed-sinc low-pass design, given from any thread and
// taken up by the filter at its next chunk.
//
// The four values travel as one set, so that no design mixes a new cutoff
// with an old length factor: each configure or setGain that changes a value
// puts a new, immutable copy of the whole set into a one-slot mailbox (an
// atomic pointer), replacing and freeing a set still waiting there; the
// processing thread takes the slot's set, if there is one, by exchanging it
// for null at its next chunk, and designs from its own copy. Each set is
// owned by whoever holds it: a writer frees only the set it took out of the
// slot, which the processing thread therefore never saw, and the processing
// thread frees the one it took. The writers' copy of the latest set (which a
// setGain completes with the last configure) is kept under a mutex of the
// writers alone: the processing thread never takes it and never waits, and
// a chunk costs one atomic load while nothing changes. One thread processes.
class FIRDesignSettings {
public:
    FIRDesignSettings() = default;
    FIRDesignSettings(const FIRDesignSettings&) = delete;
    FIRDesignSettings& operator=(const FIRDesignSettings&) = delete;
    ~FIRDesignSettings() { delete m_mailbox.load(); }

    // window: taper of the kernel, one of FIRWindow's
    // cutoff: half-amplitude frequency in Hz, finite and > 0 (at or above half
    // the rate of the chunks the filter passes them unchanged)
    // lengthFactor: taps per (sample rate / cutoff), finite and > 0
    // A change takes effect, with a new design and an empty history, at the next chunk.
    // A value out of range fails the assertion here, on the caller's thread.
    void configure(FIRWindow window, float cutoff, float lengthFactor)
    {
        MURVANE_ASSERT(isFIRWindow(window) && "unknown window");
        MURVANE_ASSERT(cutoff > 0.0f && std::isfinite(cutoff));
        MURVANE_ASSERT(lengthFactor > 0.0f && std::isfinite(lengthFactor));
        const std::lock_guard lock(m_writing);
        Settings next = m_given;
        next.window = window;
        next.cutoff = cutoff;
        next.lengthFactor = lengthFactor;
        publish(next);
    }

    // gain: the passband gain, a factor on every tap; 1 at construction, any
    // finite value (a negative one inverts; NaN and infinities fail the
    // assertion). A change takes effect like configure's.
    void setGain(float gain)
    {
        MURVANE_ASSERT(std::isfinite(gain));
        const std::lock_guard lock(m_writing);
        Settings next = m_given;
        next.gain = gain;
        publish(next);
    }

protected:
    // Whether a setting changed since the last call; if so, the settings of
    // designTaps are from then on the last set given. On the processing thread.
    bool takeRedesign()
    {
        if (!m_mailbox.load(std::memory_order_relaxed))
            return false;
        const std::unique_ptr<const Settings> taken(m_mailbox.exchange(nullptr, std::memory_order_acquire));
        m_design = *taken; // not null: only this thread empties the slot
        return true;
    }

    // The kernel for sampleRate from the settings last taken, gain applied;
    // *length receives its taps.
    std::unique_ptr<float[]> designTaps(uint32_t sampleRate, uint32_t* length)
    {
        *length = firLength(sampleRate, m_design.cutoff, m_design.lengthFactor);
        const auto window = std::make_unique_for_overwrite<float[]>(*length);
        firDesignWindow(m_design.window, window.get(), *length);
        auto taps = std::make_unique_for_overwrite<float[]>(*length);
        firDesignKernel(window.get(), taps.get(), *length, m_design.cutoff, sampleRate);
        if (m_design.gain != 1.0f)
            for (uint32_t i = 0; i < *length; ++i)
                taps[i] *= m_design.gain;
        return taps;
    }

private:
    struct Settings {
        FIRWindow window = FIRWindow::BlackmanHarris;
        float cutoff = 10000.0f; // Hz
        float lengthFactor = 4.0f;
        float gain = 1.0f;
        bool operator==(const Settings&) const = default;
    };

    // With m_writing held: next goes to the mailbox unless it is the set given last.
    void publish(const Settings& next)
    {
        if (next == m_given)
            return;
        m_given = next;
        delete m_mailbox.exchange(new Settings(next), std::memory_order_acq_rel);
    }

    std::mutex m_writing;
    Settings m_given; // the last set given, under m_writing
    // The set not yet taken, or null; the defaults wait there at construction.
    std::atomic<const Settings*> m_mailbox{new Settings};
    Settings m_design; // the processing thread's
};

// Low-pass filter that designs its own windowed-sinc kernel from the window
// kind, the cutoff, the length factor and the sample rate of the chunks, and
// designs it again when the rate or a setting changes. The rate is unchanged.
template <class T>
class FIRFilter : public SourceSink<T, T>, public FIRDesignSettings {
    static_assert(std::is_same_v<T, Complex<float>>, "the filter runs on I/Q samples");

public:
    void getChunk(Chunk<T>* chunk) override
    {
        MURVANE_ASSERT(m_source);
        Source<T>* const source = m_source.load();
        source->getChunk(chunk);
        if (!chunk->samples || chunk->count == 0)
            return;
        process(chunk->samples, chunk->count, chunk->sampleRate);
        this->notifySink();
    }

    // Filters count samples at sampleRate (samples/s) in place.
    void process(T* samples, uint32_t count, uint32_t sampleRate)
    {
        const bool pending = takeRedesign();
        if (pending || sampleRate != m_designRate) {
            m_designRate = sampleRate;
            design();
        }
        const uint32_t older = m_length - 1;
        if (count > m_capacity)
            grow(count);
        std::memcpy(static_cast<void*>(m_x.get() + older), samples, sizeof(T) * count);
        firConvolve(m_x.get(), m_coefficients.get(), m_length, samples, count);
        std::memmove(static_cast<void*>(m_x.get()), m_x.get() + count, sizeof(T) * older);
    }

    // Taps of the current design; 0 before the first chunk.
    uint32_t length() const { return m_length; }
    const float* coefficients() const { return m_coefficients.get(); }

private:
    using Sink<T>::m_source;

    // Samples readable past the last new one, for the partial group of firConvolve.
    static constexpr uint32_t kSlack = 3;

    void design()
    {
        m_coefficients = designTaps(m_designRate, &m_length);
        m_x.reset(allocZeroedSamples<T>(m_length - 1 + m_capacity + kSlack));
    }

    // Room for chunks of count samples; the older samples are kept.
    void grow(uint32_t count)
    {
        const uint32_t older = m_length - 1;
        T* x = allocZeroedSamples<T>(older + count + kSlack);
        std::memcpy(static_cast<void*>(x), m_x.get(), sizeof(T) * older);
        m_x.reset(x);
        m_capacity = count;
    }

    uint32_t m_length = 0; // taps, odd
    std::unique_ptr<float[]> m_coefficients;
    // The m_length − 1 most recent inputs, oldest first, then room for the
    // m_capacity samples of a chunk and kSlack more: each output is one linear
    // dot product over this array, with no wrap-around.
    std::unique_ptr<T[]> m_x;
    uint32_t m_capacity = 0;
    uint32_t m_designRate = 0; // samples/s
};
