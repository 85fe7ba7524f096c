#pragma once

// Helpers the plain benchmark programs share.

#include <sys/resource.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "Services.h"

// CPU seconds (user and system) the process has used so far.
inline double processCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A front end that keeps what is logged, as one text; fatal errors go to stderr.
class LogTextCapture : public FrontEnd {
public:
    void log(EnumColor, const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_text += text;
    }
    void setTitleText(const std::string&) override {}
    void setImageFile(const std::string&) override {}
    void showFatalError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }

    // What was logged since the last call.
    std::string take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_text, {});
    }

private:
    std::mutex m_mutex; // guards m_text
    std::string m_text;
};
