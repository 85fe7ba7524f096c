#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "CaptureFrontEnd.h"
#include "Services.h"
#include "Spf.h"
#include "TempDir.h"

namespace {

void clearSubtitles()
{
    for (int line = 0; line < 8; ++line)
        SetSubtitleText(line, "", 0.0f);
}

void sleepUntil(double subtitleSeconds)
{
    while (g_subtitleTimer.time() < subtitleSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kPrefix = kWindowTitlePrefix;

} // namespace

class ServicesDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs in a child process, so that no front end of another test registered before.
TEST_F(ServicesDeathTest, LogsBeforeAnyFrontEndReachTheFirstOneInOrder)
{
    EXPECT_EXIT(
        {
            Log("one\n");
            Log(DarkGreen, "two\n");
            std::thread([] { Log(Orange, "three\n"); }).join();
            bool ok;
            {
                CaptureFrontEnd fe;
                Log("four\n");
                const auto logs = fe.logs();
                ok = logs.size() == 4 && logs[0].text == "one\n" && logs[0].colour == Black &&
                     logs[1].text == "two\n" && logs[1].colour == DarkGreen && logs[2].text == "three\n" &&
                     logs[2].colour == Orange && logs[3].text == "four\n";
            }
            CaptureFrontEnd second; // what was delivered is not delivered again
            ok = ok && second.logs().empty();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ServicesDeathTest, DieShowsTheTextAndExitsWith255)
{
    EXPECT_EXIT(Die("no device found"), ::testing::ExitedWithCode(255), "no device found");
    EXPECT_EXIT(
        {
            CaptureFrontEnd fe; // its fatal-error window prints "fatal: " and the text
            Die("plug-in function missing");
        },
        ::testing::ExitedWithCode(255), "fatal: plug-in function missing");
}

TEST_F(ServicesDeathTest, DebugLogTruncatesAndTimeStampsEveryLine)
{
    // A forked child without re-execution, so that it writes where this process looks.
    // No test of this program opens the debug log in this process.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string path = dir.file(kDebugLogFileName);
    std::ofstream(path) << "a previous run\n";
    EXPECT_EXIT(
        {
            setenv("TMPDIR", dir.path().c_str(), 1);
            DebugLog("entered main");
            DebugLog("second line");
            std::exit(0); // the stream is flushed when the program ends
        },
        ::testing::ExitedWithCode(0), "");

    const std::string content = readFile(path);
    const std::regex expected(R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] entered main\n)"
                              R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] second line\n)");
    EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

TEST(Services, LogKeepsOrderAndColoursFromAWorkerThread)
{
    CaptureFrontEnd fe;
    std::thread worker([] {
        for (int i = 0; i < 1000; ++i)
            Log(static_cast<EnumColor>(i % 13), spf("message %d\n", i));
    });
    worker.join();
    const auto logs = fe.logs();
    ASSERT_EQ(logs.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(logs[i].text, spf("message %d\n", i));
        const EnumColor expected = (i % 13) == 12 ? Black : static_cast<EnumColor>(i % 13);
        EXPECT_EQ(logs[i].colour, expected) << i; // 12 is no colour: black
    }
}

TEST(Services, SubtitleLinesExpireAfterTheirDuration)
{
    CaptureFrontEnd fe;
    clearSubtitles();
    const double set = g_subtitleTimer.time();
    SetSubtitleText(0, "A", 2.0f);
    SetSubtitleText(2, "B", 0.5f);
    const double setDone = g_subtitleTimer.time();

    // Each check states only what holds for the whole interval the call could have seen.
    auto checkAt = [&](double earliest) {
        sleepUntil(earliest);
        const double before = g_subtitleTimer.time();
        ComputeSubtitleText();
        const double after = g_subtitleTimer.time();
        const std::string title = fe.lastTitle();
        if (after - setDone < 0.5) {
            EXPECT_EQ(title, kPrefix + "[A][B]");
        } else if (before - set > 0.5 && after - setDone < 2.0) {
            EXPECT_EQ(title, kPrefix + "[A]");
        } else if (before - set > 2.0) {
            EXPECT_EQ(title, kPrefix);
        }
    };
    checkAt(0.0);
    checkAt(set + 1.0);
    checkAt(set + 2.3);
    EXPECT_EQ(fe.lastTitle(), kPrefix);
}

TEST(Services, SubtitleReplaceAndOutOfRangeLines)
{
    CaptureFrontEnd fe;
    clearSubtitles();
    SetSubtitleText(1, "first", 60.0f);
    SetSubtitleText(1, "second", 60.0f);
    SetSubtitleText(8, "ignored", 60.0f);
    SetSubtitleText(-1, "ignored", 60.0f);
    SetSubtitleText(7, "last", 60.0f);
    ComputeSubtitleText();
    EXPECT_EQ(fe.lastTitle(), kPrefix + "[second][last]");
    clearSubtitles();
    ComputeSubtitleText();
    EXPECT_EQ(fe.lastTitle(), kPrefix);
}

namespace {
std::string g_rdsFirst, g_rdsSecond;
void captureRDS(const char* first, const char* second)
{
    g_rdsFirst = first;
    g_rdsSecond = second;
}
} // namespace

TEST(Services, RDSTextAndPictureViewerReachTheirEntryPoints)
{
    SetRDSText("ignored", "no entry point yet");
    setRDSTextFunc.store(&captureRDS);
    SetRDSText("KXYZ  ROCK 101", "Now playing: <b>tag</b>");
    setRDSTextFunc.store(nullptr);
    EXPECT_EQ(g_rdsFirst, "KXYZ  ROCK 101");
    EXPECT_EQ(g_rdsSecond, "Now playing: <b>tag</b>"); // unchanged: the display shows it as plain text

    CaptureFrontEnd fe;
    LaunchPictureViewer("file0001.jpg");
    ASSERT_EQ(fe.imageFiles().size(), 1u);
    EXPECT_EQ(fe.imageFiles()[0], "file0001.jpg");
}
