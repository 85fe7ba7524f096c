#include "Flex.h"

#include <stdexcept>

#include "Fsk.h"
#include "Limits.h"
#include "Pocsag.h"

namespace gen {

namespace {

constexpr uint32_t kIdleOnes = 0xFFFFFFFF;
constexpr uint32_t kIdleZeros = 0x00000000;
constexpr uint32_t kShortAddressOffset = 32768;
constexpr unsigned kNumericVector = 3; // standard numeric
constexpr unsigned kAlphaVector = 5;
constexpr unsigned kEtx = 0x03;
constexpr unsigned kNumericSpace = 0xC;
constexpr size_t kNumericMaxWords = 8; // the vector's 3-bit length field counts 1 .. 8

// The frame on air, in 1/1600 s slots of two 3200/s symbols: sync 1 and the
// frame information word (bit sync 32, A 32, B 16, inverted A 32, FIW 32 bits),
// sync 2 (4 + 16 + 4 + 16), then 11 blocks of 8 words × 32 bits.
constexpr unsigned kHeaderBits = 32 + 32 + 16 + 32 + 32;
constexpr unsigned kSync2Slots = 4 + 16 + 4 + 16;
constexpr unsigned kBlockSlots = 8 * 32;
static_assert(2 * (kHeaderBits + kSync2Slots + kBlockSlots * kFlexWordsPerPhase / 8) == kFlexFrameSymbols);

uint32_t reverse21(uint32_t x)
{
    uint32_t r = 0;
    for (int i = 0; i < 21; ++i)
        if (x & (1u << i)) r |= 1u << (20 - i);
    return r;
}

uint32_t idleWord(size_t index) { return index % 2 == 0 ? kIdleOnes : kIdleZeros; }

// Sum of a word's information bits in groups of bits 7..0, 15..8 and 20..16.
unsigned groupSum(uint32_t info) { return (info & 0xFFu) + ((info >> 8) & 0xFFu) + ((info >> 16) & 0x1Fu); }

// Words of one alphanumeric message: header, then the signature and the
// characters, three 7-bit characters per word from bit 0 up, padded with ETX.
std::vector<uint32_t> alphaMessageInfo(const std::string& text)
{
    std::vector<unsigned> chars;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x7F) throw std::invalid_argument("messages: text has a character beyond 7-bit ASCII");
        chars.push_back(u);
    }
    // The first content word holds the signature and two characters.
    const size_t places = chars.size() <= 2 ? 2 : 2 + 3 * ((chars.size() - 2 + 2) / 3);
    while (chars.size() < places) chars.push_back(kEtx);

    // Signature: ones' complement of the sum of every 7-bit place after it.
    unsigned sum = 0;
    for (unsigned c : chars) sum += c;
    const unsigned signature = ~sum & 0x7Fu;

    std::vector<uint32_t> info;
    info.push_back(0); // header, completed below
    info.push_back(signature | (chars[0] << 7) | (chars[1] << 14));
    for (size_t i = 2; i < chars.size(); i += 3)
        info.push_back(chars[i] | (chars[i + 1] << 7) | (chars[i + 2] << 14));

    // Header: fragment number 3 (a whole message) in bits 12..11, message
    // number, continuation and flags zero. The fragment check K in bits 9..0 is
    // the ones' complement of the sum of the message's information bits taken
    // in groups of bits 7..0, 15..8 and 20..16 of each word, K itself excluded.
    uint32_t header = 3u << 11;
    unsigned total = 0;
    for (size_t i = 0; i < info.size(); ++i) {
        const uint32_t word = i == 0 ? header : info[i];
        total += groupSum(word);
    }
    header |= ~total & 0x3FFu;
    info[0] = header;
    return info;
}

// 4-bit numeric character code: digits as themselves, then U, space, -, ], [
// in 0xB..0xF (0xA is the spare code).
unsigned numericCode(char c)
{
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    switch (c) {
    case 'U': return 0xB;
    case ' ': return kNumericSpace;
    case '-': return 0xD;
    case ']': return 0xE;
    case '[': return 0xF;
    default: throw std::invalid_argument("messages.text: a numeric message takes only 0-9, U, space, -, ] and [");
    }
}

// Message words of a standard numeric message with the checksum bits K4, K5
// (bits 1..0 of the first word) still zero: the 4-bit characters follow from
// bit 2 on, least significant bit first, running on across word boundaries.
// Spaces fill the last word's whole characters, zeros its remaining bits.
std::vector<uint32_t> numericMessageInfo(const std::string& text)
{
    std::vector<unsigned> chars;
    for (char c : text) chars.push_back(numericCode(c));
    size_t words = 1;
    while ((21 * words - 2) / 4 < chars.size()) ++words;
    if (words > kNumericMaxWords)
        throw std::invalid_argument("messages.text: a numeric message holds at most 41 characters");
    while (chars.size() < (21 * words - 2) / 4) chars.push_back(kNumericSpace);

    std::vector<uint32_t> info(words, 0);
    size_t bit = 2;
    for (unsigned c : chars)
        for (int b = 0; b < 4; ++b, ++bit)
            if ((c >> b) & 1u) info[bit / 21] |= 1u << (bit % 21);
    return info;
}

uint32_t vectorInfo(unsigned type, uint32_t start, uint32_t lengthField)
{
    return (type << 4) | (start << 7) | (lengthField << 14);
}

// Completes a numeric message: the 6-bit checksum K is the ones' complement of
// the group sums of the vector word (its word checksum and K bits zero) and of
// every message word (K4, K5 zero). K3..K0 go to vector bits 20..17, K5 K4 to
// bits 1..0 of the first message word. Returns the vector's information bits.
uint32_t completeNumeric(uint32_t start, std::vector<uint32_t>& info)
{
    const uint32_t vector = vectorInfo(kNumericVector, start, static_cast<uint32_t>(info.size() - 1));
    unsigned sum = groupSum(vector);
    for (uint32_t word : info) sum += groupSum(word);
    const unsigned k = ~sum & 0x3Fu;
    info[0] |= k >> 4;
    return flexWithChecksum(vector | ((k & 0xFu) << 17));
}

void appendBits(std::vector<bool>& bits, uint32_t value, int width)
{
    for (int b = width - 1; b >= 0; --b) bits.push_back(((value >> b) & 1u) != 0);
}

} // namespace

uint32_t flexCodeword(uint32_t info21) { return pocsagCodeword(reverse21(info21 & 0x1FFFFF)); }

uint32_t flexWithChecksum(uint32_t info21)
{
    info21 &= 0x1FFFF0;
    const uint32_t sum = ((info21 >> 4) & 0xF) + ((info21 >> 8) & 0xF) + ((info21 >> 12) & 0xF) +
                         ((info21 >> 16) & 0xF) + ((info21 >> 20) & 1u);
    return info21 | (~sum & 0xFu);
}

uint32_t flexFrameInfo(unsigned cycle, unsigned frame)
{
    return flexWithChecksum(((cycle & 0xFu) << 4) | ((frame & 0x7Fu) << 8));
}

namespace {

// The messages' words (information bits) in phase A: they follow the BIW, the
// addresses and the vectors, each message's words right after the previous
// message's.
struct PhaseLayout {
    std::vector<std::vector<uint32_t>> bodies;
    std::vector<size_t> starts; // word index of each message's first word
};

PhaseLayout phaseLayout(const FlexFrame& frame)
{
    PhaseLayout layout;
    size_t next = 1 + 2 * frame.messages.size();
    for (const auto& m : frame.messages) {
        if (m.capcode < 1 || m.capcode > 1933312)
            throw std::invalid_argument("messages.capcode: must be in 1 .. 1933312");
        layout.bodies.push_back(m.type == FlexMessageType::Numeric ? numericMessageInfo(m.text)
                                                                   : alphaMessageInfo(m.text));
        layout.starts.push_back(next);
        next += layout.bodies.back().size();
    }
    if (next > kFlexWordsPerPhase) throw std::invalid_argument("messages: do not fit one frame of 88 words");
    return layout;
}

} // namespace

std::vector<uint32_t> flexPhaseWords(const FlexFrame& frame)
{
    const size_t n = frame.messages.size();
    PhaseLayout layout = phaseLayout(frame);

    std::vector<uint32_t> words(kFlexWordsPerPhase);
    for (size_t i = 0; i < words.size(); ++i) words[i] = idleWord(i);

    // BIW: no priority addresses, no further BIWs, vectors start after the addresses.
    const auto vectorStart = static_cast<uint32_t>(1 + n);
    words[0] = flexCodeword(flexWithChecksum(vectorStart << 10));
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint32_t>& body = layout.bodies[i];
        words[1 + i] = flexCodeword(frame.messages[i].capcode + kShortAddressOffset);
        const auto start = static_cast<uint32_t>(layout.starts[i]);
        // The alphanumeric length counts the words, the numeric one the words less one.
        const uint32_t vector = frame.messages[i].type == FlexMessageType::Numeric
                                    ? completeNumeric(start, body)
                                    : flexWithChecksum(vectorInfo(kAlphaVector, start, static_cast<uint32_t>(body.size())));
        words[vectorStart + i] = flexCodeword(vector);
        for (size_t k = 0; k < body.size(); ++k) words[start + k] = flexCodeword(body[k]);
    }
    return words;
}

std::vector<unsigned> flexMessageLastWords(const FlexFrame& frame)
{
    const PhaseLayout layout = phaseLayout(frame);
    std::vector<unsigned> last;
    for (size_t i = 0; i < layout.starts.size(); ++i)
        last.push_back(static_cast<unsigned>(layout.starts[i] + layout.bodies[i].size() - 1));
    return last;
}

unsigned flexBlockEndSymbol(unsigned block)
{
    return 2 * (kHeaderBits + kSync2Slots + kBlockSlots * (block + 1));
}

std::vector<uint32_t> flexWords(const FlexFrame& frame)
{
    std::vector<uint32_t> words = flexPhaseWords(frame);
    if (frame.speed == FlexSpeed::Bps6400Fsk4)
        for (int phase = 1; phase < 4; ++phase)
            for (unsigned i = 0; i < kFlexWordsPerPhase; ++i) words.push_back(idleWord(i));
    return words;
}

std::vector<int8_t> flexLevels(const FlexFrame& frame)
{
    const bool fourLevel = frame.speed == FlexSpeed::Bps6400Fsk4;
    std::vector<int8_t> levels;
    levels.reserve(kFlexFrameSymbols);

    // Sync 1 and the frame information word at 1600 bit/s, two-level: each bit
    // fills two 3200/s symbol periods, 1 at +4800 Hz.
    std::vector<bool> header;
    appendBits(header, 0xAAAAAAAA, 32);
    const uint32_t a = fourLevel ? kFlexSyncA6400 : kFlexSyncA1600;
    appendBits(header, a, 32);
    appendBits(header, kFlexSyncB, 16);
    appendBits(header, ~a, 32);
    appendBits(header, flexCodeword(flexFrameInfo(frame.cycle, frame.frame)), 32);

    // From sync 2 on, every phase sends one bit per 1/1600 s slot.
    std::vector<bool> sync2;
    appendBits(sync2, 0xA, 4);
    appendBits(sync2, kFlexSyncC, 16);
    appendBits(sync2, 0x5, 4);
    appendBits(sync2, ~kFlexSyncC & 0xFFFFu, 16);

    for (bool bit : header) levels.insert(levels.end(), 2, static_cast<int8_t>(bit ? 3 : -3));

    const std::vector<uint32_t> words = flexWords(frame);
    // Symbol of the 4-level pairs: high bit selects the sign, 10 → +3, 11 → +1, 01 → -1, 00 → -3.
    auto fourLevelSymbol = [](bool high, bool low) -> int8_t {
        if (high) return low ? 1 : 3;
        return low ? -1 : -3;
    };
    auto emitSlot = [&](bool pa, bool pb, bool pc, bool pd) {
        if (fourLevel) {
            levels.push_back(fourLevelSymbol(pa, pb));
            levels.push_back(fourLevelSymbol(pc, pd));
        } else {
            levels.insert(levels.end(), 2, static_cast<int8_t>(pa ? 3 : -3));
        }
    };
    for (bool bit : sync2) emitSlot(bit, bit, bit, bit);

    auto wordBit = [&](unsigned phase, unsigned word, int bit) {
        if (!fourLevel && phase > 0) return false;
        return ((words[phase * kFlexWordsPerPhase + word] >> bit) & 1u) != 0;
    };
    for (unsigned block = 0; block < kFlexWordsPerPhase / 8; ++block)
        for (int bit = 31; bit >= 0; --bit)
            for (unsigned w = 0; w < 8; ++w) {
                const unsigned word = block * 8 + w;
                emitSlot(wordBit(0, word, bit), wordBit(1, word, bit), wordBit(2, word, bit),
                         wordBit(3, word, bit));
            }
    return levels;
}

namespace {

class FlexSignal final : public Signal {
public:
    FlexSignal(FlexFrame frame, const SignalContext& context, FskShaping shaping)
        : frame_(std::move(frame)), words_(flexWords(frame_)), lastWords_(flexMessageLastWords(frame_)),
          modulator_(hz(flexLevels(frame_)), kFlexSymbolRate, context.sampleRate, context.clockErrorPpm, shaping),
          start_(context.start)
    {
    }

    void generate(Complex<float>* out, uint32_t count) override { modulator_.generate(out, count); }
    // Outer tones at ±4800 Hz plus the keying rate: 1600 bit/s two-level, 3200 symbols/s four-level.
    double bandwidth() const override { return 2.0 * 4800.0 + (is4() ? 3200.0 : 1600.0); }
    double duration() const override { return modulator_.duration(); }

    nlohmann::json truth() const override
    {
        nlohmann::json list = nlohmann::json::array();
        for (size_t i = 0; i < frame_.messages.size(); ++i) {
            const FlexMessage& m = frame_.messages[i];
            // The end of the block that carries the message's last word.
            const unsigned symbols = flexBlockEndSymbol(lastWords_[i] / 8);
            list.push_back({{"capcode", m.capcode},
                            {"type", m.type == FlexMessageType::Numeric ? "numeric" : "alpha"},
                            {"text", m.text},
                            {"end", start_ + static_cast<double>(symbols) / modulator_.symbolRate()}});
        }
        return {{"speed", is4() ? "6400/4" : "1600/2"}, {"frame", frame_.frame}, {"cycle", frame_.cycle},
                {"messages", list}, {"words", words_}};
    }

private:
    bool is4() const { return frame_.speed == FlexSpeed::Bps6400Fsk4; }

    static std::vector<float> hz(const std::vector<int8_t>& levels)
    {
        std::vector<float> out;
        out.reserve(levels.size());
        for (int8_t l : levels) out.push_back(1600.0f * static_cast<float>(l));
        return out;
    }

    FlexFrame frame_;
    std::vector<uint32_t> words_;
    std::vector<unsigned> lastWords_;
    FskModulator modulator_;
    double start_; // s, the transmission's first sample in the recording
};

} // namespace

std::unique_ptr<Signal> makeFlex(const nlohmann::json& scene, const SignalContext& context)
{
    static constexpr std::string_view kKeys[] = {"speed", "frame", "cycle", "messages"};
    static constexpr std::string_view kMessageKeys[] = {"capcode", "type", "text"};
    limits::checkKeys(scene, "", {kSignalKeys, kKeys, fields::kShapingKeys});
    FlexFrame frame;
    const std::string speed = fields::text(scene, "speed", "1600/2");
    if (speed == "1600/2") frame.speed = FlexSpeed::Bps1600Fsk2;
    else if (speed == "6400/4") frame.speed = FlexSpeed::Bps6400Fsk4;
    else throw std::invalid_argument("speed: must be \"1600/2\" or \"6400/4\"");
    frame.frame = fields::integer(scene, "frame", 0, 0, 127, "frame");
    frame.cycle = fields::integer(scene, "cycle", 0, 0, 14, "cycle");
    if (scene.contains("messages")) {
        if (!scene["messages"].is_array()) throw std::invalid_argument("messages: must be an array");
        for (size_t i = 0; i < scene["messages"].size(); ++i) {
            const nlohmann::json& m = scene["messages"][i];
            if (!m.is_object()) throw std::invalid_argument("messages: each message must be an object");
            limits::checkKeys(m, "messages[" + std::to_string(i) + "]", {kMessageKeys});
            FlexMessage message;
            const std::string type = fields::text(m, "type", "alpha");
            if (type == "numeric") message.type = FlexMessageType::Numeric;
            else if (type != "alpha") throw std::invalid_argument("messages.type: must be \"alpha\" or \"numeric\"");
            message.capcode = fields::integer(m, "capcode", 1, 1, 1933312, "messages.capcode");
            message.text = fields::text(m, "text", "");
            frame.messages.push_back(std::move(message));
        }
    }
    flexPhaseWords(frame); // rejects what does not fit before anything is built
    return std::make_unique<FlexSignal>(std::move(frame), context, fields::shaping(scene));
}

} // namespace gen
