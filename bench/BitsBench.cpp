// Bit recovery blocks at the rates of the digital decoders: 64000 samples/s in
// chunks of 2048, pulled through getChunk from a source that allocates each
// chunk as the chain does. BM_Source and BM_BoolSource measure the sources alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "BenchRatios.h"
#include "BinaryMedianFilter.h"
#include "BitDecoder.h"
#include "NRZDecoder.h"

namespace {

using C = Complex<float>;
constexpr uint32_t kChunk = 2048;
constexpr uint32_t kSampleRate = 64000;
constexpr uint32_t kStreamLength = 64 * kChunk; // the prepared stream, handed out in a loop

// Hands out consecutive chunks of a prepared stream in new arrays.
template <class T>
class LoopSource : public Source<T> {
public:
    LoopSource(std::vector<T> stream, uint32_t bitRate) : m_stream(std::move(stream)), m_bitRate(bitRate) {}
    void getChunk(Chunk<T>* chunk) override
    {
        chunk->samples = allocSamples<T>(kChunk);
        std::memcpy(static_cast<void*>(chunk->samples), m_stream.data() + m_offset, kChunk * sizeof(T));
        m_offset = (m_offset + kChunk) % uint32_t(m_stream.size());
        chunk->count = kChunk;
        chunk->sampleRate = kSampleRate;
        chunk->bitRate = m_bitRate;
        chunk->sequence = m_sequence++;
    }

private:
    std::vector<T> m_stream;
    uint32_t m_bitRate;
    uint32_t m_offset = 0;
    uint32_t m_sequence = 0;
};

// Random bits at bitRate as ±1 levels with noise on the given part; the other part is noise.
std::vector<C> noisyBits(uint32_t bitRate, bool inReal)
{
    std::mt19937 rng(bitRate);
    std::normal_distribution<float> noise(0.0f, 0.4f);
    std::vector<C> v(kStreamLength);
    const double perBit = double(kSampleRate) / bitRate;
    float level = 1.0f;
    for (uint32_t n = 0; n < kStreamLength; ++n) {
        if (uint32_t(double(n) / perBit) != uint32_t(double(n + 1) / perBit) && (rng() & 1))
            level = -level;
        const float a = level + noise(rng), b = noise(rng);
        v[n] = inReal ? C(a, b) : C(b, a);
    }
    return v;
}

// One unsigned char (0 or 1) per sample; bool arrays are built from these.
std::vector<bool> sampledBits(uint32_t bitRate)
{
    std::mt19937 rng(bitRate + 1);
    const double perBit = double(kSampleRate) / bitRate;
    std::vector<bool> v(kStreamLength);
    bool bit = false;
    for (uint32_t n = 0; n < kStreamLength; ++n) {
        if (n == 0 || uint32_t(double(n) / perBit) != uint32_t(double(n - 1) / perBit))
            bit = rng() & 1;
        v[n] = bit;
    }
    return v;
}

std::vector<unsigned char> asBytes(const std::vector<bool>& bits)
{
    return std::vector<unsigned char>(bits.begin(), bits.end());
}

// A stream of bool kept as bytes, handed out as bool arrays.
class BoolLoopSource : public Source<bool> {
public:
    BoolLoopSource(const std::vector<bool>& stream, uint32_t bitRate) : m_bytes(asBytes(stream)), m_bitRate(bitRate) {}
    void getChunk(Chunk<bool>* chunk) override
    {
        chunk->samples = allocSamples<bool>(kChunk);
        static_assert(sizeof(bool) == 1, "bool arrays are copied as bytes");
        std::memcpy(chunk->samples, m_bytes.data() + m_offset, kChunk);
        m_offset = (m_offset + kChunk) % uint32_t(m_bytes.size());
        chunk->count = kChunk;
        chunk->sampleRate = kSampleRate;
        chunk->bitRate = m_bitRate;
        chunk->sequence = m_sequence++;
    }

private:
    std::vector<unsigned char> m_bytes;
    uint32_t m_bitRate;
    uint32_t m_offset = 0;
    uint32_t m_sequence = 0;
};

template <class Block, class Out>
void pullLoop(benchmark::State& state, Block& block)
{
    for (auto _ : state) {
        Chunk<Out> chunk;
        block.getChunk(&chunk);
        benchmark::DoNotOptimize(chunk.samples);
        delete[] chunk.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}

void BM_Source(benchmark::State& state)
{
    LoopSource<C> source(noisyBits(1200, false), 0);
    for (auto _ : state) {
        Chunk<C> chunk;
        source.getChunk(&chunk);
        benchmark::DoNotOptimize(chunk.samples);
        delete[] chunk.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_Source);

void BM_BoolSource(benchmark::State& state)
{
    BoolLoopSource source(sampledBits(1200), 1200);
    for (auto _ : state) {
        Chunk<bool> chunk;
        source.getChunk(&chunk);
        benchmark::DoNotOptimize(chunk.samples);
        delete[] chunk.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_BoolSource);

void BM_BinaryMedianFilter(benchmark::State& state)
{
    const uint32_t symbolRate = uint32_t(state.range(0));
    LoopSource<C> source(noisyBits(symbolRate, false), 0);
    BinaryMedianFilter filter;
    filter.setSymbolRate(symbolRate);
    filter.setSource(&source);
    pullLoop<BinaryMedianFilter, bool>(state, filter);
    filter.setSource(nullptr);
}
BENCHMARK(BM_BinaryMedianFilter)->Arg(1200)->Arg(3200)->ArgName("symbol_rate");

void BM_BitDecoderBool(benchmark::State& state)
{
    BoolLoopSource source(sampledBits(1200), 1200);
    BitDecoder<bool> decoder;
    decoder.setSource(&source);
    pullLoop<BitDecoder<bool>, bool>(state, decoder);
    decoder.setSource(nullptr);
}
BENCHMARK(BM_BitDecoderBool);

void BM_NRZDecoder11(benchmark::State& state)
{
    BoolLoopSource source(sampledBits(1200), 1200);
    NRZDecoder<1, 1> decoder;
    decoder.setSource(&source);
    pullLoop<NRZDecoder<1, 1>, bool>(state, decoder);
    decoder.setSource(nullptr);
}
BENCHMARK(BM_NRZDecoder11);

// The blocks' own work: process() on prepared chunks of the same streams,
// without the pull, the source's copy or the input's release.
void BM_BinaryMedianFilterProcess(benchmark::State& state)
{
    const uint32_t symbolRate = uint32_t(state.range(0));
    std::vector<C> stream = noisyBits(symbolRate, false);
    BinaryMedianFilter filter;
    filter.setSymbolRate(symbolRate);
    Chunk<C> in;
    in.count = kChunk;
    in.sampleRate = kSampleRate;
    uint32_t offset = 0;
    for (auto _ : state) {
        in.samples = stream.data() + offset;
        offset = (offset + kChunk) % kStreamLength;
        Chunk<bool> out;
        filter.process(in, &out);
        benchmark::DoNotOptimize(out.samples);
        delete[] out.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_BinaryMedianFilterProcess)->Arg(1200)->Arg(3200)->ArgName("symbol_rate");

void BM_BitDecoderBoolProcess(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = asBytes(sampledBits(1200));
    const bool* stream = reinterpret_cast<const bool*>(bytes.data());
    BitDecoder<bool> decoder;
    Chunk<bool> in;
    in.count = kChunk;
    in.sampleRate = kSampleRate;
    in.bitRate = 1200;
    uint32_t offset = 0;
    for (auto _ : state) {
        in.samples = const_cast<bool*>(stream + offset);
        offset = (offset + kChunk) % kStreamLength;
        Chunk<bool> out;
        decoder.process(in, &out);
        benchmark::DoNotOptimize(out.samples);
        delete[] out.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_BitDecoderBoolProcess);

void BM_NRZDecoder11Process(benchmark::State& state)
{
    std::vector<unsigned char> bytes = asBytes(sampledBits(1200));
    bool* stream = reinterpret_cast<bool*>(bytes.data());
    NRZDecoder<1, 1> decoder;
    uint32_t offset = 0;
    for (auto _ : state) {
        decoder.process(stream + offset, kChunk); // decodes the decoded bits again: the same work
        offset = (offset + kChunk) % kStreamLength;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_NRZDecoder11Process);

} // namespace

int main(int argc, char** argv)
{
    return benchratios::runWithRatios(argc, argv, {});
}
