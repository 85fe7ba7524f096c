#pragma once

#include <string>
#include <string_view>

// Text from the air made safe for a terminal: line feeds and tabs pass, every
// other C0 control, DEL, the C1 controls (U+0080..U+009F) and bytes that are
// not valid UTF-8 become \xHH (\u0080 style for C1 code points), so no decoded
// message can move the cursor, change colours or retitle the terminal.
std::string escapeControlCharacters(std::string_view text);
