#include "SDRMasterDevice.h"

#include "RtAudioOutput.h"

#include <cmath>
#include <optional>

#include <sys/stat.h>

#include "Services.h"
#include "Spf.h"

namespace {

std::unique_ptr<AudioOutput> soundCardUnlessGiven(std::unique_ptr<AudioOutput> audio)
{
    if (audio)
        return audio;
    return std::make_unique<RtAudioOutput>();
}

} // namespace

SDRMasterDevice::SDRMasterDevice(std::unique_ptr<AudioOutput> audio)
    : m_waveOutSink(soundCardUnlessGiven(std::move(audio)))
{
}

SDRMasterDevice::~SDRMasterDevice() { stopAllSinks(); }

uint32_t SDRMasterDevice::init(const std::string& fileName, const recording::Hints& hints)
{
    m_vezudSource.init();
    m_replaying = !fileName.empty();
    if (m_replaying) {
        openRecording(fileName, hints);
        // A sound card plays in real time; without one the replay runs as
        // fast as the chain can take it.
        m_replay->setPaced(m_waveOutSink.deviceOpen());
        m_sampleDumper.setSource(m_replay);
    } else {
        m_sampleDumper.setSource(&m_vezudSource);
    }
    // The history keeps the source's arrays, which the balancer only reads:
    // no copy of every sample for the history.
    m_sampleDumper.setLending(true);
    m_iqBalancer.setInputLent(true);
    m_iqBalancer.setSource(&m_sampleDumper);
    m_fftDisplay.setSource(&m_iqBalancer);
    m_downconverter.setSource(&m_fftDisplay);
    m_frontLock.setSource(&m_downconverter);
    return m_vezudSource.deviceIndex();
}

void SDRMasterDevice::openRecording(const std::string& fileName, const recording::Hints& hints)
{
    m_replay = &m_fileSource;
    m_replayError.clear();
    // What cannot be opened at all, FileSource reports as it always has.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_fileSource.open(fileName.c_str());
        m_replayError = "cannot open " + fileName;
        return;
    }
    std::string error;
    const std::optional<recording::Layout> layout = recording::probe(fileName, hints, &error);
    if (!layout) {
        Notice(DarkRed, error + "\n");
        m_replayError = error;
        return;
    }
    if (layout->container == recording::Container::Au) {
        if (layout->centre)
            m_fileSource.setReplayCentre(static_cast<uint32_t>(std::lround(*layout->centre)));
        if (hints.sampleRate)
            m_fileSource.setReplayRate(*hints.sampleRate);
        m_fileSource.open(fileName.c_str());
        return;
    }
    recording::Layout labelled = *layout;
    if (!labelled.centre) {
        // As the receiver's own files are: 100 MHz, the tuning relative to it.
        labelled.centre = m_fileSource.replayCentre();
        Notice(spf("%s does not say where it was tuned: replayed as centred on %.6f MHz (--center gives it)\n",
                   fileName.c_str(), *labelled.centre * 1e-6));
    }
    Notice(DarkGreen, spf("Replaying %s: %s, %u samples/s, centred on %.6f MHz\n", fileName.c_str(),
                          labelled.description.c_str(), labelled.sampleRate, *labelled.centre * 1e-6));
    m_replay = &m_recordingSource;
    if (!m_recordingSource.open(labelled))
        m_replayError = "cannot replay " + fileName;
}

// The tails connect to the front lock, which stands for the downconverter.
void SDRMasterDevice::setWFMMode() { setFMMode(FMDecoder::FMMode::WFM, WFM); }

void SDRMasterDevice::setNFMMode() { setFMMode(FMDecoder::FMMode::NFM, NFM); }

void SDRMasterDevice::setFMMode(FMDecoder::FMMode fmMode, EnumDecodeMode mode)
{
    m_ax25Decoder.setSource(nullptr);
    m_pagingDecoder.setSource(nullptr);
    m_complexNullSink.setSource(nullptr);
    m_fmDecoder.setSource(&m_frontLock);
    m_fmDecoder.setMode(fmMode);
    m_waveOutSink.setSource(&m_fmDecoder);
    m_waveOutSink.notify();
    m_decodeMode.store(mode);
}

void SDRMasterDevice::setNoneMode()
{
    m_ax25Decoder.setSource(nullptr);
    m_fmDecoder.setSource(nullptr);
    m_pagingDecoder.setSource(nullptr);
    m_waveOutSink.setSource(nullptr);
    m_complexNullSink.setSource(&m_frontLock);
    m_complexNullSink.notify();
    m_decodeMode.store(None);
}

// The audio sink stays connected to the FM decoder, which answers empty
// without a source; the char sink stays connected to the paging decoder in
// every mode.
void SDRMasterDevice::setPagingMode()
{
    m_ax25Decoder.setSource(nullptr);
    m_fmDecoder.setSource(nullptr);
    m_complexNullSink.setSource(nullptr);
    m_pagingDecoder.setSource(&m_frontLock);
    m_charNullSink.setSource(&m_pagingDecoder);
    m_charNullSink.notify();
    m_decodeMode.store(Paging);
}

void SDRMasterDevice::setAX25Mode()
{
    m_fmDecoder.setSource(nullptr);
    m_pagingDecoder.setSource(nullptr);
    m_complexNullSink.setSource(nullptr);
    m_ax25Decoder.setSource(&m_frontLock);
    m_byteNullSink.setSource(&m_ax25Decoder);
    m_byteNullSink.notify();
    m_decodeMode.store(AX25);
}

void SDRMasterDevice::setAX25BitRate(uint32_t bitsPerSecond) { m_ax25Decoder.setBitRate(bitsPerSecond); }

void SDRMasterDevice::setAX25Modulation(AX25Decoder::Modulation modulation) { m_ax25Decoder.setModulation(modulation); }

void SDRMasterDevice::setAX25TrainingBits(uint32_t bits) { m_ax25Decoder.setTrainingBits(bits); }

void SDRMasterDevice::setFrequency(uint32_t frequency)
{
    const double d = frequency;
    m_downconverter.setFrequency(d);
    m_fmDecoder.setFrequency(d);
}

void SDRMasterDevice::setFFTReceiver(uint32_t n, FFTReceiver receiver)
{
    MURVANE_ASSERT(n < FFT_RECEIVER_COUNT);
    m_fftDisplay.setReceiver(n, receiver);
}

void SDRMasterDevice::setFFTVisualizationQuality(FFTDisplay::VisualizationQuality quality)
{
    m_fftDisplay.setVisualizationQuality(quality);
}

void SDRMasterDevice::setVolume(float volume) { m_waveOutSink.setVolume(volume); }

void SDRMasterDevice::setSampleDumperMaxSize(uint32_t bytes) { m_sampleDumper.setMaxSize(bytes); }

bool SDRMasterDevice::dumpSamples(const std::string& fileName) { return m_sampleDumper.dumpSamples(fileName); }

void SDRMasterDevice::tagUseAGC(bool on) { m_vezudSource.tagUseAGC(on); }

void SDRMasterDevice::setGain(float gain) { m_vezudSource.setGain(gain); }

void SDRMasterDevice::setSampleRate(uint32_t rate) { m_vezudSource.setSampleRate(rate); }

void SDRMasterDevice::setCenterFreq(uint32_t frequency) { m_vezudSource.setCenterFreq(frequency); }

void SDRMasterDevice::startAllSinks()
{
    if (m_started)
        return;
    m_started = true;
    m_waveOutSink.start();
    m_charNullSink.start();
    m_byteNullSink.start();
    m_complexNullSink.start();
    m_pagingDecoder.start();
    m_fmDecoder.start();
    m_vezudSource.start();
}

void SDRMasterDevice::stopAllSinks()
{
    if (!m_started)
        return;
    m_started = false;
    m_vezudSource.stop();
    m_fmDecoder.stop();
    m_pagingDecoder.stop();
    m_waveOutSink.stop();
    m_charNullSink.stop();
    m_byteNullSink.stop();
    m_complexNullSink.stop();
}
