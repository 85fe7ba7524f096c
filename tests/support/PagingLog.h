#pragma once

// Reads the paging decoders' log back into messages: a POCSAG header
// "\r\n[LABEL AAAAAAA:F]: " or a FLEX header "[LABEL AAAAAAA]: ", each followed
// by the message's text in plain log texts until the next header or report.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"

struct PagerMessage {
    std::string label;     // POCSAG512, POCSAG1200, FLEX16, FLEX64
    uint32_t address = 0;  // POCSAG address or FLEX capcode
    uint32_t function = 0; // POCSAG only
    std::string text;      // without the trailing line end (FLEX) or NUL fill (POCSAG)

    bool operator==(const PagerMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PagerMessage& m)
{
    return os << "[" << m.label << " " << m.address << ":" << m.function << "] \"" << m.text << "\"";
}

struct PagingLog {
    std::vector<PagerMessage> messages;
    int errorReports = 0; // "errors in frame", "empty frame (... contained errors)"
    int emptyFrames = 0;  // "[FLEX.. empty frame]"
};

inline PagingLog parsePagingLog(const std::vector<CaptureFrontEnd::LogLine>& lines)
{
    PagingLog log;
    bool inMessage = false;
    auto finish = [&] {
        if (!inMessage)
            return;
        std::string& t = log.messages.back().text;
        if (log.messages.back().label.rfind("FLEX", 0) == 0) {
            if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0)
                t.resize(t.size() - 2);
        } else {
            while (!t.empty() && t.back() == '\0')
                t.pop_back();
        }
        inMessage = false;
    };
    for (const CaptureFrontEnd::LogLine& line : lines) {
        if (line.colour == Black) {
            if (inMessage)
                log.messages.back().text += line.text;
            continue;
        }
        finish();
        char label[32] = {};
        unsigned address = 0, function = 0;
        const std::string& t = line.text;
        if (t.find("errors") != std::string::npos) {
            ++log.errorReports;
        } else if (t.find("empty frame") != std::string::npos) {
            ++log.emptyFrames;
        } else if (std::sscanf(t.c_str(), "\r\n[%31s %u:%u]: ", label, &address, &function) == 3 ||
                   std::sscanf(t.c_str(), "[%31s %u]: ", label, &address) == 2) {
            log.messages.push_back({label, address, function, ""});
            inMessage = true;
        }
    }
    finish();
    return log;
}
