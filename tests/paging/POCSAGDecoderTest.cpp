// POCSAGDecoder on bit streams the POCSAG transmitter builds: batches found by
// their sync word, codewords repaired, headers and message text logged.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CaptureFrontEnd.h"
#include "ChunkHarness.h"
#include "DecodedItemCapture.h"
#include "POCSAGDecoder.h"
#include "Pocsag.h"
#include "ShownLog.h"

namespace {

using gen::PocsagMessage;
using gen::PocsagType;

PocsagMessage alpha(uint32_t address, unsigned function, std::string text)
{
    return {address, function, PocsagType::Alpha, std::move(text)};
}

// Index of codeword k (0..15) of batch b, and of batch b's sync word, in the
// words pocsagBatches returns.
constexpr size_t codeword(size_t batch, size_t k) { return batch * 17 + 1 + k; }
constexpr size_t syncWord(size_t batch) { return batch * 17; }

// The air bits of words sent after the preamble, first bit first.
std::vector<bool> airBits(const std::vector<uint32_t>& words)
{
    std::vector<bool> bits;
    for (unsigned i = 0; i < gen::kPocsagPreambleBits; ++i)
        bits.push_back(i % 2 == 0);
    for (uint32_t word : words)
        for (int b = 31; b >= 0; --b)
            bits.push_back(((word >> b) & 1u) != 0);
    return bits;
}

// Decodes bits received at bitRate in one piece; returns what the log shows.
std::vector<Shown> decode(const std::vector<bool>& bits, uint32_t bitRate)
{
    CaptureFrontEnd frontEnd;
    POCSAGDecoder decoder;
    const auto n = static_cast<uint32_t>(bits.size());
    std::unique_ptr<bool[]> samples(new bool[n]);
    for (uint32_t i = 0; i < n; ++i)
        samples[i] = bits[i];
    decoder.process(samples.get(), n, bitRate);
    EXPECT_EQ(decoder.bitsDecoded(), n);
    return shownLog(frontEnd);
}

std::vector<Shown> decode(const std::vector<uint32_t>& words, uint32_t bitRate) { return decode(airBits(words), bitRate); }

std::string sevenDigits(uint32_t address)
{
    std::string digits = std::to_string(address);
    return std::string(7 - digits.size(), '0') + digits;
}

Shown header(uint32_t address, unsigned function, const std::string& label = "POCSAG1200")
{
    return {DarkRed, "\r\n[" + label + " " + sevenDigits(address) + ":" + std::to_string(function) + "]: "};
}

Shown text(std::string t) { return {Black, std::move(t)}; }

Shown errorsInFrame(const std::string& label = "POCSAG1200") { return {DarkRed, "\r\n[" + label + " errors in frame]\r\n"}; }

uint32_t flipped(uint32_t word, const std::vector<int>& bits)
{
    for (int b : bits)
        word ^= 1u << b;
    return word;
}

} // namespace

TEST(POCSAGDecoder, AirBitsAreTheTransmittersOwn)
{
    const std::vector<PocsagMessage> messages = {alpha(1234567, 3, "AB")};
    EXPECT_EQ(airBits(gen::pocsagBatches(messages)), gen::pocsagBits(messages));
}

// The header names the voted rate, the address (its frame the codeword's
// place in the batch) and the function; a batch with a codeword beyond repair
// shows only the error line under the same label. A rate other than 512 and
// 1200 bit/s has no label.
TEST(POCSAGDecoder, HeaderAndErrorLineCarryRateAddressAndFunction)
{
    struct Case {
        uint32_t bitRate;
        uint32_t address;
        unsigned function;
        const char* header;
        const char* errorLine;
    };
    const Case cases[] = {
        {1200, 1234567, 3, "\r\n[POCSAG1200 1234567:3]: ", "\r\n[POCSAG1200 errors in frame]\r\n"},
        {512, 1234567, 3, "\r\n[POCSAG512 1234567:3]: ", "\r\n[POCSAG512 errors in frame]\r\n"},
        {1200, 8, 0, "\r\n[POCSAG1200 0000008:0]: ", "\r\n[POCSAG1200 errors in frame]\r\n"},
        {1200, 15, 1, "\r\n[POCSAG1200 0000015:1]: ", "\r\n[POCSAG1200 errors in frame]\r\n"},
        {1200, 2097151, 1, "\r\n[POCSAG1200 2097151:1]: ", "\r\n[POCSAG1200 errors in frame]\r\n"},
        {512, 0, 2, "\r\n[POCSAG512 0000000:2]: ", "\r\n[POCSAG512 errors in frame]\r\n"},
        {512, 2097144, 0, "\r\n[POCSAG512 2097144:0]: ", "\r\n[POCSAG512 errors in frame]\r\n"},
        {2400, 1234567, 3, "\r\n[ 1234567:3]: ", "\r\n[ errors in frame]\r\n"},
        {0, 1234567, 3, "\r\n[ 1234567:3]: ", "\r\n[ errors in frame]\r\n"},
        {1201, 1234567, 3, "\r\n[ 1234567:3]: ", "\r\n[ errors in frame]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitRate << " bit/s, address " << c.address);
        std::vector<uint32_t> words = gen::pocsagBatches({alpha(c.address, c.function, "AB")});
        // The address goes to codeword 2·(address & 7) of the first batch, its text after it.
        const size_t at = codeword(0, 2 * (c.address & 7u));
        ASSERT_EQ(words[at], gen::pocsagAddressCodeword(c.address, c.function));
        EXPECT_EQ(decode(words, c.bitRate), (std::vector<Shown>{{DarkRed, c.header}, {Black, "AB"}}));

        words[at + 1] = flipped(words[at + 1], {30, 17, 4});
        EXPECT_EQ(decode(words, c.bitRate), (std::vector<Shown>{{DarkRed, c.errorLine}}));
    }
}

// Seven-bit characters, the first received bit least significant, running on
// across codewords; ETB is a line end, EOT is named, and a NUL is a character
// like any other: the text goes by its length. (Each text fills its last
// codeword to within six bits, so no padding makes up a character.)
TEST(POCSAGDecoder, MessageTextIsLoggedAfterItsHeader)
{
    struct Case {
        std::string sent;
        std::string shown;
    };
    const Case cases[] = {
        {"AB", "AB"},
        {"HELLO", "HELLO"},
        {"A\x17", "A\r\n"},
        {"A\x04", "A <EOT>\r\n"},
        {"AB\x17" "CD", "AB\r\nCD"},
        {std::string("AB\0CD", 5), std::string("AB\0CD", 5)},
        {std::string("\0\0ABCDEF", 8), std::string("\0\0ABCDEF", 8)},
        {"HELLO WORLD", "HELLO WORLD"},
        {"The quick brown fox jumps over lazy dogs", "The quick brown fox jumps over lazy dogs"},
        {"~}|{`_^]\\[@?>=<;:/.-", "~}|{`_^]\\[@?>=<;:/.-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_LE(20 * ((7 * c.sent.size() + 19) / 20) - 7 * c.sent.size(), 6u) << "fixture: padding makes a character";
        const std::vector<uint32_t> words = gen::pocsagBatches({alpha(1234567, 3, c.sent)});
        EXPECT_EQ(decode(words, 1200), (std::vector<Shown>{header(1234567, 3), text(c.shown)}));
    }
}

// Up to two bit errors in any word of a batch, sync word included, are
// repaired; three in the sync word lose its batch, three in any other word
// show the batch as an error line, and the next batch decodes as usual.
TEST(POCSAGDecoder, RepairsUpToTwoBitErrorsInEveryWord)
{
    // Batch 0: idles, 1234567 "AB" in frame 7. Batch 1: 8 "HELLO" in frame 0.
    const std::vector<uint32_t> clean = gen::pocsagBatches({alpha(1234567, 3, "AB"), alpha(8, 0, "HELLO")});
    ASSERT_EQ(clean[codeword(0, 14)], gen::pocsagAddressCodeword(1234567, 3));
    ASSERT_EQ(clean[codeword(1, 0)], gen::pocsagAddressCodeword(8, 0));
    ASSERT_EQ(clean[syncWord(1)], gen::kPocsagSync);

    const std::vector<Shown> both = {header(1234567, 3), text("AB"), header(8, 0), text("HELLO")};
    const std::vector<Shown> secondOnly = {header(8, 0), text("HELLO")};
    const std::vector<Shown> firstInErrors = joined({errorsInFrame(), header(8, 0), text("HELLO")});
    const std::vector<Shown> secondInErrors = joined({header(1234567, 3), text("AB"), errorsInFrame()});

    struct Case {
        const char* name;
        size_t word;
        std::vector<int> bits;
        const std::vector<Shown>& expected;
    };
    const Case cases[] = {
        {"clean", 0, {}, both},
        {"sync, one bit", syncWord(0), {31}, both},
        {"sync, two bits", syncWord(0), {31, 0}, both},
        {"sync, two adjacent bits", syncWord(0), {12, 13}, both},
        {"second sync, two bits", syncWord(1), {20, 3}, both},
        {"address, one bit", codeword(0, 14), {31}, both},
        {"address, two bits", codeword(0, 14), {30, 0}, both},
        {"message, two bits", codeword(0, 15), {30, 11}, both},
        {"message flag, two bits", codeword(0, 15), {31, 1}, both},
        {"idle, two bits", codeword(0, 3), {5, 27}, both},
        {"second batch message, two bits", codeword(1, 2), {29, 28}, both},
        {"sync, three bits", syncWord(0), {31, 15, 0}, secondOnly},
        {"sync, three adjacent bits", syncWord(0), {7, 8, 9}, secondOnly},
        {"address, three bits", codeword(0, 14), {31, 20, 2}, firstInErrors},
        {"message, three bits", codeword(0, 15), {30, 11, 10}, firstInErrors},
        {"idle, three bits", codeword(0, 0), {1, 2, 3}, firstInErrors},
        {"second batch address, three bits", codeword(1, 0), {25, 24, 0}, secondInErrors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = clean;
        words[c.word] = flipped(words[c.word], c.bits);
        EXPECT_EQ(decode(words, 1200), c.expected);
    }
}

// Where one message ends and the next begins: every text stays under its own
// header, within a batch and across batches, and a last character completed
// by exactly seven bits waiting is not lost to the next address.
TEST(POCSAGDecoder, EveryMessageStaysUnderItsOwnHeader)
{
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST"; // 140 bits: exactly seven codewords
    struct Placed {
        size_t word;
        uint32_t expected;
    };
    struct Case {
        const char* name;
        std::vector<PocsagMessage> messages;
        std::vector<Placed> layout; // where the transmitter puts the words that matter
        std::vector<Shown> expected;
    };
    const Case cases[] = {
        {"two messages in one batch",
         {alpha(8, 3, "HI"), alpha(17, 2, "THERE")},
         {{codeword(0, 0), gen::pocsagAddressCodeword(8, 3)}, {codeword(0, 2), gen::pocsagAddressCodeword(17, 2)}},
         {header(8, 3), text("HI"), header(17, 2), text("THERE")}},
        {"three messages back to back",
         {alpha(16, 3, "HI"), alpha(17, 3, "HELLO"), alpha(18, 3, "YO")},
         {{codeword(0, 2), gen::pocsagAddressCodeword(17, 3)}, {codeword(0, 5), gen::pocsagAddressCodeword(18, 3)}},
         {header(16, 3), text("HI"), header(17, 3), text("HELLO"), header(18, 3), text("YO")}},
        {"message continued into the next batch",
         {alpha(1234567, 3, "HELLO WORLD")},
         {{codeword(0, 14), gen::pocsagAddressCodeword(1234567, 3)}, {syncWord(1), gen::kPocsagSync}},
         {header(1234567, 3), text("HELLO WORLD")}},
        {"continued message, then another in the next batch",
         {alpha(1234567, 3, "HELLO WORLD"), alpha(9, 0, "OK")},
         {{syncWord(1), gen::kPocsagSync}, {codeword(1, 3), gen::pocsagAddressCodeword(9, 0)}},
         {header(1234567, 3), text("HELLO WORLD"), header(9, 0), text("OK")}},
        {"seven bits waiting, then an address",
         {alpha(8, 3, twenty), alpha(12, 3, "OK")},
         {{codeword(0, 8), gen::pocsagAddressCodeword(12, 3)}},
         {header(8, 3), text(twenty), header(12, 3), text("OK")}},
        {"seven bits waiting, then an idle word",
         {alpha(8, 3, twenty)},
         {{codeword(0, 8), gen::kPocsagIdle}},
         {header(8, 3), text(twenty)}},
        {"seven bits waiting at the batch end, then an address",
         {alpha(12, 3, twenty), alpha(16, 1, "OK")},
         {{codeword(0, 8), gen::pocsagAddressCodeword(12, 3)}, {codeword(1, 0), gen::pocsagAddressCodeword(16, 1)}},
         {header(12, 3), text(twenty), header(16, 1), text("OK")}},
        {"two messages to one pager",
         {alpha(8, 3, "HI"), alpha(8, 3, "YO")},
         {{codeword(0, 0), gen::pocsagAddressCodeword(8, 3)}, {codeword(1, 0), gen::pocsagAddressCodeword(8, 3)}},
         {header(8, 3), text("HI"), header(8, 3), text("YO")}},
        {"two messages to one pager, one function each",
         {alpha(8, 3, "HI"), alpha(8, 0, "YO")},
         {{codeword(1, 0), gen::pocsagAddressCodeword(8, 0)}},
         {header(8, 3), text("HI"), header(8, 0), text("YO")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> words = gen::pocsagBatches(c.messages);
        for (const Placed& p : c.layout) {
            ASSERT_LT(p.word, words.size());
            ASSERT_EQ(words[p.word], p.expected) << "fixture: word " << p.word;
        }
        EXPECT_EQ(decode(words, 1200), joined(c.expected));
    }
}

// Batches of one transmission follow each other at once; when no sync word
// completes 32 bits after a batch, the transmission is over: its last
// character is shown even when it waits for a codeword that never comes, and
// the next transmission's pages start afresh, to the same pager as well.
TEST(POCSAGDecoder, MessageEndsWithItsTransmission)
{
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // The 20 characters fill the last seven codewords of the first batch.
    std::vector<uint32_t> oneBatch = gen::pocsagBatches({alpha(12, 3, twenty)});
    ASSERT_EQ(oneBatch[codeword(0, 8)], gen::pocsagAddressCodeword(12, 3));
    oneBatch.resize(17);
    const std::vector<bool> cutShort = airBits(oneBatch);

    auto then = [](std::vector<bool> first, const std::vector<bool>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    const std::vector<bool> silence33(33, false);
    const std::vector<bool> dotting(600, true);

    struct Case {
        const char* name;
        std::vector<bool> bits;
        std::vector<Shown> expected;
    };
    const Case cases[] = {
        {"seven bits waiting, 33 bits without a sync", then(cutShort, silence33), {header(12, 3), text(twenty)}},
        {"seven bits waiting, then the next transmission",
         then(cutShort, gen::pocsagBits({alpha(13, 3, "OK")})),
         {header(12, 3), text(twenty), header(13, 3), text("OK")}},
        {"one pager, two transmissions",
         then(gen::pocsagBits({alpha(8, 3, "HI")}), gen::pocsagBits({alpha(8, 3, "YO")})),
         {header(8, 3), text("HI"), header(8, 3), text("YO")}},
        {"one pager, two transmissions apart",
         then(then(gen::pocsagBits({alpha(1234567, 3, "HELLO")}), dotting),
              gen::pocsagBits({alpha(1234567, 3, "HELLO")})),
         {header(1234567, 3), text("HELLO"), header(1234567, 3), text("HELLO")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bits, 1200), joined(c.expected));
    }
}

// Pulled from its source in chunks of any size, the decoder shows the same
// and takes the label from the chunks' bit rate.
TEST(POCSAGDecoder, ShowsTheSameHoweverTheBitsAreCut)
{
    const std::vector<PocsagMessage> messages = {alpha(1234567, 3, "HELLO WORLD"), alpha(8, 3, "HI"),
                                                 alpha(17, 0, "THERE"), alpha(2097151, 1, "AB")};
    const std::vector<bool> bits = gen::pocsagBits(messages);
    for (uint32_t bitRate : {512u, 1200u}) {
        const std::string label = bitRate == 512 ? "POCSAG512" : "POCSAG1200";
        const std::vector<Shown> expected = {header(1234567, 3, label), text("HELLO WORLD"), header(8, 3, label),
                                             text("HI"),                header(17, 0, label),  text("THERE"),
                                             header(2097151, 1, label), text("AB")};
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << bitRate << " bit/s, seed " << seed);
            const uint32_t mean = seed == 3 ? 4 : 300 * seed;
            const std::vector<uint32_t> sizes =
                cutSizes(static_cast<uint32_t>(bits.size()), Cutting::Random, seed, mean);
            CaptureFrontEnd frontEnd;
            POCSAGDecoder decoder;
            CountingSink<char> sink;
            decoder.setSink(&sink);
            const std::vector<char> out =
                runChunked<char, bool>(decoder, bits, sizes, StreamHeader{0.0, 64000, bitRate, 0.0f});
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(sink.notifications, static_cast<int>(sizes.size()));
            EXPECT_EQ(decoder.bitsDecoded(), bits.size());
            EXPECT_EQ(shownLog(frontEnd), expected);
        }
    }
}

// ---- Decoded items

namespace {

std::vector<bool> then(std::vector<bool> first, const std::vector<bool>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// What a page's item says but its time, as written.
std::string pageItem(uint32_t address, unsigned function, unsigned rate, const std::string& text)
{
    DecodedItem item;
    item["type"] = "page";
    item["protocol"] = "POCSAG";
    item["rate"] = rate;
    item["address"] = address;
    item["function"] = function;
    item["text"] = text;
    return item.dump();
}

std::vector<std::string> withoutTimes(const std::vector<DecodedItem>& items)
{
    std::vector<std::string> texts;
    for (const DecodedItem& item : items)
        texts.push_back(withoutTime(item));
    return texts;
}

// Index, in the words of pocsagBatches, of the last codeword of the message
// whose address codeword is at `address`: the message codewords after it,
// across sync words (the address itself when there are none).
size_t lastWordOf(const std::vector<uint32_t>& words, size_t address)
{
    size_t last = address;
    for (size_t j = address + 1; j < words.size(); ++j) {
        if (j % 17 == 0)
            continue;
        if (!(words[j] & 0x80000000u))
            break;
        last = j;
    }
    return last;
}

} // namespace

// A message's item comes once the message has ended: at the next address
// codeword, or with the end of its transmission. Its text is the characters
// as sent, control characters too, without the zero bits that fill the last
// codeword.
TEST(POCSAGDecoder, AMessageIsOneItemOnceItHasEnded)
{
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST"; // exactly seven codewords
    std::vector<uint32_t> cut = gen::pocsagBatches({alpha(12, 3, twenty)});
    cut.resize(17); // its last character waits for a codeword that never comes
    struct Sent {
        uint32_t address;
        unsigned function;
        std::string text;
    };
    const struct {
        const char* name;
        std::vector<bool> bits;
        uint32_t bitRate;
        std::vector<Sent> expected;
    } cases[] = {
        {"one message", gen::pocsagBits({alpha(1234567, 3, "HELLO")}), 1200, {{1234567, 3, "HELLO"}}},
        {"at 512 bit/s", gen::pocsagBits({alpha(1234567, 3, "HELLO")}), 512, {{1234567, 3, "HELLO"}}},
        {"fill of two characters and more", gen::pocsagBits({alpha(8, 0, "ABC")}), 1200, {{8, 0, "ABC"}}},
        {"control characters", gen::pocsagBits({alpha(9, 3, "A\x17" "B\x04\x01\x1B[2J")}), 1200,
         {{9, 3, "A\x17" "B\x04\x01\x1B[2J"}}},
        {"a NUL inside the text", gen::pocsagBits({alpha(10, 3, std::string("AB\0CD", 5))}), 1200,
         {{10, 3, std::string("AB\0CD", 5)}}},
        {"tone only", gen::pocsagBits({{11, 1, PocsagType::Tone, ""}}), 1200, {{11, 1, ""}}},
        {"two messages", gen::pocsagBits({alpha(8, 3, "HI"), alpha(17, 2, "THERE")}), 1200,
         {{8, 3, "HI"}, {17, 2, "THERE"}}},
        {"two messages to one pager", gen::pocsagBits({alpha(8, 3, "HI"), alpha(8, 3, "YO")}), 1200,
         {{8, 3, "HI"}, {8, 3, "YO"}}},
        {"continued into the next batch, then another",
         gen::pocsagBits({alpha(1234567, 3, "HELLO WORLD"), alpha(9, 0, "OK")}), 1200,
         {{1234567, 3, "HELLO WORLD"}, {9, 0, "OK"}}},
        {"the last character completed by the end of the transmission, then the next",
         then(airBits(cut), gen::pocsagBits({alpha(13, 3, "OK")})), 1200, {{12, 3, twenty}, {13, 3, "OK"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected;
        for (const Sent& m : c.expected)
            expected.push_back(pageItem(m.address, m.function, c.bitRate, m.text));
        CaptureFrontEnd frontEnd;
        DecodedItemCapture items;
        POCSAGDecoder decoder;
        std::unique_ptr<bool[]> bits(new bool[c.bits.size()]);
        for (size_t i = 0; i < c.bits.size(); ++i)
            bits[i] = c.bits[i];
        decoder.process(bits.get(), static_cast<uint32_t>(c.bits.size()), c.bitRate);
        // The last message goes on until its transmission is seen to end.
        EXPECT_EQ(withoutTimes(items.items()), std::vector<std::string>(expected.begin(), expected.end() - 1));
        const bool silence[33] = {};
        decoder.process(silence, 33, c.bitRate);
        EXPECT_EQ(withoutTimes(items.items()), expected);
        // Once.
        decoder.process(silence, 33, c.bitRate);
        EXPECT_EQ(items.size(), expected.size());

        // A recording that ends right after the transmission: the end of the
        // stream ends it, once.
        items.clear();
        POCSAGDecoder cutShort;
        cutShort.process(bits.get(), static_cast<uint32_t>(c.bits.size()), c.bitRate);
        cutShort.endOfStream();
        cutShort.endOfStream();
        EXPECT_EQ(withoutTimes(items.items()), expected);
    }
}

// An item is timed at the end of its message's last codeword (the address
// codeword without message words), however late the message is seen to
// end and however the bits are cut.
TEST(POCSAGDecoder, ItemTimeIsTheEndOfTheMessagesLastCodeword)
{
    const std::vector<PocsagMessage> messages = {alpha(8, 3, "HI"), alpha(17, 2, "THERE"),
                                                 {20, 1, PocsagType::Tone, ""},
                                                 alpha(1234567, 3, "HELLO WORLD, and on into the next batch")};
    const std::vector<uint32_t> words = gen::pocsagBatches(messages);
    // The bit count at the end of each message's last codeword.
    std::vector<uint64_t> ends;
    size_t from = 0;
    for (const PocsagMessage& m : messages) {
        while (words[from] != gen::pocsagAddressCodeword(m.address, m.function))
            ++from;
        ends.push_back(gen::kPocsagPreambleBits + 32 * (lastWordOf(words, from) + 1));
        ++from;
    }
    ASSERT_EQ(ends.size(), 4u);
    ASSERT_EQ(ends[0], gen::kPocsagPreambleBits + 32 * 3u) << "fixture: address in word 1, its text in word 2";
    ASSERT_GT(ends[3], gen::kPocsagPreambleBits + 32 * 17u) << "fixture: the last message runs into batch 1";

    const std::vector<bool> bits = then(airBits(words), std::vector<bool>(100, false));
    for (const uint32_t bitRate : {512u, 1200u})
        for (const uint32_t mean : {4u, 300u}) {
            SCOPED_TRACE(testing::Message() << bitRate << " bit/s, chunks of " << mean << " bits on average");
            CaptureFrontEnd frontEnd;
            DecodedItemCapture items;
            POCSAGDecoder decoder;
            ClockedSource<bool> source(StreamHeader{0.0, 64000, bitRate, 0.0f}, bitRate);
            source.clock().advance(2000, 1000); // 2 s before the transmission
            decoder.setStreamClock(&source.clock());
            decoder.setSource(&source);
            pullEachCut<char>(decoder, source, bits,
                              cutSizes(static_cast<uint32_t>(bits.size()), Cutting::Random, bitRate, mean));
            decoder.setSource(nullptr);
            const std::vector<DecodedItem> got = items.items();
            ASSERT_EQ(got.size(), messages.size());
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k]["address"], messages[k].address);
                EXPECT_NEAR(got[k]["time"].get<double>(), 2.0 + static_cast<double>(ends[k]) / bitRate, 1e-9) << k;
            }
        }
}

// Building the items changes nothing of the decoding: the same log with a
// listener and without.
TEST(POCSAGDecoder, TheLogIsTheSameWithAndWithoutAListener)
{
    const std::vector<bool> bits =
        then(gen::pocsagBits({alpha(1234567, 3, "HELLO WORLD"), alpha(8, 3, "HI"), alpha(17, 0, "A\x17" "B")}),
             std::vector<bool>(40, false));
    std::vector<Shown> without = decode(bits, 1200);
    std::vector<Shown> with;
    {
        DecodedItemCapture items;
        with = decode(bits, 1200);
        EXPECT_EQ(items.size(), 3u);
    }
    EXPECT_EQ(with, without);
    EXPECT_EQ(decode(bits, 1200), without);
}
