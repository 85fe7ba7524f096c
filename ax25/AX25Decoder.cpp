#include "AX25Decoder.h"

#include <algorithm>

namespace {

// Channel filter cutoffs in bit rates. Two-level FSK keyed at modulation
// index 0.5 to 0.6 takes about ±0.8 bit rates; a cutoff at 2 let in two and a
// half times the noise and needed 3 dB more for the same frames (the
// ax25_sensitivity benchmark: 2 against 147 of 200 frames at 12 dB, 9600
// bit/s). BPSK decodes best at 2 (1.5 and 1 cost 1 to 2 dB).
constexpr float kFskCutoff_bitRates = 0.8f;
constexpr float kBpskCutoff_bitRates = 2.0f;
// The bit clock follows a transition's timing error by 1/8 and its period by
// 1/160 (the defaults, 1/4 and 1/16, let noise walk the clock off across a
// frame of a few thousand bits): direwolf's gen_packets 9600 bit/s test frames
// with rising noise, 64 of 100 decoded against 60 (atest: 65).
constexpr float kClockPhaseGain = 0.125f;
constexpr float kClockPeriodGain = 0.05f;
// Rounds of the chain one pull makes at most before its worker looks at its
// stop flag and source again.
constexpr int kMaxRoundsPerPull = 16384;

} // namespace

void AX25Decoder::setBitRate(uint32_t bitsPerSecond)
{
    m_bitRate.store(bitsPerSecond);
    m_reconfigure.store(true);
}

void AX25Decoder::setTrainingBits(uint32_t bits)
{
    m_trainingBits.store(bits);
    m_reconfigure.store(true);
}

void AX25Decoder::setModulation(Modulation modulation)
{
    m_modulation.store(modulation);
    m_reconfigure.store(true);
}

void AX25Decoder::setSource(Source<Complex<float>>* source)
{
    Sink<Complex<float>>::setSource(source);
    m_input.setSource(source);
}

void AX25Decoder::wire()
{
    m_decimator.setSource(&m_input);
    m_channelFilter.setSource(&m_decimator);
    m_discriminator.setSource(&m_channelFilter);
    m_balancer.setSource(&m_discriminator);
    m_averager.setSource(&m_balancer);
    m_afsk.setSource(&m_discriminator);
    m_slicer.setSource(&m_averager);
    m_bitClock.setSource(&m_slicer);
    m_nrziDecoder.setSource(&m_bitClock);
    m_descrambler.setSource(&m_nrziDecoder);
    m_frameDetector.setSource(&m_descrambler);
    m_destuffer.setSource(&m_frameDetector);
    m_frameDecoder.setSource(&m_destuffer);
    m_frameDecoder.setSink(m_sink.load());
    // A frame is handed on once its closing flag is found; the detector has
    // then queued the bits that followed the flag, which the input has
    // counted already.
    m_frameDecoder.setTimeSource([this] {
        const double after = static_cast<double>(m_frameDetector.queuedBits()) - kFlagBits;
        return m_input.clock().seconds() - std::max(after, 0.0) / static_cast<double>(decodedBitRate());
    });
}

void AX25Decoder::reconfigure()
{
    // The flag is lowered before the values are read, so a setter that runs
    // meanwhile raises it again for the next pull.
    m_reconfigure.store(false);
    const Modulation modulation = m_modulation.load();
    const bool afsk = modulation == AFSK;
    const uint32_t bitRate = afsk ? kAFSKBitRate : m_bitRate.load();
    const uint32_t trainingBits = m_trainingBits.load();
    const float cutoff = afsk                  ? kAFSKChannelCutoff_Hz
                         : modulation == FSK2 ? kFskCutoff_bitRates * static_cast<float>(bitRate)
                                              : kBpskCutoff_bitRates * static_cast<float>(bitRate);
    m_channelFilter.configure(FIRWindow::BlackmanHarris, cutoff, kChannelLengthFactor);
    m_slicer.setUseRealPart(modulation == BPSK);
    m_bitClock.setNominalBitRate(bitRate);
    m_bitClock.setLoopGains(kClockPhaseGain, kClockPeriodGain);
    m_slicer.setSymbolRate(bitRate);
    m_decimator.setMinimumRate(afsk ? kAFSKChannelRate : bitRate << 4);
    // AFSK: the tones come out of the discriminator as audio, not scrambled.
    m_afsk.setBitRate(bitRate);
    m_slicer.setSource(afsk ? static_cast<Source<Complex<float>>*>(&m_afsk) : &m_averager);
    m_frameDetector.setSource(afsk ? static_cast<Source<bool>*>(&m_nrziDecoder) : &m_descrambler);
    m_balancer.setTimeConstant(static_cast<float>(trainingBits) / static_cast<float>(bitRate));
    // A BPSK carrier's phase jumps by π at each symbol change; averaged as
    // they are, those steps would pull the carrier offset estimate away.
    m_balancer.setBPSKCarrier(modulation == BPSK);
    // The frequency of two-level FSK is averaged over half a bit; the BPSK
    // slicer takes the balancer's phase decision, which needs none.
    m_averager.setSymbolRate(modulation == FSK2 ? bitRate : 0);
}

void AX25Decoder::getChunk(Chunk<unsigned char>* chunk)
{
    if (m_firstCall) {
        wire();
        m_firstCall = false;
        m_reconfigure.store(true);
    }
    if (m_reconfigure.load())
        reconfigure();
    if (!m_source.load())
        return;
    // The frame detector takes one step a pull (several per frame) and pulls
    // nothing while a full queue waits: the rounds go on while one takes
    // input or moves the detector's queue, so no frame waits for the next
    // wake-up.
    for (int round = 0; round < kMaxRoundsPerPull; ++round) {
        const uint64_t before = m_input.taken();
        const uint32_t queued = m_frameDetector.queuedBits();
        Chunk<unsigned char> frame;
        m_frameDecoder.getChunk(&frame);
        delete[] frame.samples;
        if (m_input.taken() == before && m_frameDetector.queuedBits() == queued)
            break;
        if (m_reconfigure.load())
            reconfigure();
    }
    *chunk = Chunk<unsigned char>();
}
