// The JSON lines of --json: one decoded item a line, the run's fields first.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "DecodedItems.h"
#include "Headless.h"

namespace {

constexpr uint32_t kFrequency = 98700000;

std::string replayLine(const DecodedItem& item)
{
    const JsonLinesWriter writer(stdout, true, kFrequency, "WFM");
    return writer.line(item);
}

TEST(JsonLinesWriter, ReplayTimeIsTheItemsToTheMillisecondAndNeverBeforeTheStart)
{
    const struct {
        double time;
        const char* written;
    } cases[] = {
        {1.2344, "1.234"},   {1.2346, "1.235"},     {2.0004, "2.0"},     {2.0006, "2.001"},
        {0.0, "0.0"},        {-0.0004, "0.0"},      {-0.2, "0.0"},       {-3.0, "0.0"},
        {3600.25, "3600.25"}, {86399.9996, "86400.0"}, {12345.678, "12345.678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        DecodedItem item;
        item["time"] = c.time;
        item["type"] = "page";
        EXPECT_EQ(replayLine(item),
                  std::string("{\"time\":") + c.written + ",\"freq\":98700000,\"mode\":\"WFM\",\"type\":\"page\"}");
    }
    // An item without a time is at the start.
    DecodedItem timeless;
    timeless["type"] = "file";
    EXPECT_EQ(replayLine(timeless), R"({"time":0.0,"freq":98700000,"mode":"WFM","type":"file"})");
}

TEST(JsonLinesWriter, TheRunsFieldsComeFirstAndTheItemsAfterInTheirOrder)
{
    DecodedItem item;
    item["type"] = "rds";
    item["pi"] = "1000";
    item["time"] = 1.5; // not first in the item
    item["zeta"] = 1;
    item["af"] = nlohmann::json::array({87.6, 107.9});
    item["alpha"] = nlohmann::json::object({{"nested", true}});
    EXPECT_EQ(replayLine(item), R"({"time":1.5,"freq":98700000,"mode":"WFM","type":"rds","pi":"1000","zeta":1,)"
                                R"("af":[87.6,107.9],"alpha":{"nested":true}})");
}

long long millisecondsNow()
{
    using namespace std::chrono;
    return floor<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(JsonLinesWriter, LiveTimeIsTheUtcTimeOfWritingToTheMillisecond)
{
    // Local time 5:30 ahead of UTC, so that local time would show.
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "XST-5:30", 1);
    tzset();

    const JsonLinesWriter writer(stdout, false, kFrequency, "NFM");
    DecodedItem item;
    item["time"] = 12.5; // the stream's: not written live
    item["type"] = "page";
    const long long before = millisecondsNow();
    const std::string line = writer.line(item);
    const long long after = millisecondsNow();

    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    std::smatch m;
    const std::regex form(R"(^\{"time":"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z",)"
                          R"("freq":98700000,"mode":"NFM","type":"page"\}$)");
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    std::tm utc{};
    utc.tm_year = std::stoi(m[1]) - 1900;
    utc.tm_mon = std::stoi(m[2]) - 1;
    utc.tm_mday = std::stoi(m[3]);
    utc.tm_hour = std::stoi(m[4]);
    utc.tm_min = std::stoi(m[5]);
    utc.tm_sec = std::stoi(m[6]);
    const long long written = static_cast<long long>(timegm(&utc)) * 1000 + std::stoll(m[7]);
    EXPECT_LE(before, written);
    EXPECT_LE(written, after);
}

TEST(JsonLinesWriter, TextsAreEscapedAndInvalidUtf8IsReplaced)
{
    const std::string control = std::string("a\x1B[2J\x07\r\n\t", 9) + '\0' + "\x7F" + "b";
    const struct {
        const char* name;
        std::string text;
        std::string readBack;
    } cases[] = {
        {"control characters", control, control},
        {"Latin-1 as UTF-8", airText(reinterpret_cast<const unsigned char*>("caf\xE9"), 4), "caf\xC3\xA9"},
        {"bytes that are no UTF-8", "bad \xFF\xFE end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"a sequence cut short", "cut \xC3", "cut \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedItem item;
        item["time"] = 1.0;
        item["text"] = c.text;
        std::string line;
        ASSERT_NO_THROW(line = replayLine(item));
        for (const char ch : line)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(line)) << line;
        EXPECT_EQ(parsed["text"].get<std::string>(), c.readBack);
    }
}

// Every item reported while the writer lives is its line on the output,
// flushed at once; afterwards nothing is written.
TEST(JsonLinesWriter, EveryItemReportedIsOneFlushedLineWhileTheWriterLives)
{
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    DecodedItem first;
    first["time"] = 0.25;
    first["type"] = "ax25";
    DecodedItem second;
    second["time"] = 7.0;
    second["type"] = "file";
    second["name"] = "file0000.txt";
    std::string expected;
    {
        const JsonLinesWriter writer(out, true, 144800000, "AX25");
        EXPECT_TRUE(decodedItemsWanted());
        reportDecodedItem(first);
        expected = writer.line(first) + "\n";
        EXPECT_EQ(std::string(buffer, size), expected); // flushed: the memory stream shows it
        reportDecodedItem(second);
        expected += writer.line(second) + "\n";
        EXPECT_EQ(std::string(buffer, size), expected);
    }
    EXPECT_FALSE(decodedItemsWanted());
    reportDecodedItem(first);
    std::fflush(out);
    EXPECT_EQ(std::string(buffer, size), expected);
    std::fclose(out);
    std::free(buffer);
}

} // namespace
