#pragma once

// Small blocks that drive and observe the stream framework in tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Block.h"

using Sample = Complex<float>;

// A chunk in a new array: sample j is (j, sequence), and every header field is
// set to a value derived from the sequence, so that a field taken from the wrong
// chunk or left at its default shows.
inline Chunk<Sample> makeChunk(uint32_t count, uint32_t sequence)
{
    Chunk<Sample> c;
    c.samples = new Sample[count];
    for (uint32_t j = 0; j < count; ++j)
        c.samples[j] = Sample(static_cast<float>(j), static_cast<float>(sequence));
    c.count = count;
    c.centerFreq = 100.1e6 + 1000.0 * sequence;
    c.sampleRate = 2400000 + sequence;
    c.sequence = sequence;
    c.bitRate = 1187 + sequence;
    c.clockError = 1e-6f * static_cast<float>(sequence + 1);
    return c;
}

inline void expectSameHeader(const Chunk<Sample>& actual, const Chunk<Sample>& expected)
{
    EXPECT_EQ(actual.count, expected.count);
    EXPECT_EQ(actual.centerFreq, expected.centerFreq);
    EXPECT_EQ(actual.sampleRate, expected.sampleRate);
    EXPECT_EQ(actual.sequence, expected.sequence);
    EXPECT_EQ(actual.bitRate, expected.bitRate);
    EXPECT_EQ(actual.clockError, expected.clockError);
}

// Takes every chunk the source still hands out and frees it; returns how many
// chunks there were.
template <class T>
size_t drainChunks(Source<T>& source)
{
    size_t chunks = 0;
    for (;;) {
        Chunk<T> rest;
        source.getChunk(&rest);
        if (!rest.samples)
            return chunks;
        delete[] rest.samples;
        ++chunks;
    }
}

// Polls until done() holds or the timeout passes; returns done().
template <class Done>
bool waitUntil(Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Hands out the chunks given to push(), oldest first, then empty chunks, and
// counts the calls. Chunks never pulled are freed with the source.
class ScriptedSource : public Source<Sample> {
public:
    ScriptedSource() = default;
    ScriptedSource(const ScriptedSource&) = delete;
    ScriptedSource& operator=(const ScriptedSource&) = delete;
    ~ScriptedSource()
    {
        for (Chunk<Sample>& c : m_chunks)
            delete[] c.samples;
    }

    // Takes ownership of chunk's array.
    void push(Chunk<Sample> chunk)
    {
        std::lock_guard lock(m_mutex);
        m_chunks.push_back(chunk);
    }

    void getChunk(Chunk<Sample>* chunk) override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        if (m_chunks.empty())
            return;
        *chunk = m_chunks.front();
        m_chunks.pop_front();
        ++m_pulled;
    }

    size_t calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    size_t pulled() const
    {
        std::lock_guard lock(m_mutex);
        return m_pulled;
    }
    Sink<Sample>* sink() const { return m_sink.load(); }

private:
    mutable std::mutex m_mutex;
    std::deque<Chunk<Sample>> m_chunks;
    size_t m_calls = 0;
    size_t m_pulled = 0;
};

// A terminal sink whose worker runs the framework's worker loop and records the
// sequence of every chunk it consumes. Also counts the notifications it gets.
class RecordingSink : public Sink<Sample> {
public:
    // pollMilliseconds: how long the worker waits for a notify before it pulls anyway.
    explicit RecordingSink(uint32_t pollMilliseconds = kPollMilliseconds) : m_pollMilliseconds(pollMilliseconds) {}
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;
    ~RecordingSink() override { stop(); }

    void start()
    {
        m_running.store(true);
        m_thread = std::thread([this] {
            runWorkerLoop(m_running, [this](const Chunk<Sample>& c) {
                std::lock_guard lock(m_mutex);
                m_sequences.push_back(c.sequence);
            }, m_pollMilliseconds);
        });
    }

    void stop()
    {
        if (m_running.exchange(false)) {
            wakeWorker(); // not counted as a notification
            m_thread.join();
        }
    }

    void notify() override
    {
        ++m_notifications;
        Sink<Sample>::notify();
    }

    std::vector<uint32_t> sequences() const
    {
        std::lock_guard lock(m_mutex);
        return m_sequences;
    }
    size_t consumed() const
    {
        std::lock_guard lock(m_mutex);
        return m_sequences.size();
    }
    bool waitForConsumed(size_t n) const
    {
        return waitUntil([&] { return consumed() >= n; });
    }
    int notifications() const { return m_notifications.load(); }
    Source<Sample>* source() const { return m_source.load(); }

private:
    const uint32_t m_pollMilliseconds;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_notifications{0};
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_sequences;
};
