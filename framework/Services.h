#pragma once

#include <atomic>
#include <string>

#include "HighPrecisionTimer.h"

// The services through which blocks on any thread talk to the user. Each hands
// its work to the front end that registered itself (the main window, the console
// of headless mode, or a test that captures what was said).

enum EnumColor : int {
    Black = 0,
    DarkRed = 1,
    Orange = 2,
    DarkGreen = 3,
    DarkBlue = 4,
    DarkCyan = 5,
    DarkGray = 6,
    DarkKhaki = 7,
    DarkMagenta = 8,
    DarkOrange = 9,
    DarkSalmon = 10,
    DarkSeaGreen = 11,
};

// The window side of the services. Every function may be called from any
// thread; an implementation posts the work to its own thread and returns
// without waiting, except showFatalError, which returns once the user has seen
// the message. Texts are plain text: a front end never interprets them as markup
// or terminal control sequences.
class FrontEnd {
public:
    // Append text (which carries its own line ends) to the message log. Colour
    // values outside EnumColor are shown in black.
    virtual void log(EnumColor colour, const std::string& text) = 0;
    // A notice or an error about the program's own work (files, devices,
    // clients), as against what was decoded: shown with the log unless the
    // front end keeps the two apart.
    virtual void notice(EnumColor colour, const std::string& text) { log(colour, text); }
    // Replace the window title.
    virtual void setTitleText(const std::string& title) = 0;
    // Show the image file at path in the image viewer.
    virtual void setImageFile(const std::string& path) = 0;
    // Tell the user of a fatal error; the process ends right after.
    virtual void showFatalError(const std::string& text) = 0;

protected:
    ~FrontEnd() = default;
};

// Installs the front end that receives the services' work (null removes it).
// Log texts given while no front end was registered are delivered to the next
// one that registers, in their order, before this call returns.
void registerFrontEnd(FrontEnd* frontEnd);

// What was decoded, and what goes with it, for the message log.
void Log(std::string text);
void Log(EnumColor colour, std::string text);
// A notice or an error about the program's own work (FrontEnd::notice).
void Notice(std::string text);
void Notice(EnumColor colour, std::string text);

// One time-stamped line in "Murvane Debug Log.txt" in the temporary-files directory.
void DebugLog(std::string text);

// Fatal configuration error: the front end shows the text, then the process ends
// with exit status 255.
[[noreturn]] void Die(std::string text);

// Show text on subtitle line 0..7 for the given seconds; other lines are ignored.
void SetSubtitleText(int line, std::string text, float seconds);
// Rebuild the window title from the live subtitle lines ("[line]" each, in line order).
void ComputeSubtitleText();

using RDSTextFunc = void (*)(const char* first, const char* second);
// The spectrum display's entry point for the two RDS lines; null until installed.
extern std::atomic<RDSTextFunc> setRDSTextFunc;
void SetRDSText(const char* first, const char* second);

void LaunchPictureViewer(std::string path);

// Seconds since the program started; the clock of the subtitle lines.
extern const HighPrecisionTimer g_subtitleTimer;

inline constexpr const char* kWindowTitlePrefix = "Murvane by Ostrane ";
inline constexpr const char* kDebugLogFileName = "Murvane Debug Log.txt";
