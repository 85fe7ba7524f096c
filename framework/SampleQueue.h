#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "Block.h"
#include "HighPrecisionTimer.h"
#include "Services.h"

// A bounded first-in, first-out store of chunks between a producer thread and
// the worker that pulls. writeSamples copies; when the copies would exceed the
// byte limit, the oldest chunks are dropped (never the new one, and the
// producer never blocks). A single chunk larger than the limit is kept whole,
// so the bytes held never exceed max(limit, size of the newest chunk). Losses
// are reported, when asked for, in the receiver's long-standing words, with
// the queue's role after them ("samples lost in SampleQueue<…>::writeSamples
// (RDS queue)"), so that the report says which queue overflowed.
template <class Out, class In>
class SampleQueue : public Source<Out> {
    static_assert(std::is_trivially_copyable_v<Out> && std::is_same_v<Out, In>,
                  "the queue stores plain copies of its input samples");

public:
    static constexpr uint32_t kDefaultMaxSize = 4194304; // bytes: 524288 Complex<float>

    // role names the queue in its loss report: what the queued samples are for.
    explicit SampleQueue(std::string role = "sample") : m_role(std::move(role)) {}
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;
    ~SampleQueue() { clear(); }

    // Stores a copy of chunk (samples and every header field). The caller keeps
    // its array. Runs on the producer's thread; the copy is made outside the lock.
    void writeSamples(Chunk<In> chunk)
    {
        MURVANE_ASSERT(chunk.samples && chunk.count);
        Chunk<Out> copy(chunk);
        copy.samples = allocSamples<Out>(chunk.count);
        std::memcpy(static_cast<void*>(copy.samples), chunk.samples, sizeof(Out) * chunk.count);
        adopt(copy);
    }

    // Stores chunk itself: the queue takes its array, as if writeSamples had
    // copied it and the caller had freed its own.
    void adopt(Chunk<Out> chunk)
    {
        MURVANE_ASSERT(chunk.samples && chunk.count);
        Node* node = new Node;
        node->chunk = chunk;
        const uint64_t bytes = bytesOf(chunk.count);

        bool reportLoss = false;
        {
            std::lock_guard lock(m_mutex);
            const uint64_t maxSize = m_maxSize.load(std::memory_order_relaxed);
            while (m_queuedBytes != 0 && m_queuedBytes + bytes > maxSize) {
                Node* oldest = unlinkHead();
                delete[] oldest->chunk.samples;
                delete oldest;
                if (m_reportLoss && (!m_lossReported || m_lossTimer.time() > 1.0)) {
                    m_lossTimer.reset();
                    m_lossReported = true;
                    reportLoss = true;
                }
            }
            node->prev = m_tail;
            if (m_tail)
                m_tail->next = node;
            else
                m_head = node;
            m_tail = node;
            m_queuedBytes += bytes;
        }
        // Outside the lock: the report may take locks of its own, or look at the queue.
        if (reportLoss) {
            if (m_lossReporter)
                m_lossReporter(lossMessage());
            else
                SetSubtitleText(1, lossMessage(), 5.0f);
        }
    }

    // Moves the oldest chunk into *out (with ownership of its array). On an empty
    // queue only out->samples and out->count are cleared. Does not notify.
    void getChunk(Chunk<Out>* out) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_head) {
            out->samples = nullptr;
            out->count = 0;
            return;
        }
        Node* oldest = unlinkHead();
        *out = oldest->chunk;
        delete oldest;
    }

    // Byte limit from the next writeSamples on; the queue is not trimmed now.
    void setMaxSize(uint32_t bytes) { m_maxSize.store(bytes, std::memory_order_relaxed); }
    void setReportLoss(bool on) { m_reportLoss = on; }
    // These two before the producer starts. The reporter, when set, is told the
    // loss text instead of subtitle line 1 (for 5 s), on the producer's thread.
    void setRole(std::string role) { m_role = std::move(role); }
    void setLossReporter(std::function<void(const std::string&)> reporter) { m_lossReporter = std::move(reporter); }

    const std::string& role() const { return m_role; }
    std::string lossMessage() const { return std::string(kLossMessage) + " (" + m_role + " queue)"; }

    static constexpr const char* kLossMessage =
        "samples lost in SampleQueue<struct Complex<float>,struct Complex<float> >::writeSamples";

    // Calls visit(const Chunk<Out>&) for the queued chunks, oldest first, under
    // the queue's lock, until it returns false. The chunks stay queued.
    template <class Visit>
    void forEachChunk(Visit&& visit) const
    {
        std::lock_guard lock(m_mutex);
        for (const Node* n = m_head; n; n = n->next)
            if (!visit(n->chunk))
                return;
    }

    // Frees every queued chunk.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        while (m_head) {
            Node* oldest = unlinkHead();
            delete[] oldest->chunk.samples;
            delete oldest;
        }
    }

    // Chunks are queued.
    bool hasPendingInput() const override { return queuedBytes() != 0; }

    uint64_t queuedBytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_queuedBytes;
    }

private:
    struct Node {
        Chunk<Out> chunk;      // owns its array
        Node* prev = nullptr;  // older
        Node* next = nullptr;  // newer
    };

    static uint64_t bytesOf(uint32_t count) { return uint64_t(count) * sizeof(Out); }

    // Takes the oldest node off the list; the list is not empty and m_mutex is held.
    Node* unlinkHead()
    {
        Node* n = m_head;
        m_head = n->next;
        if (m_head)
            m_head->prev = nullptr;
        else
            m_tail = nullptr;
        m_queuedBytes -= bytesOf(n->chunk.count);
        return n;
    }

    Node* m_tail = nullptr;           // newest; null when empty
    Node* m_head = nullptr;           // oldest; null when empty
    uint64_t m_queuedBytes = 0;       // sizeof(Out) x the queued counts
    std::atomic<uint32_t> m_maxSize{kDefaultMaxSize};
    mutable std::mutex m_mutex;       // guards the list and m_queuedBytes
    HighPrecisionTimer m_lossTimer;   // time since the last loss report
    bool m_lossReported = false;      // so that the first loss is reported, however young the queue
    bool m_reportLoss = false;        // set before the producer starts
    std::string m_role;               // set before the producer starts
    std::function<void(const std::string&)> m_lossReporter; // null: subtitle line 1
};
