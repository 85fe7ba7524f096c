#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Signal.h"

// POCSAG (ITU-R M.584 radio-paging code No. 1) transmitter.
//
// Scene fields of kind "pocsag":
//   "bit_rate"  512 | 1200 | 2400 bit/s, default 1200
//   "deviation" Hz, default 4500 (binary 1 is sent at -deviation)
//   "shaping"   "none" (default) | "gaussian" | "raised_cosine" smoothing of the frequency steps
//   "bt"        Gaussian BT, default 0.5
//   "messages"  [{"address": 0..2097151, "type": "alpha" | "numeric" | "tone",
//                 "function": 0..3 (default 3 for alpha, 0 otherwise), "text": string}]
// All messages go into one transmission, in the order given.
// Truth: {"bit_rate", "messages": [{"address", "function", "type", "text", "end"}],
//         "codewords": [every 32-bit word after the preamble, syncs included]}.
// "end": seconds from the recording's first sample to the end of the
// message's last codeword (its address codeword when it has no message
// codewords), at the bit rate with the clock error: the idle words after it
// and the rest of the batch are not counted.
namespace gen {

constexpr uint32_t kPocsagSync = 0x7CD215D8;
constexpr uint32_t kPocsagIdle = 0x7A89C197;
constexpr unsigned kPocsagPreambleBits = 576;

enum class PocsagType { Alpha, Numeric, Tone };

struct PocsagMessage {
    uint32_t address = 0;  // 21-bit pager identity
    unsigned function = 0; // 0..3
    PocsagType type = PocsagType::Alpha;
    std::string text;
};

// Codeword from 21 data bits (bit 20 becomes codeword bit 31): BCH(31,21) check
// bits in 10..1 and even parity in bit 0.
uint32_t pocsagCodeword(uint32_t data21);

uint32_t pocsagAddressCodeword(uint32_t address, unsigned function);

// The message codewords of one message (none for tone-only). Throws
// std::invalid_argument for characters the message type cannot carry.
std::vector<uint32_t> pocsagMessageCodewords(const PocsagMessage& message);

// 4-bit code of a numeric character, or -1 if it has none.
int pocsagNumericCode(char c);

// Batches after the preamble: each one sync word and 16 codewords.
std::vector<uint32_t> pocsagBatches(const std::vector<PocsagMessage>& messages);

// The whole transmission as bits in air order: preamble, then the batches.
std::vector<bool> pocsagBits(const std::vector<PocsagMessage>& messages);

// The bits of pocsagBits one at a time, each batch made when it is reached:
// a transmission's memory does not grow with its messages beyond the
// messages themselves.
class PocsagBitSource {
public:
    explicit PocsagBitSource(std::vector<PocsagMessage> messages);

    const std::vector<PocsagMessage>& messages() const { return messages_; }
    uint64_t size() const { return size_; } // bits in the whole transmission
    // For each message, the bits from the start of the transmission (the
    // preamble's first) to the end of its last codeword.
    const std::vector<uint64_t>& messageEnds() const { return ends_; }
    // The next bit in air order; past the end, 0.
    bool next();

private:
    enum class Phase { Message, Body, LastIdle, Fill };

    uint32_t nextWord();
    uint32_t nextSlot();

    std::vector<PocsagMessage> messages_;
    uint64_t size_ = 0;
    std::vector<uint64_t> ends_;
    uint64_t sent_ = 0;           // bits so far
    uint64_t slots_ = 0;          // codewords so far, syncs not counted
    bool synced_ = false;         // the sync before slot slots_ has gone
    Phase phase_ = Phase::Message;
    size_t message_ = 0;          // the message being sent or waiting for its frame
    std::vector<uint32_t> body_;  // its message codewords
    size_t bodyAt_ = 0;
    uint32_t word_ = 0;           // the codeword on air
    int wordBits_ = 0;            // its bits still to send
};

} // namespace gen
