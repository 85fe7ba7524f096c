#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// One stereo frame of 16-bit PCM, interleaved as every output consumes it.
struct AudioSample {
    int16_t left;
    int16_t right;
};
static_assert(sizeof(AudioSample) == 4, "an AudioSample is the 4-byte interleaved frame");

// The one stream format of every output: 2 channels, 16-bit, 32000 frames/s.
inline constexpr uint32_t kAudioFrameRate = 32000; // frames per second
inline constexpr uint32_t kAudioChannels = 2;

// Where the audio sink's buffers go. The sink owns the buffer memory: a buffer
// handed to submit belongs to the output until stillPlaying says false for it,
// and the sink neither writes nor reuses it before. The calls never overlap:
// open comes from the sink's constructor, submit and stillPlaying from its
// worker, close from stop after the worker has been joined.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Opens the stream. False when the output cannot play; it then plays nothing.
    virtual bool open() = 0;
    // Whether the buffer at frames, submitted earlier, is still being played.
    // False for a buffer never submitted and for everything after close.
    virtual bool stillPlaying(const AudioSample* frames) = 0;
    // Queues count frames (1..1024) to be played after every buffer submitted before.
    virtual void submit(const AudioSample* frames, uint32_t count) = 0;
    // Ends the stream; buffers still queued are dropped. Safe after a failed
    // open and when called again.
    virtual void close() = 0;
    // Whether the output plays at the pace of a sound card; false for outputs
    // that take buffers as fast as they come.
    virtual bool realTime() const { return false; }

    // Why the output cannot open or has stopped writing (a file or pipe
    // error), or empty while it works. Any thread may ask.
    std::string failure() const
    {
        std::lock_guard lock(m_failureMutex);
        return m_failure;
    }

protected:
    // Keeps the first reason given.
    void setFailure(const std::string& why)
    {
        std::lock_guard lock(m_failureMutex);
        if (m_failure.empty())
            m_failure = why;
    }

private:
    mutable std::mutex m_failureMutex;
    std::string m_failure;
};

// An output that accepts everything, plays nothing and never holds a buffer.
class NullAudioOutput final : public AudioOutput {
public:
    bool open() override { return true; }
    bool stillPlaying(const AudioSample*) override { return false; }
    void submit(const AudioSample*, uint32_t) override {}
    void close() override {}
};
