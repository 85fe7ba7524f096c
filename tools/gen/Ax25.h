#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// AX.25 2.2 unnumbered-information (UI) frames as a packet transmitter sends
// them: framing, FCS, HDLC bit stuffing and flags, NRZI and the G3RUH
// scrambler, and a file cut into numbered UI frames.
//
// Scene object of kind "ax25" (read by makeAx25 in Signal.h):
//   "bit_rate"          bit/s, 1200..115200, default 9600; AFSK: 1200 only (Bell 202)
//   "modulation"        "2FSK" (default), "BPSK" or "AFSK" (Bell 202 tones on an
//                       FM carrier: NRZI level 1 the mark tone, 1200 Hz, level 0
//                       the space tone, 2200 Hz)
//   "modulation_index"  2FSK only, default 0.5: deviation = index * bit_rate / 2 Hz
//   "deviation"         AFSK only: peak deviation of the louder tone, Hz,
//                       100..20000, default 3000
//   "tone_scale"        AFSK only: factor on both tones, 0.9..1.1, default 1
//   "twist_db"          AFSK only: the space tone's level against the mark
//                       tone's, dB, -20..20, default 0 (+: space louder)
//   "scrambler"         G3RUH scrambling of the NRZI stream, default true
//                       (AFSK: false)
//   "flags_before"      flags before the first frame (the transmit delay), default 32
//   "flags_after"       flags after the last frame, default 2
//   "gap_flags"         flags between frames, default 1 (one flag ends a frame
//                       and opens the next)
//   "frames"            [{"destination": "APRS", "destination_ssid": 0,
//                         "source": "N0CALL", "source_ssid": 0,
//                         "digipeaters": [{"call": "WIDE1", "ssid": 1}, ...] (at most 8),
//                         "info": "text" or "info_hex": "48656c6c6f"}]
//   "file"              {"path": ..., "segment_size": 200 (data bytes per frame,
//                        1..254), and the address fields of a frame}: sent after
//                       the listed frames, see fileSegments
// Truth: {"bit_rate", "modulation", "frames": [{"destination",
// "destination_ssid", "source", "source_ssid", "digipeaters", "info_hex",
// "info_text" (the printable bytes 0x20..0x7E of the information field, others
// left out), "fcs", "end"}], "file": {"path", "size", "segments", "end"}}; the
// file's segments are the last entries of "frames". "end": seconds from the
// recording's first sample to the end of the frame's closing flag (the first
// flag after its FCS), at the bit rate with the clock error and after the
// modulator's lead-in (PacketModulator::bitStart); the file's is its last
// segment's.
namespace gen {

struct Ax25Address {
    std::string call; // 1..6 letters or digits; sent upper case, space padded
    int ssid = 0;     // 0..15
};

struct Ax25Frame {
    Ax25Address destination;
    Ax25Address source;
    std::vector<Ax25Address> digipeaters; // at most 8, in path order
    std::vector<uint8_t> info;            // at most 256 bytes
};

constexpr size_t kAx25MaxInfo = 256;
constexpr size_t kAx25MaxDigipeaters = 8;
constexpr uint16_t kAx25LastSegment = 0xFFFF;

// CRC-16/X.25: reflected polynomial 0x8408, initial 0xFFFF, result complemented.
uint16_t ax25Fcs(const uint8_t* data, size_t size);

// Address field, control 0x03, PID 0xF0, information and the FCS (low byte
// first). Throws std::invalid_argument for a bad call, SSID, path or length.
std::vector<uint8_t> ax25FrameBytes(const Ax25Frame& frame);

// The HDLC bit stream of one transmission, before NRZI: flagsBefore flags,
// the frames (each byte least significant bit first, a 0 after every five
// consecutive 1s) separated by gapFlags flags, then flagsAfter flags.
// Each flag count must be at least 1.
std::vector<bool> ax25Bits(const std::vector<Ax25Frame>& frames, int flagsBefore, int flagsAfter,
                           int gapFlags);

// The bits of ax25Bits one at a time, each frame stuffed when it is reached
// and the flags counted, not stored: a transmission's memory does not grow
// with its flags or frames beyond the frames themselves.
class Ax25BitSource {
public:
    // Throws std::invalid_argument as ax25Bits does (and for a frame
    // ax25FrameBytes rejects).
    Ax25BitSource(std::vector<Ax25Frame> frames, int flagsBefore, int flagsAfter, int gapFlags);

    const std::vector<Ax25Frame>& frames() const { return m_frames; }
    uint64_t size() const { return m_size; } // bits in the whole transmission
    // For each frame, the bits from the start of the transmission (the first
    // flag's first) to the end of its closing flag.
    const std::vector<uint64_t>& frameEnds() const { return m_ends; }
    // The next bit; past the end, 0.
    bool next();

private:
    enum class Phase { Before, Frame, Gap, After, Done };

    void refill();
    void startFrame();

    std::vector<Ax25Frame> m_frames;
    int m_flagsAfter, m_gapFlags;
    uint64_t m_size = 0;
    std::vector<uint64_t> m_ends;
    uint64_t m_sent = 0;
    Phase m_phase = Phase::Before;
    int m_flagsLeft = 0;          // of the flags before, between or after the frames
    size_t m_frame = 0;           // the frame being sent or next
    std::vector<uint8_t> m_bytes; // its bytes
    size_t m_byte = 0;            // the next of them
    int m_ones = 0;               // the run of 1s, for stuffing
    std::array<bool, 10> m_byteBits{}; // one byte's bits, with at most two stuffed 0s
    int m_byteBitCount = 0, m_byteBitAt = 0;
};

// NRZI: a 0 changes the level, a 1 keeps it; the level before the first bit is 0.
std::vector<bool> nrzi(const std::vector<bool>& bits);

// NRZI one bit at a time: the level for the next bit.
class NrziEncoder {
public:
    bool operator()(bool bit)
    {
        if (!bit)
            m_level = !m_level;
        return m_level;
    }

private:
    bool m_level = false;
};

// G3RUH self-synchronising scrambler, polynomial 1 + x^12 + x^17:
// s[n] = d[n] ^ s[n-12] ^ s[n-17]. Bit i of state is s[n-1-i] before the
// first bit; a transmitter starts from 0.
std::vector<bool> g3ruhScramble(const std::vector<bool>& bits, uint32_t state = 0);

// The scrambler one bit at a time: s[n] for the next d[n].
class G3ruhScrambler {
public:
    static constexpr uint32_t kHistory = 0x1FFFF; // 17 bits of s

    explicit G3ruhScrambler(uint32_t state = 0) : m_state(state) {}
    bool operator()(bool d)
    {
        const bool s = d ^ ((m_state >> 11) & 1) ^ ((m_state >> 16) & 1);
        m_state = ((m_state << 1) | (s ? 1u : 0u)) & kHistory;
        return s;
    }

private:
    uint32_t m_state;
};

// The inverse: d[n] = s[n] ^ s[n-12] ^ s[n-17]. From a wrong state only the
// first 17 output bits are wrong.
std::vector<bool> g3ruhDescramble(const std::vector<bool>& bits, uint32_t state = 0);

// A file as UI frames: each information field is a 16-bit segment number,
// low byte first, then at most segmentSize data bytes. Segments are numbered
// 0, 1, 2, ... except the last, which is numbered 0xFFFF (an empty file is one
// empty segment 0xFFFF). segmentSize is 1..254 so that a field stays within
// 256 bytes. Every frame gets the template's addresses.
std::vector<Ax25Frame> fileSegments(const std::vector<uint8_t>& data, size_t segmentSize,
                                    const Ax25Frame& addressTemplate);
// The same for a file on disk; throws std::invalid_argument if it cannot be read.
std::vector<Ax25Frame> fileSegments(const std::string& path, size_t segmentSize,
                                    const Ax25Frame& addressTemplate);

} // namespace gen
