#include "Ax25.h"

#include <memory>

#include "Limits.h"
#include "PacketModem.h"
#include "Signal.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace gen {

namespace {

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kControlUI = 0x03;
constexpr uint8_t kPidNoLayer3 = 0xF0;
constexpr uint32_t kScramblerMask = G3ruhScrambler::kHistory;

void appendAddress(std::vector<uint8_t>& out, const Ax25Address& address, bool last,
                   const char* what)
{
    if (address.call.empty() || address.call.size() > 6)
        throw std::invalid_argument(std::string(what) + ": call must have 1 to 6 characters");
    if (address.ssid < 0 || address.ssid > 15)
        throw std::invalid_argument(std::string(what) + ": ssid must be 0..15");
    for (size_t i = 0; i < 6; ++i) {
        char c = ' ';
        if (i < address.call.size()) {
            const unsigned char raw = static_cast<unsigned char>(address.call[i]);
            if (!std::isalnum(raw) || raw > 0x7F)
                throw std::invalid_argument(std::string(what) + ": call must be letters and digits");
            c = static_cast<char>(std::toupper(raw));
        }
        out.push_back(static_cast<uint8_t>(static_cast<unsigned char>(c) << 1));
    }
    // 0x60: the two reserved bits set; the H / C bit (0x80) stays 0.
    out.push_back(static_cast<uint8_t>(0x60 | (address.ssid << 1) | (last ? 1 : 0)));
}

// One byte's bits, least significant first, handed to put; with stuff, a 0
// follows every five consecutive 1s, ones carrying the run between bytes.
template <class Put>
void putByte(uint8_t byte, int& ones, bool stuff, Put&& put)
{
    for (int i = 0; i < 8; ++i) {
        const bool bit = (byte >> i) & 1;
        put(bit);
        if (!stuff)
            continue;
        ones = bit ? ones + 1 : 0;
        if (ones == 5) {
            put(false);
            ones = 0;
        }
    }
}

void appendByte(std::vector<bool>& bits, uint8_t byte, int& ones, bool stuff)
{
    putByte(byte, ones, stuff, [&bits](bool bit) { bits.push_back(bit); });
}

void checkFlagCounts(int flagsBefore, int flagsAfter, int gapFlags)
{
    if (flagsBefore < 1)
        throw std::invalid_argument("flags_before: at least 1");
    if (flagsAfter < 1)
        throw std::invalid_argument("flags_after: at least 1");
    if (gapFlags < 1)
        throw std::invalid_argument("gap_flags: at least 1");
}

void appendFlags(std::vector<bool>& bits, int count)
{
    int ones = 0;
    for (int i = 0; i < count; ++i)
        appendByte(bits, kFlag, ones, false);
}

} // namespace

uint16_t ax25Fcs(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i]);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> ax25FrameBytes(const Ax25Frame& frame)
{
    if (frame.digipeaters.size() > kAx25MaxDigipeaters)
        throw std::invalid_argument("digipeaters: at most 8");
    if (frame.info.size() > kAx25MaxInfo)
        throw std::invalid_argument("info: at most 256 bytes");
    std::vector<uint8_t> out;
    out.reserve(7 * (2 + frame.digipeaters.size()) + 2 + frame.info.size() + 2);
    appendAddress(out, frame.destination, false, "destination");
    appendAddress(out, frame.source, frame.digipeaters.empty(), "source");
    for (size_t i = 0; i < frame.digipeaters.size(); ++i)
        appendAddress(out, frame.digipeaters[i], i + 1 == frame.digipeaters.size(), "digipeaters");
    out.push_back(kControlUI);
    out.push_back(kPidNoLayer3);
    out.insert(out.end(), frame.info.begin(), frame.info.end());
    const uint16_t fcs = ax25Fcs(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(fcs & 0xFF));
    out.push_back(static_cast<uint8_t>(fcs >> 8));
    return out;
}

std::vector<bool> ax25Bits(const std::vector<Ax25Frame>& frames, int flagsBefore, int flagsAfter,
                           int gapFlags)
{
    checkFlagCounts(flagsBefore, flagsAfter, gapFlags);
    std::vector<bool> bits;
    appendFlags(bits, flagsBefore);
    for (size_t f = 0; f < frames.size(); ++f) {
        if (f > 0)
            appendFlags(bits, gapFlags);
        int ones = 0; // the run of 1s carries across byte boundaries, not across flags
        for (uint8_t byte : ax25FrameBytes(frames[f]))
            appendByte(bits, byte, ones, true);
    }
    appendFlags(bits, flagsAfter);
    return bits;
}

Ax25BitSource::Ax25BitSource(std::vector<Ax25Frame> frames, int flagsBefore, int flagsAfter, int gapFlags)
    : m_frames(std::move(frames)), m_flagsAfter(flagsAfter), m_gapFlags(gapFlags), m_flagsLeft(flagsBefore)
{
    checkFlagCounts(flagsBefore, flagsAfter, gapFlags);
    // The frames' stuffing depends on their content: counted here, sent later.
    uint64_t bits = 8 * static_cast<uint64_t>(flagsBefore);
    for (size_t f = 0; f < m_frames.size(); ++f) {
        int ones = 0;
        for (uint8_t byte : ax25FrameBytes(m_frames[f]))
            putByte(byte, ones, true, [&bits](bool) { ++bits; });
        // The first flag after it closes the frame.
        m_ends.push_back(bits + 8);
        bits += 8 * static_cast<uint64_t>(f + 1 < m_frames.size() ? gapFlags : flagsAfter);
    }
    if (m_frames.empty())
        bits += 8 * static_cast<uint64_t>(flagsAfter);
    m_size = bits;
}

bool Ax25BitSource::next()
{
    if (m_sent >= m_size)
        return false;
    ++m_sent;
    while (m_byteBitAt == m_byteBitCount)
        refill();
    return m_byteBits[m_byteBitAt++];
}

void Ax25BitSource::startFrame()
{
    m_phase = Phase::Frame;
    m_bytes = ax25FrameBytes(m_frames[m_frame]);
    m_byte = 0;
    m_ones = 0; // the run of 1s carries across byte boundaries, not across flags
}

// The next byte's bits, flag or frame, into m_byteBits (none where a phase ends).
void Ax25BitSource::refill()
{
    m_byteBitCount = m_byteBitAt = 0;
    auto put = [this](bool bit) { m_byteBits[m_byteBitCount++] = bit; };
    switch (m_phase) {
    case Phase::Before:
    case Phase::Gap:
    case Phase::After:
        if (m_flagsLeft > 0) {
            --m_flagsLeft;
            int ones = 0;
            putByte(kFlag, ones, false, put);
        } else if (m_phase != Phase::After && m_frame < m_frames.size()) {
            startFrame();
        } else if (m_phase != Phase::After) {
            m_phase = Phase::After;
            m_flagsLeft = m_flagsAfter;
        } else {
            m_phase = Phase::Done;
        }
        break;
    case Phase::Frame:
        if (m_byte < m_bytes.size()) {
            putByte(m_bytes[m_byte++], m_ones, true, put);
        } else if (++m_frame < m_frames.size()) {
            m_phase = Phase::Gap;
            m_flagsLeft = m_gapFlags;
        } else {
            m_phase = Phase::After;
            m_flagsLeft = m_flagsAfter;
        }
        break;
    case Phase::Done:
        put(false); // not reached: next() stops at the counted size
        break;
    }
}

std::vector<bool> nrzi(const std::vector<bool>& bits)
{
    std::vector<bool> out;
    out.reserve(bits.size());
    NrziEncoder encoder;
    for (bool bit : bits)
        out.push_back(encoder(bit));
    return out;
}

std::vector<bool> g3ruhScramble(const std::vector<bool>& bits, uint32_t state)
{
    std::vector<bool> out;
    out.reserve(bits.size());
    G3ruhScrambler scrambler(state);
    for (bool d : bits)
        out.push_back(scrambler(d));
    return out;
}

std::vector<bool> g3ruhDescramble(const std::vector<bool>& bits, uint32_t state)
{
    std::vector<bool> out;
    out.reserve(bits.size());
    for (bool s : bits) {
        out.push_back(s ^ ((state >> 11) & 1) ^ ((state >> 16) & 1));
        state = ((state << 1) | (s ? 1u : 0u)) & kScramblerMask;
    }
    return out;
}

std::vector<Ax25Frame> fileSegments(const std::vector<uint8_t>& data, size_t segmentSize,
                                    const Ax25Frame& addressTemplate)
{
    if (segmentSize < 1 || segmentSize > kAx25MaxInfo - 2)
        throw std::invalid_argument("segment_size: must be 1..254");
    const size_t count = data.empty() ? 1 : (data.size() + segmentSize - 1) / segmentSize;
    // Numbers 0..0xFFFE for all but the last segment.
    if (count - 1 > 0xFFFE)
        throw std::invalid_argument("file: too many segments for 16-bit numbers");
    std::vector<Ax25Frame> frames;
    frames.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Ax25Frame frame = addressTemplate;
        const uint16_t number = i + 1 == count ? kAx25LastSegment : static_cast<uint16_t>(i);
        const size_t begin = i * segmentSize;
        const size_t end = std::min(data.size(), begin + segmentSize);
        frame.info.clear();
        frame.info.reserve(2 + end - begin);
        frame.info.push_back(static_cast<uint8_t>(number & 0xFF));
        frame.info.push_back(static_cast<uint8_t>(number >> 8));
        frame.info.insert(frame.info.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
                          data.begin() + static_cast<std::ptrdiff_t>(end));
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<Ax25Frame> fileSegments(const std::string& path, size_t segmentSize,
                                    const Ax25Frame& addressTemplate)
{
    return fileSegments(limits::readInputFile("file.path", path, limits::kMaxInputFileBytes), segmentSize,
                        addressTemplate);
}

} // namespace gen

// ---------------------------------------------------------------------------
// The "ax25" transmitter: the fields above, then HDLC, NRZI, G3RUH and the modulator.

namespace gen {

namespace {

using nlohmann::json;

template <class T>
T field(const json& object, const char* name, T fallback, const std::string& where)
{
    if (!object.contains(name))
        return fallback;
    try {
        return object.at(name).get<T>();
    } catch (const json::exception&) {
        throw std::invalid_argument(where + name + ": wrong type");
    }
}

double numberField(const json& object, const char* name, double fallback)
{
    if (object.contains(name) && !object.at(name).is_number())
        throw std::invalid_argument(std::string(name) + ": must be a number");
    return field<double>(object, name, fallback, "");
}

int intField(const json& object, const char* name, int fallback, int low, int high,
             const std::string& where)
{
    if (!object.contains(name))
        return fallback;
    const json& v = object.at(name);
    if (!v.is_number_integer())
        throw std::invalid_argument(where + name + ": must be an integer");
    // Checked at full width, before narrowing: 4294967297 is not 1.
    const int64_t value = v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)
                              ? INT64_MAX
                              : v.get<int64_t>();
    if (value < low || value > high)
        throw std::invalid_argument(where + name + ": must be " + std::to_string(low) + ".." +
                                    std::to_string(high));
    return static_cast<int>(value);
}

std::vector<uint8_t> parseHex(const std::string& text, const std::string& where)
{
    if (text.size() % 2 != 0)
        throw std::invalid_argument(where + "info_hex: odd number of digits");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int byte = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[j])));
            int nibble = -1;
            if (c >= '0' && c <= '9')
                nibble = c - '0';
            else if (c >= 'a' && c <= 'f')
                nibble = c - 'a' + 10;
            if (nibble < 0)
                throw std::invalid_argument(where + "info_hex: not a hex digit");
            byte = byte * 16 + nibble;
        }
        out.push_back(static_cast<uint8_t>(byte));
    }
    return out;
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The keys of a frame's addresses, which the listed frames and the file share.
constexpr std::string_view kAddressKeys[] = {"destination", "destination_ssid", "source", "source_ssid",
                                             "digipeaters"};

// "frames[0]." without its dot, for limits::checkKeys.
std::string pathOf(const std::string& where) { return where.substr(0, where.size() - 1); }

// Addresses of a frame or of the file's frames; the frame checks the values.
Ax25Frame parseAddresses(const json& object, const std::string& where)
{
    static constexpr std::string_view kHopKeys[] = {"call", "ssid"};
    Ax25Frame frame;
    frame.destination.call = field<std::string>(object, "destination", "APRS", where);
    frame.destination.ssid = intField(object, "destination_ssid", 0, 0, 15, where);
    frame.source.call = field<std::string>(object, "source", "N0CALL", where);
    frame.source.ssid = intField(object, "source_ssid", 0, 0, 15, where);
    if (object.contains("digipeaters")) {
        const json& path = object.at("digipeaters");
        if (!path.is_array() || path.size() > kAx25MaxDigipeaters)
            throw std::invalid_argument(where + "digipeaters: an array of at most 8");
        for (size_t i = 0; i < path.size(); ++i) {
            const json& hop = path[i];
            if (!hop.is_object())
                throw std::invalid_argument(where + "digipeaters: each an object {call, ssid}");
            limits::checkKeys(hop, where + "digipeaters[" + std::to_string(i) + "]", {kHopKeys});
            Ax25Address address;
            address.call = field<std::string>(hop, "call", "", where + "digipeaters.");
            address.ssid = intField(hop, "ssid", 0, 0, 15, where + "digipeaters.");
            frame.digipeaters.push_back(address);
        }
    }
    return frame;
}

json addressTruth(const Ax25Frame& frame)
{
    json hops = json::array();
    for (const Ax25Address& hop : frame.digipeaters)
        hops.push_back({{"call", hop.call}, {"ssid", hop.ssid}});
    return {{"destination", frame.destination.call},
            {"destination_ssid", frame.destination.ssid},
            {"source", frame.source.call},
            {"source_ssid", frame.source.ssid},
            {"digipeaters", hops}};
}

// The bits go through NRZI and the scrambler as the modulator asks for them.
class Ax25Signal final : public Signal {
public:
    // `start`: where the transmission begins in the recording, for the frames' "end".
    Ax25Signal(Ax25BitSource bits, bool scrambled, const PacketModemConfig& config, json truth, double start)
        : m_bits(std::move(bits)), m_scrambled(scrambled),
          m_modem(m_bits.size(), [this] { return nextLevel(); }, config), m_truth(std::move(truth))
    {
        const std::vector<uint64_t>& ends = m_bits.frameEnds();
        json& frames = m_truth["frames"];
        for (size_t i = 0; i < ends.size() && i < frames.size(); ++i)
            frames[i]["end"] = start + m_modem.bitStart(static_cast<double>(ends[i]));
        // The file's segments are the last frames.
        if (m_truth.contains("file") && !frames.empty())
            m_truth["file"]["end"] = frames.back()["end"];
    }
    Ax25Signal(const Ax25Signal&) = delete; // the modulator's source points at this
    Ax25Signal& operator=(const Ax25Signal&) = delete;

    void generate(Complex<float>* out, uint32_t count) override { m_modem.generate(out, count); }
    double bandwidth() const override { return m_modem.bandwidth(); }
    double meanPower() const override { return m_modem.meanPower(); }
    double duration() const override { return m_modem.duration(); }
    json truth() const override { return m_truth; }

private:
    bool nextLevel()
    {
        const bool level = m_nrzi(m_bits.next());
        return m_scrambled ? m_scrambler(level) : level;
    }

    Ax25BitSource m_bits;
    bool m_scrambled;
    NrziEncoder m_nrzi;
    G3ruhScrambler m_scrambler;
    PacketModulator m_modem;
    json m_truth;
};

} // namespace

std::unique_ptr<Signal> makeAx25(const json& spec, const SignalContext& context)
{
    static constexpr std::string_view kKeys[] = {"bit_rate", "modulation", "modulation_index", "deviation",
                                                 "twist_db", "tone_scale", "scrambler", "flags_before",
                                                 "flags_after", "gap_flags", "frames", "file"};
    static constexpr std::string_view kAfskOnlyKeys[] = {"deviation", "twist_db", "tone_scale"};
    static constexpr std::string_view kFrameKeys[] = {"info", "info_hex"};
    static constexpr std::string_view kFileKeys[] = {"path", "segment_size"};
    limits::checkKeys(spec, "", {kSignalKeys, kKeys});
    const std::string top;
    const std::string modulation = field<std::string>(spec, "modulation", "2FSK", top);
    PacketModemConfig config;
    if (modulation == "2FSK")
        config.modulation = PacketModulation::FSK2;
    else if (modulation == "BPSK")
        config.modulation = PacketModulation::BPSK;
    else if (modulation == "AFSK")
        config.modulation = PacketModulation::AFSK;
    else
        throw std::invalid_argument("modulation: must be \"2FSK\", \"BPSK\" or \"AFSK\"");
    const bool afsk = config.modulation == PacketModulation::AFSK;

    // Bell 202 runs at 1200 bit/s only.
    const double bitRate = numberField(spec, "bit_rate", afsk ? 1200.0 : 9600.0);
    if (afsk && bitRate != 1200.0)
        throw std::invalid_argument("bit_rate: must be 1200 for AFSK (Bell 202)");
    if (!(bitRate >= 1200.0 && bitRate <= 115200.0))
        throw std::invalid_argument("bit_rate: must be 1200..115200");
    config.bitRate = bitRate;
    config.sampleRate = context.sampleRate;
    config.clockErrorPpm = context.clockErrorPpm;
    if (afsk) {
        // An FM voice transmitter's deviation in Hz, not tied to the bit rate:
        // a modulation index is refused rather than left unused.
        if (spec.contains("modulation_index"))
            throw std::invalid_argument("modulation_index: not with AFSK (its \"deviation\" is in Hz)");
        config.deviation = numberField(spec, "deviation", 3000.0);
        limits::checkRange("deviation", config.deviation, 100.0, 20000.0, "100..20000 Hz");
        const double toneScale = numberField(spec, "tone_scale", 1.0);
        limits::checkRange("tone_scale", toneScale, 0.9, 1.1, "0.9..1.1");
        config.markHz *= toneScale; // of 1200 and 2200 Hz
        config.spaceHz *= toneScale;
        config.twistDb = numberField(spec, "twist_db", 0.0);
        limits::checkRange("twist_db", config.twistDb, -20.0, 20.0, "-20..20 dB");
    } else {
        for (std::string_view key : kAfskOnlyKeys)
            if (spec.contains(key))
                throw std::invalid_argument(std::string(key) + ": AFSK only");
        const double index = field<double>(spec, "modulation_index", 0.5, top);
        if (!(index > 0.0 && index <= 4.0))
            throw std::invalid_argument("modulation_index: must be in (0, 4]");
        config.deviation = index * bitRate / 2.0;
    }

    // Packet on FM voice radios goes unscrambled.
    const bool scrambled = field<bool>(spec, "scrambler", !afsk, top);
    const int flagsBefore = intField(spec, "flags_before", 32, 1, 100000, top);
    const int flagsAfter = intField(spec, "flags_after", 2, 1, 100000, top);
    const int gapFlags = intField(spec, "gap_flags", 1, 1, 100000, top);

    std::vector<Ax25Frame> frames;
    if (spec.contains("frames")) {
        const json& list = spec.at("frames");
        if (!list.is_array())
            throw std::invalid_argument("frames: must be an array");
        if (list.size() > limits::kMaxFrames)
            throw std::invalid_argument("frames: must be at most " + std::to_string(limits::kMaxFrames));
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string where = "frames[" + std::to_string(i) + "].";
            const json& item = list[i];
            if (!item.is_object())
                throw std::invalid_argument("frames[" + std::to_string(i) + "]: must be an object");
            limits::checkKeys(item, pathOf(where), {kAddressKeys, kFrameKeys});
            Ax25Frame frame = parseAddresses(item, where);
            if (item.contains("info") && item.contains("info_hex"))
                throw std::invalid_argument(where + "info: give info or info_hex, not both");
            if (item.contains("info_hex")) {
                frame.info = parseHex(field<std::string>(item, "info_hex", "", where), where);
            } else {
                const std::string text = field<std::string>(item, "info", "", where);
                frame.info.assign(text.begin(), text.end());
            }
            frames.push_back(std::move(frame));
        }
    }

    json fileTruth;
    if (spec.contains("file")) {
        const json& file = spec.at("file");
        limits::checkKeys(file, "file", {kAddressKeys, kFileKeys});
        if (!file.is_object() || !file.contains("path"))
            throw std::invalid_argument("file: must be an object with a path");
        const std::string path = field<std::string>(file, "path", "", "file.");
        const int segmentSize = intField(file, "segment_size", 200, 1, 254, "file.");
        const std::vector<Ax25Frame> segments =
            fileSegments(path, static_cast<size_t>(segmentSize), parseAddresses(file, "file."));
        size_t size = 0;
        for (const Ax25Frame& segment : segments)
            size += segment.info.size() - 2;
        fileTruth = {{"path", path}, {"size", size}, {"segments", segments.size()}};
        frames.insert(frames.end(), segments.begin(), segments.end());
    }
    if (frames.empty())
        throw std::invalid_argument("frames: nothing to send (no frames and no file)");
    if (frames.size() > limits::kMaxFrames)
        throw std::invalid_argument("file: frames and file segments must be at most " +
                                    std::to_string(limits::kMaxFrames));

    json frameTruth = json::array();
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<uint8_t> bytes;
        try {
            bytes = ax25FrameBytes(frames[i]);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("frames[" + std::to_string(i) + "]." + e.what());
        }
        json entry = addressTruth(frames[i]);
        std::string text;
        for (uint8_t b : frames[i].info)
            if (b >= 0x20 && b <= 0x7E)
                text += static_cast<char>(b);
        entry["info_hex"] = toHex(frames[i].info);
        entry["info_text"] = text;
        entry["fcs"] = static_cast<int>(bytes[bytes.size() - 2] | (bytes[bytes.size() - 1] << 8));
        frameTruth.push_back(std::move(entry));
    }

    json truth = {{"bit_rate", bitRate}, {"modulation", modulation}, {"frames", frameTruth}};
    if (!fileTruth.is_null())
        truth["file"] = fileTruth;
    auto signal = std::make_unique<Ax25Signal>(Ax25BitSource(std::move(frames), flagsBefore, flagsAfter, gapFlags),
                                               scrambled, config, std::move(truth), context.start);
    if (context.sampleRate < 2.0 * signal->bandwidth())
        throw std::invalid_argument(afsk ? "deviation: too wide for the scene's sample rate (which must be at least "
                                           "twice Carson's bandwidth, 2 * (deviation + space tone))"
                                         : "bit_rate: too high for the scene's sample rate");
    return signal;
}

} // namespace gen
