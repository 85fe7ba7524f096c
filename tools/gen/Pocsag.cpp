#include "Pocsag.h"

#include <bit>
#include <stdexcept>
#include <utility>

#include "Fsk.h"
#include "Limits.h"

namespace gen {

uint32_t pocsagCodeword(uint32_t data21)
{
    constexpr uint32_t generator = 0x769; // x^10 + x^9 + x^8 + x^6 + x^5 + x^3 + 1
    data21 &= 0x1FFFFF;
    uint32_t remainder = data21 << 10;
    for (int bit = 30; bit >= 10; --bit)
        if (remainder & (1u << bit)) remainder ^= generator << (bit - 10);
    uint32_t word = (data21 << 11) | (remainder << 1);
    return word | (static_cast<uint32_t>(std::popcount(word)) & 1u);
}

uint32_t pocsagAddressCodeword(uint32_t address, unsigned function)
{
    return pocsagCodeword(((address >> 3) << 2) | (function & 3u));
}

int pocsagNumericCode(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    switch (c) {
    case 'U': return 0xB; // urgency
    case ' ': return 0xC;
    case '-': return 0xD;
    case ')': case ']': return 0xE;
    case '(': case '[': return 0xF;
    default: return -1;
    }
}

std::vector<uint32_t> pocsagMessageCodewords(const PocsagMessage& message)
{
    // Characters go least significant bit first into the 20 message bits of
    // successive codewords (bit 30 first on air), without gaps between codewords.
    std::vector<bool> bits;
    auto put = [&bits](unsigned value, int width) {
        for (int i = 0; i < width; ++i) bits.push_back(((value >> i) & 1u) != 0);
    };
    switch (message.type) {
    case PocsagType::Tone:
        return {};
    case PocsagType::Alpha:
        for (char c : message.text) {
            const auto u = static_cast<unsigned char>(c);
            if (u > 0x7F) throw std::invalid_argument("messages: text has a character beyond 7-bit ASCII");
            put(u, 7);
        }
        break;
    case PocsagType::Numeric:
        for (char c : message.text) {
            const int code = pocsagNumericCode(c);
            if (code < 0) throw std::invalid_argument(std::string("messages: numeric text cannot carry '") + c + "'");
            put(static_cast<unsigned>(code), 4);
        }
        while (bits.size() % 20 != 0) put(0xC, 4); // pad the last codeword with spaces
        break;
    }
    std::vector<uint32_t> words;
    for (size_t start = 0; start < bits.size(); start += 20) {
        uint32_t data = 1u << 20; // message flag
        for (size_t i = 0; i < 20; ++i)
            if (start + i < bits.size() && bits[start + i]) data |= 1u << (19 - i);
        words.push_back(pocsagCodeword(data));
    }
    return words;
}

std::vector<uint32_t> pocsagBatches(const std::vector<PocsagMessage>& messages)
{
    // Codewords without syncs; slot i is codeword i % 16 of batch i / 16.
    std::vector<uint32_t> slots;
    for (const auto& message : messages) {
        const size_t frame = message.address & 7u;
        // An address may take either codeword of its frame.
        while ((slots.size() % 16) / 2 != frame) slots.push_back(kPocsagIdle);
        slots.push_back(pocsagAddressCodeword(message.address, message.function));
        for (uint32_t word : pocsagMessageCodewords(message)) slots.push_back(word);
    }
    // The last message ends with an idle codeword; the last batch is completed.
    slots.push_back(kPocsagIdle);
    while (slots.size() % 16 != 0) slots.push_back(kPocsagIdle);

    std::vector<uint32_t> words;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (i % 16 == 0) words.push_back(kPocsagSync);
        words.push_back(slots[i]);
    }
    return words;
}

std::vector<bool> pocsagBits(const std::vector<PocsagMessage>& messages)
{
    std::vector<bool> bits;
    for (unsigned i = 0; i < kPocsagPreambleBits; ++i) bits.push_back(i % 2 == 0);
    for (uint32_t word : pocsagBatches(messages))
        for (int b = 31; b >= 0; --b) bits.push_back(((word >> b) & 1u) != 0);
    return bits;
}

PocsagBitSource::PocsagBitSource(std::vector<PocsagMessage> messages) : messages_(std::move(messages))
{
    // The slots pocsagBatches fills, counted without keeping them.
    uint64_t slots = 0;
    for (const auto& message : messages_) {
        while ((slots % 16) / 2 != (message.address & 7u)) ++slots;
        slots += 1 + pocsagMessageCodewords(message).size();
        // Slot s is word s % 16 of batch s / 16, after the batch's sync word.
        const uint64_t last = slots - 1;
        ends_.push_back(kPocsagPreambleBits + 32 * (last / 16 * 17 + 1 + last % 16 + 1));
    }
    slots = (slots + 1 + 15) / 16 * 16;
    size_ = kPocsagPreambleBits + 32 * (slots / 16 * 17);
}

bool PocsagBitSource::next()
{
    if (sent_ >= size_) return false;
    if (sent_ < kPocsagPreambleBits) return sent_++ % 2 == 0;
    ++sent_;
    if (wordBits_ == 0) {
        word_ = nextWord();
        wordBits_ = 32;
    }
    return ((word_ >> --wordBits_) & 1u) != 0;
}

uint32_t PocsagBitSource::nextWord()
{
    if (slots_ % 16 == 0 && !synced_) {
        synced_ = true;
        return kPocsagSync;
    }
    synced_ = false;
    ++slots_;
    return nextSlot();
}

// The codeword of slot slots_ - 1, as pocsagBatches lays the messages out.
uint32_t PocsagBitSource::nextSlot()
{
    const uint64_t slot = slots_ - 1;
    for (;;) {
        switch (phase_) {
        case Phase::Message: {
            if (message_ == messages_.size()) {
                phase_ = Phase::LastIdle;
                continue;
            }
            const PocsagMessage& message = messages_[message_];
            if ((slot % 16) / 2 != (message.address & 7u)) return kPocsagIdle;
            body_ = pocsagMessageCodewords(message);
            bodyAt_ = 0;
            phase_ = Phase::Body;
            return pocsagAddressCodeword(message.address, message.function);
        }
        case Phase::Body:
            if (bodyAt_ < body_.size()) return body_[bodyAt_++];
            ++message_;
            phase_ = Phase::Message;
            continue;
        case Phase::LastIdle:
            phase_ = Phase::Fill;
            return kPocsagIdle;
        case Phase::Fill:
            return kPocsagIdle;
        }
    }
}

namespace {

const char* typeName(PocsagType t)
{
    switch (t) {
    case PocsagType::Alpha: return "alpha";
    case PocsagType::Numeric: return "numeric";
    case PocsagType::Tone: return "tone";
    }
    return "alpha";
}

class PocsagSignal final : public Signal {
public:
    PocsagSignal(double bitRate, double deviation, std::vector<PocsagMessage> messages,
                 const SignalContext& context, FskShaping shaping)
        : bitRate_(bitRate), deviation_(deviation), bits_(std::move(messages)),
          modulator_(FskSymbols{bits_.size(), [this] { return level(bits_.next()); }}, bitRate,
                     context.sampleRate, context.clockErrorPpm, shaping),
          start_(context.start)
    {
    }
    PocsagSignal(const PocsagSignal&) = delete; // the modulator's source points at this
    PocsagSignal& operator=(const PocsagSignal&) = delete;

    void generate(Complex<float>* out, uint32_t count) override { modulator_.generate(out, count); }
    // Binary FSK: the two tones plus the keying sidebands, 2·deviation + bit rate.
    double bandwidth() const override { return 2.0 * deviation_ + bitRate_; }
    double duration() const override { return modulator_.duration(); }

    nlohmann::json truth() const override
    {
        nlohmann::json list = nlohmann::json::array();
        for (size_t i = 0; i < bits_.messages().size(); ++i) {
            const PocsagMessage& m = bits_.messages()[i];
            const double end = start_ + static_cast<double>(bits_.messageEnds()[i]) / modulator_.symbolRate();
            list.push_back({{"address", m.address}, {"function", m.function}, {"type", typeName(m.type)},
                            {"text", m.text}, {"end", end}});
        }
        return {{"bit_rate", bitRate_}, {"messages", list}, {"codewords", pocsagBatches(bits_.messages())}};
    }

private:
    float level(bool bit) const { return static_cast<float>(bit ? -deviation_ : deviation_); }

    double bitRate_;
    double deviation_;
    PocsagBitSource bits_;
    FskModulator modulator_;
    double start_; // s, the transmission's first sample in the recording
};

} // namespace

std::unique_ptr<Signal> makePocsag(const nlohmann::json& scene, const SignalContext& context)
{
    static constexpr std::string_view kKeys[] = {"bit_rate", "deviation", "messages"};
    static constexpr std::string_view kMessageKeys[] = {"address", "function", "type", "text"};
    limits::checkKeys(scene, "", {kSignalKeys, kKeys, fields::kShapingKeys});
    const double bitRate = fields::number(scene, "bit_rate", 1200.0);
    if (bitRate != 512.0 && bitRate != 1200.0 && bitRate != 2400.0)
        throw std::invalid_argument("bit_rate: must be 512, 1200 or 2400");
    const double deviation = fields::number(scene, "deviation", 4500.0);
    if (!(deviation > 0.0 && deviation < 100000.0))
        throw std::invalid_argument("deviation: must be in (0, 100000) Hz");

    std::vector<PocsagMessage> messages;
    if (scene.contains("messages")) {
        if (!scene["messages"].is_array()) throw std::invalid_argument("messages: must be an array");
        if (scene["messages"].size() > limits::kMaxMessages)
            throw std::invalid_argument("messages: must be at most " + std::to_string(limits::kMaxMessages));
        for (size_t i = 0; i < scene["messages"].size(); ++i) {
            const nlohmann::json& m = scene["messages"][i];
            if (!m.is_object()) throw std::invalid_argument("messages: each message must be an object");
            limits::checkKeys(m, "messages[" + std::to_string(i) + "]", {kMessageKeys});
            PocsagMessage message;
            const std::string type = fields::text(m, "type", "alpha");
            if (type == "alpha") message.type = PocsagType::Alpha;
            else if (type == "numeric") message.type = PocsagType::Numeric;
            else if (type == "tone") message.type = PocsagType::Tone;
            else throw std::invalid_argument("messages.type: must be alpha, numeric or tone");
            message.address = fields::integer(m, "address", 0, 0, 2097151, "messages.address");
            message.function = fields::integer(m, "function", message.type == PocsagType::Alpha ? 3 : 0, 0, 3,
                                               "messages.function");
            message.text = fields::text(m, "text", "");
            pocsagMessageCodewords(message); // rejects characters the type cannot carry
            messages.push_back(std::move(message));
        }
    }
    return std::make_unique<PocsagSignal>(bitRate, deviation, std::move(messages), context,
                                          fields::shaping(scene));
}

} // namespace gen
