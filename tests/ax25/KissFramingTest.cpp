// KISS framing: the data frames the server sends and the cutting of a byte
// stream from a client into frames, bounded whatever the stream holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Kiss.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes dataFrame(const Bytes& frame)
{
    Bytes out;
    kiss::appendDataFrame(out, frame.data(), frame.size());
    return out;
}

struct Decoded {
    unsigned char command;
    Bytes data;
    bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* out)
{
    *out << "command " << static_cast<int>(d.command) << ", " << d.data.size() << " bytes:";
    for (unsigned char b : d.data)
        *out << ' ' << static_cast<int>(b);
}

std::vector<Decoded> decodeAll(kiss::Decoder& decoder, const Bytes& stream)
{
    std::vector<Decoded> frames;
    decoder.feed(stream.data(), stream.size(), [&frames](unsigned char command, const unsigned char* data, size_t n) {
        frames.push_back({command, Bytes(data, data + n)});
    });
    return frames;
}

TEST(KissFraming, DataFrameIsFendCommandZeroEscapedBytesFend)
{
    const struct {
        const char* name;
        Bytes frame;
        Bytes wire;
    } cases[] = {
        {"nothing", {}, {0xC0, 0x00, 0xC0}},
        {"plain bytes", {0x82, 0xA0, 0x03, 0xF0, 'h', 'i'}, {0xC0, 0x00, 0x82, 0xA0, 0x03, 0xF0, 'h', 'i', 0xC0}},
        {"FEND", {0xC0}, {0xC0, 0x00, 0xDB, 0xDC, 0xC0}},
        {"FESC", {0xDB}, {0xC0, 0x00, 0xDB, 0xDD, 0xC0}},
        {"FEND FESC", {0xC0, 0xDB}, {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}},
        // TFEND and TFESC alone are ordinary bytes; after a FESC they are still sent as themselves.
        {"TFEND TFESC", {0xDC, 0xDD}, {0xC0, 0x00, 0xDC, 0xDD, 0xC0}},
        {"FESC TFEND", {0xDB, 0xDC}, {0xC0, 0x00, 0xDB, 0xDD, 0xDC, 0xC0}},
        {"zero and 0xFF", {0x00, 0xFF, 0x00}, {0xC0, 0x00, 0x00, 0xFF, 0x00, 0xC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dataFrame(c.frame), c.wire);
    }
}

TEST(KissFraming, DecoderTakesStreamsApartAsTheyComeHoweverTheyAreCut)
{
    // The longest frame the decoder takes, 100 bytes with the command byte, and one two over.
    Bytes longest(102, 'x');
    longest.front() = longest.back() = 0xC0;
    Bytes tooLong(104, 'y');
    tooLong.front() = tooLong.back() = 0xC0;
    tooLong[1] = 0x00;
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Decoded> frames;
        uint64_t dropped;
    } cases[] = {
        {"one data frame", {0xC0, 0x00, 'a', 'b', 0xC0}, {{0x00, {'a', 'b'}}}, 0},
        {"escapes undone", {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xDD, 0xC0}, {{0x00, {0xC0, 0xDB, 0xDC, 0xDD}}}, 0},
        {"bytes before the first FEND are no frame", {'j', 'u', 'n', 'k', 0x00, 0xC0, 0x00, 'a', 0xC0}, {{0x00, {'a'}}}, 0},
        {"FENDs in a row carry nothing", {0xC0, 0xC0, 0xC0, 0x00, 'a', 0xC0, 0xC0, 0xC0}, {{0x00, {'a'}}}, 0},
        {"a frame shares its FEND with the next", {0xC0, 0x00, 'a', 0xC0, 0x10, 'b', 0xC0}, {{0x00, {'a'}}, {0x10, {'b'}}}, 0},
        {"command only", {0xC0, 0x01, 0xC0}, {{0x01, {}}}, 0},
        {"FESC before anything else is dropped", {0xC0, 0x00, 0xDB, 'x', 'y', 0xC0, 0x00, 'z', 0xC0}, {{0x00, {'z'}}}, 1},
        {"FESC before FEND is dropped", {0xC0, 0x00, 'a', 0xDB, 0xC0, 0x00, 'b', 0xC0}, {{0x00, {'b'}}}, 1},
        {"the longest frame", longest, {{'x', Bytes(99, 'x')}}, 0},
        {"a longer one is dropped whole", tooLong, {}, 1},
        {"unfinished frame stays pending", {0xC0, 0x00, 'a', 'b'}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kiss::Decoder whole(100);
        EXPECT_EQ(decodeAll(whole, c.stream), c.frames);
        EXPECT_EQ(whole.framesDropped(), c.dropped);
        EXPECT_EQ(whole.framesDecoded(), c.frames.size());
        // Byte by byte, the same.
        kiss::Decoder bytewise(100);
        std::vector<Decoded> pieces;
        for (unsigned char b : c.stream) {
            for (Decoded& d : decodeAll(bytewise, Bytes{b}))
                pieces.push_back(std::move(d));
        }
        EXPECT_EQ(pieces, c.frames);
        EXPECT_EQ(bytewise.framesDropped(), c.dropped);
    }
}

TEST(KissFraming, RandomStreamsNeverMakeTheDecoderHoldMoreThanItsLimit)
{
    std::mt19937 rng(7);
    // Bytes weighted towards the four framing bytes.
    const unsigned char framing[] = {0xC0, 0xDB, 0xDC, 0xDD};
    kiss::Decoder decoder(64);
    uint64_t frames = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes chunk(std::uniform_int_distribution<size_t>(1, 512)(rng));
        for (unsigned char& b : chunk)
            b = rng() % 4 == 0 ? framing[rng() % 4] : static_cast<unsigned char>(rng());
        decoder.feed(chunk.data(), chunk.size(), [&frames](unsigned char, const unsigned char*, size_t n) {
            ASSERT_LT(n, 64u);
            ++frames;
        });
        ASSERT_LE(decoder.pendingBytes(), 64u);
    }
    EXPECT_EQ(decoder.framesDecoded(), frames);
    EXPECT_GT(frames, 0u);
    EXPECT_GT(decoder.framesDropped(), 0u);
    // Back in step at the next FEND (which may first end a frame the noise began).
    const std::vector<Decoded> after = decodeAll(decoder, {0xC0, 0xC0, 0x00, 0xDB, 0xDC, 0xC0});
    ASSERT_FALSE(after.empty());
    EXPECT_LE(after.size(), 2u);
    EXPECT_EQ(after.back(), (Decoded{0x00, {0xC0}}));
}

TEST(KissFraming, EveryFrameComesBackFromItsDataFrame)
{
    std::mt19937 rng(11);
    kiss::Decoder decoder(400);
    Bytes stream;
    std::vector<Decoded> sent;
    for (int i = 0; i < 500; ++i) {
        Bytes frame(rng() % 331);
        for (unsigned char& b : frame)
            b = rng() % 3 == 0 ? (rng() % 2 ? 0xC0 : 0xDB) : static_cast<unsigned char>(rng());
        kiss::appendDataFrame(stream, frame.data(), frame.size());
        sent.push_back({0x00, frame});
    }
    // Two frames of nothing but FEND or FESC, the longest runs of escapes.
    for (const unsigned char b : Bytes{0xC0, 0xDB}) {
        const Bytes frame(330, b);
        kiss::appendDataFrame(stream, frame.data(), frame.size());
        sent.push_back({0x00, frame});
    }
    EXPECT_EQ(decodeAll(decoder, stream), sent);
    EXPECT_EQ(decoder.framesDropped(), 0u);
}

} // namespace
