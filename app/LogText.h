#pragma once

#include <string>

#include <QString>

// A log text as the message box shows it. The text is UTF-8 (bytes that are
// not are shown as U+FFFD); CR LF and LF end lines; every other control
// character, received from the air or not, becomes its visible Unicode control
// picture (U+2400 + code, U+2421 for DEL) or U+FFFD for the C1 controls, so
// that nothing in a decoded message can act on the display.
QString logDisplayText(const std::string& text);
