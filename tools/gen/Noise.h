#pragma once

#include <array>
#include <cstdint>

#include "Types.h"

namespace gen {

// xoshiro256** seeded through splitmix64: 64 random bits per call.
class Random {
public:
    explicit Random(uint64_t seed);
    uint64_t next();
    // Uniform in (0, 1], never 0 (safe for log).
    double uniform();

private:
    std::array<uint64_t, 4> m_state;
};

// A 64-bit mix of two values; used to derive independent seeds.
uint64_t mixSeed(uint64_t a, uint64_t b);

// White Gaussian noise of a given standard deviation on each of I and Q, by
// the ziggurat method (128 layers): most samples cost one random word, one
// table look-up and one multiply.
class GaussianNoise {
public:
    GaussianNoise(uint64_t seed, float sigma);

    // A standard normal value (mean 0, variance 1).
    float standard();
    // Adds independent noise of sigma on I and on Q to every sample.
    void add(Complex<float>* out, uint32_t count);

    float sigma() const { return m_sigma; }

private:
    float tail(int64_t value, unsigned layer);

    Random m_random;
    float m_sigma;
};

} // namespace gen
