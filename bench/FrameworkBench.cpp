// Stream framework throughput: the sample queue against a plain memcpy, the
// three-way splitter, the byte swap of file samples, and file replay from the
// page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchRatios.h"
#include "FileSource.h"
#include "SampleFile.h"
#include "SampleQueue.h"
#include "Splitter.h"

namespace {

using C = Complex<float>;
constexpr uint32_t kChunk = 16384; // samples per chunk at the front of the chain

std::vector<C> testSamples(uint32_t n)
{
    std::vector<C> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = C(float(i & 1023) * 1e-3f, -float(i & 511) * 1e-3f);
    return v;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<C> in = testSamples(kChunk);
    std::vector<C> out(kChunk);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(out.data()), in.data(), kChunk * sizeof(C));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_Memcpy);

// The byte order of one file source chunk turned (big-endian floats to the
// host's), in place, as FileSource does after each read.
void BM_SwapSampleBytes(benchmark::State& state)
{
    std::vector<C> block = testSamples(FileSource::kChunkSamples);
    for (auto _ : state) {
        samplefile::swapSampleBytes(block.data(), uint32_t(block.size()));
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_SwapSampleBytes);

// The same on the x86-64 baseline path, for comparison.
void BM_SwapSampleBytesBaseline(benchmark::State& state)
{
    std::vector<C> block = testSamples(FileSource::kChunkSamples);
    for (auto _ : state) {
        samplefile::swapSampleBytesBaseline(block.data(), uint32_t(block.size()));
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_SwapSampleBytesBaseline);

// One chunk written (copied in) and pulled out again, its array freed by the consumer.
void BM_SampleQueueWriteRead(benchmark::State& state)
{
    std::vector<C> in = testSamples(kChunk);
    Chunk<C> chunk;
    chunk.samples = in.data();
    chunk.count = kChunk;
    SampleQueue<C, C> queue;
    for (auto _ : state) {
        queue.writeSamples(chunk);
        Chunk<C> out;
        queue.getChunk(&out);
        benchmark::DoNotOptimize(out.samples);
        delete[] out.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_SampleQueueWriteRead);

// One input chunk copied into three output queues, which the consumers drain.
void BM_Splitter3(benchmark::State& state)
{
    std::vector<C> in = testSamples(kChunk);
    Chunk<C> chunk;
    chunk.samples = in.data();
    chunk.count = kChunk;
    Splitter<C, 3> splitter;
    for (auto _ : state) {
        splitter.distribute(chunk);
        for (size_t i = 0; i < 3; ++i) {
            Chunk<C> out;
            splitter.output(i).getChunk(&out);
            benchmark::DoNotOptimize(out.samples);
            delete[] out.samples;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_Splitter3);

// A sample file in the temporary directory, written once and read once so that
// it sits in the page cache. MURVANE_BENCH_FILE_MB sets its size (default 1024).
class ReplayFile {
public:
    ReplayFile()
    {
        const char* mb = std::getenv("MURVANE_BENCH_FILE_MB");
        const uint64_t bytes = (mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
        m_path = (std::filesystem::temp_directory_path() / ("murvane-bench-" + std::to_string(getpid()) + ".au"))
                     .string();
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        if (!f)
            return;
        unsigned char header[samplefile::kHeaderSize];
        samplefile::writeHeader(header);
        std::fwrite(header, sizeof header, 1, f);
        std::vector<C> block = testSamples(1 << 16);
        samplefile::swapSampleBytes(block.data(), uint32_t(block.size()));
        for (uint64_t done = 0; done < bytes; done += block.size() * sizeof(C))
            std::fwrite(block.data(), sizeof(C), block.size(), f);
        std::fclose(f);
        m_samples = bytes / sizeof(C);
        drain(); // into the page cache
    }
    ~ReplayFile() { std::remove(m_path.c_str()); }

    // Replays the whole file; returns the samples delivered.
    uint64_t drain() const
    {
        FileSource source;
        source.open(m_path.c_str());
        uint64_t n = 0;
        for (;;) {
            Chunk<C> c;
            source.getChunk(&c);
            if (!c.samples)
                return n;
            benchmark::DoNotOptimize(c.samples[c.count - 1]);
            n += c.count;
            delete[] c.samples;
        }
    }
    uint64_t samples() const { return m_samples; }

private:
    std::string m_path;
    uint64_t m_samples = 0;
};

void BM_FileSourceReplay(benchmark::State& state)
{
    static const ReplayFile file;
    if (file.samples() == 0) {
        state.SkipWithError("cannot write the replay file");
        return;
    }
    uint64_t total = 0;
    for (auto _ : state)
        total += file.drain();
    state.SetItemsProcessed(int64_t(total));
}
BENCHMARK(BM_FileSourceReplay)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return benchratios::runWithRatios(
        argc, argv, {{"BM_SampleQueueWriteRead", "BM_Memcpy", "SampleQueue write+read / memcpy", 0.5}});
}
