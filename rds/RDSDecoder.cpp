#include "RDSDecoder.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "DecodedItems.h"
#include "Services.h"
#include "Spf.h"

namespace {

// The clauses and annexes of the RDS standard cited are those of EN 50067:1998,
// which IEC 62106 replaced.

// The generator polynomial of the block code (2.3, error protection):
// g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1, bit n the coefficient of x^n.
constexpr uint32_t kGenerator = 0x5B9;

// 10-bit offset words added to the check bits of each block position
// (Annex A, offset words for group and block synchronisation, table A.1).
constexpr uint32_t kOffsetA = 0x0FC;
constexpr uint32_t kOffsetB = 0x198;
constexpr uint32_t kOffsetC = 0x168;
constexpr uint32_t kOffsetCPrime = 0x350;
constexpr uint32_t kOffsetD = 0x1B4;

// Block 2 gives the group type in bits 15..12 and the version in bit 11 (set
// for B, whose block 3 carries offset C'); the code of a group is these five
// bits, B >> 11: 2 × type for version A, 2 × type + 1 for B.
constexpr uint16_t kVersionB = 0x0800;
constexpr int groupCode(int type, char version) { return 2 * type + (version == 'B' ? 1 : 0); }
constexpr int groupCodeOf(uint16_t block2) { return block2 >> 11; }

// The group types the decoder reads.
enum GroupCode : int {
    kGroup0A = groupCode(0, 'A'),   // basic tuning: name segment, alternate frequencies
    kGroup2A = groupCode(2, 'A'),   // RadioText, four characters
    kGroup2B = groupCode(2, 'B'),   // RadioText, two characters
    kGroup3A = groupCode(3, 'A'),   // open data application identification
    kGroup4A = groupCode(4, 'A'),   // clock time and date
    kGroup8A = groupCode(8, 'A'),   // traffic message channel
    kGroup9A = groupCode(9, 'A'),   // emergency warning
    kGroup11A = groupCode(11, 'A'), // open data application
    kGroup12A = groupCode(12, 'A'), // open data application
    kGroup13A = groupCode(13, 'A'), // enhanced radio paging
};

constexpr uint32_t kBlockMask = (1u << 26) - 1;
constexpr uint32_t kCheckMask = (1u << 10) - 1;

// Gregorian date of an MJD by the formulas of Annex G (conversion between
// time and date conventions), valid from 1900-03-01 to 2100-02-28. Each step
// truncates toward zero, as the annex's int() does. The divisions by 365.25
// and 30.6001 are multiplications by their reciprocals: a division may round
// the other way in the last place, and the truncation would show it.
void gregorianDate(int mjd, int* year, int* month, int* day)
{
    const double m = static_cast<double>(mjd);
    const int yearIndex = static_cast<int>((m - 15078.2) * (1.0 / 365.25));
    const int yearDays = static_cast<int>(yearIndex * 365.25);
    const int monthIndex = static_cast<int>((m - 14956.1 - yearDays) * (1.0 / 30.6001));
    *day = mjd - 14956 - yearDays - static_cast<int>(monthIndex * 30.6001);
    // Month indices 14 and 15 are January and February of the next year.
    const int k = (monthIndex == 14 || monthIndex == 15) ? 1 : 0;
    *year = yearIndex + k + 1900;
    *month = monthIndex - 1 - 12 * k;
}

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

// The syndrome of a 26-bit block (16 information bits, then 10 check bits):
// its check bits XOR those the information bits call for. A block sent under
// an offset word has that word as its syndrome; the syndrome is linear, so an
// error pattern adds its own.
constexpr uint32_t syndrome(uint32_t block)
{
    return (block & kCheckMask) ^ checkBits(block >> 10);
}

constexpr uint32_t kSyndromes = 1u << 10;

// Bursts of one or two bits by their syndrome (0: none); all 51 syndromes
// are distinct and none is 0 (checked below).
constexpr std::array<uint32_t, kSyndromes> kBursts = [] {
    std::array<uint32_t, kSyndromes> bursts{};
    for (uint32_t length = 1; length <= 2; ++length)
        for (uint32_t low = 0; low + length <= 26; ++low) {
            const uint32_t burst = (length == 1 ? 1u : 3u) << low;
            bursts[syndrome(burst)] = burst;
        }
    return bursts;
}();

static_assert([] {
    int filled = 0;
    for (uint32_t burst : kBursts)
        filled += burst != 0;
    return filled == 51 && kBursts[0] == 0;
}());

// The 27 symbols a block's bits depend on: the last symbol of the block
// before (k = 0) and the block's own 26 (k = 1..26). Data bit i (0 the first
// sent, bit 25 − i of the block) is symbol i XOR symbol i + 1, so wrong
// symbols F (bit k for symbol k) turn the bits E(F)_i = F_i XOR F_(i+1).
constexpr int kSymbols = 27;

constexpr uint32_t errorOfSymbols(uint32_t symbols)
{
    uint32_t error = 0;
    for (int i = 0; i < 26; ++i)
        if (((symbols >> i) ^ (symbols >> (i + 1))) & 1u)
            error |= 1u << (25 - i);
    return error;
}

// Every pattern of one to four wrong symbols, grouped by the syndrome of its
// error (27 + 351 + 2925 + 17550 patterns, about 20 a syndrome): the
// explanations the soft check weighs against each other.
struct SymbolPatterns {
    std::vector<uint32_t> start;    // patterns of syndrome s: [start[s], start[s + 1])
    std::vector<uint32_t> patterns; // bit k for symbol k
};

constexpr int kMostWrongSymbols = 4;

const SymbolPatterns& symbolPatterns()
{
    static const SymbolPatterns table = [] {
        std::vector<uint32_t> all;
        const auto add = [&](auto&& self, uint32_t pattern, int from, int left) -> void {
            if (pattern)
                all.push_back(pattern);
            if (left == 0)
                return;
            for (int k = from; k < kSymbols; ++k)
                self(self, pattern | (1u << k), k + 1, left - 1);
        };
        add(add, 0, 0, kMostWrongSymbols);
        SymbolPatterns t;
        t.start.assign(kSyndromes + 1, 0);
        for (uint32_t p : all)
            ++t.start[syndrome(errorOfSymbols(p)) + 1];
        for (uint32_t s = 0; s < kSyndromes; ++s)
            t.start[s + 1] += t.start[s];
        t.patterns.resize(all.size());
        std::vector<uint32_t> next(t.start.begin(), t.start.end() - 1);
        for (uint32_t p : all)
            t.patterns[next[syndrome(errorOfSymbols(p))]++] = p;
        return t;
    }();
    return table;
}

// Offset words by the place in the group; C' shares the third place with C.
constexpr uint32_t kPlaceOffsets[4][2] = {
    {kOffsetA, kOffsetA}, {kOffsetB, kOffsetB}, {kOffsetC, kOffsetCPrime}, {kOffsetD, kOffsetD}};

// The place (0..3) of a block with this syndrome, −1 for none.
int placeOfSyndrome(uint32_t s)
{
    for (int place = 0; place < 4; ++place)
        if (s == kPlaceOffsets[place][0] || s == kPlaceOffsets[place][1])
            return place;
    return -1;
}

// Sync is found from two blocks at most this many blocks apart.
constexpr uint64_t kMostBlocksApart = 4;
// Sync is lost when more than kMostBadBlocks of the last kBlockWindow blocks were bad.
constexpr int kBlockWindow = 50;
constexpr int kMostBadBlocks = 45;

constexpr uint32_t kBlockBits = 26;

// The PI codes of four-letter call letters in North America, by the RBDS
// standard (NRSC-4), its annex on PI codes and call letters: from 0x1000 the
// 26^3 calls K AAA to K ZZZ, then as many W AAA to W ZZZ.
constexpr int kLetterCombinations = 26 * 26 * 26;
constexpr int kFirstCodeK = 0x1000;
constexpr int kFirstCodeW = kFirstCodeK + kLetterCombinations;
constexpr int kPastCodeW = kFirstCodeW + kLetterCombinations;
static_assert(kFirstCodeW == 21672 && kPastCodeW == 39248);

// Call letters of a North American PI code into letters[0..3], which the
// caller has zeroed; codes outside the two ranges leave them empty.
void formCallLetters(uint16_t pi, char* letters)
{
    int q = 0;
    if (pi >= kFirstCodeK && pi < kFirstCodeW) {
        letters[0] = 'K';
        q = pi - kFirstCodeK;
    } else if (pi >= kFirstCodeW && pi < kPastCodeW) {
        letters[0] = 'W';
        q = pi - kFirstCodeW;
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
    Chunk<float> in;
    if (!pullInput(&in))
        return;
    m_position.beginChunk(m_bitCount, in.count, kBitRate);
    processSoftBits(in.samples, in.count);
    m_bitsTaken.fetch_add(in.count, std::memory_order_relaxed);
    delete[] in.samples;
    notifySink();
}

void RDSDecoder::processSoftBits(const float* bits, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        // A NaN tells nothing; an infinite or huge value is as sure as a hard bit.
        float reliability = std::fabs(bits[i]);
        if (!(reliability <= kHardBitReliability))
            reliability = std::isnan(reliability) ? 0.0f : kHardBitReliability;
        pushBit(!std::signbit(bits[i]), reliability);
    }
}

void RDSDecoder::processBits(const bool* bits, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        pushBit(bits[i], kHardBitReliability);
}

void RDSDecoder::pushBit(bool bit, float reliability)
{
    m_register = (m_register << 1) | (bit ? 1u : 0u);
    const uint64_t last = m_bitCount++;
    m_reliability[last % kHistory] = reliability;
    if (!m_inSync) {
        if (m_bitCount >= kBlockBits)
            search(last);
        return;
    }
    // While the grid fails, the search runs on beside it: a gap in the stream
    // (after a change of mode, say) moves the grid anywhere, or keeps its bit
    // and moves the places, and waiting for the loss of sync would cost a
    // second. A block it finds where the grid expects that very block is no
    // news, and the grid decides it.
    if ((m_badBlocks & 3u) == 3u && search(last))
        return;
    // Whether the block ending at `end` has the syndrome of the expected
    // place, or (nearly) one a burst would give it.
    const auto matchesAt = [this](uint64_t end, bool orBurst) { return matches(end, orBurst && burstsAllowed()); };
    if (m_deferred) {
        // One bit after the expected end: a match here moves the grid one bit later.
        m_deferred = false;
        if (matchesAt(last, false))
            decideBlock(last, true);
        else
            decideBlock(m_blockEnd, false);
        return;
    }
    if (last != m_blockEnd)
        return;
    // A block that its syndrome or a burst explains stays where it is, and so
    // does any after a good one: a slip makes every block after it bad, noise
    // mostly one. Any other is looked for one bit earlier and one bit later.
    if (matchesAt(last, true) || !(m_badBlocks & 1u))
        decideBlock(last, false);
    else if (matchesAt(last - 1, false))
        decideBlock(last - 1, true);
    else
        m_deferred = true;
}

uint32_t RDSDecoder::blockAt(uint64_t end) const
{
    return static_cast<uint32_t>(m_register >> (m_bitCount - 1 - end)) & kBlockMask;
}

bool RDSDecoder::burstsAllowed() const
{
    return m_place != 2 || m_taken[1];
}

bool RDSDecoder::matches(uint64_t end, bool orBurst) const
{
    const uint32_t s = syndrome(blockAt(end));
    // A clean block of another place is no burst away from this one.
    orBurst = orBurst && placeOfSyndrome(s) < 0;
    for (int j = 0; j < expectedOffsets(); ++j) {
        const uint32_t offset = expectedOffset(j);
        if (s == offset || (orBurst && kBursts[s ^ offset] != 0))
            return true;
    }
    return false;
}

int RDSDecoder::expectedOffsets() const
{
    return m_place == 2 && !m_taken[1] ? 2 : 1;
}

uint32_t RDSDecoder::expectedOffset(int j) const
{
    if (m_place == 2 && m_taken[1])
        return (m_words[1] & kVersionB) ? kOffsetCPrime : kOffsetC;
    return kPlaceOffsets[m_place][j];
}

bool RDSDecoder::takeBlock(uint64_t end, uint32_t offset, bool correct, uint16_t* info) const
{
    const uint32_t block = blockAt(end);
    const uint32_t s = syndrome(block) ^ offset;

    // The explanation taken: the wrong symbols (a bit mask as in
    // symbolPatterns, none for a slipped bit) and their cost, the sum of
    // their reliabilities.
    float reliability[kSymbols];
    for (int k = 0; k < kSymbols; ++k) {
        const uint64_t bit = end + static_cast<uint64_t>(k);
        reliability[k] = bit >= kBlockBits ? m_reliability[(bit - kBlockBits) % kHistory] : 0.0f;
    }
    uint32_t error = 0;
    uint32_t symbols = 0;
    float cost = 0.0f;
    // Whether the block is a clean one of another place (neighbouring offset
    // words differ by burst syndromes), which is one more explanation.
    const bool otherPlace = s != 0 && placeOfSyndrome(syndrome(block)) >= 0;
    if (s != 0) {
        error = kBursts[s];
        if (!error || !correct)
            return false;
        const int low = std::countr_zero(error);
        if (error == 3u << low) {
            // Bits 24 − low and 25 − low: symbol 25 − low between them.
            symbols = 1u << (25 - low);
            cost = reliability[25 - low];
        } else if (low == 25 || low == 0) {
            // The first or the last bit alone: the symbol shared with the block before or after.
            const int k = low == 25 ? 0 : kSymbols - 1;
            symbols = 1u << k;
            cost = reliability[k];
        } else {
            // One bit inside the block: the carrier slipped by half a turn
            // between the bit's two symbols, which no symbol's reliability
            // tells; it is rare, so it costs as much as a very sure symbol.
            cost = kSlipCost;
        }
    }

    // Odds of the other explanations against the one taken: the sum of
    // e^−(their cost − its cost) over every pattern of one to four wrong
    // symbols with this syndrome, and for the longer patterns, whose syndromes
    // are as good as random, 1/1024 of the sum over all of them: with
    // q = e^−L per symbol, the elementary symmetric sums of the q of degree
    // five and more.
    double degree[kSymbols + 1] = {1.0};
    for (int k = 0; k < kSymbols; ++k) {
        const double q = std::exp(-static_cast<double>(reliability[k]));
        for (int j = k + 1; j >= 1; --j)
            degree[j] += degree[j - 1] * q;
    }
    double longer = 0.0;
    for (int j = kMostWrongSymbols + 1; j <= kSymbols; ++j)
        longer += degree[j];
    double odds = longer > 0.0 ? std::exp(std::log(longer / kSyndromes) + static_cast<double>(cost)) : 0.0;
    if (otherPlace)
        odds += std::exp(static_cast<double>(cost - kMisplacedCost));
    const SymbolPatterns& table = symbolPatterns();
    for (uint32_t j = table.start[s]; j < table.start[s + 1]; ++j) {
        const uint32_t pattern = table.patterns[j];
        if (pattern == symbols)
            continue;
        float c = 0.0f;
        for (uint32_t p = pattern; p; p &= p - 1)
            c += reliability[std::countr_zero(p)];
        odds += std::exp(static_cast<double>(cost - c));
    }
    if (!(odds <= std::exp(-static_cast<double>(kAcceptMargin))))
        return false;
    *info = static_cast<uint16_t>((block ^ error) >> 10);
    return true;
}

bool RDSDecoder::search(uint64_t end)
{
    const uint32_t block = blockAt(end);
    const int place = placeOfSyndrome(syndrome(block));
    if (place < 0)
        return false;
    if (m_inSync && end == m_blockEnd && matches(end, false))
        return false;
    Found found;
    found.end = end;
    found.place = static_cast<uint8_t>(place);
    found.info = static_cast<uint16_t>(block >> 10);
    uint16_t info = 0;
    found.taken = takeBlock(end, syndrome(block), false, &info);

    for (int j = 0; j < m_foundCount; ++j) {
        const Found& earlier = m_found[j];
        const uint64_t apart = end - earlier.end;
        if (apart % kBlockBits != 0 || apart / kBlockBits > kMostBlocksApart)
            continue;
        const uint64_t blocks = apart / kBlockBits;
        if ((earlier.place + blocks) % 4 != static_cast<uint64_t>(place))
            continue;
        // Block B right before C or C' gives the one it must be.
        const bool sameGroup = earlier.place < place && blocks == static_cast<uint64_t>(place - earlier.place);
        if (sameGroup && earlier.place == 1 && place == 2 &&
            syndrome(block) != ((earlier.info & kVersionB) ? kOffsetCPrime : kOffsetC))
            continue;
        // Sync: the grid runs on from this block.
        m_inSync = true;
        m_deferred = false;
        m_correct = false;
        m_badBlocks = 0;
        for (bool& t : m_taken)
            t = false;
        if (sameGroup) {
            m_taken[earlier.place] = earlier.taken;
            m_words[earlier.place] = earlier.info;
        }
        m_taken[place] = found.taken;
        m_words[place] = found.info;
        m_place = static_cast<uint8_t>((place + 1) % 4);
        m_blockEnd = end + kBlockBits;
        if (place == 3) {
            for (bool& t : m_taken)
                t = false;
            m_correct = true;
        }
        m_foundCount = 0;
        return true;
    }
    if (m_foundCount < kFoundKept) {
        m_found[m_foundCount++] = found;
    } else {
        for (int j = 1; j < kFoundKept; ++j)
            m_found[j - 1] = m_found[j];
        m_found[kFoundKept - 1] = found;
    }
    return false;
}

void RDSDecoder::decideBlock(uint64_t end, bool moved)
{
    const uint8_t place = m_place;
    // Good for the sync when its syndrome or a burst explains it.
    const bool good = matches(end, burstsAllowed());
    bool taken = false;
    uint16_t info = 0;
    // A clean syndrome first, under either offset the place may have, then a correction.
    for (int pass = 0; pass < 2 && !taken; ++pass) {
        const bool correct = pass == 1;
        if (correct && !(m_correct && burstsAllowed()))
            break;
        for (int j = 0; j < expectedOffsets() && !taken; ++j)
            taken = takeBlock(end, expectedOffset(j), correct, &info);
    }
    // A block that moved the grid only tells where the grid is (see the header).
    m_taken[place] = taken && !moved;
    m_words[place] = info;
    if (place == 3) {
        m_groupEnd = end + 1;
        if (m_taken[0] && m_taken[1] && m_taken[2] && m_taken[3])
            processGroup(m_words[0], m_words[1], m_words[2], m_words[3]);
        for (bool& t : m_taken)
            t = false;
        m_correct = true;
    }
    m_place = static_cast<uint8_t>((place + 1) % 4);
    m_blockEnd = end + kBlockBits;

    m_badBlocks = ((m_badBlocks << 1) | (good ? 0u : 1u)) & ((uint64_t(1) << kBlockWindow) - 1);
    if (std::popcount(m_badBlocks) > kMostBadBlocks)
        loseSync();
}

void RDSDecoder::loseSync()
{
    m_inSync = false;
    m_deferred = false;
    m_foundCount = 0;
    for (bool& t : m_taken)
        t = false;
}

void RDSDecoder::processGroup(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    char call[5] = {};
    formCallLetters(a, call);

    if (a != m_lastPI) {
        clearRadioText();
        m_nameSegments = 0;
        m_lastPI = a;
        m_groupCount.store(0);
    }

    bool textReset = false;
    const int typeCode = groupCodeOf(b);
    switch (typeCode) {
    case kGroup0A: {
        const int s = b & 3;
        m_name[2 * s] = static_cast<char>(d >> 8);
        m_name[2 * s + 1] = static_cast<char>(d & 0xFF);
        m_nameSegments |= 1u << s;
        logAlternateFrequencies(call, c);
        break;
    }
    case kGroup2A: {
        textReset = handleTextFlag(b);
        const int s = b & 15;
        m_radioText[4 * s] = static_cast<char>(c >> 8);
        m_radioText[4 * s + 1] = static_cast<char>(c & 0xFF);
        m_radioText[4 * s + 2] = static_cast<char>(d >> 8);
        m_radioText[4 * s + 3] = static_cast<char>(d & 0xFF);
        m_textSegments |= 1u << s;
        for (int k = 0; k < 4 && m_textEnd < 0; ++k)
            if (m_radioText[4 * s + k] == '\r')
                m_textEnd = s;
        break;
    }
    case kGroup2B: {
        textReset = handleTextFlag(b);
        const int s = b & 15;
        m_radioText[2 * s] = static_cast<char>(d >> 8);
        m_radioText[2 * s + 1] = static_cast<char>(d & 0xFF);
        m_textSegments |= 1u << s;
        for (int k = 0; k < 2 && m_textEnd < 0; ++k)
            if (m_radioText[2 * s + k] == '\r')
                m_textEnd = s;
        break;
    }
    case kGroup3A:
    case kGroup8A:
        break;
    case kGroup4A:
        logClockTime(call, b, c, d);
        break;
    case kGroup9A:
        Log(DarkBlue, spf("[%4s] Emergency warning message received: %04x %04x %04x %04x\n", call, a, b, c, d));
        break;
    case kGroup11A:
        Log(DarkBlue, spf("[%4s] Open Data Application type 11 message received: %04x %04x %04x %04x\n", call, a,
                          b, c, d));
        break;
    case kGroup12A:
        Log(DarkBlue, spf("[%4s] Open Data Application type 12 message received: %04x %04x %04x %04x\n", call, a,
                          b, c, d));
        break;
    case kGroup13A:
        Log(DarkBlue, spf("[%4s] Enhanced Radio Paging message received: %04x %04x %04x %04x\n", call, a, b, c, d));
        break;
    default:
        Log(DarkRed, spf("[%4s] Unknown group type code: %d, %04x %04x %04x %04x\n", call, typeCode, a, b, c, d));
        break;
    }

    if (decodedItemsWanted())
        reportGroup(call, a, b, c, d);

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
    // The fields of group 4A, clock time and date, as the standard's clause
    // on the type 4 groups lays them out.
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

    int year = 0, month = 0, day = 0;
    gregorianDate(mjd, &year, &month, &day);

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
    m_textSegments = 0;
    m_textEnd = -1;
    std::memset(m_radioText, ' ', kTextLength);
    m_radioText[kTextLength] = '\0';
}

void RDSDecoder::reportGroup(const char* callLetters, uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    const int typeCode = groupCodeOf(b);
    DecodedItem item;
    item["time"] = m_position.timeAt(m_groupEnd);
    item["type"] = "rds";
    item["pi"] = spf("%04X", a);
    item["call"] = callLetters;
    item["group"] = spf("%d%c", typeCode >> 1, (typeCode & 1) ? 'B' : 'A');
    item["raw"] = spf("%04X %04X %04X %04X", a, b, c, d);
    if (m_nameSegments == 15)
        item["ps"] = airText(std::string(m_name, kNameLength));
    // Complete: every segment up to the one with the carriage return, or all 16.
    const uint32_t needed = m_textEnd >= 0 ? (2u << m_textEnd) - 1 : 0xFFFFu;
    if ((m_textSegments & needed) == needed) {
        std::string text(m_radioText, kTextLength);
        if (const size_t cr = text.find('\r'); cr != std::string::npos)
            text.resize(cr);
        text.erase(text.find_last_not_of(' ') + 1);
        item["rt"] = airText(text);
    }
    if (typeCode == kGroup0A) {
        nlohmann::json af = nlohmann::json::array();
        for (const int code : {c >> 8, c & 0xFF})
            if (code >= 1 && code <= 204)
                af.push_back(static_cast<double>(875 + code) / 10.0); // MHz, 87.6 .. 107.9
        if (!af.empty())
            item["af"] = af;
    }
    if (typeCode == kGroup4A) {
        const int mjd = ((b & 3) << 15) | (c >> 1);
        const int hour = ((c & 1) << 4) | (d >> 12);
        const int minute = (d >> 6) & 0x3F;
        const int halfHours = (d & 0x20) ? -(d & 0x1F) : (d & 0x1F);
        int year = 0, month = 0, day = 0;
        gregorianDate(mjd, &year, &month, &day);
        item["clock"] = spf("%04d-%02d-%02dT%02d:%02dZ", year, month, day, hour, minute);
        item["offset"] = halfHours * 0.5; // hours
    }
    reportDecodedItem(item);
}
