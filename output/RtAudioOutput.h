#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioOutput.h"

class RtAudio; // RtAudio.h stays out of this header

// The hand-over of buffers from the thread that submits them to the thread
// that plays them: a single-producer single-consumer queue of buffer
// references. The producer writes an entry, then publishes it by a release
// store of m_submitted; the consumer publishes a finished entry by a release
// store of m_played. Entries in [m_played, m_submitted), and the frames they
// refer to, belong to the consumer. Nothing allocates.
class AudioPlayQueue {
public:
    // More entries than the sink has buffers, so a push never finds it full.
    static constexpr uint64_t kCapacity = 128;

    // Producer: queues count frames after those queued before. False, and
    // nothing queued, when count is 0 or the queue is full.
    bool push(const AudioSample* frames, uint32_t count);
    // Producer: whether the buffer at frames is queued and not yet played out.
    bool contains(const AudioSample* frames) const;
    // Consumer: copies the next `frames` queued frames to out, silence where
    // the queue runs dry. An entry is played out once its last frame is copied.
    void fill(AudioSample* out, uint32_t frames);
    // Either side, once the other has stopped for good: drops every entry.
    void clear();

private:
    struct Entry {
        const AudioSample* frames;
        uint32_t count;
    };

    std::array<Entry, kCapacity> m_entries{};
    std::atomic<uint64_t> m_submitted{0}; // entries ever pushed
    std::atomic<uint64_t> m_played{0};    // entries ever played out
    uint32_t m_playOffset = 0;            // consumer only: frames of entry m_played already copied
};

// The default sound card through an RtAudio callback stream (2 channels,
// 16-bit, 32000 frames/s). RtAudio's callback thread consumes the submitted
// buffers through an AudioPlayQueue and plays silence when none is queued (an
// underrun, not an error). A buffer is done when its last frame has been copied.
class RtAudioOutput final : public AudioOutput {
public:
    RtAudioOutput();
    ~RtAudioOutput() override;
    RtAudioOutput(const RtAudioOutput&) = delete;
    RtAudioOutput& operator=(const RtAudioOutput&) = delete;

    // Tries each audio system RtAudio was built with (JACK, PulseAudio, ALSA)
    // until one opens its default output. Prints nothing; false when none does.
    bool open() override;
    bool stillPlaying(const AudioSample* frames) override;
    void submit(const AudioSample* frames, uint32_t count) override;
    void close() override;
    bool realTime() const override { return true; }

private:
    static int callback(void* output, void* input, unsigned int frames, double streamTime, unsigned int status,
                        void* user);
    // Closes the stream when RtAudio has reported that it failed while running.
    void closeIfFailed();

    std::unique_ptr<RtAudio> m_rtAudio; // null while no stream is open
    uint32_t m_failuresAtOpen = 0;       // the process's stream failure count when the stream opened
    AudioPlayQueue m_queue;
};
