#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "HighPrecisionTimer.h"
#include "Services.h"

// The front end of the console programs: the message log (what was decoded)
// goes to stdout, notices and errors to stderr (in colour only on a terminal
// and while NO_COLOR is unset or empty), the status line (the title's
// subtitle texts) to stderr at most once a second, fatal errors to stderr.
// Every text is printed with its control characters escaped. Registers itself
// on construction and unregisters on destruction, ending a line the log left
// open.
class ConsoleFrontEnd : public FrontEnd {
public:
    ConsoleFrontEnd(std::FILE* out = stdout, std::FILE* status = stderr);
    ~ConsoleFrontEnd();
    ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
    ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;

    void log(EnumColor colour, const std::string& text) override;
    // On the status stream, each text ending its line; with the log where
    // both streams are one.
    void notice(EnumColor colour, const std::string& text) override;
    void setTitleText(const std::string& title) override;
    void setImageFile(const std::string& path) override;
    void showFatalError(const std::string& text) override;

    // Whether log lines and notices carry terminal colour sequences.
    void setColour(bool on) { m_colour = m_noticeColour = on; }

    // A progress line at the foot of the status stream when that is a
    // terminal (nothing otherwise): redrawn in place, kept below every log
    // and status line printed meanwhile; an empty text takes it away.
    void showProgress(const std::string& text);

private:
    std::FILE* m_out;
    std::FILE* m_status;
    bool m_colour;
    bool m_noticeColour;
    std::mutex m_mutex;          // one text at a time on each stream
    std::string m_lastStatus;    // under m_mutex
    HighPrecisionTimer m_statusTimer;
    bool m_statusShown = false;
    bool m_midLine = false;      // the last log text did not end its line; under m_mutex
    bool m_statusIsTerminal;
    std::string m_progress;      // the progress line shown, or empty; under m_mutex

    // Under m_mutex: writes text to `to` as the log shows it, escaped and
    // coloured (with colour), keeping *midLine.
    void print(std::FILE* to, bool colour, bool* midLine, EnumColor c, const std::string& text);
    // Under m_mutex: takes the progress line away before other output, and puts it back after.
    void hideProgress();
    void redrawProgress();
};
