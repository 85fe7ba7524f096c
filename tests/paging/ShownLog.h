#pragma once

// What the paging decoders' log shows: the captured texts in order, each run
// of one colour joined into one entry, and the empty texts (which show
// nothing) left out. How a decoder splits a text into Log calls is its own
// business; what a reader sees is compared.

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"

struct Shown {
    EnumColor colour;
    std::string text;
    bool operator==(const Shown&) const = default;
};

inline std::vector<Shown> shownLog(const CaptureFrontEnd& frontEnd)
{
    std::vector<Shown> shown;
    for (const CaptureFrontEnd::LogLine& line : frontEnd.logs()) {
        if (line.text.empty())
            continue;
        if (!shown.empty() && shown.back().colour == line.colour)
            shown.back().text += line.text;
        else
            shown.push_back(Shown{line.colour, line.text});
    }
    return shown;
}

// Joins the entries of several expected pieces, as shownLog joins the log.
inline std::vector<Shown> joined(const std::vector<Shown>& pieces)
{
    std::vector<Shown> shown;
    for (const Shown& piece : pieces) {
        if (piece.text.empty())
            continue;
        if (!shown.empty() && shown.back().colour == piece.colour)
            shown.back().text += piece.text;
        else
            shown.push_back(piece);
    }
    return shown;
}

// Control characters escaped, so that a failure shows where line ends and NULs are.
inline void PrintTo(const Shown& shown, std::ostream* os)
{
    *os << "{colour " << static_cast<int>(shown.colour) << ", \"";
    for (char c : shown.text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            *os << hex;
        } else
            *os << c;
    }
    *os << "\"}";
}
