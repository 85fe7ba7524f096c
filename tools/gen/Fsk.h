#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Types.h"

namespace gen {

// How the frequency steps between symbols are smoothed. None keys the
// frequency abruptly at each symbol boundary (the phase stays continuous).
struct FskShaping {
    enum class Kind { None, Gaussian, RaisedCosine };
    Kind kind = Kind::None;
    double bt = 0.5;         // Gaussian: 3 dB bandwidth × symbol period
    double transition = 0.5; // raised cosine: length of each step, symbol periods (0, 1]
};

// Where an FskModulator takes its symbols from: how many the transmission
// has, and a callback giving the next one's frequency level (Hz). The
// modulator asks for each symbol once, in order, a few symbols before it is
// due, so a transmitter can produce its symbols as they are reached.
struct FskSymbols {
    uint64_t count = 0;
    std::function<float()> next;
};

// Continuous-phase FSK: the instantaneous frequency follows one level (Hz) per
// symbol; the output is exp(j·2π∫f dt) from time 0, |x| = 1, then zeros once
// the last symbol has ended. The symbol clock runs (1 + ppm·1e-6) fast.
class FskModulator {
public:
    FskModulator(FskSymbols symbols, double symbolRate, double sampleRate, double clockErrorPpm = 0.0,
                 FskShaping shaping = {});
    // The same for levels already held in memory.
    FskModulator(std::vector<float> symbolHz, double symbolRate, double sampleRate,
                 double clockErrorPpm = 0.0, FskShaping shaping = {});

    void generate(Complex<float>* out, uint32_t count);

    double duration() const { return duration_; } // seconds
    double symbolRate() const { return symbolRate_; } // symbols/s after the clock error

private:
    static FskSymbols held(std::vector<float> symbolHz);
    float smoothedHz(double u);
    float pulse(double tau) const;
    void setRotation();

    uint64_t count_;                   // symbols in the transmission
    std::function<float()> nextLevel_; // the source of symbol levels
    float hz_ = 0.0f;                  // unsmoothed path: the level of symbol k_
    double symbolRate_;
    double sampleRate_;
    double sps_;      // samples per symbol
    double duration_; // seconds
    uint64_t endSample_;
    uint64_t n_ = 0;  // index of the next output sample
    uint64_t k_ = 0;  // symbol under sample n_
    std::complex<double> phasor_{1.0, 0.0};
    std::complex<double> rotation_{1.0, 0.0};
    double phase_ = 0.0; // radians, smoothed path only

    // Smoothed path: the frequency pulse of one symbol, tabulated over
    // tau ∈ [-span, span + 1] symbol periods with tableRes_ points per symbol.
    bool smooth_ = false;
    int span_ = 0;
    static constexpr int tableRes_ = 256;
    std::vector<float> pulse_;
    // The levels of the symbols a sample's pulses reach, symbol j at
    // j & (window_.size() - 1); pulled_ symbols have been asked for so far.
    std::vector<float> window_;
    uint64_t pulled_ = 0;
};

// Readers of a scene object's fields for the FSK kinds; each throws
// std::invalid_argument naming the field when it has the wrong type or range.
namespace fields {
double number(const nlohmann::json& object, const char* key, double fallback);
uint32_t integer(const nlohmann::json& object, const char* key, uint32_t fallback, uint32_t min, uint32_t max,
                 const char* name);
std::string text(const nlohmann::json& object, const char* key, const char* fallback);
// "shaping": "none" (default) | "gaussian" | "raised_cosine"; "bt" (default 0.5);
// "transition" (symbol periods, default 0.5).
FskShaping shaping(const nlohmann::json& object);
// The keys shaping() reads, for the kinds' lists of their keys.
inline constexpr std::string_view kShapingKeys[] = {"shaping", "bt", "transition"};
} // namespace fields

} // namespace gen
