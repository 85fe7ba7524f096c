/*
 * Decodes a log text as UTF-8 and rewrites it in one pass over its UTF-16 units, so that LF is the
 * only control character left in the result.
 */
#include "LogText.h"

QString logDisplayText(const std::string& text)
{
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString shown;
    shown.reserve(decoded.size());
    const qsizetype n = decoded.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = decoded[i].unicode();
        // A CR with no LF after it falls through and is shown as U+240D.
        if (c == u'\r' && i + 1 < n && decoded[i + 1] == u'\n')
            continue; // the LF that follows ends the line
        if (c == u'\n')
            shown += QChar(u'\n');
        else if (c < 0x20)
            shown += QChar(static_cast<char16_t>(0x2400 + c));
        else if (c == 0x7F)
            shown += QChar(u'\u2421');
        else if (c >= 0x80 && c <= 0x9F)
            shown += QChar(u'\uFFFD');
        else
            shown += QChar(c);
    }
    return shown;
}
