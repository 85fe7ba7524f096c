#pragma once

// AX.25 traffic for the benchmarks: runs of generated UI frames as scene
// transmitters, what the frame decoder logs for each frame sent, and the count
// of sent frames found in a log.
//
// Every frame goes from a random six-character call to "APRS" with an
// information field of its own: a four-digit serial number, a space and 20 to
// 60 random printable characters. The decoder logs a frame as
//   "[hh:mm:ss.mmm] recv APRS  =>MV3KQZ: [30][30]... \"0042 ...\"\n"
// (calls padded to six characters, every byte in hex, then the field as text),
// so "recv DEST  =>SOURCE: " and the information line identify a frame.

#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Scene.h"

namespace ax25bench {

inline std::string paddedCall(const std::string& call) { return (call + "      ").substr(0, 6); }

// The information field as the decoder logs it: "[hh]" per byte, then the
// bytes as text in double quotes (anything outside 0x20..0x7E as '~'), a line end.
inline std::string infoLine(const std::string& info)
{
    std::string line;
    char hex[8];
    for (const char c : info) {
        std::snprintf(hex, sizeof hex, "[%02x]", static_cast<unsigned>(static_cast<unsigned char>(c)));
        line += hex;
    }
    line += " \"";
    for (const char c : info) {
        const auto b = static_cast<unsigned char>(c);
        line += b >= 0x20 && b <= 0x7E ? c : '~';
    }
    line += "\"\n";
    return line;
}

// What the decoder logs for a UI frame after its time stamp.
inline std::string loggedFrame(const std::string& destination, const std::string& source, const std::string& info)
{
    return "recv " + paddedCall(destination) + "=>" + paddedCall(source) + ": " + infoLine(info);
}

inline std::string randomText(std::mt19937_64& rng, size_t shortest, size_t longest)
{
    static const char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;-+/()!?#*=@";
    const size_t count = sizeof kCharacters - 1;
    const size_t length = shortest + static_cast<size_t>(rng() % (longest - shortest + 1));
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += kCharacters[rng() % count];
    return text;
}

// Two letters, a digit and three letters, as an amateur call.
inline std::string randomCall(std::mt19937_64& rng)
{
    std::string call;
    for (int i = 0; i < 6; ++i)
        call += i == 2 ? static_cast<char>('0' + rng() % 10) : static_cast<char>('A' + rng() % 26);
    return call;
}

struct TrafficPlan {
    double bitRate = 9600;
    const char* modulation = "2FSK"; // or "BPSK"
    double offset = 0;               // Hz from the centre
    double level = 50;               // peak amplitude, ±127.5 scale
    double cfo = 0;                  // Hz, carrier error of every transmission
    double sampleRate = 2048000;     // of the scene
    double start = 0;                // s, the first transmission
    double gap = 0.1;                // s of silence between transmissions
    size_t perTransmission = 10;     // frames in one transmission
    int flagsBefore = 32;            // flags opening a transmission
    size_t frames = 0;               // frames in all; 0: as many as end by `until`
    double until = 0;                // s, the latest end of a transmission when frames is 0
    uint32_t firstSerial = 0;        // serial number of the first frame
};

struct Traffic {
    nlohmann::json signals = nlohmann::json::array(); // the scene's "ax25" transmitters
    std::vector<std::string> sent;                    // loggedFrame of each frame, in order
    double end = 0;                                   // s, the end of the last transmission
};

inline Traffic makeTraffic(const TrafficPlan& plan, std::mt19937_64& rng)
{
    Traffic t;
    gen::SignalContext context;
    context.sampleRate = plan.sampleRate;
    double at = plan.start;
    uint32_t serial = plan.firstSerial;
    for (;;) {
        if (plan.frames > 0 && t.sent.size() >= plan.frames)
            break;
        nlohmann::json frames = nlohmann::json::array();
        std::vector<std::string> lines;
        for (size_t i = 0; i < plan.perTransmission; ++i) {
            if (plan.frames > 0 && t.sent.size() + lines.size() >= plan.frames)
                break;
            char number[16];
            std::snprintf(number, sizeof number, "%04u ", serial++ % 10000);
            const std::string source = randomCall(rng);
            const std::string info = number + randomText(rng, 20, 60);
            frames.push_back({{"destination", "APRS"}, {"source", source}, {"info", info}});
            lines.push_back(loggedFrame("APRS", source, info));
        }
        nlohmann::json transmitter = {{"kind", "ax25"},       {"offset", plan.offset}, {"level", plan.level},
                                      {"cfo", plan.cfo},      {"start", at},           {"bit_rate", plan.bitRate},
                                      {"modulation", plan.modulation}, {"flags_before", plan.flagsBefore},
                                      {"frames", frames}};
        const double duration = gen::Scene::makeSignal("ax25", transmitter, context)->duration();
        if (plan.frames == 0 && at + duration > plan.until)
            break;
        t.signals.push_back(std::move(transmitter));
        t.sent.insert(t.sent.end(), lines.begin(), lines.end());
        t.end = at + duration;
        at = t.end + plan.gap;
    }
    return t;
}

// Every frame line in a log: from "recv " after a time stamp to the end of the
// line that follows (the information line, or what the decoder said instead).
inline std::set<std::string> loggedFrames(const std::string& log)
{
    std::set<std::string> out;
    for (size_t at = log.find("] recv "); at != std::string::npos; at = log.find("] recv ", at + 1)) {
        const size_t end = log.find('\n', at);
        if (end == std::string::npos)
            break;
        out.insert(log.substr(at + 2, end + 1 - (at + 2)));
    }
    return out;
}

struct Tally {
    size_t found = 0; // frames sent that were logged once or more
    size_t extra = 0; // distinct frames logged that were not sent
};

inline Tally tally(const std::string& log, const std::vector<std::string>& sent)
{
    const std::set<std::string> logged = loggedFrames(log);
    const std::set<std::string> sentSet(sent.begin(), sent.end());
    Tally t;
    for (const std::string& s : sentSet)
        t.found += logged.count(s);
    for (const std::string& l : logged)
        t.extra += sentSet.count(l) == 0;
    return t;
}

} // namespace ax25bench
