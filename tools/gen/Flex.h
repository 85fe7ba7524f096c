#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Signal.h"

// FLEX pager transmitter: one frame of alphanumeric and standard numeric messages.
//
// Scene fields of kind "flex":
//   "speed"    "1600/2" (default) | "6400/4"
//   "frame"    0..127, default 0;  "cycle" 0..14, default 0
//   "shaping", "bt", "transition" as for every FSK kind (default: no smoothing)
//   "messages" [{"capcode": 1..1933312, "type": "alpha" (default) | "numeric", "text": string}]
//              numeric text: at most 41 of 0-9, U, space, -, ] and [
// At 6400/4 the messages travel in phase A; phases B, C and D carry idle words.
// Truth: {"speed", "frame", "cycle", "messages": [{"capcode", "type", "text", "end"}],
//         "words": [88 codewords per phase, phase A first, in word order before interleaving]}.
// "end": seconds from the recording's first sample to the end of the 160 ms
// block (8 words of each phase, interleaved) that carries the message's last
// word, at 3200 symbols/s with the clock error; the frame's sync 1, frame
// information word and sync 2 come before block 0.
namespace gen {

constexpr uint32_t kFlexSyncA1600 = 0x78F35939; // 1600/2
constexpr uint32_t kFlexSyncA6400 = 0x215F5939; // 6400/4
constexpr uint32_t kFlexSyncB = 0x5555;
constexpr uint32_t kFlexSyncC = 0xED84;
constexpr double kFlexSymbolRate = 3200.0; // symbols/s of the level stream (1600 bit/s parts repeat each bit)
constexpr unsigned kFlexWordsPerPhase = 88; // 11 blocks of 8 words
constexpr unsigned kFlexFrameSymbols = 6000; // 1.875 s at 3200 symbols/s

enum class FlexSpeed { Bps1600Fsk2, Bps6400Fsk4 };

enum class FlexMessageType { Alpha, Numeric };

struct FlexMessage {
    uint32_t capcode = 1; // 1 .. 1933312
    std::string text;     // alpha: 7-bit ASCII; numeric: 0-9, U, space, -, ], [
    FlexMessageType type = FlexMessageType::Alpha;
};

struct FlexFrame {
    FlexSpeed speed = FlexSpeed::Bps1600Fsk2;
    unsigned frame = 0; // 0..127
    unsigned cycle = 0; // 0..14
    std::vector<FlexMessage> messages;
};

// Codeword of 21 information bits: info bit 0 goes to codeword bit 31 (first on
// air) and info bit 20 to bit 11; BCH(31,21) check bits in 10..1, even parity in bit 0.
uint32_t flexCodeword(uint32_t info21);

// The information bits with the 4-bit checksum put into bits 3..0: the ones'
// complement of the sum of the nibbles of bits 19..4 plus bit 20.
uint32_t flexWithChecksum(uint32_t info21);

uint32_t flexFrameInfo(unsigned cycle, unsigned frame); // information bits of the frame information word

// Words of phase A in word order (before interleaving). Throws
// std::invalid_argument when the messages do not fit one frame.
std::vector<uint32_t> flexPhaseWords(const FlexFrame& frame);

// All phases' words: 88 (1600/2) or 4 × 88 (6400/4, phase A, B, C, D).
std::vector<uint32_t> flexWords(const FlexFrame& frame);

// The index in phase A's word order of each message's last word (its
// vector and address come before it); word w travels in block w / 8.
std::vector<unsigned> flexMessageLastWords(const FlexFrame& frame);

// Symbols of flexLevels from the start of the frame to the end of block
// 0..10: 368 of sync 1, the frame information word and sync 2, then 512 a block.
unsigned flexBlockEndSymbol(unsigned block);

// The frame's frequency levels at 3200 symbols/s in units of 1600 Hz
// (-3, -1, +1, +3), kFlexFrameSymbols long.
std::vector<int8_t> flexLevels(const FlexFrame& frame);

} // namespace gen
