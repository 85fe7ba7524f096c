#include "ConsoleFrontEnd.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TextEscape.h"

namespace {

// ANSI foreground colours for the log colours; Black is the terminal's own.
const char* colourSequence(EnumColor colour)
{
    switch (colour) {
    case DarkRed: return "\x1b[31m";
    case DarkGreen:
    case DarkSeaGreen: return "\x1b[32m";
    case Orange:
    case DarkOrange:
    case DarkKhaki:
    case DarkSalmon: return "\x1b[33m";
    case DarkBlue: return "\x1b[34m";
    case DarkMagenta: return "\x1b[35m";
    case DarkCyan: return "\x1b[36m";
    case DarkGray: return "\x1b[90m";
    default: return nullptr;
    }
}

} // namespace

namespace {

// The convention of no-color.org: NO_COLOR set to anything but empty.
bool colourWanted()
{
    const char* noColour = std::getenv("NO_COLOR");
    return noColour == nullptr || noColour[0] == '\0';
}

} // namespace

ConsoleFrontEnd::ConsoleFrontEnd(std::FILE* out, std::FILE* status)
    : m_out(out), m_status(status), m_colour(isatty(fileno(out)) == 1 && colourWanted()),
      m_noticeColour(isatty(fileno(status)) == 1 && colourWanted()),
      m_statusIsTerminal(isatty(fileno(status)) == 1)
{
    registerFrontEnd(this);
}

ConsoleFrontEnd::~ConsoleFrontEnd()
{
    registerFrontEnd(nullptr);
    std::lock_guard lock(m_mutex);
    hideProgress();
    m_progress.clear();
    if (m_midLine)
        std::fputc('\n', m_out);
    std::fflush(m_out);
}

namespace {

// A line end written as CR LF is a line end here; a CR alone, which could
// overwrite what the line shows, stays escaped.
std::string printable(const std::string& text)
{
    std::string lines = text;
    for (size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at))
        lines.erase(at, 1);
    return escapeControlCharacters(lines);
}

} // namespace

void ConsoleFrontEnd::log(EnumColor colour, const std::string& text)
{
    const std::string safe = printable(text);
    if (safe.empty())
        return;
    std::lock_guard lock(m_mutex);
    hideProgress();
    print(m_out, m_colour, &m_midLine, colour, safe);
    if (!m_midLine)
        redrawProgress();
}

void ConsoleFrontEnd::notice(EnumColor colour, const std::string& text)
{
    if (m_out == m_status) {
        log(colour, text);
        return;
    }
    std::string safe = printable(text);
    if (safe.empty())
        return;
    if (safe.back() != '\n')
        safe += '\n';
    std::lock_guard lock(m_mutex);
    hideProgress();
    bool midLine = false;
    print(m_status, m_noticeColour, &midLine, colour, safe);
    redrawProgress();
}

void ConsoleFrontEnd::print(std::FILE* to, bool colour, bool* midLine, EnumColor c, const std::string& safe)
{
    const char* sequence = colour ? colourSequence(c) : nullptr;
    // Texts in black continue the line (a message after its header); a
    // coloured one that does not begin with a line end opens a new entry, so
    // it starts on a line of its own.
    if (*midLine && c != Black && safe.front() != '\n')
        std::fputc('\n', to);
    *midLine = safe.back() != '\n';
    if (sequence) {
        // The colour ends before the line end, so a broken pipe or an
        // interrupted program leaves no coloured prompt behind.
        const bool newline = safe.back() == '\n';
        std::fprintf(to, "%s%.*s\x1b[0m%s", sequence, static_cast<int>(safe.size() - newline), safe.c_str(),
                     newline ? "\n" : "");
    } else {
        std::fputs(safe.c_str(), to);
    }
    std::fflush(to);
}

void ConsoleFrontEnd::showProgress(const std::string& text)
{
    if (!m_statusIsTerminal)
        return;
    std::lock_guard lock(m_mutex);
    hideProgress();
    m_progress = escapeControlCharacters(text);
    if (!m_midLine)
        redrawProgress();
}

void ConsoleFrontEnd::hideProgress()
{
    if (m_progress.empty())
        return;
    std::fputs("\r\x1b[K", m_status);
    std::fflush(m_status);
}

void ConsoleFrontEnd::redrawProgress()
{
    if (m_progress.empty())
        return;
    std::fputs(m_progress.c_str(), m_status);
    std::fflush(m_status);
}

void ConsoleFrontEnd::setTitleText(const std::string& title)
{
    std::string status = title;
    const size_t prefix = std::strlen(kWindowTitlePrefix);
    if (status.compare(0, prefix, kWindowTitlePrefix) == 0)
        status.erase(0, prefix);
    // Some status texts carry their own line end ("rds count: N\n"); a title
    // shows none, and the status line is one line.
    std::erase(status, '\n');
    std::lock_guard lock(m_mutex);
    if (status.empty() || status == m_lastStatus || (m_statusShown && m_statusTimer.time() < 1.0))
        return;
    m_lastStatus = status;
    m_statusShown = true;
    m_statusTimer.reset();
    hideProgress();
    std::fprintf(m_status, "%s\n", escapeControlCharacters(status).c_str());
    std::fflush(m_status);
    if (!m_midLine)
        redrawProgress();
}

void ConsoleFrontEnd::setImageFile(const std::string& path)
{
    log(DarkBlue, "Picture received: " + path + "\n");
}

void ConsoleFrontEnd::showFatalError(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    hideProgress();
    m_progress.clear();
    std::fprintf(m_status, "%s\n", escapeControlCharacters(text).c_str());
    std::fflush(m_status);
}
