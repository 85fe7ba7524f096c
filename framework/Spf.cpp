#include "Spf.h"

#include <cstdarg>
#include <cstdio>

std::string spf(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n <= 0)
        return std::string();
    return std::string(buffer);
}
