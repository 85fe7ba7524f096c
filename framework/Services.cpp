#include "Services.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include <sys/time.h>

#include "Spf.h"

const HighPrecisionTimer g_subtitleTimer;
std::atomic<RDSTextFunc> setRDSTextFunc{nullptr};

namespace {

struct PendingLog {
    EnumColor colour;
    std::string text;
    bool notice;
};

// Guards g_frontEnd and the pending logs. Held while a text is handed to the front
// end, so that texts reach it in the order they were logged.
std::mutex g_frontEndMutex;
FrontEnd* g_frontEnd = nullptr;
size_t g_droppedPendingLogs = 0;
// A function-local object, so that a Log from another file's static
// initialisation finds it constructed.
std::deque<PendingLog>& pendingLogs()
{
    static std::deque<PendingLog> logs;
    return logs;
}
// Texts kept for a front end that has not registered yet; beyond this many the
// newest are counted and dropped, so a program without a front end cannot grow
// without bound.
constexpr size_t kMaxPendingLogs = 10000;

struct Subtitle {
    std::string text;
    double timestamp = 0.0; // g_subtitleTimer seconds when the text was set
    float duration = 0.0f;  // seconds the text stays
};
constexpr int kSubtitleLines = 8;
std::mutex g_subtitleMutex; // guards subtitles
Subtitle subtitles[kSubtitleLines];

std::mutex g_debugLogMutex; // guards g_debugLog
std::ofstream g_debugLog;

EnumColor validColour(EnumColor colour)
{
    return (colour >= Black && colour <= DarkSeaGreen) ? colour : Black;
}

} // namespace

void registerFrontEnd(FrontEnd* frontEnd)
{
    std::lock_guard lock(g_frontEndMutex);
    g_frontEnd = frontEnd;
    if (!g_frontEnd)
        return;
    for (PendingLog& pending : pendingLogs()) {
        if (pending.notice)
            g_frontEnd->notice(pending.colour, pending.text);
        else
            g_frontEnd->log(pending.colour, pending.text);
    }
    pendingLogs().clear();
    if (g_droppedPendingLogs) {
        g_frontEnd->notice(DarkRed, spf("%zu further log messages were dropped before the display was ready\n",
                                     g_droppedPendingLogs));
        g_droppedPendingLogs = 0;
    }
}

void Log(std::string text)
{
    Log(Black, std::move(text));
}

namespace {

void deliver(EnumColor colour, std::string text, bool notice)
{
    colour = validColour(colour);
    std::lock_guard lock(g_frontEndMutex);
    if (g_frontEnd) {
        if (notice)
            g_frontEnd->notice(colour, text);
        else
            g_frontEnd->log(colour, text);
    } else if (pendingLogs().size() < kMaxPendingLogs) {
        pendingLogs().push_back(PendingLog{colour, std::move(text), notice});
    } else {
        ++g_droppedPendingLogs;
    }
}

} // namespace

void Log(EnumColor colour, std::string text) { deliver(colour, std::move(text), false); }

void Notice(std::string text) { deliver(Black, std::move(text), true); }

void Notice(EnumColor colour, std::string text) { deliver(colour, std::move(text), true); }

void DebugLog(std::string text)
{
    std::lock_guard lock(g_debugLogMutex);
    if (!g_debugLog.is_open()) {
        std::error_code ec;
        const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
        if (ec)
            return;
        g_debugLog.clear();
        g_debugLog.open(dir / kDebugLogFileName, std::ios::out | std::ios::trunc);
        if (!g_debugLog.is_open())
            return;
    }
    timeval now {};
    gettimeofday(&now, nullptr);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    g_debugLog << spf("[%04d/%02d/%02d %02d:%02d:%02d.%03d] %s\n", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(now.tv_usec / 1000), text.c_str());
}

void Die(std::string text)
{
    FrontEnd* frontEnd = nullptr;
    {
        std::lock_guard lock(g_frontEndMutex);
        frontEnd = g_frontEnd;
    }
    // Not under the lock: showing the message may wait on a thread that logs.
    if (frontEnd)
        frontEnd->showFatalError(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
    {
        std::lock_guard lock(g_debugLogMutex);
        if (g_debugLog.is_open())
            g_debugLog.flush();
    }
    std::fflush(nullptr);
    // Other threads may be inside the chain; static destructors must not run under them.
    std::_Exit(255);
}

void SetSubtitleText(int line, std::string text, float seconds)
{
    if (line < 0 || line >= kSubtitleLines)
        return;
    std::lock_guard lock(g_subtitleMutex);
    Subtitle& s = subtitles[line];
    s.text = std::move(text);
    s.duration = seconds;
    s.timestamp = g_subtitleTimer.time();
}

void ComputeSubtitleText()
{
    std::string title = kWindowTitlePrefix;
    {
        std::lock_guard lock(g_subtitleMutex);
        const double now = g_subtitleTimer.time();
        for (Subtitle& s : subtitles) {
            if (now - s.timestamp > s.duration)
                s.text.clear();
            if (!s.text.empty()) {
                title += '[';
                title += s.text;
                title += ']';
            }
        }
    }
    std::lock_guard lock(g_frontEndMutex);
    if (g_frontEnd)
        g_frontEnd->setTitleText(title);
}

void SetRDSText(const char* first, const char* second)
{
    if (RDSTextFunc f = setRDSTextFunc.load())
        f(first, second);
}

void LaunchPictureViewer(std::string path)
{
    std::lock_guard lock(g_frontEndMutex);
    if (g_frontEnd)
        g_frontEnd->setImageFile(path);
}
