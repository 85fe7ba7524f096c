#include "SampleDumper.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "SampleFile.h"
#include "Services.h"
#include "Spf.h"

template <>
bool SampleDumper<Complex<float>>::dumpSamples(const std::string& fileName)
{
    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (!file) {
        Notice(DarkRed, spf("Cannot create %s: %s; the history is kept\n", fileName.c_str(), std::strerror(errno)));
        return false;
    }
    int error = 0; // errno of the first failed call
    auto check = [&error](bool ok) {
        if (!ok && !error)
            error = errno ? errno : EIO;
        return ok;
    };

    unsigned char header[samplefile::kHeaderSize];
    samplefile::writeHeader(header);
    errno = 0;
    check(std::fwrite(header, sizeof header, 1, file) == 1);

    std::lock_guard lock(m_dumpMutex);
    // The chunks stay in the history while they are written; only a complete
    // file lets them go.
    constexpr uint32_t kStagingSamples = 8192;
    std::unique_ptr<Complex<float>[]> staging(new Complex<float>[kStagingSamples]);
    uint64_t written = 0;
    if (!error) {
        m_history.forEachChunk([&](const Chunk<Complex<float>>& chunk) {
            for (uint32_t done = 0; done < chunk.count;) {
                const uint32_t n = std::min(kStagingSamples, chunk.count - done);
                std::memcpy(static_cast<void*>(staging.get()), chunk.samples + done, n * sizeof(Complex<float>));
                samplefile::swapSampleBytes(staging.get(), n);
                if (!check(std::fwrite(staging.get(), sizeof(Complex<float>), n, file) == n))
                    return false;
                done += n;
                written += n;
            }
            return true;
        });
    }
    if (!error)
        check(std::fflush(file) == 0);
    // fclose reports what the last flush could not write (a full disk, a quota).
    check(std::fclose(file) == 0);
    if (error) {
        Notice(DarkRed, spf("Cannot write %s: %s; the history is kept\n", fileName.c_str(), std::strerror(error)));
        return false;
    }
    clearHistory();
    Notice(spf("Saved %llu samples to %s\n", static_cast<unsigned long long>(written), fileName.c_str()));
    return true;
}

template <>
void SampleDumper<Complex<float>>::clearHistory()
{
    for (;;) {
        Chunk<Complex<float>> chunk;
        m_history.getChunk(&chunk);
        if (!chunk.samples)
            return;
        // The block behind may still be reading it.
        if (chunk.samples == m_lent)
            m_retired = chunk.samples;
        else
            delete[] chunk.samples;
    }
}
