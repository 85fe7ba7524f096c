#include "FMDecoder.h"

#include <cmath>
#include <numbers>

namespace {

// Minimum rates, samples/s. The broadcast channel, ±100 kHz around the
// carrier, and the channel filter's transition up to ±120 kHz need more than
// 240000/s; the multiplex it carries (19 kHz pilot, stereo difference up to
// 53 kHz, RDS at 57 ± 2.4 kHz) fits. The voice channel after the
// discriminator, the audio branches and the RDS branch need less.
constexpr uint32_t kChannelRate = 240000;
constexpr uint32_t kVoiceRate = 24000;
constexpr uint32_t kStereoAudioRate = 32000;
constexpr uint32_t kRdsRate = 16000;

// The channel filter, at the head decimator's output (512000/s for 2048000 in),
// halving to the multiplex rate (256000/s). Blackman window, 121 taps at
// 512000/s, half amplitude at 105 kHz: flat to −0.02 dB at 95 kHz, −0.9 dB at
// 100 kHz, −53 dB at 115 kHz and below −85 dB from 120 kHz to the input's half
// rate, so nothing from 156 to 356 kHz (which the halving folds into the
// channel) comes back above −85 dB. A neighbour 200 kHz away and 20 dB
// stronger still leaves about −28 dB of itself in the channel, its
// second-order sidebands around the 38 kHz subcarrier reaching 80 kHz below
// its carrier; a wider cutoff lets in more of them (−22 dB at 110 kHz), a
// narrower one little less (−33 dB at 100 kHz, for 30 % more taps). The head
// decimator's halvings ahead of it fold into its passband only what lay
// within ±105 kHz of ±1024 and ±512 kHz off the station (at 2048000/s in),
// and leave it below −31 dB there.
constexpr float kChannelCutoff = 105000.0f; // Hz
constexpr float kChannelLengthFactor = 24.6f;

// The audio branches bring the multiplex rate to the audio rate in three
// steps, none of which folds anything but noise into 0..15 kHz:
//   1. CIC halvings down to 128000/s (from 256000/s one, folding only
//      113..143 kHz, beyond the channel filter's edge);
//   2. a halving filter to 64000/s: Blackman, 21 taps at 128000/s, half
//      amplitude at 30 kHz, flat to −0.02 dB at 15 kHz and below −73 dB from
//      47 kHz, which is what the halving folds into 0..17 kHz (the stereo
//      difference band's top, 47..53 kHz);
//   3. a halving filter to 32000/s: Blackman, 101 taps at 64000/s, half
//      amplitude at 17 kHz, flat to −0.01 dB at 15 kHz and below −85 dB from
//      19 kHz: the pilot, and everything left above it (the difference band's
//      foot from 23 kHz, and in the difference branch the sum band and RDS
//      turned down by 38 kHz). What it folds into 15..16 kHz lay at 16..17 kHz,
//      where the multiplex carries only noise.
constexpr uint32_t kAudioFirstStepRate = 4 * kStereoAudioRate;
constexpr float kAudioFirstCutoff = 30000.0f; // Hz
constexpr float kAudioFirstLengthFactor = 4.57f;
constexpr float kAudioCutoff = 17000.0f; // Hz
constexpr float kAudioLengthFactor = 26.43f;


constexpr float kPilotFrequency = 19000.0f; // Hz
constexpr float kSubcarrierMultiplier = 2.0f;
constexpr double kRdsSubcarrier = 57000.0; // Hz above the station

// The stereo difference as the matrix needs it, from the difference filter.
// The multiplex is s + d·sin 2θ + p·sin θ + ..., with s = (L + R)/2 and
// d = (L − R)/2, θ the pilot's phase. The loop locks to the pilot as p·cos φ,
// so φ = θ − π/2 and the mixer turns by e^(j·2φ) = −e^(j·2θ). Of
// d·sin 2θ = d·(e^(j·2θ) − e^(−j·2θ))/(2j) this brings to 0 Hz
// −e^(j·2θ) · (−d·e^(−j·2θ))/(2j) = −j·d/2: the low-passed imaginary part is
// −d/2 (the mixer's phase being the loop's estimate for the very sample it
// turns), and the matrix needs d: a factor −2 on the difference filter's taps.
//
// The head of the graph does not hand the multiplex on flat, and the factor
// takes that off at 38 kHz as well. Before the discriminator, each halving
// stage of the head decimator weights the carrier's phase with its kernel, to
// first order a low-pass cos³(π·f/r) on the multiplex (r the stage's input
// rate); the discriminator's step between two decimated samples sums the M
// phase steps of the input between them, sin(π·f·M/fs) / (M·sin(π·f/fs)) at
// the input rate fs. At 38 kHz, for 2048000/s in (three halvings to 256000,
// M = 8), the product is 0.866, near 0 Hz 1; uncorrected the difference would
// come out 13 % low, 23 dB of separation at 1 kHz. The channel filter, flat
// to within 0.002 dB at 38 kHz, weights it by 1 and halves once more (M = 8
// at 2048000/s: two halvings and the filter's). The subcarrier's phase
// needs no correction: these responses are symmetric (a pure delay, common to
// the pilot, the sum and the difference). The factor follows the input rate,
// since the droop depends on it (at 2880000/s the 2048000 factor would leave
// 22 dB).
//   inputRate: samples/s into the head decimator, > 0
float differenceGain(uint32_t inputRate)
{
    constexpr double kSubcarrier = 38000.0; // Hz
    const double pi = std::numbers::pi;
    double response = 1.0;
    uint32_t rate = inputRate;
    int halvings = 0;
    // The head decimator's own rule: halve while the half stays at or above
    // its minimum, twice the channel rate; then the channel filter's.
    for (; halvings < 16 && rate / 2 >= 2 * kChannelRate; ++halvings, rate /= 2)
        response *= std::pow(std::cos(pi * kSubcarrier / double(rate)), 3.0);
    if (rate / 2 >= kChannelRate)
        ++halvings;
    const double m = double(1u << halvings);
    response *= std::sin(pi * kSubcarrier * m / double(inputRate)) / (m * std::sin(pi * kSubcarrier / double(inputRate)));
    return static_cast<float>(-2.0 / response);
}

constexpr float kWideDeemphasis = 75e-6f;    // s
constexpr float kNarrowDeemphasis = 750e-6f; // s

constexpr double kRdsBitRate = 1187.5; // bit/s: the pilot's 19 kHz / 16

} // namespace

// RDS branch pulls per multiplex chunk: each takes one queued chunk, so a
// handful drains the branch; the bound only guards against a branch that
// keeps input it cannot use.
constexpr int kMaxRdsPulls = 64;

FMDecoder::FMDecoder()
{
    // Once, before any pull: the RDS decoder reads it with every chunk.
    m_rdsDecoder.setStreamClock(&m_rdsClockTap.clock());
    m_multiplexSplitter.output(0).setRole("stereo sum");
    m_multiplexSplitter.output(1).setRole("stereo difference");
    m_multiplexSplitter.output(2).setRole("RDS");
}

FMDecoder::~FMDecoder() { stop(); }

void FMDecoder::setMode(FMMode mode)
{
    if (m_mode.exchange(mode) != mode)
        m_rewirePending.store(true);
}

void FMDecoder::setFrequency(double tunedFrequency)
{
    m_stereoMixer.setPilot(kPilotFrequency, kSubcarrierMultiplier);
    m_rdsDownconverter.setFrequency(tunedFrequency + kRdsSubcarrier);
}

void FMDecoder::setSource(Source<Complex<float>>* source)
{
    Sink<Complex<float>>::setSource(source);
    m_headDecimator.setSource(source);
}

void FMDecoder::getChunk(Chunk<Complex<float>>* chunk)
{
    Source<Complex<float>>* const source = m_source.load();
    if (!source)
        return;
    // Cleared before the mode is read: a setMode during the rewire sets it
    // again and the next pull wires its mode.
    if (m_rewirePending.exchange(false))
        rewire(source);
    if (m_mode.load() == FMMode::WFM) {
        pullMultiplex();
        // The difference filter runs on this thread, behind the merger, when
        // the output is pulled; its gain follows the rate the head decimator
        // took in for the chunk just pulled, so that the chunk is filtered
        // with it (a change takes effect at the filter's next chunk).
        const uint32_t inputRate = m_headDecimator.lastInputRate();
        if (inputRate != 0 && inputRate != m_differenceGainRate) {
            m_differenceGainRate = inputRate;
            m_difference.filter.setGain(differenceGain(inputRate));
        }
    }
    m_outputTap.getChunk(chunk);
}

void FMDecoder::pullMultiplex()
{
    // One multiplex chunk from the head into the three branches' queues.
    Chunk<Complex<float>> multiplex;
    m_widener.getChunk(&multiplex);
    if (multiplex.samples)
        m_multiplexSplitter.distributeTaking(multiplex); // the RDS branch's queue takes the array
    // The RDS branch decodes its copy at once; its decoder returns nothing.
    for (int pull = 0; pull < kMaxRdsPulls && m_rdsDecoder.hasPendingInput(); ++pull) {
        Chunk<char> none;
        m_rdsDecoder.getChunk(&none);
        delete[] none.samples;
    }
}

void FMDecoder::start() { m_running.store(true); }

void FMDecoder::stop() { m_running.store(false); }

bool FMDecoder::running() const { return m_running.load(); }

void FMDecoder::rewire(Source<Complex<float>>* source)
{
    // The source the pull took: another thread may disconnect m_source meanwhile.
    MURVANE_ASSERT(source);
    m_headDecimator.setSource(source);
    if (m_mode.load() == FMMode::WFM)
        wireWFM();
    else
        wireNFM();
    m_outputTap.setSink(m_sink.load());
}

void FMDecoder::wireWFM()
{
    m_headDecimator.setMinimumRate(2 * kChannelRate);
    m_channelFilter.setSource(&m_headDecimator);
    m_channelFilter.setMinimumRate(kChannelRate);
    m_channelFilter.configure(FIRWindow::Blackman, kChannelCutoff, kChannelLengthFactor);
    m_discriminator.setSource(&m_channelFilter);
    m_widener.setSource(&m_discriminator);

    // The two audio branches filter alike, so their delays match.
    m_sum.wire(&m_multiplexSplitter.output(0));
    m_stereoMixer.setSource(&m_multiplexSplitter.output(1));
    m_difference.wire(&m_stereoMixer);
    // The difference gain is set by the pulls, from the input rate; it stays
    // that of the rate it was set for.

    m_stereoMerger.setInput(0, &m_sum.filter);
    m_stereoMerger.setInput(1, &m_difference.filter);
    m_deemphasis.setSource(&m_stereoMerger);
    m_deemphasis.setTimeConstant(kWideDeemphasis);
    m_channelMatrix.setSource(&m_deemphasis);
    m_outputTap.setSource(&m_channelMatrix);

    m_rdsClockTap.setSource(&m_multiplexSplitter.output(2));
    m_rdsDownconverter.setSource(&m_rdsClockTap);
    m_rdsDecimator.setSource(&m_rdsDownconverter);
    m_rdsDecimator.setMinimumRate(kRdsRate);
    m_rdsSymbolDecoder.setSource(&m_rdsDecimator);
    m_rdsSymbolDecoder.setBitRate(kRdsBitRate);
    m_rdsDecoder.setSource(&m_rdsSymbolDecoder);

    // The head's notifications (new samples from the source) wake the audio
    // sink, whose thread pulls the head in pullMultiplex.
    m_widener.setSink(this);
}

void FMDecoder::AudioBranch::wire(Source<Complex<float>>* input)
{
    decimator.setSource(input);
    decimator.setMinimumRate(kAudioFirstStepRate);
    antiAlias.setSource(&decimator);
    antiAlias.setMinimumRate(2 * kStereoAudioRate);
    antiAlias.configure(FIRWindow::Blackman, kAudioFirstCutoff, kAudioFirstLengthFactor);
    filter.setSource(&antiAlias);
    filter.setMinimumRate(kStereoAudioRate);
    filter.configure(FIRWindow::Blackman, kAudioCutoff, kAudioLengthFactor);
}

void FMDecoder::wireNFM()
{
    m_headDecimator.setMinimumRate(kVoiceRate);
    m_discriminator.setSource(&m_headDecimator);
    m_widener.setSource(&m_discriminator);
    m_deemphasis.setSource(&m_widener);
    m_deemphasis.setTimeConstant(kNarrowDeemphasis);
    m_outputTap.setSource(&m_deemphasis);
}
