#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include <QPlainTextEdit>

#include "Services.h"

// The message log: coloured plain text in a fixed-pitch font, always scrolled
// to its end, holding the newest kMaxLines lines. Texts are never parsed as
// markup (see logDisplayText).
//
// append may be called on any thread and never waits for the window: texts are
// queued under m_mutex and one posted flush appends everything queued, in the
// order it was appended. While the window thread is busy the queue keeps at
// most kMaxLines lines too, dropping the oldest.
class MessageLog : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 100000;

    explicit MessageLog(QWidget* parent = nullptr);

    void append(EnumColor colour, const std::string& text);
    // Appends what is queued now (window thread); the posted flush calls it.
    void flush();

    // The colour a log entry of the given EnumColor is shown in; black for
    // values outside the enumeration.
    static QColor colourOf(EnumColor colour);

private:
    struct Entry {
        EnumColor colour;
        std::string text;
        size_t lines; // line feeds in text
    };

    std::mutex m_mutex; // guards the three members below
    std::deque<Entry> m_pending;
    size_t m_pendingLines = 0;
    bool m_flushPosted = false;
};
