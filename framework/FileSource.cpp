#include "FileSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

#include "SampleFile.h"
#include "Services.h"
#include "Spf.h"

FileSource::~FileSource()
{
    std::lock_guard lock(m_mutex);
    m_file.close();
}

bool FileSource::open(const char* fileName)
{
    m_fileName = fileName ? fileName : "";
    uint64_t size = 0;
    {
        std::lock_guard lock(m_mutex);
        m_bytesLeft.store(0);
        m_bytesTotal.store(0);
        if (m_file.is_open())
            m_file.close();
        m_file.clear();

        struct stat st {};
        if (::stat(m_fileName.c_str(), &st) != 0) {
            Notice(DarkRed, spf("Cannot open sample file %s: %s\n", m_fileName.c_str(), std::strerror(errno)));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            Notice(DarkRed, spf("Cannot open sample file %s: %s\n", m_fileName.c_str(),
                             err == EISDIR ? std::strerror(err) : "not a regular file"));
            return false;
        }
        errno = 0;
        m_file.open(m_fileName, std::ios::in | std::ios::binary);
        if (!m_file.is_open()) {
            Notice(DarkRed, spf("Cannot open sample file %s: %s\n", m_fileName.c_str(),
                             std::strerror(errno ? errno : EIO)));
            return false;
        }
        m_file.seekg(0, std::ios::end);
        const std::streamoff end = m_file.tellg();
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
        m_file.seekg(0, std::ios::beg);
        char header[samplefile::kHeaderSize];
        m_file.read(header, sizeof header); // not used: the replay labels its chunks itself
    }
    // Sizes are 64-bit, so files of 2 GiB and more replay whole. A sample cut off
    // by a truncated file is not replayed.
    const uint64_t data = size > samplefile::kHeaderSize ? size - samplefile::kHeaderSize : 0;
    m_bytesLeft.store(data - data % samplefile::kBytesPerSample);
    m_bytesTotal.store(m_bytesLeft.load());
    return m_bytesLeft.load() != 0;
}

bool FileSource::dueNow()
{
    std::lock_guard lock(m_mutex);
    return m_pacer.due(m_replayRate, kChunkSamples);
}

void FileSource::getChunk(Chunk<Complex<float>>* chunk)
{
    const uint64_t left = m_bytesLeft.load();
    if (left == 0)
        return;
    if (m_paced.load() && !dueNow())
        return;
    const uint32_t n = left < kChunkBytes ? static_cast<uint32_t>(left) : kChunkBytes;
    // The last chunk is padded to a whole number of kPadSamples blocks.
    const uint32_t wanted = n / kBytesPerSample;
    const uint32_t count = n == kChunkBytes ? kChunkSamples : (wanted + kPadSamples - 1) / kPadSamples * kPadSamples;
    const uint64_t bytes = static_cast<uint64_t>(count) * kBytesPerSample;
    Complex<float>* samples = allocSamples<Complex<float>>(count);
    uint64_t got = 0; // bytes read
    {
        std::lock_guard lock(m_mutex);
        if (m_file.is_open()) {
            m_file.read(reinterpret_cast<char*>(samples), n);
            got = static_cast<uint64_t>(std::max<std::streamsize>(m_file.gcount(), 0));
        }
    }
    // The file's bytes, then zeros.
    std::memset(reinterpret_cast<char*>(samples) + got, 0, bytes - got);
    const bool shortRead = got != n;
    // A file that shrank or failed while replaying ends the replay here; the
    // rest of this chunk stays zero.
    m_bytesLeft.store(shortRead ? 0 : left - n);
    if (shortRead)
        Notice(DarkRed, spf("Sample file %s ended early; replay stopped\n", m_fileName.c_str()));

    chunk->samples = samples;
    chunk->count = count;
    chunk->sampleRate = m_replayRate;
    chunk->centerFreq = static_cast<double>(m_replayFreq);
    samplefile::swapSampleBytes(samples, count);
}
