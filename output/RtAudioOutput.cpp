#include "RtAudioOutput.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include "Services.h"

namespace {

// Frames per callback: 16 ms at 32000 frames/s, half a full sink buffer.
constexpr unsigned int kCallbackFrames = 512;

// Stream failures RtAudio has reported in this process. Its error callback has
// no user pointer, so the count is global; each output compares it with the
// value it saw when its stream opened.
std::atomic<uint32_t> g_streamFailures{0};

// With an error callback given, RtAudio neither prints nor throws from its
// stream thread: a failure stops the stream and is reported here. Warnings
// (an underrun, a retried write) change nothing.
void onStreamError(RtAudioError::Type type, const std::string&)
{
    if (type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING)
        g_streamFailures.fetch_add(1);
}

// alsa-lib prints its own errors to stderr, for example one block per probe of
// a "default" device when the machine has no sound card. Nothing else in the
// program uses ALSA, so its messages are dropped for the whole process.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

} // namespace

RtAudioOutput::RtAudioOutput() = default;

RtAudioOutput::~RtAudioOutput() { close(); }

bool RtAudioOutput::open()
{
    if (m_rtAudio)
        return true;
    snd_lib_error_set_handler(&silentAlsaError);
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    for (RtAudio::Api api : apis) {
        try {
            // Built for one system, RtAudio probes nothing before its warnings are off.
            auto rtAudio = std::make_unique<RtAudio>(api);
            rtAudio->showWarnings(false);
            if (rtAudio->getDeviceCount() == 0)
                continue;
            RtAudio::StreamParameters parameters;
            parameters.deviceId = rtAudio->getDefaultOutputDevice();
            parameters.nChannels = kAudioChannels;
            parameters.firstChannel = 0;
            RtAudio::StreamOptions options;
            options.streamName = "Murvane";
            unsigned int frames = kCallbackFrames;
            const uint32_t failures = g_streamFailures.load();
            rtAudio->openStream(&parameters, nullptr, RTAUDIO_SINT16, kAudioFrameRate, &frames, &RtAudioOutput::callback,
                                this, &options, &onStreamError);
            rtAudio->startStream();
            if (g_streamFailures.load() != failures || !rtAudio->isStreamRunning())
                continue;
            m_failuresAtOpen = failures;
            m_rtAudio = std::move(rtAudio);
            return true;
        } catch (const std::exception&) {
            // RtAudioError: this system has no usable default output; try the next.
        }
    }
    return false;
}

void RtAudioOutput::closeIfFailed()
{
    if (!m_rtAudio || g_streamFailures.load() == m_failuresAtOpen)
        return;
    close();
    Notice(DarkRed, "The sound card stopped with an error; the audio is no longer played\n");
}

bool RtAudioOutput::stillPlaying(const AudioSample* frames)
{
    closeIfFailed();
    return m_queue.contains(frames);
}

void RtAudioOutput::submit(const AudioSample* frames, uint32_t count)
{
    closeIfFailed();
    if (m_rtAudio)
        m_queue.push(frames, count);
}

void RtAudioOutput::close()
{
    if (!m_rtAudio)
        return;
    try {
        if (m_rtAudio->isStreamRunning())
            m_rtAudio->abortStream();
        if (m_rtAudio->isStreamOpen())
            m_rtAudio->closeStream();
    } catch (const std::exception&) {
        // The stream is being discarded either way.
    }
    // Closing joined RtAudio's stream thread: nothing consumes the queue any more.
    m_rtAudio.reset();
    m_queue.clear();
}

int RtAudioOutput::callback(void* output, void*, unsigned int frames, double, unsigned int, void* user)
{
    static_cast<RtAudioOutput*>(user)->m_queue.fill(static_cast<AudioSample*>(output), frames);
    return 0;
}

bool AudioPlayQueue::push(const AudioSample* frames, uint32_t count)
{
    const uint64_t submitted = m_submitted.load(std::memory_order_relaxed);
    if (count == 0 || submitted - m_played.load(std::memory_order_acquire) >= kCapacity)
        return false;
    m_entries[submitted % kCapacity] = Entry{frames, count};
    m_submitted.store(submitted + 1, std::memory_order_release);
    return true;
}

bool AudioPlayQueue::contains(const AudioSample* frames) const
{
    const uint64_t submitted = m_submitted.load(std::memory_order_relaxed);
    for (uint64_t i = m_played.load(std::memory_order_acquire); i < submitted; ++i)
        if (m_entries[i % kCapacity].frames == frames)
            return true;
    return false;
}

void AudioPlayQueue::fill(AudioSample* out, uint32_t frames)
{
    uint64_t played = m_played.load(std::memory_order_relaxed);
    const uint64_t submitted = m_submitted.load(std::memory_order_acquire);
    while (frames > 0 && played < submitted) {
        const Entry& entry = m_entries[played % kCapacity];
        const uint32_t n = std::min(frames, entry.count - m_playOffset);
        std::memcpy(out, entry.frames + m_playOffset, n * sizeof(AudioSample));
        out += n;
        frames -= n;
        m_playOffset += n;
        if (m_playOffset == entry.count) {
            m_playOffset = 0;
            m_played.store(++played, std::memory_order_release);
        }
    }
    std::memset(static_cast<void*>(out), 0, frames * sizeof(AudioSample));
}

void AudioPlayQueue::clear()
{
    m_played.store(m_submitted.load());
    m_playOffset = 0;
}
