#include "Fsk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace gen {

namespace {

// Smoothed unit step at a symbol boundary (tau in symbol periods from the boundary).
double smoothedStep(const FskShaping& s, double tau)
{
    if (s.kind == FskShaping::Kind::Gaussian) {
        // Gaussian filter of 3 dB bandwidth B: sigma = sqrt(ln 2) / (2π B), here in symbol periods.
        const double sigma = std::sqrt(std::log(2.0)) / (2.0 * std::numbers::pi * s.bt);
        return 0.5 * std::erfc(-tau / (sigma * std::numbers::sqrt2));
    }
    const double a = s.transition;
    if (tau <= -a / 2) return 0.0;
    if (tau >= a / 2) return 1.0;
    return 0.5 * (1.0 + std::sin(std::numbers::pi * tau / a));
}

} // namespace

FskModulator::FskModulator(FskSymbols symbols, double symbolRate, double sampleRate, double clockErrorPpm,
                           FskShaping shaping)
    : count_(symbols.count), nextLevel_(std::move(symbols.next)),
      symbolRate_(symbolRate * (1.0 + clockErrorPpm * 1e-6)), sampleRate_(sampleRate)
{
    if (!(symbolRate_ > 0.0) || !(sampleRate_ > 0.0))
        throw std::invalid_argument("FSK: symbol and sample rates must be positive");
    if (count_ > 0 && !nextLevel_)
        throw std::invalid_argument("FSK: no source for the symbols");
    sps_ = sampleRate_ / symbolRate_;
    duration_ = static_cast<double>(count_) / symbolRate_;
    endSample_ = static_cast<uint64_t>(std::ceil(static_cast<double>(count_) * sps_));

    if (shaping.kind != FskShaping::Kind::None && count_ > 0) {
        if (shaping.kind == FskShaping::Kind::Gaussian && !(shaping.bt > 0.0))
            throw std::invalid_argument("FSK: bt must be positive");
        if (shaping.kind == FskShaping::Kind::RaisedCosine &&
            !(shaping.transition > 0.0 && shaping.transition <= 1.0))
            throw std::invalid_argument("FSK: transition must be in (0, 1]");
        smooth_ = true;
        if (shaping.kind == FskShaping::Kind::Gaussian) {
            const double sigma = std::sqrt(std::log(2.0)) / (2.0 * std::numbers::pi * shaping.bt);
            span_ = std::max(1, static_cast<int>(std::ceil(4.0 * sigma)));
        } else {
            span_ = 1;
        }
        const int points = (2 * span_ + 1) * tableRes_ + 1;
        pulse_.resize(static_cast<size_t>(points));
        for (int i = 0; i < points; ++i) {
            const double tau = -span_ + static_cast<double>(i) / tableRes_;
            pulse_[static_cast<size_t>(i)] =
                static_cast<float>(smoothedStep(shaping, tau) - smoothedStep(shaping, tau - 1.0));
        }
        // A power of two holding the 2·span + 1 symbols one sample reaches.
        window_.assign(std::bit_ceil(static_cast<size_t>(2 * span_ + 1)), 0.0f);
    } else if (count_ > 0) {
        hz_ = nextLevel_();
        setRotation();
    }
}

FskModulator::FskModulator(std::vector<float> symbolHz, double symbolRate, double sampleRate,
                           double clockErrorPpm, FskShaping shaping)
    : FskModulator(held(std::move(symbolHz)), symbolRate, sampleRate, clockErrorPpm, shaping)
{
}

FskSymbols FskModulator::held(std::vector<float> symbolHz)
{
    const uint64_t count = symbolHz.size();
    return {count, [hz = std::move(symbolHz), k = size_t{0}]() mutable { return hz[k++]; }};
}

void FskModulator::setRotation()
{
    rotation_ = std::polar(1.0, 2.0 * std::numbers::pi * hz_ / sampleRate_);
}

float FskModulator::pulse(double tau) const
{
    const double x = (tau + span_) * tableRes_;
    if (x <= 0.0 || x >= static_cast<double>(pulse_.size() - 1)) return 0.0f;
    const auto i = static_cast<size_t>(x);
    const auto f = static_cast<float>(x - static_cast<double>(i));
    return pulse_[i] + f * (pulse_[i + 1] - pulse_[i]);
}

// Frequency at time u (symbol periods): the sum of the neighbours' pulses; the
// first and last levels extend beyond the ends so the edges carry no spurious step.
float FskModulator::smoothedHz(double u)
{
    const auto k = static_cast<int64_t>(std::floor(u));
    const auto last = static_cast<int64_t>(count_) - 1;
    const uint64_t mask = window_.size() - 1;
    // Symbols up to k + span are asked for; the window still holds k - span.
    const auto needed = static_cast<uint64_t>(std::clamp<int64_t>(k + span_, 0, last)) + 1;
    for (; pulled_ < needed; ++pulled_) window_[pulled_ & mask] = nextLevel_();
    float f = 0.0f;
    for (int64_t j = k - span_; j <= k + span_; ++j) {
        const float level = window_[static_cast<uint64_t>(std::clamp<int64_t>(j, 0, last)) & mask];
        f += level * pulse(u - static_cast<double>(j));
    }
    return f;
}

void FskModulator::generate(Complex<float>* out, uint32_t count)
{
    uint32_t i = 0;
    if (smooth_) {
        const double twoPiOverFs = 2.0 * std::numbers::pi / sampleRate_;
        for (; i < count && n_ < endSample_; ++i, ++n_) {
            out[i] = Complex<float>(std::cos(static_cast<float>(phase_)), std::sin(static_cast<float>(phase_)));
            // Midpoint rule over the sample interval.
            phase_ += twoPiOverFs * smoothedHz((static_cast<double>(n_) + 0.5) / sps_);
            if (phase_ > std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
            if (phase_ < -std::numbers::pi) phase_ += 2.0 * std::numbers::pi;
        }
    }
    while (!smooth_ && i < count && n_ < endSample_) {
        // Samples whose whole interval [n, n+1) lies inside symbol k_.
        const auto fullEnd = static_cast<uint64_t>(std::floor(static_cast<double>(k_ + 1) * sps_));
        uint64_t run = std::min<uint64_t>({fullEnd - n_, count - i, endSample_ - n_});
        for (; run > 0; --run, ++i, ++n_) {
            out[i] = Complex<float>(static_cast<float>(phasor_.real()), static_cast<float>(phasor_.imag()));
            phasor_ *= rotation_;
        }
        if (i == count || n_ >= endSample_ || n_ < fullEnd) continue;

        // This sample's interval crosses one or more symbol boundaries: integrate
        // the frequency exactly over it, so the phase at each boundary is exact.
        out[i++] = Complex<float>(static_cast<float>(phasor_.real()), static_cast<float>(phasor_.imag()));
        double t = static_cast<double>(n_);
        const double next = t + 1.0;
        double cycles = 0.0; // Hz × samples
        while (k_ < count_ && static_cast<double>(k_ + 1) * sps_ < next) {
            const double b = static_cast<double>(k_ + 1) * sps_;
            cycles += hz_ * (b - t);
            t = b;
            if (++k_ < count_) hz_ = nextLevel_();
        }
        if (k_ < count_) {
            cycles += hz_ * (next - t);
            setRotation();
        }
        phasor_ *= std::polar(1.0, 2.0 * std::numbers::pi * cycles / sampleRate_);
        phasor_ /= std::abs(phasor_);
        ++n_;
    }
    for (; i < count; ++i) out[i] = Complex<float>(0.0f, 0.0f);
}

namespace fields {

double number(const nlohmann::json& object, const char* key, double fallback)
{
    if (!object.contains(key)) return fallback;
    const auto& v = object[key];
    if (!v.is_number()) throw std::invalid_argument(std::string(key) + ": must be a number");
    return v.get<double>();
}

uint32_t integer(const nlohmann::json& object, const char* key, uint32_t fallback, uint32_t min, uint32_t max,
                 const char* name)
{
    if (!object.contains(key)) return fallback;
    const auto& v = object[key];
    if (!v.is_number_integer()) throw std::invalid_argument(std::string(name) + ": must be an integer");
    const auto value = v.get<int64_t>();
    if (value < min || value > max)
        throw std::invalid_argument(std::string(name) + ": must be in " + std::to_string(min) + " .. " +
                                    std::to_string(max));
    return static_cast<uint32_t>(value);
}

std::string text(const nlohmann::json& object, const char* key, const char* fallback)
{
    if (!object.contains(key)) return fallback;
    const auto& v = object[key];
    if (!v.is_string()) throw std::invalid_argument(std::string(key) + ": must be a string");
    return v.get<std::string>();
}

FskShaping shaping(const nlohmann::json& object)
{
    FskShaping s;
    const std::string kind = text(object, "shaping", "none");
    if (kind == "none") s.kind = FskShaping::Kind::None;
    else if (kind == "gaussian") s.kind = FskShaping::Kind::Gaussian;
    else if (kind == "raised_cosine") s.kind = FskShaping::Kind::RaisedCosine;
    else throw std::invalid_argument("shaping: must be none, gaussian or raised_cosine");
    s.bt = number(object, "bt", 0.5);
    if (!(s.bt >= 0.1 && s.bt <= 10.0)) throw std::invalid_argument("bt: must be in 0.1 .. 10");
    s.transition = number(object, "transition", 0.5);
    if (!(s.transition > 0.0 && s.transition <= 1.0)) throw std::invalid_argument("transition: must be in (0, 1]");
    return s;
}

} // namespace fields

} // namespace gen
