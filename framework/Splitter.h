#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include "Block.h"
#include "SampleQueue.h"

// Copies one stream to N outputs, each with its own queue, so that N branches
// can be pulled by N worker threads. A downstream block connects to output i
// with its own setSource(&splitter.output(i)).
template <class T, size_t N>
class Splitter : public Sink<T> {
public:
    class SubSource : public Source<T> {
    public:
        SubSource() { m_queue.setReportLoss(true); }
        // The oldest queued chunk, or an empty one.
        void getChunk(Chunk<T>* chunk) override { m_queue.getChunk(chunk); }
        // Bytes waiting in this output's queue.
        uint64_t queuedBytes() const { return m_queue.queuedBytes(); }
        bool hasPendingInput() const override { return m_queue.hasPendingInput(); }
        // Names the output's queue in its loss report; before the splitter starts.
        void setRole(std::string role) { m_queue.setRole(std::move(role)); }

    private:
        friend class Splitter;
        SampleQueue<T, T> m_queue; // default limit: 4194304 bytes
    };

    Splitter() = default;
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;
    ~Splitter() override { stop(); }

    SubSource& output(size_t i)
    {
        MURVANE_ASSERT(i < N);
        return m_outputs[i];
    }

    void start()
    {
        MURVANE_ASSERT(!m_running);
        m_running.store(true);
        m_thread = std::thread(&Splitter::workerMain, this);
    }

    void stop()
    {
        if (!m_running.exchange(false))
            return;
        m_thread.join();
    }

    bool running() const { return m_running.load(); }

    // One pull's work: a copy of chunk into every output, in order, then a
    // notification of each. All copies are queued before the first
    // notification, so a branch woken by it that also needs another branch's
    // copy (the stereo merger) finds it there instead of sleeping for it. The
    // worker frees the chunk afterwards.
    void distribute(const Chunk<T>& chunk)
    {
        for (SubSource& out : m_outputs)
            out.m_queue.writeSamples(chunk);
        for (SubSource& out : m_outputs)
            out.notifySink();
        holdBackWhileFull();
    }

    // As distribute, but the last output's queue takes chunk's own array
    // instead of a copy: the caller hands the array over and does not free it.
    void distributeTaking(Chunk<T> chunk)
    {
        MURVANE_ASSERT(chunk.samples && chunk.count);
        for (size_t i = 0; i + 1 < N; ++i)
            m_outputs[i].m_queue.writeSamples(chunk);
        m_outputs[N - 1].m_queue.adopt(chunk);
        for (SubSource& out : m_outputs)
            out.notifySink();
        holdBackWhileFull();
    }

    // With a limit set, the worker stops pulling while any output holds more
    // than `bytes`, so that a source faster than one of the branches (a sample
    // file replayed as fast as it can be read) waits for it instead of making
    // that branch's queue drop. A branch that takes nothing for kHoldBackLimit_ms
    // is not waited for any longer. 0 (the default): never wait.
    void setHoldBack(uint64_t bytes) { m_holdBackBytes.store(bytes); }
    static constexpr int kHoldBackLimit_ms = 250;

private:
    static int workerMain(Splitter* splitter)
    {
        MURVANE_ASSERT(splitter);
        splitter->runWorkerLoop(splitter->m_running, [splitter](const Chunk<T>& c) { splitter->distribute(c); });
        return 0;
    }

    void holdBackWhileFull()
    {
        const uint64_t limit = m_holdBackBytes.load();
        if (limit == 0)
            return;
        for (int waited = 0; waited < kHoldBackLimit_ms && m_running.load(); ++waited) {
            bool full = false;
            for (SubSource& out : m_outputs)
                full = full || out.m_queue.queuedBytes() > limit;
            if (!full)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::array<SubSource, N> m_outputs;
    std::atomic<uint64_t> m_holdBackBytes{0};
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};
