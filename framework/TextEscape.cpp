#include "TextEscape.h"

#include <cstdint>
#include <cstdio>

namespace {

void appendHex(std::string& out, const char* format, unsigned value)
{
    char text[12];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// Length of the well-formed UTF-8 sequence at text[i] (2..4), or 0.
size_t utf8Length(std::string_view text, size_t i, uint32_t* codePoint)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t value;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    *codePoint = value;
    return length;
}

} // namespace

std::string escapeControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
                appendHex(out, "\\x%02x", byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = utf8Length(text, i, &codePoint);
        if (length == 0) {
            appendHex(out, "\\x%02x", byte);
            ++i;
        } else if (codePoint <= 0x9F) {
            appendHex(out, "\\u%04x", codePoint);
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}
