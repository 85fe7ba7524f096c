/*
 * Carries log texts from the threads that write them into a read-only text box. append queues an
 * entry under the mutex and posts a flush to the window thread unless one is already on its way;
 * flush takes the whole queue in one swap and inserts it in a single edit block, outside the lock.
 */
#include "MessageLog.h"

#include <algorithm>
#include <utility>

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

#include "LogText.h"

MessageLog::MessageLog(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Without this every appended text would also be kept for undo, without bound.
    setUndoRedoEnabled(false);
    setMaximumBlockCount(kMaxLines);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(9.75);
    setFont(font);
}

QColor MessageLog::colourOf(EnumColor colour)
{
    switch (colour) {
    case DarkRed: return QColor(0x8B, 0x00, 0x00);
    case Orange: return QColor(0xFF, 0xA5, 0x00);
    case DarkGreen: return QColor(0x00, 0x64, 0x00);
    case DarkBlue: return QColor(0x00, 0x00, 0x8B);
    case DarkCyan: return QColor(0x00, 0x8B, 0x8B);
    case DarkGray: return QColor(0xA9, 0xA9, 0xA9);
    case DarkKhaki: return QColor(0xBD, 0xB7, 0x6B);
    case DarkMagenta: return QColor(0x8B, 0x00, 0x8B);
    case DarkOrange: return QColor(0xFF, 0x8C, 0x00);
    case DarkSalmon: return QColor(0xE9, 0x96, 0x7A);
    case DarkSeaGreen: return QColor(0x8F, 0xBC, 0x8F);
    case Black:
    default: return QColor(0x00, 0x00, 0x00);
    }
}

void MessageLog::append(EnumColor colour, const std::string& text)
{
    const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(Entry{colour, text, lines});
        m_pendingLines += lines;
        // The box keeps only the newest lines; older queued ones would be
        // removed again right after being appended.
        while (m_pendingLines > static_cast<size_t>(kMaxLines) && m_pending.size() > 1) {
            // Entries leave whole, and the newest stays even if it alone exceeds the limit: with
            // 60000 lines queued, another 50000 make 110000, so the first entry goes.
            m_pendingLines -= m_pending.front().lines;
            m_pending.pop_front();
        }
        post = !m_flushPosted;
        m_flushPosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void MessageLog::flush()
{
    std::deque<Entry> entries;
    {
        std::lock_guard lock(m_mutex);
        entries.swap(m_pending);
        m_pendingLines = 0;
        // Cleared in the same locked section as the swap, so a text queued later posts a flush of
        // its own instead of relying on one that has already taken its entries.
        m_flushPosted = false;
    }
    if (entries.empty())
        return;

    // A separate cursor inserts at the end wherever the user's cursor or selection is.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextCharFormat format;
    for (const Entry& entry : entries) {
        format.setForeground(colourOf(entry.colour));
        cursor.insertText(logDisplayText(entry.text), format);
    }
    cursor.endEditBlock();

    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
