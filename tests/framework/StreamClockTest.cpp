// The stream's own time (StreamClock, StreamTap, StreamPosition) and the
// helpers of the decoded items (DecodedItems.h).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DecodedItemCapture.h"
#include "DecodedItems.h"
#include "StreamClock.h"
#include "TestBlocks.h"

namespace {

struct Advance {
    uint32_t count;
    uint32_t rate;
};

TEST(StreamClock, SecondsAddUpEveryChunkAtItsOwnRate)
{
    const struct {
        const char* name;
        std::vector<Advance> chunks;
        double seconds;
    } cases[] = {
        {"nothing counted", {}, 0.0},
        {"one rate", {{1000, 1000}}, 1.0},
        {"a rate change", {{1000, 1000}, {500, 250}}, 3.0},
        {"back to the first rate", {{1000, 1000}, {500, 250}, {2000, 1000}}, 5.0},
        {"a chunk without a rate is ignored", {{1000, 1000}, {777, 0}, {500, 250}}, 3.0},
        {"only chunks without a rate", {{5, 0}, {7, 0}}, 0.0},
        {"an empty chunk at a new rate", {{1000, 1000}, {0, 48000}, {500, 250}}, 3.0},
        {"thirds", {{1, 3}, {1, 3}, {1, 3}}, 1.0},
        {"odd chunks of an odd rate", {{1187, 2375}, {1188, 2375}, {2375, 2375}}, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamClock clock;
        for (const Advance& a : c.chunks)
            clock.advance(a.count, a.rate);
        EXPECT_DOUBLE_EQ(clock.seconds(), c.seconds);
    }
}

// A day of a 2.4 MS/s stream in chunks of 16384: the count stays exact.
TEST(StreamClock, ADayOfSmallChunksStaysExact)
{
    constexpr uint32_t kRate = 2400000;
    constexpr uint64_t kSamples = uint64_t(kRate) * 86400;
    StreamClock clock;
    uint64_t counted = 0;
    for (; counted + 16384 <= kSamples; counted += 16384)
        clock.advance(16384, kRate);
    clock.advance(static_cast<uint32_t>(kSamples - counted), kRate);
    EXPECT_EQ(clock.seconds(), 86400.0);
}

// The clock stands at the end of the chunk the decoder takes: units of that
// chunk, and of earlier ones, lie before it by the units after them.
TEST(StreamPosition, TimeOfAUnitIsTheClocksTimeLessTheUnitsAfterIt)
{
    StreamClock clock;
    StreamPosition position;
    position.setClock(&clock);

    // Units 1..100 at 50/s; the clock has counted 10 s up to their end.
    clock.advance(10000, 1000);
    position.beginChunk(0, 100, 50.0);
    const struct {
        uint64_t unit;
        double seconds;
    } first[] = {{100, 10.0}, {50, 9.0}, {1, 8.02}, {0, 8.0}};
    for (const auto& c : first)
        EXPECT_DOUBLE_EQ(position.timeAt(c.unit), c.seconds) << c.unit;

    // Units 101..150; the clock moved on by one second (at another rate).
    clock.advance(250, 250);
    position.beginChunk(100, 50, 50.0);
    const struct {
        uint64_t unit;
        double seconds;
    } second[] = {{150, 11.0}, {101, 10.02}, {100, 10.0}, {60, 9.2}};
    for (const auto& c : second)
        EXPECT_DOUBLE_EQ(position.timeAt(c.unit), c.seconds) << c.unit;
}

TEST(StreamPosition, WithoutAClockOrARateEveryTimeIsZero)
{
    StreamPosition none;
    none.beginChunk(1000, 100, 1200.0);
    EXPECT_EQ(none.timeAt(1100), 0.0);
    EXPECT_EQ(none.timeAt(5), 0.0);

    StreamClock clock;
    clock.advance(5000, 1000);
    StreamPosition noRate;
    noRate.setClock(&clock);
    noRate.beginChunk(0, 100, 0.0);
    EXPECT_EQ(noRate.timeAt(50), 0.0);

    // Set, then taken away again.
    StreamPosition removed;
    removed.setClock(&clock);
    removed.setClock(nullptr);
    removed.beginChunk(0, 100, 100.0);
    EXPECT_EQ(removed.timeAt(100), 0.0);
}

// Answers with no samples but a stale count and rate, as a source that only
// clears the pointer would.
class StaleEmptySource : public Source<Sample> {
public:
    void getChunk(Chunk<Sample>* chunk) override
    {
        chunk->samples = nullptr;
        chunk->count = 7000;
        chunk->sampleRate = 1;
    }
};

TEST(StreamTap, HandsChunksOnUnchangedAndCountsOnlyWhatPasses)
{
    ScriptedSource source;
    Chunk<Sample> pushed[3] = {makeChunk(1000, 1), makeChunk(500, 2), makeChunk(0, 3)};
    pushed[0].sampleRate = 1000;
    pushed[1].sampleRate = 250;
    pushed[2].sampleRate = 1; // an empty array: nothing passes
    for (const Chunk<Sample>& c : pushed)
        source.push(c);
    StreamTap<Sample> tap;
    tap.setSource(&source);
    RecordingSink downstream;
    downstream.setSource(&tap);

    const double secondsAfter[3] = {1.0, 3.0, 3.0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Chunk<Sample> out;
        tap.getChunk(&out);
        EXPECT_EQ(out.samples, pushed[i].samples); // the same array: no copy
        expectSameHeader(out, pushed[i]);
        EXPECT_DOUBLE_EQ(tap.clock().seconds(), secondsAfter[i]);
        delete[] out.samples;
    }
    EXPECT_EQ(downstream.notifications(), 3);

    // Nothing more upstream: nothing counted.
    Chunk<Sample> none;
    tap.getChunk(&none);
    EXPECT_EQ(none.samples, nullptr);
    EXPECT_DOUBLE_EQ(tap.clock().seconds(), 3.0);

    // A stale count without samples is no signal either.
    StaleEmptySource stale;
    tap.setSource(&stale);
    Chunk<Sample> staleChunk;
    tap.getChunk(&staleChunk);
    EXPECT_EQ(staleChunk.samples, nullptr);
    EXPECT_DOUBLE_EQ(tap.clock().seconds(), 3.0);

    // Without a source: nothing at all.
    StreamTap<Sample> alone;
    Chunk<Sample> out;
    alone.getChunk(&out);
    EXPECT_EQ(out.samples, nullptr);
    EXPECT_EQ(alone.clock().seconds(), 0.0);
}

// ---- Decoded items

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

TEST(DecodedItems, AirTextIsValidUtf8WithTheLatin1CharactersAndKeepsControlCharacters)
{
    const struct {
        std::string air;
        std::string text;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {bytes({0x00, 0x07, 0x1B, 0x0D, 0x7F}), bytes({0x00, 0x07, 0x1B, 0x0D, 0x7F})},
        {bytes({0x80, 0xA0, 0xBF}), bytes({0xC2, 0x80, 0xC2, 0xA0, 0xC2, 0xBF})},
        {bytes({'c', 0xE9, 'l', 0xE8, 0xFF}), bytes({'c', 0xC3, 0xA9, 'l', 0xC3, 0xA8, 0xC3, 0xBF})},
        // Bytes that were UTF-8 on the air are two Latin-1 characters each.
        {bytes({0xC3, 0xA9}), bytes({0xC3, 0x83, 0xC2, 0xA9})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(airText(c.air), c.text);
        // A strict dump throws on invalid UTF-8; parsed back it gives the text again.
        DecodedItem item;
        item["text"] = airText(c.air);
        std::string dumped;
        ASSERT_NO_THROW(dumped = item.dump());
        EXPECT_EQ(nlohmann::json::parse(dumped)["text"].get<std::string>(), c.text);
    }
}

TEST(DecodedItems, HexTextIsTwoLowerCaseDigitsAByte)
{
    const unsigned char data[] = {0x00, 0x0F, 0xA0, 0xFF, 0x5C};
    EXPECT_EQ(hexText(data, sizeof data), "000fa0ff5c");
    EXPECT_EQ(hexText(data, 1), "00");
    EXPECT_EQ(hexText(data, 0), "");
}

TEST(DecodedItems, ItemsReachTheListenerOnlyWhileItIsInstalled)
{
    DecodedItem item;
    item["type"] = "test";
    EXPECT_FALSE(decodedItemsWanted());
    reportDecodedItem(item); // nobody listens: nothing happens
    {
        DecodedItemCapture capture;
        EXPECT_TRUE(decodedItemsWanted());
        reportDecodedItem(item);
        item["n"] = 2;
        reportDecodedItem(item);
        const std::vector<DecodedItem> got = capture.items();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].dump(), R"({"type":"test"})");
        EXPECT_EQ(got[1].dump(), R"({"type":"test","n":2})");
    }
    EXPECT_FALSE(decodedItemsWanted());
}

} // namespace
