#pragma once

#include <atomic>

#include "BiphaseSymbolDecoder.h"
#include "Block.h"
#include "CICFilter.h"
#include "Downconverter.h"
#include "FIRDecimator.h"
#include "FIRFilter.h"
#include "FMChannelDecoder.h"
#include "FMDeemphasisFilter.h"
#include "FreqDecoder.h"
#include "Merger.h"
#include "Passthru.h"
#include "PilotControlledDownconverter.h"
#include "RDSDecoder.h"
#include "RealToComplex.h"
#include "Splitter.h"
#include "StreamClock.h"

// The demodulator of the two analog modes, a small graph of blocks that is
// rewired when the mode changes. Input: complex baseband with the station at
// 0 Hz (centre frequency = the tuned frequency). Output: audio at 32000
// samples/s for an input at 2048000/s (the decimators halve down to their
// minimum rates, so other input rates give other audio rates).
//
// WFM: broadcast stereo, one frame per sample (real part left, imaginary part
// right), de-emphasised with 75 µs; the RDS data channel is decoded on the
// side. One thread, the audio sink's: each pull of FMDecoder pulls one chunk
// through the head of the graph, queues a copy of it for each branch in the
// multiplex splitter, decodes the RDS branch's copy and pulls the stereo
// merger and with it the two audio branches. (One core does all of it many
// times faster than real time; handing chunks between three threads cost more
// in wake-ups and cache misses than the branches' work.)
//
//   source → head decimator (≥ 480000/s) → channel filter (±100 kHz, halving
//   to ≥ 240000/s) → discriminator → widener → splitter
//     0: sum decimator (≥ 128000/s) → sum anti-alias filter (halving) →
//        sum filter (15 kHz, halving to ≥ 32000/s) ─────────────────────┐
//     1: stereo mixer (2 × pilot phase) → difference decimator →        │
//        difference anti-alias filter → difference filter (gain −2.31) ─ merger
//          → de-emphasis → channel matrix → output tap → FMDecoder's sink
//     2: clock tap (the groups' times) → RDS downconverter (57 kHz to 0 Hz) → RDS decimator (≥ 16000/s) →
//        symbol decoder (matched filter, half-symbol clock, symbol pairing,
//        carrier loop, differential decoding: soft data bits at 1187.5/s) →
//        RDS decoder (block sync, burst correction, groups)
//
// NFM: source → head decimator (≥ 24000/s) → discriminator → widener →
// de-emphasis (750 µs) → output tap, all on the audio sink's thread; real
// part the audio, imaginary part 0.
//
// The audio is the frequency deviation in radians per sample at the
// discriminator's rate; no gain follows the discriminator.
class FMDecoder : public SourceSink<Complex<float>, Complex<float>> {
public:
    enum class FMMode { NFM = 0, WFM = 1 };

    FMDecoder();
    ~FMDecoder() override; // stops the threads
    FMDecoder(const FMDecoder&) = delete;
    FMDecoder& operator=(const FMDecoder&) = delete;

    // Takes effect at the next pull of the audio; a repeated mode changes nothing.
    // Callable from any thread.
    void setMode(FMMode mode);
    FMMode mode() const { return m_mode.load(); }

    // tunedFrequency: Hz, the radio frequency the input's 0 Hz stands for.
    // Sets the stereo mixer to the 19 kHz pilot with multiplier 2 and the RDS
    // downconverter's target to tunedFrequency + 57 kHz. Callable from any
    // thread while the stream runs; the blocks read it once per chunk.
    void setFrequency(double tunedFrequency);

    // Connects FMDecoder and its head decimator to the upstream source.
    void setSource(Source<Complex<float>>* source) override;

    // The next chunk of audio; untouched while no upstream source is connected.
    void getChunk(Chunk<Complex<float>>* chunk) override;

    // Mark the decoder as running or not; it has no thread of its own (the
    // audio sink's pulls run the whole graph). Kept for the receiver's
    // start and stop order.
    void start();
    void stop();
    bool running() const;

    RDSDecoder& rdsDecoder() { return m_rdsDecoder; }

private:
    // Wires the graph for the current mode behind source; on the audio thread.
    void rewire(Source<Complex<float>>* source);
    void wireWFM();
    void wireNFM();
    // WFM: one chunk from the head into the branches, the RDS branch decoded.
    void pullMultiplex();

    CICFilter<Complex<float>> m_headDecimator;
    FIRDecimator<Complex<float>> m_channelFilter;
    FreqDecoder m_discriminator;
    RealToComplex<float> m_widener;
    Splitter<Complex<float>, 3> m_multiplexSplitter;
    // The multiplex rate to the audio rate: CIC halvings, then two halving
    // filters, the last one the audio filter.
    struct AudioBranch {
        CICFilter<Complex<float>> decimator;
        FIRDecimator<Complex<float>> antiAlias;
        FIRDecimator<Complex<float>> filter;
        void wire(Source<Complex<float>>* input);
    };
    AudioBranch m_sum;
    PilotControlledDownconverter m_stereoMixer;
    AudioBranch m_difference;
    Merger<Complex<float>, 2> m_stereoMerger;
    FMDeemphasisFilter<Complex<float>> m_deemphasis;
    FMChannelDecoder<Complex<float>> m_channelMatrix;
    StreamTap<Complex<float>> m_rdsClockTap; // the times of the RDS groups
    Downconverter m_rdsDownconverter;
    CICFilter<Complex<float>> m_rdsDecimator;
    BiphaseSymbolDecoder m_rdsSymbolDecoder;
    RDSDecoder m_rdsDecoder;
    Passthru<Complex<float>> m_outputTap;
    std::atomic<FMMode> m_mode{FMMode::NFM};
    std::atomic<bool> m_rewirePending{true};
    std::atomic<bool> m_running{false};
    uint32_t m_differenceGainRate = 0; // input rate the difference gain was set for; audio thread
};
