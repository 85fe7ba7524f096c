// The text escaper on any bytes. Besides not crashing, its output must be
// safe for a terminal: well-formed UTF-8 without a C0 control other than line
// feed and tab, without DEL and without a C1 control, so that no escape
// sequence survives. Safe text passes unchanged, so escaping is idempotent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "TextEscape.h"

namespace {

// Where text first breaks the rule, or npos when it is safe. Decodes UTF-8
// by the table of well-formed byte sequences (Unicode, table 3-7).
size_t firstUnsafeByte(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            const bool control = b0 < 0x20 || b0 == 0x7F;
            if (control && b0 != '\n' && b0 != '\t')
                return i;
            ++i;
            continue;
        }
        // The second byte's range by the lead byte; the others are 80..BF.
        unsigned char low = 0x80, high = 0xBF;
        size_t length;
        if (b0 >= 0xC2 && b0 <= 0xDF)
            length = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF)
            length = 3, low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
        else if (b0 >= 0xF0 && b0 <= 0xF4)
            length = 4, low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
        else
            return i;
        if (i + length > text.size())
            return i;
        for (size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
                return i;
        }
        // C2 80 .. C2 9F: the C1 controls U+0080..U+009F.
        if (b0 == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return i;
        i += length;
    }
    return std::string_view::npos;
}

std::string hexOf(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : text.substr(0, 64)) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string out = escapeControlCharacters(in);
    const size_t bad = firstUnsafeByte(out);
    if (bad != std::string_view::npos)
        fuzz::fail("unsafe output at byte " + std::to_string(bad) + ": " + hexOf(std::string_view(out).substr(bad)));
    if (escapeControlCharacters(out) != out)
        fuzz::fail("escaping the output changes it: " + hexOf(out));
    if (firstUnsafeByte(in) == std::string_view::npos && out != in)
        fuzz::fail("safe text was changed: " + hexOf(in));
    return 0;
}
