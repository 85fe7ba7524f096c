#pragma once

#include <complex>
#include <cstdint>
#include <string>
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

// Continuous-phase FSK: the instantaneous frequency follows one level (Hz) per
// symbol; the output is exp(j·2π∫f dt) from time 0, |x| = 1, then zeros once
// the last symbol has ended. The symbol clock runs (1 + ppm·1e-6) fast.
class FskModulator {
public:
    FskModulator(std::vector<float> symbolHz, double symbolRate, double sampleRate,
                 double clockErrorPpm = 0.0, FskShaping shaping = {});

    void generate(Complex<float>* out, uint32_t count);

    double duration() const { return duration_; } // seconds
    double symbolRate() const { return symbolRate_; } // symbols/s after the clock error

private:
    float smoothedHz(double u) const;
    float pulse(double tau) const;
    void setRotation();

    std::vector<float> hz_;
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
} // namespace fields

} // namespace gen
