#include "Rds.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace gen::rds {

namespace {

constexpr uint32_t kGenerator = 0x5B9; // x^10+x^8+x^7+x^5+x^4+x^3+1

constexpr Offset kBlockOffsets[4] = {Offset::A, Offset::B, Offset::C, Offset::D};

// One biphase symbol b(t) = h(t) - h(t - T/2) at kOversample points per bit
// over kSpanBits bits; point j is t = (j - kSymbolLead)/kOversample bits from
// the leading impulse, so the window is centred on the symbol's middle (T/4).
constexpr int kTableLength = BiphaseModulator::kOversample * BiphaseModulator::kSpanBits;
constexpr int kSymbolLead = kTableLength / 2 - BiphaseModulator::kOversample / 4;

// The transmit filter's response to an impulse at t = 0: with x = 4t/T,
// h = cos(πx) / (π(1/4 - x²)), which is 1 at x = ±1/2.
double transmitImpulse(double bits)
{
    const double x = 4.0 * bits;
    const double d = 0.25 - x * x;
    if (std::abs(d) < 1e-9)
        return 1.0;
    return std::cos(std::numbers::pi * x) / (std::numbers::pi * d);
}

const std::array<float, kTableLength>& symbolTable()
{
    static const std::array<float, kTableLength> table = [] {
        std::array<double, kTableLength> b{};
        for (int j = 0; j < kTableLength; ++j) {
            const double t = static_cast<double>(j - kSymbolLead) / BiphaseModulator::kOversample;
            b[static_cast<size_t>(j)] = transmitImpulse(t) - transmitImpulse(t - 0.5);
        }
        // The worst bit pattern adds every overlapping symbol with its sign
        // matching: the peak is the largest sum of magnitudes at one phase.
        double peak = 0.0;
        for (int p = 0; p < BiphaseModulator::kOversample; ++p) {
            double sum = 0.0;
            for (int j = p; j < kTableLength; j += BiphaseModulator::kOversample)
                sum += std::abs(b[static_cast<size_t>(j)]);
            peak = std::max(peak, sum);
        }
        std::array<float, kTableLength> out{};
        for (size_t j = 0; j < out.size(); ++j)
            out[j] = static_cast<float>(b[j] / peak);
        return out;
    }();
    return table;
}

void requireRange(unsigned value, unsigned max, const char* what)
{
    if (value > max)
        throw std::invalid_argument(std::string("rds: ") + what + " out of range");
}

} // namespace

uint16_t offsetWord(Offset offset)
{
    switch (offset) {
    case Offset::A: return 0x0FC;
    case Offset::B: return 0x198;
    case Offset::C: return 0x168;
    case Offset::CPrime: return 0x350;
    case Offset::D: return 0x1B4;
    }
    return 0;
}

uint16_t checkword(uint16_t info, Offset offset)
{
    uint32_t r = static_cast<uint32_t>(info) << 10;
    for (int bit = 25; bit >= 10; --bit)
        if (r & (1u << bit))
            r ^= kGenerator << (bit - 10);
    return static_cast<uint16_t>(r ^ offsetWord(offset));
}

bool isVersionB(const Group& group) { return (group[1] & 0x0800) != 0; }

void appendGroupBits(const Group& group, std::vector<uint8_t>& bits)
{
    for (size_t b = 0; b < 4; ++b) {
        Offset offset = kBlockOffsets[b];
        if (b == 2 && isVersionB(group))
            offset = Offset::CPrime;
        const uint32_t word = (static_cast<uint32_t>(group[b]) << 10) | checkword(group[b], offset);
        for (int i = 25; i >= 0; --i)
            bits.push_back(static_cast<uint8_t>((word >> i) & 1u));
    }
}

uint16_t block2(const Programme& programme, unsigned type, bool versionB, unsigned low5)
{
    requireRange(type, 15, "group type");
    requireRange(programme.pty, 31, "pty");
    requireRange(low5, 31, "block 2 bits");
    return static_cast<uint16_t>((type << 12) | (versionB ? 1u << 11 : 0u) |
                                 (programme.tp ? 1u << 10 : 0u) |
                                 (static_cast<unsigned>(programme.pty) << 5) | low5);
}

Group group0A(const Programme& programme, bool ta, bool music, bool diBit, unsigned segment,
              uint8_t af1, uint8_t af2, uint8_t char1, uint8_t char2)
{
    requireRange(segment, 3, "PS segment");
    const unsigned low = (ta ? 16u : 0u) | (music ? 8u : 0u) | (diBit ? 4u : 0u) | segment;
    return {programme.pi, block2(programme, 0, false, low),
            static_cast<uint16_t>((af1 << 8) | af2), static_cast<uint16_t>((char1 << 8) | char2)};
}

Group group2A(const Programme& programme, bool abFlag, unsigned segment,
              const std::array<uint8_t, 4>& chars)
{
    requireRange(segment, 15, "RadioText segment");
    return {programme.pi, block2(programme, 2, false, (abFlag ? 16u : 0u) | segment),
            static_cast<uint16_t>((chars[0] << 8) | chars[1]),
            static_cast<uint16_t>((chars[2] << 8) | chars[3])};
}

Group group2B(const Programme& programme, bool abFlag, unsigned segment, uint8_t char1,
              uint8_t char2)
{
    requireRange(segment, 15, "RadioText segment");
    return {programme.pi, block2(programme, 2, true, (abFlag ? 16u : 0u) | segment), programme.pi,
            static_cast<uint16_t>((char1 << 8) | char2)};
}

Group group4A(const Programme& programme, const ClockTime& clock)
{
    requireRange(clock.mjd, 0x1FFFF, "MJD");
    requireRange(clock.hour, 23, "hour");
    requireRange(clock.minute, 59, "minute");
    const unsigned offset = static_cast<unsigned>(std::abs(clock.offsetHalfHours));
    requireRange(offset, 31, "local time offset");
    const uint16_t b = block2(programme, 4, false, (clock.mjd >> 15) & 3u);
    const auto c = static_cast<uint16_t>(((clock.mjd & 0x7FFFu) << 1) | (clock.hour >> 4));
    const auto d = static_cast<uint16_t>(((clock.hour & 15u) << 12) | (clock.minute << 6) |
                                         (clock.offsetHalfHours < 0 ? 32u : 0u) | offset);
    return {programme.pi, b, c, d};
}

uint32_t modifiedJulianDay(int year, int month, int day)
{
    const int l = (month <= 2) ? 1 : 0;
    const double y = year - 1900 - l;
    const double m = month + 1 + l * 12;
    return static_cast<uint32_t>(14956 + day + static_cast<int>(y * 365.25) +
                                 static_cast<int>(m * 30.6001));
}

uint8_t afCode(double megahertz)
{
    const double steps = (megahertz - 87.5) * 10.0;
    const double code = std::round(steps);
    if (std::abs(steps - code) > 1e-6 || code < 1 || code > 204)
        throw std::invalid_argument("af: " + std::to_string(megahertz) +
                                    " MHz is not 87.6..107.9 MHz in 100 kHz steps");
    return static_cast<uint8_t>(code);
}

std::vector<uint8_t> afCodeList(const std::vector<double>& megahertz)
{
    if (megahertz.size() > 25)
        throw std::invalid_argument("af: at most 25 frequencies");
    std::vector<uint8_t> codes{static_cast<uint8_t>(224 + megahertz.size())};
    for (double f : megahertz)
        codes.push_back(afCode(f));
    if (codes.size() % 2)
        codes.push_back(205);
    return codes;
}

std::vector<uint8_t> radiotextChars(const std::string& text, bool versionB)
{
    const size_t max = versionB ? 32 : 64;
    const size_t perSegment = versionB ? 2 : 4;
    if (text.size() > max)
        throw std::invalid_argument("radiotext: longer than " + std::to_string(max) +
                                    " characters");
    std::vector<uint8_t> chars(text.begin(), text.end());
    if (chars.size() < max)
        chars.push_back(0x0D);
    while (chars.size() % perSegment)
        chars.push_back(' ');
    return chars;
}

GroupSequencer::GroupSequencer(Station station) : m_station(std::move(station))
{
    if (m_station.ps.size() != 8)
        throw std::invalid_argument("ps: must be 8 characters");
    if (m_station.afCodes.empty() || m_station.afCodes.size() % 2)
        throw std::invalid_argument("af: the code list must hold pairs");
    if (m_station.radiotext) {
        m_text2A = radiotextChars(*m_station.radiotext, false);
        if (m_station.radiotext->size() <= 32)
            m_text2B = radiotextChars(*m_station.radiotext, true);
        else if (m_station.rtVersionB)
            throw std::invalid_argument("radiotext: longer than 32 characters for 2B");
    }
    m_cycle = m_station.sequence;
    if (m_cycle.empty()) {
        m_cycle.assign(4, "0A");
        if (m_station.radiotext) {
            const size_t segments =
                m_station.rtVersionB ? m_text2B.size() / 2 : m_text2A.size() / 4;
            m_cycle.insert(m_cycle.end(), segments, m_station.rtVersionB ? "2B" : "2A");
        }
        m_cycle.insert(m_cycle.end(), m_station.raw.size(), "raw");
        m_timedClock = m_station.clock.has_value();
    }
    for (const std::string& type : m_cycle) {
        if (type == "0A")
            continue;
        if ((type == "2A" && m_text2A.empty()) || (type == "2B" && m_text2B.empty()))
            throw std::invalid_argument("sequence: " + type + " needs a radiotext that fits");
        if (type == "4A" && !m_station.clock)
            throw std::invalid_argument("sequence: 4A needs a clock");
        if (type == "raw" && m_station.raw.empty())
            throw std::invalid_argument("sequence: raw needs groups");
        if (type != "2A" && type != "2B" && type != "4A" && type != "raw")
            throw std::invalid_argument("sequence: unknown group type " + type);
    }
}

Group GroupSequencer::next(double seconds)
{
    if (m_timedClock && seconds >= m_nextClock) {
        m_nextClock += 1.0;
        if (m_nextClock <= seconds)
            m_nextClock = seconds + 1.0;
        return make("4A", seconds);
    }
    const std::string& type = m_cycle[m_cyclePos];
    m_cyclePos = (m_cyclePos + 1) % m_cycle.size();
    return make(type, seconds);
}

Group GroupSequencer::make(const std::string& type, double seconds)
{
    const Programme& p = m_station.programme;
    if (type == "0A") {
        const unsigned seg = m_psSegment;
        m_psSegment = (m_psSegment + 1) % 4;
        const uint8_t af1 = m_station.afCodes[m_afPos];
        const uint8_t af2 = m_station.afCodes[m_afPos + 1];
        m_afPos = (m_afPos + 2) % m_station.afCodes.size();
        const bool di = (m_station.di >> (3 - seg)) & 1u;
        return group0A(p, m_station.ta, m_station.music, di, seg, af1, af2,
                       static_cast<uint8_t>(m_station.ps[2 * seg]),
                       static_cast<uint8_t>(m_station.ps[2 * seg + 1]));
    }
    if (type == "2A") {
        const unsigned seg = m_rtSegment2A;
        m_rtSegment2A = static_cast<unsigned>((seg + 1) % (m_text2A.size() / 4));
        const uint8_t* c = &m_text2A[4 * seg];
        return group2A(p, m_station.rtAbFlag, seg, {c[0], c[1], c[2], c[3]});
    }
    if (type == "2B") {
        const unsigned seg = m_rtSegment2B;
        m_rtSegment2B = static_cast<unsigned>((seg + 1) % (m_text2B.size() / 2));
        return group2B(p, m_station.rtAbFlag, seg, m_text2B[2 * seg], m_text2B[2 * seg + 1]);
    }
    if (type == "4A") {
        ClockTime c = *m_station.clock;
        const uint64_t minutes = static_cast<uint64_t>(c.mjd) * 1440 + c.hour * 60u + c.minute +
                                 static_cast<uint64_t>(seconds / 60.0);
        c.mjd = static_cast<uint32_t>(minutes / 1440);
        c.hour = static_cast<unsigned>((minutes / 60) % 24);
        c.minute = static_cast<unsigned>(minutes % 60);
        return group4A(p, c);
    }
    const Group g = m_station.raw[m_rawPos];
    m_rawPos = (m_rawPos + 1) % m_station.raw.size();
    return g;
}

std::vector<uint8_t> differentialEncode(const std::vector<uint8_t>& data, uint8_t previous)
{
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (uint8_t d : data) {
        previous = static_cast<uint8_t>((d ^ previous) & 1u);
        out.push_back(previous);
    }
    return out;
}

std::vector<int8_t> biphaseHalfSymbols(const std::vector<uint8_t>& coded)
{
    std::vector<int8_t> out;
    out.reserve(coded.size() * 2);
    for (uint8_t e : coded) {
        const int8_t first = e ? 1 : -1;
        out.push_back(first);
        out.push_back(static_cast<int8_t>(-first));
    }
    return out;
}

BiphaseModulator::BiphaseModulator(double bitRate, double sampleRate,
                                   std::function<uint8_t()> dataBit)
    : m_dataBit(std::move(dataBit)), m_step(bitRate * kOversample / sampleRate)
{
    if (!(bitRate > 0.0) || !(sampleRate > 0.0))
        throw std::invalid_argument("rds: bit rate and sample rate must be positive");
    symbolTable();
    m_v0 = value(0);
    m_v1 = value(1);
}

void BiphaseModulator::pullBitsUntil(int64_t bit)
{
    while (m_nextBit <= bit) {
        m_coded = static_cast<uint8_t>((m_dataBit() ^ m_coded) & 1u);
        m_signs[static_cast<size_t>(m_nextBit & 15)] = m_coded ? 1.0f : -1.0f;
        ++m_nextBit;
    }
}

float BiphaseModulator::value(int64_t index)
{
    // Bit k's symbol covers table points 64k - kSymbolLead .. that + kTableLength - 1.
    const int64_t newest = (index + kSymbolLead) / kOversample;
    pullBitsUntil(newest);
    const auto& table = symbolTable();
    float sum = 0.0f;
    for (int64_t k = newest; k > newest - kSpanBits && k >= 0; --k) {
        const int64_t j = index - k * kOversample + kSymbolLead;
        if (j >= kTableLength)
            break;
        sum += m_signs[static_cast<size_t>(k & 15)] * table[static_cast<size_t>(j)];
    }
    return sum;
}

float BiphaseModulator::next()
{
    float out;
    generate(&out, 1);
    return out;
}

void BiphaseModulator::generate(float* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = m_v0 + static_cast<float>(m_frac) * (m_v1 - m_v0);
        m_frac += m_step;
        while (m_frac >= 1.0) {
            m_frac -= 1.0;
            ++m_index;
            m_v0 = m_v1;
            m_v1 = value(m_index + 1);
        }
    }
}

} // namespace gen::rds
