#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "AFSKDemodulator.h"
#include "AX25DestuffAndPack.h"
#include "AX25FrameDecoder.h"
#include "AX25FrameDetector.h"
#include "BinaryMedianFilter.h"
#include "BitDecoder.h"
#include "Block.h"
#include "CICFilter.h"
#include "FIRFilter.h"
#include "FrequencyAverager.h"
#include "G3RUHDecoder.h"
#include "NRZDecoder.h"
#include "PhaseFreqBalancer.h"
#include "PhaseFreqDecoder.h"
#include "StreamClock.h"

// Decodes AX.25 packet radio (G3RUH-scrambled, NRZI, HDLC) from the complex
// baseband of one tuned channel, two-level FSK or BPSK at a chosen bit rate:
//
//   source → decimator (halves while ≥ 16 × bit rate) → FIR (2 × bit rate)
//     → phase discriminator → balancer (training bits / bit rate) → average
//     over half a bit (FSK) → slicer (imaginary part, the frequency, for FSK;
//     real part, the phase, for BPSK)
//     → bit clock → NRZI decoder → G3RUH descrambler → frame detector →
//     destuffer → frame decoder (log, received files, frame listener)
//
// or, for AFSK (APRS: Bell 202 tones on an FM voice transmitter, always at
// 1200 bit/s, not scrambled):
//
//   source → decimator (halves while ≥ 32000 samples/s) → FIR (the voice
//     channel, ±8 kHz) → phase discriminator (its frequency is the audio)
//     → AFSK demodulator → slicer (imaginary part) → bit clock → NRZI decoder
//     → frame detector → destuffer → frame decoder
//
// All on the thread that pulls it; the output chunks are always empty.
class AX25Decoder : public SourceSink<unsigned char, Complex<float>> {
public:
    enum Modulation : uint32_t { FSK2 = 0, BPSK = 1, AFSK = 2 };

    // The bit rate of AFSK (Bell 202), whatever setBitRate says.
    static constexpr uint32_t kAFSKBitRate = 1200;
    // AFSK's voice channel: the rate the decimator keeps at least, and the
    // channel filter's cutoff. A transmitter at ±3 kHz deviation carrying
    // tones up to 2200 Hz (Carson: ±5.2 kHz), tuned up to 2 kHz off.
    static constexpr uint32_t kAFSKChannelRate = 32000;
    static constexpr float kAFSKChannelCutoff_Hz = 8000.0f;
    // The channel filter's length factor, every modulation's.
    static constexpr float kChannelLengthFactor = 4.0f;

    AX25Decoder() = default;
    AX25Decoder(const AX25Decoder&) = delete;
    AX25Decoder& operator=(const AX25Decoder&) = delete;

    // Each stores its value, then raises the reconfigure flag: the new
    // settings take effect at the start of the next pull. Any thread.
    void setBitRate(uint32_t bitsPerSecond); // > 0
    void setTrainingBits(uint32_t bits);     // bits the balancer averages over, > 0
    void setModulation(Modulation modulation);

    uint32_t bitRate() const { return m_bitRate.load(); }
    // The bit rate the chain decodes at: kAFSKBitRate for AFSK, else bitRate().
    uint32_t decodedBitRate() const { return m_modulation.load() == AFSK ? kAFSKBitRate : m_bitRate.load(); }
    Modulation modulation() const { return m_modulation.load(); }
    uint32_t trainingBits() const { return m_trainingBits.load(); }

    // Connects this block and its input to the upstream source (null disconnects).
    void setSource(Source<Complex<float>>* source) override;

    // Runs the chain over all the upstream has (the frame decoder hands back
    // no samples, so the worker would otherwise take one chunk per wake-up).
    // The chunk stays empty; untouched without an upstream source.
    void getChunk(Chunk<unsigned char>* chunk) override;

    // Every frame the frame decoder logs, without its FCS, to listener (see
    // AX25FrameDecoder::setFrameListener); any thread.
    void setFrameListener(AX25FrameDecoder::FrameListener listener)
    {
        m_frameDecoder.setFrameListener(std::move(listener));
    }

    // Samples taken from upstream so far; any thread. A replay has drained
    // when this stops moving.
    uint64_t samplesTaken() const { return m_input.taken(); }

private:
    static constexpr double kFlagBits = 8.0;

    // Hands on what the upstream gives and counts it, in samples and in time.
    class InputTap : public SourceSink<Complex<float>, Complex<float>> {
    public:
        void getChunk(Chunk<Complex<float>>* chunk) override
        {
            Source<Complex<float>>* source = m_source.load();
            if (!source)
                return;
            source->getChunk(chunk);
            if (chunk->samples) {
                m_taken.fetch_add(chunk->count, std::memory_order_relaxed);
                m_clock.advance(chunk->count, chunk->sampleRate);
            }
        }
        uint64_t taken() const { return m_taken.load(std::memory_order_relaxed); }
        // The pulling thread's.
        const StreamClock& clock() const { return m_clock; }

    private:
        std::atomic<uint64_t> m_taken{0};
        StreamClock m_clock;
    };

    void wire();
    void reconfigure();

    InputTap m_input;
    CICFilter<Complex<float>> m_decimator;
    FIRFilter<Complex<float>> m_channelFilter;
    PhaseFreqDecoder m_discriminator;
    PhaseFreqBalancer m_balancer;
    FrequencyAverager m_averager;
    AFSKDemodulator m_afsk;
    BinaryMedianFilter m_slicer;
    BitDecoder<bool> m_bitClock;
    NRZDecoder<1, 1> m_nrziDecoder;
    G3RUHDecoder m_descrambler;
    AX25FrameDetector m_frameDetector;
    AX25DestuffAndPack m_destuffer;
    AX25FrameDecoder m_frameDecoder;
    bool m_firstCall = true;                 // pulling thread
    std::atomic<bool> m_reconfigure{true};
    std::atomic<uint32_t> m_bitRate{57600};
    std::atomic<Modulation> m_modulation{BPSK};
    std::atomic<uint32_t> m_trainingBits{1024};
};
