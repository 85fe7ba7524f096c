#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "AX25Decoder.h"
#include "AudioOutput.h"
#include "DecodeMode.h"
#include "Downconverter.h"
#include "FFTDisplay.h"
#include "FMDecoder.h"
#include "FileSource.h"
#include "Recording.h"
#include "RecordingSource.h"
#include "FrontLock.h"
#include "IQBalancer.h"
#include "NullSink.h"
#include "PagingDecoder.h"
#include "SampleDumper.h"
#include "VEZUDSource.h"
#include "WaveOutSink.h"

// The receiver: owns every block of the signal path, builds the front of the
// chain (source → history → I/Q balancer → spectrum → downconverter), puts the
// selected mode's decoder and terminal sink behind it, starts and stops the
// worker threads and forwards the settings. Control operations are called from
// one control thread; the setters are single stores the workers read per chunk.
class SDRMasterDevice {
public:
    // audio: where the demodulated audio goes; null plays it on the default
    // sound card.
    explicit SDRMasterDevice(std::unique_ptr<AudioOutput> audio = nullptr);
    ~SDRMasterDevice();
    SDRMasterDevice(const SDRMasterDevice&) = delete;
    SDRMasterDevice& operator=(const SDRMasterDevice&) = delete;

    // Loads the plug-in and opens a device (always, also for a replay), then
    // connects the front to the device, or to the recording when fileName is
    // not empty: the receiver's ".au" sample file through FileSource, any
    // other recording it recognises (recording::probe, with the command
    // line's hints) through RecordingSource. A recording that cannot be
    // replayed is reported in the log and replays nothing (replayError says
    // why). Returns the index of the opened device.
    uint32_t init(const std::string& fileName, const recording::Hints& hints = {});

    void setWFMMode();
    void setNFMMode();
    void setNoneMode();
    // POCSAG and FLEX at once, to the log.
    void setPagingMode();
    // AX.25 packet radio, to the log and to received files.
    void setAX25Mode();
    // Stored in the AX.25 decoder, which applies them at its next pull.
    void setAX25BitRate(uint32_t bitsPerSecond);
    void setAX25Modulation(AX25Decoder::Modulation modulation);
    void setAX25TrainingBits(uint32_t bits);
    // Every AX.25 frame decoded with a good FCS, without the FCS, on the
    // decoding thread (see AX25FrameDecoder::setFrameListener); any thread.
    void setAX25FrameListener(AX25FrameDecoder::FrameListener listener)
    {
        m_ax25Decoder.setFrameListener(std::move(listener));
    }
    // The mode last selected (None after construction).
    EnumDecodeMode decodeMode() const { return m_decodeMode.load(); }

    void setFrequency(uint32_t frequency); // Hz, the station brought to 0 Hz
    void setFFTReceiver(uint32_t n, FFTReceiver receiver);
    void setFFTVisualizationQuality(FFTDisplay::VisualizationQuality quality);
    void setVolume(float volume); // linear, 0..1
    void setSampleDumperMaxSize(uint32_t bytes);
    bool dumpSamples(const std::string& fileName);
    void tagUseAGC(bool on);
    // The I/Q balancer on (the default) or off (samples pass untouched, so a
    // station tuned to the centre keeps its carrier); any thread, also while
    // streaming: the balancer takes it at its next chunk.
    void setIQBalance(bool on) { m_iqBalancer.setEnabled(on); }
    bool iqBalance() const { return m_iqBalancer.enabled(); }
    void setGain(float gain);              // dB
    void setSampleRate(uint32_t rate);     // samples/s
    void setCenterFreq(uint32_t frequency); // Hz

    // All consumer threads first, the device source last; stop in the reverse sense.
    void startAllSinks();
    void stopAllSinks();

    // After stopAllSinks at the end of a replay: the decoders give out what
    // they hold open for more signal.
    void endOfStream() { m_pagingDecoder.endOfStream(); }

    // A replay at the pace it was recorded (true), or as fast as the chain
    // takes it (false). After init; init chooses real time when a sound card
    // plays the audio.
    void setReplayPaced(bool paced) { m_replay->setPaced(paced); }

    // The plug-in file to load instead of the default; before init.
    void setPluginFile(const std::string& path) { m_vezudSource.setPluginFile(path); }

    // For the headless front end and tests.
    bool replaying() const { return m_replaying; }
    const FileSource& fileSource() const { return m_fileSource; }
    // The source of the replay: the file source or the recording source.
    const ReplaySource& replaySource() const { return *m_replay; }
    // Why the recording named to init cannot be replayed; empty when it can
    // (or holds no samples).
    const std::string& replayError() const { return m_replayError; }
    const WaveOutSink<Complex<float>>& waveOutSink() const { return m_waveOutSink; }
    FMDecoder& fmDecoder() { return m_fmDecoder; }
    const PagingDecoder& pagingDecoder() const { return m_pagingDecoder; }
    const AX25Decoder& ax25Decoder() const { return m_ax25Decoder; }
    VEZUDSource& vezudSource() { return m_vezudSource; }

private:
    // Connects m_replay to the recording named, or leaves it empty with m_replayError set.
    void openRecording(const std::string& fileName, const recording::Hints& hints);

    // Both FM modes: the decoder behind the front, the audio sink behind it.
    void setFMMode(FMDecoder::FMMode fmMode, EnumDecodeMode mode);

    FileSource m_fileSource;
    RecordingSource m_recordingSource;
    ReplaySource* m_replay = &m_fileSource; // the one init connected
    std::string m_replayError;
    VEZUDSource m_vezudSource;
    FFTDisplay m_fftDisplay;
    SampleDumper<Complex<float>> m_sampleDumper;
    IQBalancer m_iqBalancer;
    Downconverter m_downconverter;
    FrontLock<Complex<float>> m_frontLock; // every pull of the front passes here
    FMDecoder m_fmDecoder;
    PagingDecoder m_pagingDecoder;
    AX25Decoder m_ax25Decoder;
    WaveOutSink<Complex<float>> m_waveOutSink;
    NullSink<char> m_charNullSink;          // pulls the paging decoder
    NullSink<unsigned char> m_byteNullSink; // pulls the AX.25 decoder
    NullSink<Complex<float>> m_complexNullSink;

    std::atomic<EnumDecodeMode> m_decodeMode{None};
    bool m_replaying = false;
    bool m_started = false;
};
