#include "Bookmark.h"

#include <array>
#include <utility>

#include <QStringList>

const char* const kDefaultBookmarks =
    "name=KNCL|tuningFrequency=104913082|centerFrequency=105000000|decodeMode=WFM\n"
    "name=NWS|tuningFrequency=162570397|centerFrequency=162000000|decodeMode=NFM";

namespace {

constexpr std::array<std::pair<EnumDecodeMode, const char*>, 5> kModeNames{{
    {None, "None"},
    {WFM, "WFM"},
    {NFM, "NFM"},
    {Paging, "Paging"},
    {AX25, "AX25"},
}};

// A whole decimal number that fits 32 bits unsigned: digits only, no sign,
// no blanks inside. Leading zeros are allowed.
std::optional<uint32_t> parseUInt32(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// "|" separates fields and a line end separates bookmarks; neither may reach
// the text inside a value.
QString withoutSeparators(QString value)
{
    for (QChar& c : value) {
        if (c == u'|' || c == u'\r' || c == u'\n')
            c = u' ';
    }
    return value;
}

std::optional<Bookmark> parseLine(const QString& line)
{
    Bookmark bookmark;
    std::optional<uint32_t> tuning;
    std::optional<uint32_t> center;
    const QStringList fields = line.split(u'|');
    for (const QString& field : fields) {
        const qsizetype eq = field.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = field.left(eq).trimmed();
        const QString value = field.mid(eq + 1);
        if (key == u"name") {
            bookmark.name = value;
        } else if (key == u"tuningFrequency") {
            tuning = parseUInt32(value.trimmed());
        } else if (key == u"centerFrequency") {
            center = parseUInt32(value.trimmed());
        } else if (key == u"decodeMode") {
            bookmark.decodeMode = decodeModeFromName(value.trimmed()).value_or(None);
        } else if (key == u"ax25BitRate") {
            const std::optional<uint32_t> rate = parseUInt32(value.trimmed());
            if (rate && *rate > 0)
                bookmark.ax25BitRate = rate;
            else
                bookmark.ax25BitRate.reset();
        } else if (key == u"ax25Modulation") {
            const QString modulation = value.trimmed();
            if (modulation == u"2FSK" || modulation == u"BPSK")
                bookmark.ax25Modulation = modulation;
            else
                bookmark.ax25Modulation.reset();
        }
    }
    if (!tuning)
        return std::nullopt;
    bookmark.tuningFrequency = *tuning;
    bookmark.centerFrequency = center.value_or(*tuning);
    return bookmark;
}

} // namespace

std::vector<Bookmark> parseBookmarks(const QString& text)
{
    std::vector<Bookmark> bookmarks;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (std::optional<Bookmark> bookmark = parseLine(line))
            bookmarks.push_back(std::move(*bookmark));
    }
    return bookmarks;
}

QString formatBookmarks(const std::vector<Bookmark>& bookmarks)
{
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(bookmarks.size()));
    for (const Bookmark& b : bookmarks) {
        QString line = QStringLiteral("name=") + withoutSeparators(b.name)
            + QStringLiteral("|tuningFrequency=") + QString::number(b.tuningFrequency)
            + QStringLiteral("|centerFrequency=") + QString::number(b.centerFrequency)
            + QStringLiteral("|decodeMode=") + decodeModeName(b.decodeMode);
        if (b.ax25BitRate)
            line += QStringLiteral("|ax25BitRate=") + QString::number(*b.ax25BitRate);
        if (b.ax25Modulation)
            line += QStringLiteral("|ax25Modulation=") + withoutSeparators(*b.ax25Modulation);
        lines.append(line);
    }
    return lines.join(u'\n');
}

QString decodeModeName(EnumDecodeMode mode)
{
    for (const auto& [value, name] : kModeNames) {
        if (value == mode)
            return QString::fromLatin1(name);
    }
    return QStringLiteral("None");
}

std::optional<EnumDecodeMode> decodeModeFromName(const QString& name)
{
    for (const auto& [value, text] : kModeNames) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}
