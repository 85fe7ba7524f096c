#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CaptureFrontEnd.h"
#include "ChunkHarness.h"
#include "DecodedItemCapture.h"
#include "RDSDecoder.h"
#include "Rds.h"
#include "Services.h"
#include "Spf.h"

namespace rds = gen::rds;

namespace {

constexpr uint16_t kPiKAAA = 4096;
constexpr uint16_t kPiWAAA = 21672;

const std::string kBlankText(64, ' ');
const std::string kBlankPrefix(18, ' ');

// Group types by their block 2: type in bits 15..12, version B in bit 11.
uint16_t block2Of(int groupCode, uint16_t low11 = 0)
{
    return static_cast<uint16_t>((groupCode << 11) | (low11 & 0x7FF));
}

// The generator's data bits of the groups, one after another.
std::vector<uint8_t> dataBitsOf(const std::vector<rds::Group>& groups)
{
    std::vector<uint8_t> bits;
    for (const rds::Group& g : groups)
        rds::appendGroupBits(g, bits);
    return bits;
}

void feed(RDSDecoder& decoder, const std::vector<uint8_t>& dataBits)
{
    std::unique_ptr<bool[]> bits(new bool[dataBits.size()]);
    for (size_t i = 0; i < dataBits.size(); ++i)
        bits[i] = dataBits[i] != 0;
    decoder.processBits(bits.get(), static_cast<uint32_t>(dataBits.size()));
}

void send(RDSDecoder& decoder, const std::vector<rds::Group>& groups)
{
    feed(decoder, dataBitsOf(groups));
}

// Soft bits as the symbol decoder gives them: ±reliability[n] (the later
// symbol's) with the sign of data bit n.
std::vector<float> softBitsOf(const std::vector<uint8_t>& dataBits, const std::vector<float>& reliability)
{
    std::vector<float> soft(dataBits.size());
    for (size_t n = 0; n < dataBits.size(); ++n)
        soft[n] = dataBits[n] ? reliability[n] : -reliability[n];
    return soft;
}

// A wrong symbol n of the coded stream: data bits n and n + 1 turn.
void flipSymbol(std::vector<uint8_t>& dataBits, size_t n)
{
    dataBits[n] ^= 1;
    if (n + 1 < dataBits.size())
        dataBits[n + 1] ^= 1;
}

struct Display {
    std::string first;
    std::string second;
    bool operator==(const Display&) const = default;
};

// What SetRDSText forwarded, in order. The display function is a plain
// function pointer, so the record is global; the fixture clears it.
std::vector<Display> g_displayed;

void recordDisplay(const char* first, const char* second)
{
    g_displayed.push_back(Display{first, second});
}

class RdsDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_displayed.clear();
        setRDSTextFunc.store(&recordDisplay);
    }
    void TearDown() override { setRDSTextFunc.store(nullptr); }

    std::vector<std::string> logTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& l : capture.logs())
            texts.push_back(l.text);
        return texts;
    }

    // The texts, with the check that each was logged in `colour`.
    std::vector<std::string> logTextsIn(EnumColor colour) const
    {
        std::vector<std::string> texts;
        for (const auto& l : capture.logs()) {
            EXPECT_EQ(l.colour, colour) << l.text;
            texts.push_back(l.text);
        }
        return texts;
    }

    CaptureFrontEnd capture;
    RDSDecoder decoder;
};

// The 0A groups of a programme service name, segments in the given order,
// without alternate frequencies (codes 224 and 205).
std::vector<rds::Group> nameGroups(uint16_t pi, const std::string& name, std::vector<unsigned> order = {0, 1, 2, 3})
{
    std::vector<rds::Group> groups;
    const rds::Programme programme{pi, 0, false};
    for (unsigned s : order)
        groups.push_back(rds::group0A(programme, false, true, false, s, 224, 205,
                                      static_cast<uint8_t>(name[2 * s]), static_cast<uint8_t>(name[2 * s + 1])));
    return groups;
}

std::vector<rds::Group> textGroups2A(uint16_t pi, bool ab, const std::string& text64, std::vector<unsigned> order)
{
    std::vector<rds::Group> groups;
    const rds::Programme programme{pi, 0, false};
    for (unsigned s : order) {
        const std::array<uint8_t, 4> chars = {
            static_cast<uint8_t>(text64[4 * s]), static_cast<uint8_t>(text64[4 * s + 1]),
            static_cast<uint8_t>(text64[4 * s + 2]), static_cast<uint8_t>(text64[4 * s + 3])};
        groups.push_back(rds::group2A(programme, ab, s, chars));
    }
    return groups;
}

std::vector<unsigned> allSegmentsShuffled()
{
    std::vector<unsigned> order;
    for (unsigned i = 0; i < 16; ++i)
        order.push_back((i * 5 + 3) % 16); // 5 is prime to 16: every segment once
    return order;
}

} // namespace

TEST_F(RdsDecoderTest, CallLettersFromThePICode)
{
    // 'K' or 'W', then q in base 26 with digits A..Z: q = 0 is AAA, 17575 is ZZZ.
    const struct {
        uint16_t pi;
        const char* letters;
    } cases[] = {
        {4096, "KAAA"},  {4097, "KAAB"},  {4096 + 26, "KABA"}, {4096 + 676, "KBAA"}, {21671, "KZZZ"},
        {21672, "WAAA"}, {39247, "WZZZ"}, {4095, "    "},     {39248, "    "},      {65535, "    "},
        // Codes of stations and their call letters by the same rule, as a
        // forum thread gives them ("Miami area FM stations on my cellphone",
        // radiodiscussions.com).
        {0x1528, "KBYU"}, {0x5528, "WAEY"}, {0x9528, "WYLC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pi);
        RDSDecoder fresh;
        g_displayed.clear();
        send(fresh, {{c.pi, block2Of(6), 0, 0}}); // 3A: no message of its own
        ASSERT_EQ(g_displayed.size(), 1u);
        EXPECT_EQ(g_displayed[0].first, std::string("[") + c.letters + "] [        ] " + kBlankText + "\n");
    }
    EXPECT_TRUE(capture.logs().empty());
}

TEST_F(RdsDecoderTest, AlternateFrequenciesFromBlock3Of0A)
{
    // Codes 1..204 are 87.5 + code / 10 MHz; 0 and 205..255 are no frequency.
    const struct {
        uint8_t hi, lo;
        const char* expected; // null: no message
    } cases[] = {
        {1, 2, "[KAAA] Alternate frequencies: 87.6 MHz, 87.7 MHz\n"},   // C = 258
        {0, 205, nullptr},                                              // C = 205
        {1, 224, "[KAAA] Alternate frequency: 87.6 MHz\n"},             // C = 480
        {204, 1, "[KAAA] Alternate frequencies: 107.9 MHz, 87.6 MHz\n"}, // order kept
        {225, 5, "[KAAA] Alternate frequency: 88.0 MHz\n"},             // low code alone
        {205, 205, nullptr},
        {250, 0, nullptr},
    };
    const rds::Programme programme{kPiKAAA, 0, false};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        send(decoder, {rds::group0A(programme, false, true, false, 1, c.hi, c.lo, 'x', 'y')});
        if (c.expected)
            expected.push_back(c.expected);
    }
    EXPECT_EQ(logTextsIn(DarkBlue), expected);
    // The name segment is stored whether or not a frequency was logged.
    EXPECT_EQ(decoder.programmeServiceName(), "  xy    ");
}

TEST_F(RdsDecoderTest, ClockTimeInLocalTime)
{
    const struct {
        int year, month, day;
        unsigned hour, minute;
        int offsetHalfHours;
        const char* expected; // after "Time/date message received: "
    } cases[] = {
        {2020, 1, 1, 12, 30, 1, "2020/01/01 01:00 pm (UTC offset 0.5)"},
        {2020, 1, 1, 23, 45, 2, "2020/01/02 12:45 am (UTC offset 1.0)"},
        {2020, 6, 15, 12, 0, 0, "2020/06/15 12:00 pm (UTC offset 0.0)"},
        {2020, 6, 15, 0, 0, 0, "2020/06/15 12:00 am (UTC offset 0.0)"},
        {2020, 6, 15, 11, 59, 0, "2020/06/15 11:59 am (UTC offset 0.0)"},
        {2020, 6, 15, 12, 45, -3, "2020/06/15 11:15 am (UTC offset -1.5)"},
        {2020, 6, 15, 14, 10, -1, "2020/06/15 01:40 pm (UTC offset -0.5)"},
        // A negative half-hour offset across midnight keeps its half hour.
        {2020, 1, 1, 1, 0, -3, "2019/12/31 11:30 pm (UTC offset -1.5)"},
        {2020, 6, 15, 0, 20, -1, "2020/06/14 11:50 pm (UTC offset -0.5)"},
        {2020, 6, 15, 0, 0, -31, "2020/06/14 08:30 am (UTC offset -15.5)"},
        // Day, month and year roll-over both ways, leap days included.
        {2019, 12, 31, 23, 30, 1, "2020/01/01 12:00 am (UTC offset 0.5)"},
        {2020, 2, 28, 22, 0, 4, "2020/02/29 12:00 am (UTC offset 2.0)"},
        {2020, 3, 1, 0, 15, -2, "2020/02/29 11:15 pm (UTC offset -1.0)"},
        {2021, 3, 1, 3, 0, -10, "2021/02/28 10:00 pm (UTC offset -5.0)"},
        {2020, 6, 30, 20, 45, 11, "2020/07/01 02:15 am (UTC offset 5.5)"},
        {2020, 6, 15, 10, 0, 31, "2020/06/16 01:30 am (UTC offset 15.5)"},
        {2024, 12, 31, 12, 0, 24, "2025/01/01 12:00 am (UTC offset 12.0)"},
        {2000, 2, 28, 23, 59, 2, "2000/02/29 12:59 am (UTC offset 1.0)"},
        {1999, 12, 31, 23, 0, 2, "2000/01/01 12:00 am (UTC offset 1.0)"},
    };
    const rds::Programme programme{kPiKAAA, 0, false};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const rds::ClockTime clock{rds::modifiedJulianDay(c.year, c.month, c.day), c.hour, c.minute,
                                   c.offsetHalfHours};
        send(decoder, {rds::group4A(programme, clock)});
        expected.push_back(std::string("[KAAA] Time/date message received: ") + c.expected + "\n");
    }
    EXPECT_EQ(logTextsIn(DarkBlue), expected);
}

// Every day of two centuries, each at another time and offset, against the
// calendar of the standard library.
TEST_F(RdsDecoderTest, ClockTimeMatchesTheCalendarOverTwoCenturies)
{
    using namespace std::chrono;
    const sys_days mjdZero = year{1858} / November / 17;
    const sys_days first = year{1900} / March / 2;
    const sys_days lastDay = year{2100} / February / 27;
    const rds::Programme programme{kPiKAAA, 0, false};

    std::vector<std::string> expected;
    int i = 0;
    for (sys_days utcDay = first; utcDay <= lastDay; utcDay += days{1}, ++i) {
        const auto hour = static_cast<unsigned>(i % 24);
        const auto minute = static_cast<unsigned>((i * 7) % 60);
        const int halfHours = i % 63 - 31;
        const auto mjd = static_cast<uint32_t>((utcDay - mjdZero).count());
        const rds::Group g = rds::group4A(programme, {mjd, hour, minute, halfHours});
        decoder.processGroup(g[0], g[1], g[2], g[3]);

        const sys_time<minutes> local = utcDay + hours{hour} + minutes{minute} + minutes{30 * halfHours};
        const sys_days localDay = floor<days>(local);
        const year_month_day date{localDay};
        const auto minuteOfDay = static_cast<int>((local - localDay).count());
        const int hour24 = minuteOfDay / 60;
        const int hour12 = hour24 % 12 == 0 ? 12 : hour24 % 12;
        char text[128];
        std::snprintf(text, sizeof text,
                      "[KAAA] Time/date message received: %04d/%02u/%02u %02d:%02d %s (UTC offset %.1f)\n",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), hour12, minuteOfDay % 60, hour24 < 12 ? "am" : "pm",
                      0.5 * halfHours);
        expected.push_back(text);
    }
    const std::vector<std::string> logged = logTexts();
    ASSERT_EQ(logged.size(), expected.size());
    int mismatches = 0;
    for (size_t k = 0; k < logged.size() && mismatches < 10; ++k)
        if (logged[k] != expected[k]) {
            ADD_FAILURE() << "got " << logged[k] << "want " << expected[k];
            ++mismatches;
        }
}

TEST_F(RdsDecoderTest, ProgrammeServiceNameFromSegmentsInAnyOrder)
{
    send(decoder, nameGroups(kPiKAAA, "MURVANE1", {2}));
    ASSERT_FALSE(g_displayed.empty());
    EXPECT_EQ(g_displayed.back().first, "[KAAA] [    AN  ] " + kBlankText + "\n");
    send(decoder, nameGroups(kPiKAAA, "MURVANE1", {0, 3, 1}));
    EXPECT_EQ(decoder.programmeServiceName(), "MURVANE1");
    EXPECT_EQ(g_displayed.back().first, "[KAAA] [MURVANE1] " + kBlankText + "\n");
    // One display call per group, each changing the line.
    EXPECT_EQ(g_displayed.size(), 4u);
    EXPECT_TRUE(capture.logs().empty());
}

TEST_F(RdsDecoderTest, RadioTextFromSegmentsInAnyOrder)
{
    const std::string text = "Murvane test transmission: sixty-four characters of RadioText!!!";
    ASSERT_EQ(text.size(), 64u);
    send(decoder, textGroups2A(kPiKAAA, false, text, allSegmentsShuffled()));
    EXPECT_EQ(decoder.radioText(), text);
    EXPECT_EQ(decoder.lastLine(), "[KAAA] [        ] " + text + "\n");

    // 2B: two characters per segment in block 4, block 3 under offset C'.
    RDSDecoder decoderB;
    const std::string textB = "Version B carries only 32 chars.";
    ASSERT_EQ(textB.size(), 32u);
    std::vector<rds::Group> groups;
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned s = (i * 5 + 3) % 16;
        groups.push_back(rds::group2B({kPiKAAA, 0, false}, true, s, static_cast<uint8_t>(textB[2 * s]),
                                      static_cast<uint8_t>(textB[2 * s + 1])));
    }
    send(decoderB, groups);
    EXPECT_EQ(decoderB.radioText(), textB + std::string(32, ' '));
    EXPECT_EQ(decoderB.groupCount(), 16);
    EXPECT_TRUE(capture.logs().empty());
}

TEST_F(RdsDecoderTest, TextFlagToggleClearsTextAndMovesTheOldLineDown)
{
    const std::string oldText = "Old text" + std::string(56, ' ');
    send(decoder, nameGroups(kPiKAAA, "STATION "));
    const std::string nameOnly = "[KAAA] [STATION ] " + kBlankText + "\n";
    EXPECT_EQ(decoder.lastLine(), nameOnly);
    EXPECT_EQ(decoder.previousLine(), "");

    // The first RadioText group resets too: the flag starts as "none seen".
    send(decoder, textGroups2A(kPiKAAA, false, oldText, {0, 1}));
    const std::string oldLine = "[KAAA] [STATION ] " + oldText + "\n";
    EXPECT_EQ(decoder.lastLine(), oldLine);
    EXPECT_EQ(decoder.previousLine(), kBlankPrefix + kBlankText + "\n");

    g_displayed.clear();
    send(decoder, textGroups2A(kPiKAAA, true, "New!" + std::string(60, ' '), {0}));
    const std::string newLine = "[KAAA] [STATION ] New!" + std::string(60, ' ') + "\n";
    const std::vector<Display> wantToggle = {{newLine, kBlankPrefix + oldText + "\n"}};
    EXPECT_EQ(g_displayed, wantToggle);

    // Back to A: a change either way clears, also into segment 1.
    g_displayed.clear();
    send(decoder, textGroups2A(kPiKAAA, false, "    back", {1}));
    const std::string backLine = "[KAAA] [STATION ]     back" + std::string(56, ' ') + "\n";
    const std::vector<Display> wantBack = {{backLine, kBlankPrefix + "New!" + std::string(60, ' ') + "\n"}};
    EXPECT_EQ(g_displayed, wantBack);
    EXPECT_TRUE(capture.logs().empty());
}

TEST_F(RdsDecoderTest, NewPICodeClearsTextAndCounterButKeepsNameFlagAndLines)
{
    send(decoder, nameGroups(kPiKAAA, "FIRST FM"));
    send(decoder, textGroups2A(kPiKAAA, true, "Hello" + std::string(59, ' '), {0, 1}));
    EXPECT_EQ(decoder.groupCount(), 6);
    const std::string previous = decoder.previousLine();

    g_displayed.clear();
    send(decoder, {{kPiWAAA, block2Of(6), 0, 0}}); // 3A from another station
    EXPECT_EQ(decoder.groupCount(), 1);
    const std::vector<Display> want = {{"[WAAA] [FIRST FM] " + kBlankText + "\n", previous}};
    EXPECT_EQ(g_displayed, want);

    // The stored A/B flag survived: the same flag is no reset, so the
    // second display line stays.
    send(decoder, textGroups2A(kPiWAAA, true, "Next" + std::string(60, ' '), {0}));
    EXPECT_EQ(decoder.previousLine(), previous);
    EXPECT_EQ(decoder.lastLine(), "[WAAA] [FIRST FM] Next" + std::string(60, ' ') + "\n");
}

TEST_F(RdsDecoderTest, SyncIsFoundInTheFirstGroupWhichIsDecodedOnce)
{
    const std::vector<uint8_t> bits = dataBitsOf({{kPiKAAA, block2Of(18, 0x0012), 0x3456, 0x789A},  // 9A
                                                  {kPiKAAA, block2Of(18, 0x0013), 0x3457, 0x789B}});
    // Block A alone is no sync; A and then B at its place are.
    feed(decoder, {bits.begin(), bits.begin() + 51});
    EXPECT_FALSE(decoder.inSync());
    feed(decoder, {bits.begin() + 51, bits.begin() + 52});
    EXPECT_TRUE(decoder.inSync());
    feed(decoder, {bits.begin() + 52, bits.begin() + 104});
    EXPECT_EQ(decoder.groupCount(), 1);
    feed(decoder, {bits.begin() + 104, bits.end()});
    EXPECT_EQ(decoder.groupCount(), 2);
    EXPECT_EQ(logTextsIn(DarkBlue), (std::vector<std::string>{
                                        "[KAAA] Emergency warning message received: 1000 9012 3456 789a\n",
                                        "[KAAA] Emergency warning message received: 1000 9013 3457 789b\n"}));
    EXPECT_EQ(g_displayed.size(), 1u); // the second group leaves the line as it was

    ComputeSubtitleText(); // the counter lives 5 s, far longer than this test
    EXPECT_NE(capture.lastTitle().find("[rds count: 2\n]"), std::string::npos) << capture.lastTitle();
}

// A 9A group whose words tell n apart, and the line it is logged with.
rds::Group numbered(unsigned n)
{
    return {kPiKAAA, block2Of(18, static_cast<uint16_t>(n & 0x7FF)), static_cast<uint16_t>(0x1000 + n),
            static_cast<uint16_t>(0x2000 + n)};
}

std::string lineOf(const rds::Group& g)
{
    char text[96];
    std::snprintf(text, sizeof text, "[KAAA] Emergency warning message received: %04x %04x %04x %04x\n", g[0], g[1],
                  g[2], g[3]);
    return text;
}

std::vector<rds::Group> numberedRun(unsigned from, unsigned count)
{
    std::vector<rds::Group> groups;
    for (unsigned n = from; n < from + count; ++n)
        groups.push_back(numbered(n));
    return groups;
}

TEST_F(RdsDecoderTest, SyncHoldsThroughBadBlocksAndIsLostAfterMoreThan45OfTheLast50)
{
    std::vector<std::string> expected;
    const auto sendGood = [&](unsigned from, unsigned count) {
        for (const rds::Group& g : numberedRun(from, count))
            expected.push_back(lineOf(g));
        send(decoder, numberedRun(from, count));
    };
    sendGood(0, 13); // 52 good blocks: the window is clean
    EXPECT_TRUE(decoder.inSync());

    // A block of zeros matches no offset, even with a burst corrected: in
    // turn at each place, each such group followed by a good one.
    for (unsigned place = 0; place < 4; ++place) {
        std::vector<uint8_t> bits = dataBitsOf({numbered(100 + place)});
        std::fill(bits.begin() + 26 * place, bits.begin() + 26 * (place + 1), 0);
        feed(decoder, bits);
        EXPECT_TRUE(decoder.inSync()) << place;
        sendGood(200 + place, 1);
    }
    EXPECT_EQ(logTexts(), expected);

    // 45 bad blocks in a row keep the sync (a bad block is decided one bit
    // after its end, in case it ends there), the 46th loses it.
    sendGood(300, 13);
    feed(decoder, std::vector<uint8_t>(45 * 26 + 1, 0));
    EXPECT_TRUE(decoder.inSync());
    feed(decoder, std::vector<uint8_t>(26, 0));
    EXPECT_FALSE(decoder.inSync());

    // Found again in the next group, which is decoded.
    sendGood(400, 1);
    EXPECT_TRUE(decoder.inSync());
    EXPECT_EQ(logTexts(), expected);
}

// Whether the 26 bits from `first` on are a clean block under an offset word
// other than `own`.
bool cleanUnderAnotherOffset(const std::vector<uint8_t>& bits, size_t first, rds::Offset own)
{
    uint32_t block = 0;
    for (size_t i = 0; i < 26; ++i)
        block = (block << 1) | bits[first + i];
    for (const rds::Offset o : {rds::Offset::A, rds::Offset::B, rds::Offset::C, rds::Offset::CPrime, rds::Offset::D})
        if (o != own && (block & 0x3FF) == rds::checkword(static_cast<uint16_t>(block >> 10), o))
            return true;
    return false;
}

TEST_F(RdsDecoderTest, BurstsOfOneAndTwoBitsAreCorrectedInEveryBlock)
{
    // Every burst but the few (one or two a place) that turn the block into a
    // clean one of a neighbouring place, which are not corrected.
    const rds::Offset offsets[4] = {rds::Offset::A, rds::Offset::B, rds::Offset::C, rds::Offset::D};
    std::vector<uint8_t> bits = dataBitsOf(numberedRun(0, 2));
    std::vector<std::string> expected = {lineOf(numbered(0)), lineOf(numbered(1))};
    unsigned n = 100, refused = 0;
    for (unsigned place = 0; place < 4; ++place)
        for (unsigned length = 1; length <= 2; ++length)
            for (unsigned first = 0; first + length <= 26; ++first, ++n) {
                std::vector<uint8_t> group = dataBitsOf({numbered(n)});
                for (unsigned j = 0; j < length; ++j)
                    group[26 * place + first + j] ^= 1;
                bits.insert(bits.end(), group.begin(), group.end());
                if (cleanUnderAnotherOffset(group, 26 * place, offsets[place]))
                    ++refused;
                else
                    expected.push_back(lineOf(numbered(n)));
            }
    EXPECT_EQ(refused, 7u); // A: like B and D, B: like A and C', C: like D, D: like A and C
    feed(decoder, bits);
    EXPECT_EQ(logTexts(), expected);
    EXPECT_TRUE(decoder.inSync());
}

TEST_F(RdsDecoderTest, LongerBurstsAndCorrectionsBeforeTheFirstWholeGroupAreRefused)
{
    // The group sync is found in takes no correction: a two-bit burst in its
    // block C drops it; the next group is decoded.
    std::vector<uint8_t> bits = dataBitsOf({numbered(0)});
    bits[2 * 26 + 7] ^= 1;
    bits[2 * 26 + 8] ^= 1;
    std::vector<std::string> expected;
    unsigned n = 1;
    const auto good = [&] {
        const std::vector<uint8_t> g = dataBitsOf({numbered(n)});
        bits.insert(bits.end(), g.begin(), g.end());
        expected.push_back(lineOf(numbered(n++)));
    };
    good();
    // Three-bit bursts (111 and 101) anywhere in any block: each group
    // dropped, the good group after it decoded.
    for (unsigned place = 0; place < 4; ++place)
        for (const uint8_t pattern : {uint8_t{7}, uint8_t{5}})
            for (unsigned first = 0; first + 3 <= 26; ++first) {
                std::vector<uint8_t> group = dataBitsOf({numbered(1000 + n)});
                for (unsigned j = 0; j < 3; ++j)
                    group[26 * place + first + j] ^= static_cast<uint8_t>((pattern >> j) & 1u);
                bits.insert(bits.end(), group.begin(), group.end());
                good();
            }
    feed(decoder, bits);
    EXPECT_EQ(logTexts(), expected);
    EXPECT_TRUE(decoder.inSync());
}

TEST_F(RdsDecoderTest, ABitLostOrGainedCostsOneGroup)
{
    for (const int change : {-1, +1}) {
        SCOPED_TRACE(change);
        RDSDecoder fresh;
        const size_t logsBefore = capture.logs().size();
        std::vector<uint8_t> bits = dataBitsOf(numberedRun(0, 6));
        const auto at = bits.begin() + 2 * 104 + 26 + 13; // inside block B of group 2
        if (change < 0)
            bits.erase(at);
        else
            bits.insert(at, 1);
        feed(fresh, bits);
        EXPECT_TRUE(fresh.inSync());
        std::vector<std::string> logged;
        for (size_t i = logsBefore; i < capture.logs().size(); ++i)
            logged.push_back(capture.logs()[i].text);
        EXPECT_EQ(logged, (std::vector<std::string>{lineOf(numbered(0)), lineOf(numbered(1)), lineOf(numbered(3)),
                                                    lineOf(numbered(4)), lineOf(numbered(5))}));
    }
}

// A gap in the stream (37 bits lost, as when the branch stops for a while)
// moves the grid anywhere: once two blocks failed on the old grid, the search
// runs on beside it and finds the new one within the group of the gap.
TEST_F(RdsDecoderTest, AGapInTheStreamCostsOneGroup)
{
    std::vector<uint8_t> bits = dataBitsOf(numberedRun(0, 10));
    const auto at = bits.begin() + 4 * 104 + 10;
    bits.erase(at, at + 37);
    feed(decoder, bits);
    std::vector<std::string> expected;
    for (unsigned n : {0, 1, 2, 3, 5, 6, 7, 8, 9})
        expected.push_back(lineOf(numbered(n)));
    EXPECT_EQ(logTexts(), expected);
    EXPECT_TRUE(decoder.inSync());
}

// A gap of whole blocks keeps the bit grid but moves every block to another
// place. The offset words of neighbouring places differ by the syndrome of a
// one- or two-bit burst (A and B, B and C', C and D, D and A), so each block
// would look like a corrupted block of the place expected: it is neither
// corrected nor counted good, and the search finds the places again.
TEST_F(RdsDecoderTest, BlocksAtTheWrongPlaceAreNotCorrectedIntoGroups)
{
    for (const unsigned lost : {1u, 3u}) {
        SCOPED_TRACE(lost);
        RDSDecoder fresh;
        const size_t logsBefore = capture.logs().size();
        std::vector<uint8_t> bits = dataBitsOf(numberedRun(0, 10));
        const auto at = bits.begin() + 3 * 104 + 26; // from block B of group 3
        bits.erase(at, at + 26 * lost);
        feed(fresh, bits);
        std::vector<std::string> logged;
        for (size_t i = logsBefore; i < capture.logs().size(); ++i)
            logged.push_back(capture.logs()[i].text);
        std::vector<std::string> expected;
        for (unsigned n : {0, 1, 2, 5, 6, 7, 8, 9})
            expected.push_back(lineOf(numbered(n)));
        if (lost == 1)
            expected.insert(expected.begin() + 3, lineOf(numbered(4)));
        EXPECT_EQ(logged, expected);
    }
}

// Soft bits: what the reliabilities say decides whether a block is taken.
TEST_F(RdsDecoderTest, SoftBitsTakeOnlyTheBlocksTheirReliabilitiesBackUp)
{
    // Groups 0, 1, 2, 3; the cases change block C of group 2 (bits
    // 2·104 + 52 .. + 77) and say whether group 2 is decoded.
    constexpr size_t kBlockC = 2 * 104 + 52;
    const struct {
        const char* name;
        std::vector<size_t> wrongSymbols; // data-bit indices into block C
        float wrongReliability;
        std::vector<size_t> unsure;       // further symbols of block C, at reliability 1
        float blockReliability;           // every other symbol of block C
        bool decoded;
    } cases[] = {
        {"sure and clean", {}, 0, {}, 20, true},
        {"clean but every symbol unsure", {}, 0, {}, 2, false},
        {"one weak wrong symbol", {9}, 0.5f, {}, 20, true},
        {"one sure wrong symbol, nothing else in doubt", {9}, 20, {}, 20, true},
        {"one sure wrong symbol among unsure ones", {9}, 20, {1, 4, 14, 17, 20, 23}, 20, false},
        {"two weak wrong symbols", {3, 15}, 0.5f, {}, 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RDSDecoder fresh;
        const size_t logsBefore = capture.logs().size();
        std::vector<uint8_t> bits = dataBitsOf(numberedRun(0, 4));
        std::vector<float> reliability(bits.size(), 20.0f);
        for (size_t i = 0; i < 26; ++i)
            reliability[kBlockC + i] = c.blockReliability;
        for (size_t i : c.unsure)
            reliability[kBlockC + i] = 1.0f;
        for (size_t i : c.wrongSymbols) {
            flipSymbol(bits, kBlockC + i);
            reliability[kBlockC + i] = c.wrongReliability;
        }
        const std::vector<float> soft = softBitsOf(bits, reliability);
        fresh.processSoftBits(soft.data(), static_cast<uint32_t>(soft.size()));
        std::vector<std::string> logged;
        for (size_t i = logsBefore; i < capture.logs().size(); ++i)
            logged.push_back(capture.logs()[i].text);
        std::vector<std::string> want = {lineOf(numbered(0)), lineOf(numbered(1)), lineOf(numbered(3))};
        if (c.decoded)
            want.insert(want.begin() + 2, lineOf(numbered(2)));
        EXPECT_EQ(logged, want);
    }
}

// A minute of random bits, hard (each certain) and soft, never makes a group,
// though now and then two blocks match by chance and sync is found.
TEST_F(RdsDecoderTest, RandomBitsNeverMakeAGroup)
{
    constexpr size_t kMinute = 71250;
    std::mt19937 rng(2026);
    std::vector<uint8_t> bits(kMinute);
    for (uint8_t& b : bits)
        b = static_cast<uint8_t>(rng() & 1u);
    feed(decoder, bits);

    RDSDecoder soft;
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<float> values(kMinute);
    for (float& v : values)
        v = noise(rng);
    soft.processSoftBits(values.data(), static_cast<uint32_t>(values.size()));

    EXPECT_EQ(decoder.groupCount(), 0);
    EXPECT_EQ(soft.groupCount(), 0);
    EXPECT_TRUE(capture.logs().empty());
    EXPECT_TRUE(g_displayed.empty());
}

TEST_F(RdsDecoderTest, OffsetWordsMustMatchTheirBlockPosition)
{
    // Block 3 carries C in a version A group, C' in a version B group (9A and 9B here).
    using rds::Offset;
    const struct {
        bool versionB;
        Offset offsets[4];
        bool accepted;
    } cases[] = {
        {false, {Offset::A, Offset::B, Offset::C, Offset::D}, true},
        {true, {Offset::A, Offset::B, Offset::CPrime, Offset::D}, true},
        {false, {Offset::A, Offset::B, Offset::CPrime, Offset::D}, false},
        {true, {Offset::A, Offset::B, Offset::C, Offset::D}, false},
        {false, {Offset::B, Offset::B, Offset::C, Offset::D}, false},
        {false, {Offset::A, Offset::A, Offset::C, Offset::D}, false},
        {false, {Offset::A, Offset::B, Offset::D, Offset::D}, false},
        {false, {Offset::A, Offset::B, Offset::C, Offset::C}, false},
        {false, {Offset::A, Offset::B, Offset::C, Offset::CPrime}, false},
    };
    for (const auto& c : cases) {
        RDSDecoder fresh;
        const uint16_t words[4] = {kPiKAAA, block2Of(c.versionB ? 19 : 18), 0xC0DE, 0xF00D};
        std::vector<uint8_t> bits;
        for (int b = 0; b < 4; ++b) {
            const uint32_t block = (static_cast<uint32_t>(words[b]) << 10) | rds::checkword(words[b], c.offsets[b]);
            for (int i = 25; i >= 0; --i)
                bits.push_back(static_cast<uint8_t>((block >> i) & 1u));
        }
        feed(fresh, bits);
        EXPECT_EQ(fresh.groupCount(), c.accepted ? 1 : 0) << &c - cases;
    }
}

TEST_F(RdsDecoderTest, ChunkBoundariesChangeNothing)
{
    const rds::Programme k{kPiKAAA, 0, false};
    std::vector<rds::Group> groups = nameGroups(kPiKAAA, "CHUNKED ");
    groups.push_back(rds::group0A(k, false, true, false, 0, 1, 2, 'C', 'H'));
    for (const rds::Group& g : textGroups2A(kPiKAAA, false, std::string(60, '-') + "tail", allSegmentsShuffled()))
        groups.push_back(g);
    groups.push_back(rds::group4A(k, {58849, 12, 30, 1}));
    groups.push_back({kPiKAAA, block2Of(26), 1, 2});
    groups.push_back({kPiKAAA, block2Of(3), 3, 4}); // 1B
    groups.push_back(rds::group2A(k, true, 3, {'a', 'b', 'c', 'd'}));
    groups.push_back({kPiWAAA, block2Of(22), 5, 6});

    // Leading bits that are no block: the search slides over them. Soft bits
    // as the symbol decoder gives them, all sure but one weak wrong symbol in
    // block D of the fifth group (the one whose frequencies are logged first),
    // which is corrected.
    std::vector<uint8_t> bits = {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1};
    for (uint8_t b : dataBitsOf(groups))
        bits.push_back(b);
    std::vector<float> reliability(bits.size(), 20.0f);
    const size_t weak = 13 + 4 * 104 + 3 * 26 + 9;
    flipSymbol(bits, weak);
    reliability[weak] = 0.5f;
    const std::vector<float> input = softBitsOf(bits, reliability);

    struct Result {
        std::vector<std::string> logs;
        std::vector<Display> displayed;
        int32_t count;
    };
    const auto run = [&](uint32_t chunkSize) {
        const size_t logsBefore = capture.logs().size();
        g_displayed.clear();
        RDSDecoder d;
        HarnessSource<float> source;
        CountingSink<char> sink;
        d.setSource(&source);
        d.setSink(&sink);
        int chunks = 0;
        for (size_t at = 0; at < input.size(); at += chunkSize, ++chunks) {
            const size_t end = std::min(input.size(), at + chunkSize);
            source.push(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(end));
            Chunk<char> out;
            d.getChunk(&out);
            EXPECT_EQ(out.samples, nullptr);
            EXPECT_EQ(out.count, 0u);
        }
        EXPECT_EQ(sink.notifications, chunks);
        Result r{{}, g_displayed, d.groupCount()};
        const auto logs = capture.logs();
        for (size_t i = logsBefore; i < logs.size(); ++i)
            r.logs.push_back(logs[i].text);
        return r;
    };

    const Result whole = run(static_cast<uint32_t>(input.size()));
    // 0A with two frequencies, 4A, 13A, 1B, 11A, each once.
    ASSERT_EQ(whole.logs.size(), 5u);
    EXPECT_EQ(whole.logs[0], "[KAAA] Alternate frequencies: 87.6 MHz, 87.7 MHz\n");
    EXPECT_EQ(whole.logs[4], "[WAAA] Open Data Application type 11 message received: 54a8 b000 0005 0006\n");
    EXPECT_EQ(whole.count, 1);
    for (uint32_t size : {1u, 7u, 104u, 1000u}) {
        SCOPED_TRACE(size);
        const Result r = run(size);
        EXPECT_EQ(r.logs, whole.logs);
        EXPECT_EQ(r.displayed, whole.displayed);
        EXPECT_EQ(r.count, whole.count);
    }
}

TEST_F(RdsDecoderTest, UnknownGroupTypesAreLoggedWithTheirRawWords)
{
    // Every code of B >> 11 without a meaning here: 0B, 1A, 1B, 3B, 4B,
    // 5A..7B, 8B, 9B, 10A, 10B, 11B, 12B, 13B, 14A..15B.
    const int unknown[] = {1, 2, 3, 7, 9, 10, 11, 12, 13, 14, 15, 17, 19, 20, 21, 23, 25, 27, 28, 29, 30, 31};
    std::vector<std::string> expected;
    for (int code : unknown) {
        const uint16_t b = block2Of(code, 0x5A5);
        const auto c = static_cast<uint16_t>(0xBE00 + code);
        send(decoder, {{kPiKAAA, b, c, 0x0042}});
        char text[128];
        std::snprintf(text, sizeof text, "[KAAA] Unknown group type code: %d, 1000 %04x %04x 0042\n", code, b, c);
        expected.push_back(text);
    }
    EXPECT_EQ(logTextsIn(DarkRed), expected);
    EXPECT_EQ(expected[1], "[KAAA] Unknown group type code: 2, 1000 15a5 be02 0042\n");

    // 3A and 8A are recognised and say nothing; they still count.
    RDSDecoder quiet;
    send(quiet, {{kPiKAAA, block2Of(6), 1, 2}, {kPiKAAA, block2Of(16), 3, 4}});
    EXPECT_EQ(quiet.groupCount(), 2);
    EXPECT_EQ(capture.logs().size(), expected.size());
}

TEST_F(RdsDecoderTest, MessagesOfTheRecognisedGroupTypes)
{
    const struct {
        int code;
        const char* expected;
    } cases[] = {
        {18, "[WAAA] Emergency warning message received: 54a8 9000 abcd 0123\n"},
        {22, "[WAAA] Open Data Application type 11 message received: 54a8 b000 abcd 0123\n"},
        {24, "[WAAA] Open Data Application type 12 message received: 54a8 c000 abcd 0123\n"},
        {26, "[WAAA] Enhanced Radio Paging message received: 54a8 d000 abcd 0123\n"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        send(decoder, {{kPiWAAA, block2Of(c.code), 0xABCD, 0x0123}});
        expected.push_back(c.expected);
    }
    EXPECT_EQ(logTextsIn(DarkBlue), expected);
}

TEST_F(RdsDecoderTest, StationTextsPassAsDataNotAsFormats)
{
    // Percent signs and 8-bit codes arrive as they are and reach the display unchanged.
    const std::string name = "%s%n%\xE9%d";
    ASSERT_EQ(name.size(), 8u);
    send(decoder, nameGroups(kPiKAAA, name));
    send(decoder, textGroups2A(kPiKAAA, false, "100%s" + std::string(59, ' '), {0, 1}));
    EXPECT_EQ(decoder.lastLine(), "[KAAA] [" + name + "] 100%s" + std::string(59, ' ') + "\n");
    EXPECT_EQ(g_displayed.back().first, decoder.lastLine());
}

// ---- Decoded items

namespace {

// The items of groups handed to processGroup one at a time, each checked to
// be the only one its group gave.
std::vector<DecodedItem> itemsOfGroups(RDSDecoder& decoder, const std::vector<rds::Group>& groups)
{
    DecodedItemCapture capture;
    std::vector<DecodedItem> items;
    for (const rds::Group& g : groups) {
        capture.clear();
        decoder.processGroup(g[0], g[1], g[2], g[3]);
        const std::vector<DecodedItem> got = capture.items();
        EXPECT_EQ(got.size(), 1u) << lineOf(g);
        if (!got.empty())
            items.push_back(got.back());
    }
    return items;
}

std::string rawOf(const rds::Group& g)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04X %04X %04X %04X", g[0], g[1], g[2], g[3]);
    return text;
}

std::vector<std::string> keysOf(const DecodedItem& item)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : item.items())
        keys.push_back(key);
    return keys;
}

} // namespace

TEST_F(RdsDecoderTest, EveryGroupIsOneItemWithItsStationGroupTypeAndWords)
{
    const struct {
        rds::Group group;
        const char* pi;
        const char* call;
        const char* type;
    } cases[] = {
        {{kPiKAAA, block2Of(6), 0, 0}, "1000", "KAAA", "3A"},
        {{kPiWAAA, block2Of(1, 0x5A5), 0xBEEF, 0x0042}, "54A8", "WAAA", "0B"},
        {{kPiKAAA + 27, block2Of(18, 0x12), 0x3456, 0x789A}, "101B", "KABB", "9A"},
        {{0xFFFF, block2Of(31, 0x7FF), 0xABCD, 0xEF01}, "FFFF", "", "15B"}, // no call letters
        {{kPiKAAA, block2Of(22), 0xC0DE, 0xF00D}, "1000", "KAAA", "11A"},
        {{kPiKAAA, block2Of(5, 0x3), 0x1000, 0x4142}, "1000", "KAAA", "2B"},
        {{kPiKAAA, block2Of(4, 0x1), 0x4142, 0x4344}, "1000", "KAAA", "2A"},
        {{kPiKAAA, block2Of(26), 1, 2}, "1000", "KAAA", "13A"},
        {{kPiWAAA, block2Of(7), 3, 4}, "54A8", "WAAA", "3B"},
    };
    // Through the block sync, as bits: each group decoded once, in order.
    std::vector<rds::Group> groups;
    for (const auto& c : cases)
        groups.push_back(c.group);
    DecodedItemCapture listener;
    send(decoder, groups);
    const std::vector<DecodedItem> items = listener.items();
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.type);
        const DecodedItem& item = items[i];
        const std::vector<std::string> keys = keysOf(item);
        ASSERT_GE(keys.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
                  (std::vector<std::string>{"time", "type", "pi", "call", "group", "raw"}));
        EXPECT_EQ(item["type"], "rds");
        EXPECT_EQ(item["pi"], c.pi);
        EXPECT_EQ(item["call"], c.call);
        EXPECT_EQ(item["group"], c.type);
        EXPECT_EQ(item["raw"], rawOf(c.group));
        EXPECT_EQ(item["time"], 0.0); // no clock
    }
}

TEST_F(RdsDecoderTest, NameIsInTheItemsOnceAllFourSegmentsCameSinceThePIChanged)
{
    const rds::Programme k{kPiKAAA, 0, false};
    const rds::Programme w{kPiWAAA, 0, false};
    const std::string latin1 = "CAF\xC9 FM "; // É as the RDS character set and Latin-1 have it
    const struct {
        rds::Group group;
        std::optional<std::string> ps;
    } steps[] = {
        {nameGroups(kPiKAAA, "MURVANE1", {2})[0], std::nullopt},
        {nameGroups(kPiKAAA, "MURVANE1", {2})[0], std::nullopt}, // one segment twice is no second one
        {nameGroups(kPiKAAA, "MURVANE1", {0})[0], std::nullopt},
        {nameGroups(kPiKAAA, "MURVANE1", {3})[0], std::nullopt},
        {nameGroups(kPiKAAA, "MURVANE1", {1})[0], "MURVANE1"},
        {{kPiKAAA, block2Of(6), 0, 0}, "MURVANE1"}, // every later group carries it
        {rds::group2A(k, false, 0, {'a', 'b', 'c', 'd'}), "MURVANE1"},
        {{kPiWAAA, block2Of(6), 0, 0}, std::nullopt}, // a new PI: the name starts afresh
        {nameGroups(kPiWAAA, latin1, {3})[0], std::nullopt},
        {nameGroups(kPiWAAA, latin1, {0})[0], std::nullopt},
        {nameGroups(kPiWAAA, latin1, {1})[0], std::nullopt},
        {nameGroups(kPiWAAA, latin1, {2})[0], "CAF\xC3\x89 FM "},
        {rds::group4A(w, {61395, 12, 0, 0}), "CAF\xC3\x89 FM "},
        {nameGroups(kPiKAAA, "MURVANE1", {0})[0], std::nullopt}, // back to the first PI: afresh too
    };
    std::vector<rds::Group> groups;
    for (const auto& s : steps)
        groups.push_back(s.group);
    const std::vector<DecodedItem> items = itemsOfGroups(decoder, groups);
    ASSERT_EQ(items.size(), std::size(steps));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].ps)
            EXPECT_EQ(items[i].value("ps", "(none)"), *steps[i].ps);
        else
            EXPECT_FALSE(items[i].contains("ps")) << items[i].dump();
    }
}

namespace {

// The RadioText's characters as the groups carry them (with the carriage
// return of a shorter text), blanks after them up to 64.
std::string sentText(const std::string& text, bool versionB)
{
    const std::vector<uint8_t> chars = rds::radiotextChars(text, versionB);
    std::string sent(chars.begin(), chars.end());
    sent.resize(64, ' ');
    return sent;
}

rds::Group text2A(uint16_t pi, bool ab, const std::string& text, unsigned segment)
{
    return textGroups2A(pi, ab, sentText(text, false), {segment})[0];
}

rds::Group text2B(uint16_t pi, bool ab, const std::string& text, unsigned segment)
{
    const std::string sent = sentText(text, true);
    return rds::group2B({pi, 0, false}, ab, segment, static_cast<uint8_t>(sent[2 * segment]),
                        static_cast<uint8_t>(sent[2 * segment + 1]));
}

} // namespace

TEST_F(RdsDecoderTest, RadioTextIsInTheItemsOnceComplete)
{
    struct Step {
        rds::Group group;
        std::optional<std::string> rt;
    };
    const std::string hello = "Hello world";  // with its carriage return: segments 0..2
    const std::string bye = "Goodbye all";    // the same length
    const std::string full = "Murvane test transmission: sixty-four characters of RadioText!!!";
    ASSERT_EQ(full.size(), 64u);
    const rds::Group other = nameGroups(kPiKAAA, "STATION ", {0})[0];

    std::vector<Step> allSixteen;
    const std::vector<unsigned> order = allSegmentsShuffled();
    for (size_t i = 0; i < order.size(); ++i)
        allSixteen.push_back({text2A(kPiKAAA, false, full, order[i]),
                              i + 1 == order.size() ? std::optional<std::string>(full) : std::nullopt});
    allSixteen.push_back({other, full});

    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"up to the segment with the carriage return",
         {{text2A(kPiKAAA, false, hello, 2), std::nullopt},
          {text2A(kPiKAAA, false, hello, 0), std::nullopt},
          {text2A(kPiKAAA, false, hello, 0), std::nullopt},
          {text2A(kPiKAAA, false, hello, 1), hello},
          {other, hello},
          {text2A(kPiKAAA, false, hello, 1), hello}}},
        {"sixty-four characters: all sixteen segments", allSixteen},
        {"a changed A/B flag starts afresh",
         {{text2A(kPiKAAA, false, hello, 0), std::nullopt},
          {text2A(kPiKAAA, false, hello, 1), std::nullopt},
          {text2A(kPiKAAA, false, hello, 2), hello},
          {text2A(kPiKAAA, true, bye, 1), std::nullopt},
          {text2A(kPiKAAA, true, bye, 2), std::nullopt},
          {other, std::nullopt},
          {text2A(kPiKAAA, true, bye, 0), bye}}},
        {"a new PI starts afresh",
         {{text2A(kPiKAAA, false, hello, 0), std::nullopt},
          {text2A(kPiKAAA, false, hello, 1), std::nullopt},
          {text2A(kPiKAAA, false, hello, 2), hello},
          {{kPiWAAA, block2Of(6), 0, 0}, std::nullopt},
          {text2A(kPiWAAA, false, bye, 0), std::nullopt},
          {text2A(kPiWAAA, false, bye, 1), std::nullopt},
          {text2A(kPiWAAA, false, bye, 2), bye}}},
        {"2B, two characters a segment",
         {{text2B(kPiKAAA, false, "Short B", 3), std::nullopt},
          {text2B(kPiKAAA, false, "Short B", 1), std::nullopt},
          {text2B(kPiKAAA, false, "Short B", 0), std::nullopt},
          {text2B(kPiKAAA, false, "Short B", 2), "Short B"}}},
        {"a text of one segment", {{text2A(kPiKAAA, true, "Hi", 0), "Hi"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RDSDecoder fresh;
        std::vector<rds::Group> groups;
        for (const Step& s : c.steps)
            groups.push_back(s.group);
        const std::vector<DecodedItem> items = itemsOfGroups(fresh, groups);
        ASSERT_EQ(items.size(), c.steps.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.steps[i].rt)
                EXPECT_EQ(items[i].value("rt", "(none)"), *c.steps[i].rt);
            else
                EXPECT_FALSE(items[i].contains("rt")) << items[i].dump();
        }
    }
}

TEST_F(RdsDecoderTest, AlternateFrequenciesOfA0AGroupAreInItsItemInMegahertz)
{
    const rds::Programme programme{kPiKAAA, 0, false};
    const struct {
        rds::Group group;
        const char* af; // as written; null: no "af"
    } cases[] = {
        {rds::group0A(programme, false, true, false, 1, 1, 2, 'x', 'y'), "[87.6,87.7]"},
        {rds::group0A(programme, false, true, false, 1, 204, 1, 'x', 'y'), "[107.9,87.6]"},
        {rds::group0A(programme, false, true, false, 1, 1, 224, 'x', 'y'), "[87.6]"},
        {rds::group0A(programme, false, true, false, 1, 225, 5, 'x', 'y'), "[88.0]"},
        {rds::group0A(programme, false, true, false, 1, 100, 101, 'x', 'y'), "[97.5,97.6]"},
        {rds::group0A(programme, false, true, false, 1, 0, 205, 'x', 'y'), nullptr},
        {rds::group0A(programme, false, true, false, 1, 205, 205, 'x', 'y'), nullptr},
        {rds::group0A(programme, false, true, false, 1, 250, 0, 'x', 'y'), nullptr},
        // 0B carries no frequencies: block 3 repeats the PI.
        {{kPiKAAA, block2Of(1, 1), 0x0102, 0x7879}, nullptr},
    };
    std::vector<rds::Group> groups;
    for (const auto& c : cases)
        groups.push_back(c.group);
    const std::vector<DecodedItem> items = itemsOfGroups(decoder, groups);
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(rawOf(cases[i].group));
        if (cases[i].af)
            EXPECT_EQ(items[i].contains("af") ? items[i]["af"].dump() : "(none)", cases[i].af);
        else
            EXPECT_FALSE(items[i].contains("af")) << items[i].dump();
    }
}

// The dates of these Modified Julian Days were counted by hand from the MJD
// epoch 1858-11-17 (MJD 51544 is 2000-01-01, 2027-01-01 then 9862 days on).
TEST_F(RdsDecoderTest, ClockTimeIsInTheItemAsUtcWithTheLocalOffsetApart)
{
    const rds::Programme programme{kPiKAAA, 0, false};
    const struct {
        rds::ClockTime sent;
        const char* clock;
        double offset;
    } cases[] = {
        {{61395, 15, 4, -3}, "2026-12-21T15:04Z", -1.5},
        {{61395, 0, 30, -31}, "2026-12-21T00:30Z", -15.5}, // local time on the day before
        {{51544, 0, 0, 2}, "2000-01-01T00:00Z", 1.0},
        {{51603, 23, 59, 4}, "2000-02-29T23:59Z", 2.0}, // local time on the day after
        {{15079, 12, 0, 0}, "1900-03-01T12:00Z", 0.0},
        {{88127, 8, 5, 31}, "2100-02-28T08:05Z", 15.5},
    };
    std::vector<rds::Group> groups;
    for (const auto& c : cases)
        groups.push_back(rds::group4A(programme, c.sent));
    const std::vector<DecodedItem> items = itemsOfGroups(decoder, groups);
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].clock);
        const DecodedItem& item = items[i];
        EXPECT_EQ(item["group"], "4A");
        EXPECT_EQ(item.value("clock", "(none)"), cases[i].clock);
        ASSERT_TRUE(item.contains("offset"));
        EXPECT_EQ(item["offset"].get<double>(), cases[i].offset);
    }
}

// Pulled through getChunk with the branch's clock: a group's item is timed
// at the end of its last bit, the clock's time less the bits after it.
TEST_F(RdsDecoderTest, ItemTimeIsTheClocksLessTheBitsAfterTheGroup)
{
    const std::vector<rds::Group> groups = numberedRun(0, 6);
    const std::vector<uint8_t> lead = {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1}; // no block
    std::vector<uint8_t> bits = lead;
    for (uint8_t b : dataBitsOf(groups))
        bits.push_back(b);
    const std::vector<float> input = softBitsOf(bits, std::vector<float>(bits.size(), 20.0f));
    // The clock has counted 3 s of another rate before the first bit; then
    // two samples at 2375/s a bit: 1187.5 bit/s.
    constexpr double kBefore = 3.0;
    for (const uint32_t chunkSize : {1u, 7u, 104u, 1000u, static_cast<uint32_t>(input.size())}) {
        SCOPED_TRACE(chunkSize);
        DecodedItemCapture listener;
        RDSDecoder d;
        ClockedSource<float> source(StreamHeader{}, 2375, 2);
        source.clock().advance(3 * 48000, 48000);
        CountingSink<char> sink;
        d.setStreamClock(&source.clock());
        d.setSource(&source);
        d.setSink(&sink);
        for (size_t at = 0; at < input.size(); at += chunkSize) {
            const size_t end = std::min(input.size(), at + chunkSize);
            source.push(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(end));
            Chunk<char> out;
            d.getChunk(&out);
        }
        d.setSource(nullptr);
        const std::vector<DecodedItem> items = listener.items();
        ASSERT_EQ(items.size(), groups.size());
        for (size_t k = 0; k < items.size(); ++k) {
            EXPECT_EQ(items[k]["raw"], rawOf(groups[k]));
            const double groupEnd = static_cast<double>(lead.size() + 104 * (k + 1));
            EXPECT_NEAR(items[k]["time"].get<double>(), kBefore + groupEnd / 1187.5, 1e-9) << k;
        }
    }
}

TEST(RdsDecoderDeathTest, PullWithoutSourceFailsTheCheck)
{
    RDSDecoder decoder;
    Chunk<char> chunk;
    EXPECT_DEATH(decoder.getChunk(&chunk), "m_source");
}

// ---- Groups of real stations

namespace {

// The blocks of real stations carry their check words as the RDS standard
// makes them, which this test computes itself, independently of the decoder
// and the generator: the encoder of IEC 62106 (EN 50067) 2.3, error
// protection, a ten-stage divider by g(x) = x^10 + x^8 + x^7 + x^5 + x^4 +
// x^3 + 1 that the information bits pass through most significant first; its
// remainder plus the block's offset word (Annex A, table A.1) is the check
// word. The captures below that keep their check words confirm it.
namespace onair {

constexpr uint16_t kOffsetA = 0x0FC;
constexpr uint16_t kOffsetB = 0x198;
constexpr uint16_t kOffsetC = 0x168;
constexpr uint16_t kOffsetCPrime = 0x350;
constexpr uint16_t kOffsetD = 0x1B4;

uint16_t checkWord(uint16_t info, uint16_t offset)
{
    uint16_t remainder = 0;
    for (int i = 15; i >= 0; --i) {
        const bool feedback = (((info >> i) ^ (remainder >> 9)) & 1u) != 0;
        remainder = static_cast<uint16_t>((remainder << 1) & 0x3FF);
        if (feedback)
            remainder ^= 0x1B9; // g(x) less its x^10
    }
    return static_cast<uint16_t>(remainder ^ offset);
}

// The offset words of the four blocks: C' on block 3 of a version B group
// (block 2 bit 11 set).
std::array<uint16_t, 4> offsetsOf(uint16_t block2)
{
    return {kOffsetA, kOffsetB, (block2 & 0x0800) ? kOffsetCPrime : kOffsetC, kOffsetD};
}

using Group = std::array<uint16_t, 4>;

// The groups as sent, 26 bits a block, most significant first.
std::vector<uint8_t> bitsOf(const std::vector<Group>& groups)
{
    std::vector<uint8_t> bits;
    for (const Group& g : groups) {
        const std::array<uint16_t, 4> offsets = offsetsOf(g[1]);
        for (size_t b = 0; b < 4; ++b) {
            const uint32_t block = (uint32_t{g[b]} << 10) | checkWord(g[b], offsets[b]);
            for (int i = 25; i >= 0; --i)
                bits.push_back(static_cast<uint8_t>((block >> i) & 1u));
        }
    }
    return bits;
}

// A capture kept as bits, '0' and '1'.
std::vector<uint8_t> bitsOf(const std::string& text)
{
    std::vector<uint8_t> bits;
    for (const char c : text)
        bits.push_back(c == '1' ? 1 : 0);
    return bits;
}

// Bits of a Vikerraadio (PI 22E1, Estonia) reception with their check words,
// the bit-level tests of redsea (test/components-bits.cc, "PI search"): the
// last two blocks of a group, then three whole groups (2A segment 3, 0A
// segment 1, 2A segment 4) and six bits of the next.
const std::string kVikerraadioBits =
    "001"
    "1110110110111010011100010101001000010100001110000010"
    "0010001011100001011100110000100101100000111100111110"
    "0010000001100101101101001101101001001000000110111110"
    "0010001011100001011100110000000101100010010011100000"
    "1010011010110011111010010101010011010011000101010101"
    "0010001011100001011100110000100101100001001010101000"
    "0111001101100001010000011001100001000011010111000111"
    "001000";
constexpr size_t kVikerraadioFirstGroup = 55; // the bit its block A starts with

// A Radio Študent (PI 9440, Slovenia) 0B group with its check words, one bit
// of its block 3 (C') turned, from the same file ("Corrects single bit flip in
// B-type block 3"): blocks A, B, C' and D.
const std::string kRadioStudentBits = "1001010001000000"
                                      "0011000111"
                                      "0000100100101110"
                                      "1111110110"
                                      "1001010001000000"
                                      "1101101010"
                                      "0100010101001110"
                                      "1111100100";

} // namespace onair

} // namespace

TEST(RdsBroadcastCheckWords, TheCapturedCheckWordsAreTheStandardsCode)
{
    // Every block of the Vikerraadio groups, and the three blocks of the
    // Radio Študent group that arrived whole; its block 3 is one bit off
    // the code.
    const std::vector<uint8_t> viker = onair::bitsOf(onair::kVikerraadioBits);
    const auto blockAt = [](const std::vector<uint8_t>& bits, size_t first) {
        uint32_t block = 0;
        for (size_t i = 0; i < 26; ++i)
            block = (block << 1) | bits[first + i];
        return block;
    };
    const uint16_t offsets[4] = {onair::kOffsetA, onair::kOffsetB, onair::kOffsetC, onair::kOffsetD};
    for (size_t k = 0; k < 12; ++k) {
        const uint32_t block = blockAt(viker, onair::kVikerraadioFirstGroup + 26 * k);
        EXPECT_EQ(block & 0x3FF, onair::checkWord(static_cast<uint16_t>(block >> 10), offsets[k % 4])) << k;
    }
    const std::vector<uint8_t> student = onair::bitsOf(onair::kRadioStudentBits);
    const uint16_t studentOffsets[4] = {onair::kOffsetA, onair::kOffsetB, onair::kOffsetCPrime, onair::kOffsetD};
    for (size_t b = 0; b < 4; ++b) {
        const uint32_t block = blockAt(student, 26 * b);
        const uint32_t wrong = (block & 0x3FF) ^ onair::checkWord(static_cast<uint16_t>(block >> 10), studentOffsets[b]);
        EXPECT_EQ(std::popcount(wrong), b == 2 ? 1 : 0) << b;
    }
}

// Groups as real stations broadcast them, through the block sync as bits, and
// what the decoder makes of them: its log lines, its station line, and the
// last group's decoded item. The groups were published as hex (blocks 1 to
// 4) by the tests of redsea, test/components-hex.cc, most from RDS Spy logs;
// the content expected is derived here by the standard (IEC 62106: 0A, 2A,
// 2B and 4A; the RBDS standard's call-letter rule for North American PI
// codes, which the decoder applies to every PI) and agrees with what that file
// says each group holds. The dates of the clock times were counted from the
// MJD epoch, 1858-11-17.
TEST_F(RdsDecoderTest, GroupsOfRealStationsDecodeToWhatTheyCarry)
{
    const std::string blanks(64, ' ');
    const struct {
        const char* station;
        std::vector<onair::Group> groups; // sent with check words computed here
        std::string bits;                 // or the capture's own bits
        std::vector<std::string> logged;
        std::string line;
        std::vector<std::pair<std::string, std::string>> lastItem; // some keys of it
        size_t groupsOfTheBits = 0;
    } cases[] = {
        {// YLE X3M (fi) 2016-09-15: the name in four 0A groups; block 3's codes
         // are the list of four alternate frequencies, 228 = 224 + 4 first,
         // 205 the filler.
         "YLE X3M",
         {{0x6204, 0x0130, 0x966B, 0x594C},
          {0x6204, 0x0131, 0x93CD, 0x4520},
          {0x6204, 0x0132, 0xE472, 0x5833},
          {0x6204, 0x0137, 0x966B, 0x4D20}},
         "",
         {"[WFBO] Alternate frequencies: 102.5 MHz, 98.2 MHz\n", "[WFBO] Alternate frequency: 102.2 MHz\n",
          "[WFBO] Alternate frequency: 98.9 MHz\n", "[WFBO] Alternate frequencies: 102.5 MHz, 98.2 MHz\n"},
         "[WFBO] [YLE X3M ] " + blanks + "\n",
         {{"ps", "YLE X3M "}, {"af", "[102.5,98.2]"}}},
        {// Radio Nova (fi): 64 characters of RadioText in sixteen 2A groups.
         "Radio Nova",
         {{0x6209, 0x2540, 0x5261, 0x6469}, {0x6209, 0x2541, 0x6F20, 0x4E6F}, {0x6209, 0x2542, 0x7661, 0x2070},
          {0x6209, 0x2543, 0x6172, 0x6173}, {0x6209, 0x2544, 0x2073, 0x656B}, {0x6209, 0x2545, 0x6F69, 0x7475},
          {0x6209, 0x2546, 0x7320, 0x6B6C}, {0x6209, 0x2547, 0x6173, 0x7369}, {0x6209, 0x2548, 0x6B6F, 0x6974},
          {0x6209, 0x2549, 0x6120, 0x6A61}, {0x6209, 0x254A, 0x2074, 0x7979}, {0x6209, 0x254B, 0x6C69, 0x6B6B},
          {0x6209, 0x254C, 0x6169, 0x6D70}, {0x6209, 0x254D, 0x6961, 0x2075}, {0x6209, 0x254E, 0x7574, 0x7575},
          {0x6209, 0x254F, 0x6B73, 0x6961}},
         "",
         {},
         "[WFBT] [        ] Radio Nova paras sekoitus klassikoita ja tyylikkaimpia uutuuksia\n",
         {{"rt", "Radio Nova paras sekoitus klassikoita ja tyylikkaimpia uutuuksia"}}},
        {// JACK 96.9 (ca) 2019-05-05: a short 2A text ended by a carriage
         // return and two NULs; the line ends at the first NUL, as stored.
         "JACK 96.9",
         {{0xC954, 0x24F0, 0x4A41, 0x434B}, {0xC954, 0x24F1, 0x2039, 0x362E}, {0xC954, 0x24F2, 0x390D, 0x0000}},
         "",
         {},
         "[    ] [        ] JACK 96.9\r\n",
         {{"rt", "JACK 96.9"}}},
        {// Radio Krka (si): 32 characters in sixteen 2B groups (block 3 under
         // offset C'), blank-padded.
         "Radio Krka",
         {{0x9423, 0x2800, 0x0000, 0x5052}, {0x9423, 0x2801, 0x0000, 0x494A}, {0x9423, 0x2802, 0x0000, 0x4554},
          {0x9423, 0x2803, 0x0000, 0x4E4F}, {0x9423, 0x2804, 0x0000, 0x2050}, {0x9423, 0x2805, 0x0000, 0x4F53},
          {0x9423, 0x2806, 0x0000, 0x4C55}, {0x9423, 0x2807, 0x0000, 0x5341}, {0x9423, 0x2808, 0x0000, 0x4E4A},
          {0x9423, 0x2809, 0x0000, 0x4520}, {0x9423, 0x280A, 0x0000, 0x5241}, {0x9423, 0x280B, 0x0000, 0x4449},
          {0x9423, 0x280C, 0x0000, 0x4120}, {0x9423, 0x280D, 0x0000, 0x4B52}, {0x9423, 0x280E, 0x0000, 0x4B41},
          {0x9423, 0x280F, 0x0000, 0x2020}},
         "",
         {},
         "[WYBB] [        ] PRIJETNO POSLUSANJE RADIA KRKA" + std::string(34, ' ') + "\n",
         {{"rt", "PRIJETNO POSLUSANJE RADIA KRKA"}, {"group", "2B"}}},
        {// BR-KLASSIK (de) 2017-04-04: MJD 57847, 21:43 UTC, +2 h.
         "BR-KLASSIK",
         {{0xD314, 0x41C1, 0xC3EF, 0x5AC4}},
         "",
         {"[    ] Time/date message received: 2017/04/04 11:43 pm (UTC offset 2.0)\n"},
         "[    ] [        ] " + blanks + "\n",
         {{"clock", "2017-04-04T21:43Z"}, {"offset", "2.0"}}},
        {// 104.6RTL (de) 2018-11-01: MJD 58423, 13:18 UTC, +1 h.
         "104.6RTL",
         {{0xD42A, 0x4541, 0xC86E, 0xD482}},
         "",
         {"[    ] Time/date message received: 2018/11/01 02:18 pm (UTC offset 1.0)\n"},
         "[    ] [        ] " + blanks + "\n",
         {{"clock", "2018-11-01T13:18Z"}}},
        {// 98.5 KFOX, KUFX (us) 2020-08-19, an RBDS station: its PI is its call
         // letters. A 0A group with no frequencies (205, 205), then the clock:
         // MJD 59081 (2020-08-20), 03:46 UTC, -7 h: the evening before.
         "KUFX",
         {{0x4569, 0x00C8, 0xCDCD, 0x416E}, {0x4569, 0x40DD, 0xCD92, 0x3BAE}},
         "",
         {"[KUFX] Time/date message received: 2020/08/19 08:46 pm (UTC offset -7.0)\n"},
         "[KUFX] [An      ] " + blanks + "\n",
         {{"call", "KUFX"}, {"clock", "2020-08-20T03:46Z"}, {"offset", "-7.0"}}},
        {// France Inter (fr) 2022-05-25: across midnight UTC, the hour's top
         // bit and the MJD's lowest sharing block 3; local time at +2 h.
         "France Inter",
         {{0xF201, 0x441D, 0xD299, 0x7EC4}, {0xF201, 0x441D, 0xD29A, 0x0004}},
         "",
         {"[    ] Time/date message received: 2022/05/26 01:59 am (UTC offset 2.0)\n",
          "[    ] Time/date message received: 2022/05/26 02:00 am (UTC offset 2.0)\n"},
         "[    ] [        ] " + blanks + "\n",
         {{"clock", "2022-05-26T00:00Z"}}},
        {// Vikerraadio (ee) 2016-07-18: MJD 57587, 20:10 UTC, offset 0.
         "Vikerraadio clock",
         {{0x22E1, 0x4581, 0xC1E7, 0x4280}},
         "",
         {"[KHDX] Time/date message received: 2016/07/18 08:10 pm (UTC offset 0.0)\n"},
         "[KHDX] [        ] " + blanks + "\n",
         {{"clock", "2016-07-18T20:10Z"}}},
        {// The Vikerraadio bits: RadioText segments 3 (" ei ") and 4 ("saa"
         // and the carriage return), name segment 1 ("SL") with two
         // frequencies (codes 166 and 179). The text lacks segments 0 to 2,
         // the name three of four: no "rt" or "ps" yet.
         "Vikerraadio bits",
         {},
         onair::kVikerraadioBits,
         {"[KHDX] Alternate frequencies: 104.1 MHz, 105.4 MHz\n"},
         "[KHDX] [  SL    ] " + std::string(12, ' ') + " ei saa\r" + std::string(44, ' ') + "\n",
         {{"raw", "22E1 2584 7361 610D"}, {"ps", "(none)"}, {"rt", "(none)"}},
         3},
        {// The Radio Študent 0B group twice: sync is found in the first, which
         // takes no correction and is dropped; in the second the bit of block
         // 3 is corrected. 0B is no type the decoder reads.
         "Radio Student",
         {},
         onair::kRadioStudentBits + onair::kRadioStudentBits,
         {"[WYCE] Unknown group type code: 1, 9440 092e 9440 454e\n"},
         "[WYCE] [        ] " + blanks + "\n",
         {{"raw", "9440 092E 9440 454E"}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.station);
        RDSDecoder fresh;
        DecodedItemCapture items;
        const size_t logsBefore = capture.logs().size();
        feed(fresh, c.groups.empty() ? onair::bitsOf(c.bits) : onair::bitsOf(c.groups));

        const std::vector<std::string> logged = logTexts();
        EXPECT_EQ(std::vector<std::string>(logged.begin() + static_cast<std::ptrdiff_t>(logsBefore), logged.end()),
                  c.logged);
        EXPECT_EQ(fresh.lastLine(), c.line);
        const std::vector<DecodedItem> got = items.items();
        // Every group decoded, once.
        ASSERT_EQ(got.size(), c.groups.empty() ? c.groupsOfTheBits : c.groups.size());
        for (const auto& [key, value] : c.lastItem) {
            const DecodedItem& last = got.back();
            const std::string text = !last.contains(key)       ? "(none)"
                                     : last[key].is_string()   ? last[key].get<std::string>()
                                     : last[key].is_number()   ? spf("%.1f", last[key].get<double>())
                                                               : last[key].dump();
            EXPECT_EQ(text, value) << key;
        }
    }
}
