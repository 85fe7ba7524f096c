#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

// Decoded items (RDS groups, pages, AX.25 frames, received files) as
// structured records for other programs, beside the human log. A decoder
// builds an item only while a listener is installed, fills in what it
// decoded and the key "time": seconds of the stream at the item's end,
// counted from the samples that reached it (see StreamClock.h); the listener
// adds what the receiver knows (tuned frequency, mode) and writes it out.
//
// Items are reported on the decoding threads; the listener must serialise its
// own output and return promptly.
using DecodedItem = nlohmann::ordered_json;
using DecodedItemFunc = void (*)(const DecodedItem& item);

extern std::atomic<DecodedItemFunc> decodedItemFunc;

// Whether a listener is installed: a decoder skips building items otherwise.
inline bool decodedItemsWanted() { return decodedItemFunc.load(std::memory_order_relaxed) != nullptr; }

// Hands item to the listener, if one is installed.
void reportDecodedItem(const DecodedItem& item);

// Text of the air for an item, as valid UTF-8 whatever was received: bytes
// below 0x80 as they are (the JSON writer escapes the control characters, so
// none reaches a terminal raw), bytes from 0x80 as the Latin-1 characters of
// those codes.
std::string airText(const unsigned char* data, size_t size);
inline std::string airText(const std::string& bytes)
{
    return airText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// The bytes as lower-case hex digits, two a byte, without separators.
std::string hexText(const unsigned char* data, size_t size);
