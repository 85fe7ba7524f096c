#pragma once

// Helpers the plain benchmark programs share.

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// What every sensitivity sweep takes besides its own options: the
// carrier-to-noise ratios in dB (from, to, step), the transmitters' carrier
// error in Hz, the seed, whether the peer decoder runs, and the folder that
// keeps each point's files (empty: none).
struct SweepOptions {
    double cnrFrom = 0, cnrTo = 24, cnrStep = 2;
    double cfo = 0;
    uint64_t seed = 1;
    bool peer = true;
    std::string keep;
};

enum class SweepArgument { Taken, NotASweepOption, Invalid };

// Takes argv[i] when it is --cnr A:B:S, --cfo HZ, --seed N, --no-peer or
// --keep DIR, moving i past its value.
inline SweepArgument takeSweepOption(int argc, char** argv, int& i, SweepOptions& o)
{
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--cnr" && hasValue) {
        if (std::sscanf(argv[++i], "%lf:%lf:%lf", &o.cnrFrom, &o.cnrTo, &o.cnrStep) != 3 || !(o.cnrStep > 0))
            return SweepArgument::Invalid;
    } else if (a == "--cfo" && hasValue) {
        o.cfo = std::atof(argv[++i]);
    } else if (a == "--seed" && hasValue) {
        o.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--no-peer") {
        o.peer = false;
    } else if (a == "--keep" && hasValue) {
        o.keep = argv[++i];
    } else {
        return SweepArgument::NotASweepOption;
    }
    return SweepArgument::Taken;
}

// The first cell of a table row: the ratio, whole when it is.
inline std::string cnrCell(double cnr)
{
    char cell[32];
    if (std::fabs(cnr - std::round(cnr)) > 1e-9)
        std::snprintf(cell, sizeof cell, "| %.1f |", cnr);
    else
        std::snprintf(cell, sizeof cell, "| %ld |", std::lround(cnr));
    return cell;
}
