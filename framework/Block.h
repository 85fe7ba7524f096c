#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Clock.h"
#include "Types.h"

// Chains are pulled from their end: a terminal sink's worker thread calls
// getChunk upstream, and every processing block does its work inside that call.
// Data-ready notifications travel the other way, down to the sink, so that the
// worker pulls as soon as data exists instead of at its next 10 ms time-out.

template <class T>
class Sink;

// A block that emits chunks of T.
template <class T>
class Source {
public:
    // Fill *chunk (default-constructed by the caller) with the next chunk, or
    // leave it empty when nothing is available. The caller owns the array.
    virtual void getChunk(Chunk<T>* chunk) = 0;
    // Only stores the pointer: no lock, no call back.
    virtual void setSink(Sink<T>* sink) { m_sink.store(sink); }
    // Whether input is waiting upstream, queued by another thread, that a
    // pull would consume even when it returns nothing (a decoder that keeps
    // what it takes). A worker whose pull came back empty pulls again while
    // this holds, so that one wake-up drains the queue. Any thread.
    virtual bool hasPendingInput() const { return false; }

    void notifySink();

protected:
    Source() = default;
    ~Source() = default; // owned and destroyed by the concrete type

    // Downstream block: the one that connected to this block last. Atomic because
    // notifications read it on other threads than the one that rewires.
    std::atomic<Sink<T>*> m_sink{nullptr};
};

// A block that consumes chunks of T.
template <class T>
class Sink {
public:
    virtual ~Sink() = default;

    // Connects this block to its upstream block (both directions); null disconnects.
    // Waits for a pull in progress, since a worker holds m_sourceMutex for a whole pull.
    virtual void setSource(Source<T>* source)
    {
        std::lock_guard lock(m_sourceMutex);
        m_source.store(source);
        if (source)
            source->setSink(this);
    }

    // Wakes the block's worker, if it waits. Callable from any thread.
    virtual void notify() { wakeWorker(); }

protected:
    Sink() = default;

    // Milliseconds a worker waits for a notify before it pulls anyway.
    static constexpr uint32_t kPollMilliseconds = 10;

    // Marks a wake-up pending and signals the worker. The mark outlives the
    // signal: a worker that is not waiting yet (busy in a pull or in consume)
    // finds it when it comes to wait, and does not wait at all. A notify made
    // on the worker's own thread, by a block inside its pull, is dropped: the
    // worker pulls again anyway while pulls bring chunks, and the pull that
    // came back empty has just seen all there was. Kept, the notify of a block
    // that notifies on every pull (a protocol decoder, whose output is always
    // empty) would keep its worker pulling without end.
    void wakeWorker()
    {
        if (m_workerThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
            return;
        {
            std::lock_guard lock(m_condMutex);
            m_wakePending = true;
        }
        m_cond.notify_one();
    }

    // Waits until a wake-up is pending or `milliseconds` have passed on the wait
    // clock, and takes the pending mark. True when woken by a notify (one
    // given before the wait started included), false when the time ran out.
    bool waitForNotify(uint32_t milliseconds)
    {
        const ClockTime deadline = clockAddMilliseconds(clockGetTime(), milliseconds);
        std::unique_lock lock(m_condMutex);
        const bool notified = m_cond.wait_until(lock, clockTimePoint(deadline), [this] { return m_wakePending; });
        m_wakePending = false;
        return notified;
    }

    // Empty pulls in a row that one wake-up makes while input is pending: a
    // bound for a chain that holds input it cannot use yet.
    static constexpr int kMaxEmptyPulls = 64;

    // The loop every block with a worker thread runs. consume(chunk) uses the
    // chunk's samples; the loop frees them afterwards. Once woken it pulls
    // until its input is drained: until a pull comes back empty with nothing
    // pending upstream. Without a wake-up it pulls every pollMilliseconds all the
    // same; a notify that comes while it is busy makes it pull again at once.
    template <class Consume>
    void runWorkerLoop(const std::atomic<bool>& running, Consume&& consume,
                       uint32_t pollMilliseconds = kPollMilliseconds)
    {
        m_workerThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
        while (running.load()) {
            // Woken or timed out, the worker pulls: the time-out is the fallback.
            waitForNotify(pollMilliseconds);
            for (int emptyPulls = 0;;) {
                // Never block on the source mutex: setSource may hold it.
                std::unique_lock lock(m_sourceMutex, std::try_to_lock);
                if (!lock.owns_lock())
                    break;
                Source<T>* source = m_source.load();
                if (!source || !running.load())
                    break;
                Chunk<T> chunk;
                source->getChunk(&chunk);
                const bool pending = !chunk.samples && source->hasPendingInput();
                lock.unlock();
                if (!chunk.samples) {
                    if (pending && ++emptyPulls < kMaxEmptyPulls)
                        continue;
                    break;
                }
                emptyPulls = 0;
                consume(chunk);
                delete[] chunk.samples;
            }
        }
        m_workerThread.store(std::thread::id(), std::memory_order_relaxed);
    }

    std::condition_variable m_cond;
    std::mutex m_condMutex;                       // guards m_wakePending
    bool m_wakePending = false;                   // a notify came since the worker last woke
    std::atomic<std::thread::id> m_workerThread{}; // the thread in runWorkerLoop, if any
    std::atomic<Source<T>*> m_source{nullptr};     // upstream block
    std::mutex m_sourceMutex;                     // guards m_source and every pull through it
};

template <class T>
void Source<T>::notifySink()
{
    if (Sink<T>* sink = m_sink.load())
        sink->notify();
}

// A processing block: Source of Out first, Sink of In second. Its getChunk
// pulls from m_source, transforms, and calls notifySink().
template <class Out, class In>
class SourceSink : public Source<Out>, public Sink<In> {
public:
    // Forwards downstream; with no downstream sink, wakes its own worker.
    void notify() override
    {
        if (Sink<Out>* sink = this->m_sink.load())
            sink->notify();
        else
            this->wakeWorker();
    }

protected:
    SourceSink() = default;

    using Sink<In>::m_source;

public:
    bool hasPendingInput() const override
    {
        const Source<In>* source = m_source.load();
        return source && source->hasPendingInput();
    }

protected:

    // Pulls the next input chunk from the upstream block, which must be
    // connected, into the caller's local *in. False when it came back without
    // samples (null or a count of 0); such an answer is freed here, so the
    // caller simply returns.
    bool pullInput(Chunk<In>* in)
    {
        MURVANE_ASSERT(m_source);
        m_source.load()->getChunk(in);
        if (in->samples && in->count)
            return true;
        delete[] in->samples;
        in->samples = nullptr;
        return false;
    }
};
