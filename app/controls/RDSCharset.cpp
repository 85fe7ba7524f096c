/*
 * Converts a zero-terminated byte string in the RDS basic character set to a QString by looking
 * each byte up in a 256-entry table built at compile time. rdsToUnicode settles the length first,
 * then maps each remaining byte to exactly one UTF-16 unit. The table is constant, so concurrent
 * calls share no changing state.
 */
#include "RDSCharset.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr char16_t kUndefined = u'\uFFFD';
// Unicode's "control pictures" block shows C0 code c as U+2400 + c.
constexpr char16_t kControlPictures = u'\u2400';

// The RDS basic character set (G0, the EBU Latin-based repertoire), 0x20..0xFF;
// 0x7F and 0xFF are not assigned.
constexpr char16_t kHigh[224] = {
    // 0x20
    u' ', u'!', u'"', u'#', u'¤', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    // 0x30
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    // 0x40
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    // 0x50
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'―', u'_',
    // 0x60
    u'║', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    // 0x70
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'‾', kUndefined,
    // 0x80
    u'á', u'à', u'é', u'è', u'í', u'ì', u'ó', u'ò', u'ú', u'ù', u'Ñ', u'Ç', u'Ş', u'ß', u'¡', u'Ĳ',
    // 0x90
    u'â', u'ä', u'ê', u'ë', u'î', u'ï', u'ô', u'ö', u'û', u'ü', u'ñ', u'ç', u'ş', u'ğ', u'ı', u'ĳ',
    // 0xA0
    u'ª', u'α', u'©', u'‰', u'Ğ', u'ě', u'ň', u'ő', u'π', u'€', u'£', u'$', u'←', u'↑', u'→', u'↓',
    // 0xB0
    u'º', u'¹', u'²', u'³', u'±', u'İ', u'ń', u'ű', u'µ', u'¿', u'÷', u'°', u'¼', u'½', u'¾', u'§',
    // 0xC0
    u'Á', u'À', u'É', u'È', u'Í', u'Ì', u'Ó', u'Ò', u'Ú', u'Ù', u'Ř', u'Č', u'Š', u'Ž', u'Đ', u'Ŀ',
    // 0xD0
    u'Â', u'Ä', u'Ê', u'Ë', u'Î', u'Ï', u'Ô', u'Ö', u'Û', u'Ü', u'ř', u'č', u'š', u'ž', u'đ', u'ŀ',
    // 0xE0
    u'Ã', u'Å', u'Æ', u'Œ', u'ŷ', u'Ý', u'Õ', u'Ø', u'Þ', u'Ŋ', u'Ŕ', u'Ć', u'Ś', u'Ź', u'Ŧ', u'ð',
    // 0xF0
    u'ã', u'å', u'æ', u'œ', u'ŵ', u'ý', u'õ', u'ø', u'þ', u'ŋ', u'ŕ', u'ć', u'ś', u'ź', u'ŧ', kUndefined,
};

// kHigh starts at code 0x20, hence the shifted index; the codes below it are computed, so 0x0D
// becomes U+240D.
constexpr std::array<char16_t, 256> makeTable()
{
    std::array<char16_t, 256> table{};
    for (std::size_t code = 0; code < 0x20; ++code)
        table[code] = char16_t(kControlPictures + code);
    for (std::size_t code = 0x20; code < 256; ++code)
        table[code] = kHigh[code - 0x20];
    return table;
}

constexpr std::array<char16_t, 256> kTable = makeTable();

// The escapes on the right catch an entry left out of or added to kHigh, and a source file read in
// the wrong encoding.
static_assert(kTable[0x41] == u'A' && kTable[0x24] == u'\u00A4' && kTable[0x7E] == u'\u203E');
static_assert(kTable[0x80] == u'\u00E1' && kTable[0xFE] == u'\u0167' && kTable[0x0A] == u'\u240A');

} // namespace

QString rdsToUnicode(const char* text)
{
    if (text == nullptr)
        return {};
    std::size_t length = std::strlen(text);
    // One line feed at most goes, and before the search for a carriage return: "AB\r\n" shrinks
    // from 4 to 3 here and to 2 below. Any other line feed is shown as U+240A.
    if (length > 0 && text[length - 1] == '\n')
        --length;
    // A carriage return marks the end of a RadioText shorter than its 64 places.
    if (const void* end = std::memchr(text, '\r', length))
        length = static_cast<std::size_t>(static_cast<const char*>(end) - text);
    // The buffer starts with undefined contents, so the loop has to write all length places.
    QString result(qsizetype(length), Qt::Uninitialized);
    QChar* out = result.data();
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would index
    // before the table.
    for (std::size_t i = 0; i < length; ++i)
        out[i] = QChar(kTable[static_cast<unsigned char>(text[i])]);
    return result;
}
