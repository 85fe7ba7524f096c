#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The Radio Data System (IEC 62106) of a broadcast FM transmitter: groups of
// four blocks with their checkwords, the group types this generator sends
// (0A, 2A, 2B, 4A and raw groups), and the differentially coded biphase
// baseband that goes on the 57 kHz subcarrier.
namespace gen::rds {

constexpr double kBitRate = 1187.5; // bit/s: the pilot's 19 kHz / 16
constexpr int kBitsPerGroup = 104;  // 4 blocks of 16 information + 10 check bits

enum class Offset : uint8_t { A, B, C, CPrime, D };

// The 10-bit offset word added to the checkword of a block in that position.
uint16_t offsetWord(Offset offset);

// Remainder of info·x^10 modulo x^10+x^8+x^7+x^5+x^4+x^3+1, XOR the offset word.
uint16_t checkword(uint16_t info, Offset offset);

// A group's four 16-bit information words, block 1 (PI) first.
using Group = std::array<uint16_t, 4>;

// Version B groups (block 2 bit 11 set) carry offset C' on block 3.
bool isVersionB(const Group& group);

// Appends the group's 104 bits (0/1) as sent: each block's information bits,
// most significant first, then its checkword.
void appendGroupBits(const Group& group, std::vector<uint8_t>& bits);

// What every group tells of the programme.
struct Programme {
    uint16_t pi = 0;
    uint8_t pty = 0; // programme type 0..31
    bool tp = false; // traffic programme
};

// Block 2: group type at bits 15..12, version at 11 (B = 1), TP at 10, PTY at
// 9..5, the type's own five bits at 4..0.
uint16_t block2(const Programme& programme, unsigned type, bool versionB, unsigned low5);

// 0A: segment 0..3 of the programme service name, which carries DI bit
// d(3-segment); two alternate-frequency codes in block 3, two characters in 4.
Group group0A(const Programme& programme, bool ta, bool music, bool diBit, unsigned segment,
              uint8_t af1, uint8_t af2, uint8_t char1, uint8_t char2);

// 2A: RadioText segment 0..15 of four characters (blocks 3 and 4).
Group group2A(const Programme& programme, bool abFlag, unsigned segment,
              const std::array<uint8_t, 4>& chars);

// 2B: RadioText segment 0..15 of two characters (block 4); block 3 repeats PI.
Group group2B(const Programme& programme, bool abFlag, unsigned segment, uint8_t char1,
              uint8_t char2);

// Clock time and date of group 4A: the UTC day as a Modified Julian Day, UTC
// hour and minute, and the local time offset in signed half hours.
struct ClockTime {
    uint32_t mjd = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    int offsetHalfHours = 0;
};

Group group4A(const Programme& programme, const ClockTime& clock);

// Modified Julian Day of a Gregorian date, valid 1900-03-01 to 2100-02-28.
uint32_t modifiedJulianDay(int year, int month, int day);

// Alternate-frequency code 1..204 of 87.6..107.9 MHz in 100 kHz steps.
// Throws std::invalid_argument off the band or off the 100 kHz grid.
uint8_t afCode(double megahertz);

// The codes sent in the 0A groups' block 3, two per group, in order: 224 + the
// number of frequencies, the frequency codes, then filler 205 to an even
// count. No frequency at all gives 224 ("no alternate frequency"), 205.
std::vector<uint8_t> afCodeList(const std::vector<double>& megahertz);

// The RadioText segments' characters: the text, then 0x0D when it is shorter
// than the version's maximum (64 characters for 2A, 32 for 2B), padded with
// blanks to a whole segment. Throws std::invalid_argument when too long.
std::vector<uint8_t> radiotextChars(const std::string& text, bool versionB);

// Everything the group sequencer sends.
struct Station {
    Programme programme;
    bool ta = false;
    bool music = true;
    uint8_t di = 0;                 // decoder identification d3..d0
    std::string ps = "        ";    // exactly 8 characters
    std::vector<uint8_t> afCodes = afCodeList({});
    std::optional<std::string> radiotext;
    bool rtAbFlag = false;
    bool rtVersionB = false;
    std::optional<ClockTime> clock; // at the start of the transmission
    std::vector<Group> raw;
    // Repeating order of group types: "0A", "2A", "2B", "4A", "raw". Empty:
    // 4 × 0A, every RadioText segment, every raw group, and a 4A whenever a
    // second has passed since the last one (the first group being a 4A).
    std::vector<std::string> sequence;
};

// Chooses the groups one after another.
class GroupSequencer {
public:
    // Throws std::invalid_argument for a sequence entry it cannot send.
    explicit GroupSequencer(Station station);

    // The group whose first bit goes on air at `seconds` from the start; the
    // 4A clock is the start clock advanced by whole elapsed minutes.
    Group next(double seconds);

private:
    Group make(const std::string& type, double seconds);

    Station m_station;
    std::vector<uint8_t> m_text2A, m_text2B;
    std::vector<std::string> m_cycle;
    size_t m_cyclePos = 0;
    bool m_timedClock = false;
    double m_nextClock = 0.0;
    unsigned m_psSegment = 0;
    size_t m_afPos = 0;
    unsigned m_rtSegment2A = 0, m_rtSegment2B = 0;
    size_t m_rawPos = 0;
};

// Differential coding e[k] = d[k] XOR e[k-1], from e[-1] = `previous`.
std::vector<uint8_t> differentialEncode(const std::vector<uint8_t>& data, uint8_t previous = 0);

// The biphase half-symbols of coded bits: +1 then -1 for a 1, -1 then +1 for 0.
std::vector<int8_t> biphaseHalfSymbols(const std::vector<uint8_t>& coded);

// The RDS baseband rds(t) at an output rate: data bits, differentially coded,
// as biphase symbols. A symbol is the impulse pair +δ(t), -δ(t - T/2) (T the
// bit period) through the transmit filter cos(πfT/4) for |f| < 2/T, zero
// above, which keeps the spectrum within ±2375 Hz and empty at 0 Hz. The
// first bit's leading impulse is at t = 0. Scaled so the peak over every bit
// pattern is 1.
class BiphaseModulator {
public:
    // bitRate in bit/s, sampleRate in samples/s; dataBit() is asked for each
    // data bit (0/1) a few bits before its symbol starts.
    BiphaseModulator(double bitRate, double sampleRate, std::function<uint8_t()> dataBit);

    float next();
    void generate(float* out, uint32_t count);

    static constexpr int kOversample = 64; // table points per bit
    static constexpr int kSpanBits = 8;    // symbol length kept, bits

private:
    float value(int64_t index); // at table index (time index / kOversample bits)
    void pullBitsUntil(int64_t bit);

    std::function<uint8_t()> m_dataBit;
    double m_step;            // table points per output sample
    double m_frac = 0.0;      // position between m_index and m_index + 1
    int64_t m_index = 0;      // table point at or before the output time
    float m_v0 = 0.0f, m_v1 = 0.0f;
    int64_t m_nextBit = 0;    // the next bit to pull
    uint8_t m_coded = 0;      // e[k-1]
    std::array<float, 16> m_signs{}; // ±1 of bit k at k & 15
};

} // namespace gen::rds
