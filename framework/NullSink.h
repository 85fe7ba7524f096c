#pragma once

#include <atomic>
#include <thread>

#include "Block.h"

// A terminal sink that pulls its chain and discards the samples, for chains
// whose blocks do their work (decoding, logging) as a side effect.
template <class T>
class NullSink : public Sink<T> {
public:
    NullSink() = default;
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;
    ~NullSink() override { stop(); }

    void start()
    {
        MURVANE_ASSERT(!m_running);
        m_running.store(true);
        m_thread = std::thread(&NullSink::workerMain, this);
    }

    // Ends and joins the worker; nothing happens on a sink that is not running.
    void stop()
    {
        if (!m_running.exchange(false))
            return;
        m_thread.join();
    }

    bool running() const { return m_running.load(); }

private:
    static int workerMain(NullSink* nullSink)
    {
        MURVANE_ASSERT(nullSink);
        nullSink->runWorkerLoop(nullSink->m_running, [](const Chunk<T>&) {});
        return 0;
    }

    std::thread m_thread;
    std::atomic<bool> m_running{false};
};
