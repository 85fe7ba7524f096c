#include "RawAudioOutput.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "Services.h"
#include "Spf.h"

RawAudioOutput::RawAudioOutput(int fd, std::string name, PcmShape shape)
    : m_fd(fd), m_name(std::move(name)), m_shaper(shape)
{
}

void RawAudioOutput::fail(const std::string& reason)
{
    m_writing = false;
    setFailure(spf("Cannot write audio to %s: %s", m_name.c_str(), reason.c_str()));
    Notice(DarkRed, spf("Cannot write audio to %s: %s\n", m_name.c_str(), reason.c_str()));
}

void RawAudioOutput::submit(const AudioSample* frames, uint32_t count)
{
    if (!m_writing)
        return;
    const std::span<const int16_t> pcm = m_shaper.process(frames, count);
    for (const int16_t v : pcm) {
        m_pending.push_back(uint8_t(uint16_t(v)));
        m_pending.push_back(uint8_t(uint16_t(v) >> 8));
    }
    if (m_pending.size() >= kBlockBytes)
        writeOut();
}

void RawAudioOutput::close()
{
    if (m_writing)
        writeOut();
    m_writing = false;
}

void RawAudioOutput::writeOut()
{
    const unsigned char* bytes = m_pending.data();
    size_t left = m_pending.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(errno == EPIPE ? "the reader closed the pipe" : std::strerror(errno));
            break;
        }
        bytes += n;
        left -= size_t(n);
    }
    m_pending.clear();
}
