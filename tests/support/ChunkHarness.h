#pragma once

// Drives a processing block without threads: prepared input chunks are handed
// to the block by a scripted upstream source, and the block is pulled once per
// input chunk, as a worker would pull it.

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <type_traits>
#include <vector>

#include "Block.h"
#include "StreamClock.h"

// Stream properties given to every chunk a HarnessSource hands out.
struct StreamHeader {
    double centerFreq = 0.0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
    float clockError = 0.0f;
};

// Hands out the queued pieces, one per pull, numbered from 0.
template <class T>
class HarnessSource : public Source<T> {
public:
    explicit HarnessSource(StreamHeader header = {}) : m_header(header) {}

    void setHeader(StreamHeader header) { m_header = header; }

    // Queues one chunk with the samples [first, last) (none: an empty answer).
    template <class It>
    void push(It first, It last)
    {
        m_pending.emplace_back(first, last);
    }
    void push(const T* samples, uint32_t count) { push(samples, samples + count); }
    void push(const std::vector<T>& samples) { push(samples.begin(), samples.end()); }

    size_t pending() const { return m_pending.size(); }

    void getChunk(Chunk<T>* chunk) override
    {
        if (m_pending.empty())
            return;
        const Piece next = std::move(m_pending.front());
        m_pending.pop_front();
        if (next.empty())
            return;
        chunk->samples = new T[next.size()];
        for (size_t i = 0; i < next.size(); ++i)
            chunk->samples[i] = static_cast<T>(next[i]);
        chunk->count = uint32_t(next.size());
        chunk->centerFreq = m_header.centerFreq;
        chunk->sampleRate = m_header.sampleRate;
        chunk->bitRate = m_header.bitRate;
        chunk->clockError = m_header.clockError;
        chunk->sequence = m_sequence++;
    }

private:
    // std::vector<bool> packs its bits; bool pieces are kept one byte each.
    using Piece = std::vector<std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>>;

    StreamHeader m_header;
    std::deque<Piece> m_pending;
    uint32_t m_sequence = 0;
};

// A HarnessSource that also moves a clock, as a clock tap upstream of the
// block would: by samplesPerUnit samples at clockRate for every sample of a
// chunk it hands out. The clock may be moved further between pulls.
template <class T>
class ClockedSource : public HarnessSource<T> {
public:
    ClockedSource(StreamHeader header, uint32_t clockRate, uint32_t samplesPerUnit = 1)
        : HarnessSource<T>(header), m_clockRate(clockRate), m_samplesPerUnit(samplesPerUnit)
    {
    }

    void getChunk(Chunk<T>* chunk) override
    {
        HarnessSource<T>::getChunk(chunk);
        if (chunk->samples)
            m_clock.advance(chunk->count * m_samplesPerUnit, m_clockRate);
    }

    StreamClock& clock() { return m_clock; }

private:
    uint32_t m_clockRate;
    uint32_t m_samplesPerUnit;
    StreamClock m_clock;
};

// A downstream block that only counts the notifications it receives.
template <class T>
class CountingSink : public Sink<T> {
public:
    void notify() override { ++notifications; }
    int notifications = 0;
};

// Ways to cut a stream into chunks.
enum class Cutting { Whole, Blocks8192, Random };

// Chunk sizes that add up to total. Random sizes lie in 1 .. 2·mean − 1;
// `multiple` rounds every size up to a multiple of it (for blocks that need even
// counts), the last size excepted.
inline std::vector<uint32_t> cutSizes(uint32_t total, Cutting cutting, uint32_t seed = 1, uint32_t mean = 3000,
                                      uint32_t multiple = 1)
{
    std::vector<uint32_t> sizes;
    std::mt19937 rng(seed);
    for (uint32_t done = 0; done < total;) {
        uint32_t n = total - done;
        if (cutting == Cutting::Blocks8192)
            n = 8192;
        else if (cutting == Cutting::Random)
            n = 1 + static_cast<uint32_t>(rng() % (2 * mean - 1));
        n = (n + multiple - 1) / multiple * multiple;
        if (n > total - done)
            n = total - done;
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

// Pushes input into source cut into the given sizes, block pulling once
// after each (a sink whose output is dropped, such as a protocol decoder's).
template <class Out, class In, class Block>
void pullEachCut(Block& block, HarnessSource<In>& source, const std::vector<In>& input,
                 const std::vector<uint32_t>& sizes)
{
    size_t at = 0;
    for (const uint32_t n : sizes) {
        source.push(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        Chunk<Out> out;
        block.getChunk(&out);
        delete[] out.samples;
    }
}

// Pushes input through block cut into the given sizes and returns the
// concatenated output samples. Every output chunk's count is added; arrays are freed.
template <class Out, class In, class Block>
std::vector<Out> runChunked(Block& block, const std::vector<In>& input, const std::vector<uint32_t>& sizes,
                            StreamHeader header = {}, std::vector<Chunk<Out>>* headers = nullptr)
{
    HarnessSource<In> source(header);
    block.setSource(&source);
    std::vector<Out> output;
    size_t offset = 0;
    for (uint32_t n : sizes) {
        source.push(input.begin() + static_cast<std::ptrdiff_t>(offset),
                    input.begin() + static_cast<std::ptrdiff_t>(offset + n));
        offset += n;
        Chunk<Out> chunk;
        block.getChunk(&chunk);
        if (chunk.samples) {
            output.insert(output.end(), chunk.samples, chunk.samples + chunk.count);
            delete[] chunk.samples;
            chunk.samples = nullptr;
        }
        if (headers)
            headers->push_back(chunk);
    }
    block.setSource(nullptr);
    return output;
}

