#include "RecordingSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "RecordingIo.h"
#include "Services.h"

RecordingSource::~RecordingSource()
{
    std::lock_guard lock(m_mutex);
    closeFile();
}

void RecordingSource::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RecordingSource::open(const recording::Layout& layout)
{
    std::lock_guard lock(m_mutex);
    closeFile();
    m_samplesLeft.store(0);
    m_samplesTotal.store(0);
    m_fileName = layout.dataPath;
    m_description = layout.description;
    m_rate.store(layout.sampleRate);
    m_centre.store(layout.centre.value_or(0.0));
    m_sequence = 0;
    m_pacer.restart();

    if (layout.sampleRate == 0) {
        Notice(DarkRed, "Cannot replay " + m_fileName + ": the recording does not say its sample rate\n");
        return false;
    }
    uint64_t size = 0;
    std::string reason;
    const int fd = recording::openRegularFile(m_fileName, &size, &reason);
    if (fd < 0) {
        Notice(DarkRed, "Cannot open recording " + m_fileName + ": " + reason + "\n");
        return false;
    }
    m_fd = fd;
    m_type = layout.type;
    m_bytesPerSample = recording::bytesPerSample(layout.type);
    m_bytes.resize(kChunkSamples * m_bytesPerSample);
    m_offset = layout.dataOffset;
    // A file shorter now than when it was probed ends the replay early, with
    // a notice, when the replay reaches its end.
    m_samplesTotal.store(layout.samples);
    m_samplesLeft.store(layout.samples);
    return layout.samples != 0;
}

void RecordingSource::getChunk(Chunk<Complex<float>>* chunk)
{
    std::lock_guard lock(m_mutex);
    const uint64_t left = m_samplesLeft.load();
    if (left == 0 || m_fd < 0)
        return;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kChunkSamples));
    if (m_paced.load() && !m_pacer.due(m_rate.load(), n))
        return;

    const size_t wanted = size_t(n) * m_bytesPerSample;
    const long long read = recording::readFileAt(m_fd, m_offset, m_bytes.data(), wanted);
    const int readError = errno;
    const uint32_t got = read > 0 ? static_cast<uint32_t>(uint64_t(read) / m_bytesPerSample) : 0;
    m_offset += uint64_t(got) * m_bytesPerSample;
    if (read < 0 || size_t(read) != wanted) {
        // The file shrank, or cannot be read any more: the replay ends with
        // what there was.
        m_samplesLeft.store(0);
        if (read < 0)
            Notice(DarkRed, "Cannot read recording " + m_fileName + ": " + std::strerror(readError) +
                                "; replay stopped\n");
        else
            Notice(DarkRed, "Recording " + m_fileName + " ended early; replay stopped\n");
    } else {
        m_samplesLeft.store(left - n);
    }
    if (got == 0)
        return;

    Complex<float>* samples = allocSamples<Complex<float>>(got);
    recording::convertSamples(m_type, m_bytes.data(), got, samples);
    chunk->samples = samples;
    chunk->count = got;
    chunk->sampleRate = m_rate.load();
    chunk->centerFreq = m_centre.load();
    chunk->sequence = m_sequence++;
}
