#include "RDSDecoder.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "Services.h"
#include "Spf.h"

namespace {

// g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1, bit n the coefficient of x^n.
constexpr uint32_t kGenerator = 0x5B9;

// 10-bit offset words added to the check bits of each block position.
constexpr uint32_t kOffsetA = 0x0FC;
constexpr uint32_t kOffsetB = 0x198;
constexpr uint32_t kOffsetC = 0x168;
constexpr uint32_t kOffsetCPrime = 0x350;
constexpr uint32_t kOffsetD = 0x1B4;

constexpr uint32_t kBlockMask = (1u << 26) - 1;
constexpr uint32_t kCheckMask = (1u << 10) - 1;

// x^n mod g(x).
constexpr uint32_t powerRemainder(int n)
{
    uint32_t r = 1u << n;
    for (int bit = n; bit >= 10; --bit)
        if (r & (1u << bit))
            r ^= kGenerator << (bit - 10);
    return r;
}

// The check bits are linear in the information bits: information bit i
// contributes x^(10+i) mod g(x). Mask j selects the information bits whose
// contribution has check bit j set, so check bit j is the parity of info & mask j.
constexpr std::array<uint16_t, 10> kParityMasks = [] {
    std::array<uint16_t, 10> masks{};
    for (int i = 0; i < 16; ++i) {
        const uint32_t r = powerRemainder(10 + i);
        for (size_t j = 0; j < masks.size(); ++j)
            if (r & (1u << j))
                masks[j] = static_cast<uint16_t>(masks[j] | (1u << i));
    }
    return masks;
}();

// Remainder of info · x^10 divided by g(x).
constexpr uint32_t checkBits(uint32_t info)
{
    uint32_t check = 0;
    for (size_t j = 0; j < kParityMasks.size(); ++j)
        check |= static_cast<uint32_t>(std::popcount(info & kParityMasks[j]) & 1) << j;
    return check;
}

// x^10 mod g(x) is g(x) without its leading term.
static_assert(checkBits(1) == (kGenerator & kCheckMask));

// A 26-bit block: 16 information bits, then 10 check bits XOR the offset word.
bool blockValid(uint32_t block, uint32_t offset)
{
    return ((block & kCheckMask) ^ offset) == checkBits(block >> 10);
}

// Call letters of a North American PI code into letters[0..3], which the
// caller has zeroed; codes outside the two ranges leave them empty.
void formCallLetters(uint16_t pi, char* letters)
{
    int q = 0;
    if (pi >= 4096 && pi <= 21671) {
        letters[0] = 'K';
        q = pi - 4096;
    } else if (pi >= 21672 && pi <= 39247) {
        letters[0] = 'W';
        q = pi - 21672;
    } else {
        return;
    }
    letters[1] = static_cast<char>('A' + q / 676);
    letters[2] = static_cast<char>('A' + (q / 26) % 26);
    letters[3] = static_cast<char>('A' + q % 26);
}

// The station line's bracketed call letters and name with their blanks.
constexpr size_t kLinePrefixLength = 18;

constexpr int kMinutesPerDay = 24 * 60;

} // namespace

RDSDecoder::RDSDecoder()
{
    clearRadioText();
    std::memset(m_name, ' ', kNameLength);
    m_name[kNameLength] = '\0';
}

void RDSDecoder::getChunk(Chunk<char>*)
{
    MURVANE_ASSERT(m_source);
    Chunk<bool> in;
    if (!pullInput(&in))
        return;
    processBits(in.samples, in.count);
    delete[] in.samples;
    notifySink();
}

void RDSDecoder::processBits(const bool* bits, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        Register& reg = m_registers[m_registerSelect ? 1 : 0];
        m_registerSelect = !m_registerSelect;
        reg = (reg << 1) | Register(bits[i] ? 1u : 0u);

        const auto a = static_cast<uint32_t>(reg >> 78) & kBlockMask;
        if (!blockValid(a, kOffsetA))
            continue;
        const auto b = static_cast<uint32_t>(reg >> 52) & kBlockMask;
        if (!blockValid(b, kOffsetB))
            continue;
        const auto c = static_cast<uint32_t>(reg >> 26) & kBlockMask;
        if (!blockValid(c, kOffsetC) && !blockValid(c, kOffsetCPrime))
            continue;
        const auto d = static_cast<uint32_t>(reg) & kBlockMask;
        if (!blockValid(d, kOffsetD))
            continue;
        processGroup(static_cast<uint16_t>(a >> 10), static_cast<uint16_t>(b >> 10),
                     static_cast<uint16_t>(c >> 10), static_cast<uint16_t>(d >> 10));
    }
}

void RDSDecoder::processGroup(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    char call[5] = {};
    formCallLetters(a, call);

    if (a != m_lastPI) {
        clearRadioText();
        m_lastPI = a;
        m_groupCount.store(0);
    }

    bool textReset = false;
    const int groupCode = b >> 11;
    switch (groupCode) {
    case 0: { // 0A
        const int s = b & 3;
        m_name[2 * s] = static_cast<char>(d >> 8);
        m_name[2 * s + 1] = static_cast<char>(d & 0xFF);
        logAlternateFrequencies(call, c);
        break;
    }
    case 4: { // 2A
        textReset = handleTextFlag(b);
        const int s = b & 15;
        m_radioText[4 * s] = static_cast<char>(c >> 8);
        m_radioText[4 * s + 1] = static_cast<char>(c & 0xFF);
        m_radioText[4 * s + 2] = static_cast<char>(d >> 8);
        m_radioText[4 * s + 3] = static_cast<char>(d & 0xFF);
        break;
    }
    case 5: { // 2B
        textReset = handleTextFlag(b);
        const int s = b & 15;
        m_radioText[2 * s] = static_cast<char>(d >> 8);
        m_radioText[2 * s + 1] = static_cast<char>(d & 0xFF);
        break;
    }
    case 6:  // 3A
    case 16: // 8A
        break;
    case 8: // 4A
        logClockTime(call, b, c, d);
        break;
    case 18: // 9A
        Log(DarkBlue, spf("[%4s] Emergency warning message received: %04x %04x %04x %04x\n", call, a, b, c, d));
        break;
    case 22: // 11A
        Log(DarkBlue, spf("[%4s] Open Data Application type 11 message received: %04x %04x %04x %04x\n", call, a,
                          b, c, d));
        break;
    case 24: // 12A
        Log(DarkBlue, spf("[%4s] Open Data Application type 12 message received: %04x %04x %04x %04x\n", call, a,
                          b, c, d));
        break;
    case 26: // 13A
        Log(DarkBlue, spf("[%4s] Enhanced Radio Paging message received: %04x %04x %04x %04x\n", call, a, b, c, d));
        break;
    default:
        Log(DarkRed, spf("[%4s] Unknown group type code: %d, %04x %04x %04x %04x\n", call, groupCode, a, b, c, d));
        break;
    }

    const int32_t count = m_groupCount.fetch_add(1) + 1;
    SetSubtitleText(2, spf("rds count: %d\n", count), 5.0f);

    if (textReset) {
        const std::string blanks(kLinePrefixLength, ' ');
        if (m_lastLine.size() < kLinePrefixLength)
            m_previousLine = blanks;
        else
            m_previousLine = blanks + m_lastLine.substr(kLinePrefixLength);
    }

    std::string line = spf("[%4s] [%8s] %s\n", call, m_name, m_radioText);
    if (line != m_lastLine) {
        SetRDSText(line.c_str(), m_previousLine.c_str());
        m_lastLine = std::move(line);
    }
}

int32_t RDSDecoder::groupCount() const { return m_groupCount.load(); }

bool RDSDecoder::handleTextFlag(uint16_t b)
{
    const int32_t ab = (b >> 4) & 1;
    if (ab == m_textFlag)
        return false;
    clearRadioText();
    m_textFlag = ab;
    return true;
}

void RDSDecoder::logAlternateFrequencies(const char* callLetters, uint16_t c)
{
    // Codes 1..204 are 87.6..107.9 MHz in 100 kHz steps; the others are
    // fillers, list lengths and other codes.
    const auto isFrequency = [](int code) { return code >= 1 && code <= 204; };
    const auto megahertz = [](int code) { return static_cast<float>(code) * 0.1f + 87.5f; };
    const int hi = c >> 8;
    const int lo = c & 0xFF;
    if (isFrequency(hi) && isFrequency(lo))
        Log(DarkBlue, spf("[%4s] Alternate frequencies: %.1f MHz, %.1f MHz\n", callLetters,
                          static_cast<double>(megahertz(hi)), static_cast<double>(megahertz(lo))));
    else if (isFrequency(hi) || isFrequency(lo))
        Log(DarkBlue, spf("[%4s] Alternate frequency: %.1f MHz\n", callLetters,
                          static_cast<double>(megahertz(isFrequency(hi) ? hi : lo))));
}

void RDSDecoder::logClockTime(const char* callLetters, uint16_t b, uint16_t c, uint16_t d)
{
    // Block 2 bits 1..0 and block 3 bits 15..1: the UTC day (MJD, 17 bits);
    // block 3 bit 0 and block 4 bits 15..12: UTC hour; bits 11..6: minute;
    // bit 5: sign and bits 4..0: magnitude of the local offset in half hours.
    int mjd = ((b & 3) << 15) | (c >> 1);
    const int hour = ((c & 1) << 4) | (d >> 12);
    const int minute = (d >> 6) & 0x3F;
    const int halfHours = d & 0x1F;
    const bool negative = (d & 0x20) != 0;
    float offset = static_cast<float>(halfHours) * 0.5f; // hours
    if (negative)
        offset = -offset;

    // Local minutes of the day, normalised into [0, 1440) by moving the date
    // by whole days. Whole minutes keep a half-hour offset exact on both sides
    // of midnight (01:00 UTC at -1.5 h is 23:30 of the day before).
    int local = hour * 60 + minute + (negative ? -halfHours : halfHours) * 30;
    int dayShift = local / kMinutesPerDay;
    local -= dayShift * kMinutesPerDay;
    if (local < 0) {
        local += kMinutesPerDay;
        --dayShift;
    }
    mjd += dayShift;

    // Gregorian date of an MJD, valid from 1900-03-01 to 2100-02-28. Each step
    // truncates toward zero; the factors are 1/365.25 and 1/30.6001.
    const double m = static_cast<double>(static_cast<float>(mjd));
    const int yearIndex = static_cast<int>((m - 15078.2) * 0.0027378507871321013);
    const int yearDays = static_cast<int>(yearIndex * 365.25);
    const int monthIndex = static_cast<int>((m - 14956.1 - yearDays) * 0.03267963176590926);
    const int day = mjd - 14956 - yearDays - static_cast<int>(monthIndex * 30.6001);
    // Month indices 14 and 15 are January and February of the next year.
    const int k = (monthIndex == 14 || monthIndex == 15) ? 1 : 0;
    const int year = yearIndex + k + 1900;
    const int month = monthIndex - 1 - 12 * k;

    int localHour = local / 60;
    const int localMinute = local % 60;
    const char* suffix = "am";
    if (localHour >= 12) {
        suffix = "pm";
        localHour -= 12;
    }
    if (localHour == 0)
        localHour = 12;

    Log(DarkBlue, spf("[%4s] Time/date message received: %04d/%02d/%02d %02d:%02d %s (UTC offset %.1f)\n",
                      callLetters, year, month, day, localHour, localMinute, suffix, static_cast<double>(offset)));
}

void RDSDecoder::clearRadioText()
{
    std::memset(m_radioText, ' ', kTextLength);
    m_radioText[kTextLength] = '\0';
}
