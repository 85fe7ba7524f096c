#pragma once

#include <string>

// printf-style formatting into a string. The text is limited to 1023 characters;
// a longer result is cut there. Reentrant: the buffer is on the caller's stack.
std::string spf(const char* format, ...) __attribute__((format(printf, 1, 2)));
