#include "Kiss.h"

namespace kiss {

void appendDataFrame(std::vector<unsigned char>& out, const unsigned char* frame, size_t size)
{
    out.reserve(out.size() + size + size / 8 + 4);
    out.push_back(kFend);
    out.push_back(kDataFrame);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char b = frame[i];
        if (b == kFend) {
            out.push_back(kFesc);
            out.push_back(kTfend);
        } else if (b == kFesc) {
            out.push_back(kFesc);
            out.push_back(kTfesc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kFend);
}

Decoder::Decoder(size_t maxFrameBytes) : m_maxFrameBytes(maxFrameBytes > 0 ? maxFrameBytes : 1)
{
    m_frame.reserve(m_maxFrameBytes);
}

void Decoder::endFrame(const FrameHandler& onFrame)
{
    if (m_broken || m_escaped) {
        ++m_dropped;
    } else if (!m_frame.empty()) {
        ++m_decoded;
        if (onFrame)
            onFrame(m_frame[0], m_frame.data() + 1, m_frame.size() - 1);
    }
    m_frame.clear();
    m_escaped = false;
    m_broken = false;
}

void Decoder::feed(const unsigned char* bytes, size_t n, const FrameHandler& onFrame)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        if (b == kFend) {
            if (m_synchronised)
                endFrame(onFrame);
            m_synchronised = true;
            continue;
        }
        if (!m_synchronised || m_broken)
            continue;
        if (m_escaped) {
            m_escaped = false;
            if (b == kTfend) {
                b = kFend;
            } else if (b == kTfesc) {
                b = kFesc;
            } else {
                m_broken = true;
                continue;
            }
        } else if (b == kFesc) {
            m_escaped = true;
            continue;
        }
        if (m_frame.size() >= m_maxFrameBytes) {
            m_broken = true;
            continue;
        }
        m_frame.push_back(b);
    }
}

} // namespace kiss
