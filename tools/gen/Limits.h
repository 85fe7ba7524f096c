#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The physical ranges of a scene's numbers. They are checked before anything
// is generated, so that no step of the generation can overflow a conversion,
// count without end, fill a disk or turn the samples into infinities.
// murvane-gen --help lists them.
namespace gen::limits {

inline constexpr double kMinSampleRate = 8000.0;  // samples/s
inline constexpr double kMaxSampleRate = 100e6;   // samples/s
inline constexpr double kMaxDuration = 3600.0;    // s, of the scene and of a transmission
inline constexpr double kMaxCenterFrequency = 100e9; // Hz
inline constexpr double kMaxLevel = 10000.0;      // peak amplitude, ±127.5 full scale
inline constexpr double kMaxNoiseLevel = 10000.0; // σ on each of I and Q
inline constexpr double kMinCnrDb = -50.0;
inline constexpr double kMaxCnrDb = 200.0;
inline constexpr double kMaxDc = 1000.0;          // each of I and Q, ±127.5 full scale
inline constexpr double kMinIqGain = 0.01;
inline constexpr double kMaxIqGain = 100.0;
inline constexpr double kMaxClockPpm = 1000.0;
inline constexpr double kMaxWfmDeviation = 200000.0; // Hz
inline constexpr double kMaxAudioGain = 100.0;
inline constexpr size_t kMaxFrames = 100000;      // AX.25 frames of one signal, file segments included
inline constexpr size_t kMaxMessages = 10000;     // pager messages of one signal
inline constexpr uint64_t kMaxInputFileBytes = 64ull << 20; // a WAV programme or an AX.25 file

// Throws std::invalid_argument "FIELD: must be within RANGE" unless
// low <= value <= high (NaN included); range is the bounds as the user reads
// them, for example "±1000 ppm" or "8000..100000000 samples/s".
void checkRange(const std::string& field, double value, double low, double high, const std::string& range);

// The whole of a regular file of at most maxBytes. Anything else (missing,
// a folder, a device, a pipe, too large, a read error) throws
// std::invalid_argument "FIELD: PATH: why".
std::vector<uint8_t> readInputFile(const std::string& field, const std::string& path, uint64_t maxBytes);

// The keys an object of a scene may have, as one or more lists (a kind's own
// keys, the keys every transmitter has, ...).
using Keys = std::span<const std::string_view>;

// Throws std::invalid_argument "PATH.KEY: unknown key" (just "KEY: unknown
// key" for an empty path) for the first member of object (in the order of
// the keys) that is in none of the lists, so that a misspelt field is an error
// rather than a default taken in silence. An object that is not a JSON
// object passes: its own parser says what it must be.
void checkKeys(const nlohmann::json& object, const std::string& path, std::initializer_list<Keys> known);

// PATH.KEY, or KEY for an empty path.
std::string fieldPath(const std::string& path, std::string_view key);

} // namespace gen::limits
