#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The KISS framing between a host and a TNC (K3MC and KA9Q): a frame is FEND,
// a command byte (the port in the high nibble, the command in the low one:
// 0 data), the data, FEND. Inside, FEND goes as FESC TFEND and FESC as FESC
// TFESC; no other byte is changed. A data frame carries one AX.25 frame from
// the address field through the information field, without the FCS.
namespace kiss {

inline constexpr unsigned char kFend = 0xC0;
inline constexpr unsigned char kFesc = 0xDB;
inline constexpr unsigned char kTfend = 0xDC;
inline constexpr unsigned char kTfesc = 0xDD;
inline constexpr unsigned char kDataFrame = 0x00; // port 0, data

// Appends the data frame for port 0 that carries frame[0 .. size) to out.
void appendDataFrame(std::vector<unsigned char>& out, const unsigned char* frame, size_t size);

// A byte stream from a KISS peer, cut into frames. Bytes before the first
// FEND, and empty frames (FEND FEND), carry nothing. A frame longer than
// maxFrameBytes (command byte included), or with FESC followed by anything
// but TFEND or TFESC, is dropped whole at its closing FEND; a stream cut off
// in a frame leaves that frame pending. What is held never exceeds
// maxFrameBytes, whatever the stream.
class Decoder {
public:
    // command: the frame's first byte; data: the rest, unescaped.
    using FrameHandler = std::function<void(unsigned char command, const unsigned char* data, size_t size)>;

    explicit Decoder(size_t maxFrameBytes = 2048);

    // Takes the next n bytes of the stream; calls onFrame for every frame they
    // complete, in order.
    void feed(const unsigned char* bytes, size_t n, const FrameHandler& onFrame);

    uint64_t framesDecoded() const { return m_decoded; }
    uint64_t framesDropped() const { return m_dropped; }
    // Bytes held of the frame being assembled; never more than maxFrameBytes.
    size_t pendingBytes() const { return m_frame.size(); }

private:
    void endFrame(const FrameHandler& onFrame);

    size_t m_maxFrameBytes;
    std::vector<unsigned char> m_frame; // command byte and unescaped data so far
    bool m_synchronised = false;        // a FEND has been seen
    bool m_escaped = false;             // the last byte was FESC
    bool m_broken = false;              // too long or a bad escape: dropped at its FEND
    uint64_t m_decoded = 0;
    uint64_t m_dropped = 0;
};

} // namespace kiss
