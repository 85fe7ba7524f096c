#include "Noise.h"

#include <cmath>

namespace gen {

namespace {

uint64_t splitmix64(uint64_t& x)
{
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Ziggurat of the standard normal density f(x) = exp(-x²/2) in 128 layers of
// equal area v; r is the right edge of the base layer (the start of the tail).
constexpr int kLayers = 128;
constexpr double kR = 3.442619855899;
constexpr double kV = 9.91256303526217e-3;
constexpr double kScale = 2147483648.0; // 2^31: the random value is a signed 32-bit integer

struct Tables {
    // A value |v| < k[i] lies wholly inside layer i; x = v * w[i]; f[i] = f(x_i).
    uint32_t k[kLayers];
    float w[kLayers];
    float f[kLayers];

    Tables()
    {
        double dn = kR;
        double tn = dn;
        const double q = kV / std::exp(-0.5 * dn * dn);
        k[0] = static_cast<uint32_t>((dn / q) * kScale);
        k[1] = 0;
        w[0] = static_cast<float>(q / kScale);
        w[kLayers - 1] = static_cast<float>(dn / kScale);
        f[0] = 1.0f;
        f[kLayers - 1] = static_cast<float>(std::exp(-0.5 * dn * dn));
        for (int i = kLayers - 2; i >= 1; --i) {
            dn = std::sqrt(-2.0 * std::log(kV / dn + std::exp(-0.5 * dn * dn)));
            k[i + 1] = static_cast<uint32_t>((dn / tn) * kScale);
            tn = dn;
            f[i] = static_cast<float>(std::exp(-0.5 * dn * dn));
            w[i] = static_cast<float>(dn / kScale);
        }
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

} // namespace

uint64_t mixSeed(uint64_t a, uint64_t b)
{
    uint64_t x = a;
    const uint64_t h = splitmix64(x);
    x = h ^ (b * 0xD6E8FEB86659FD93ull);
    return splitmix64(x);
}

Random::Random(uint64_t seed)
{
    uint64_t x = seed;
    for (uint64_t& s : m_state)
        s = splitmix64(x);
}

uint64_t Random::next()
{
    const uint64_t result = rotl(m_state[1] * 5, 7) * 9;
    const uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = rotl(m_state[3], 45);
    return result;
}

double Random::uniform()
{
    // 53 random bits, shifted by one step so 0 is excluded and 1 included.
    return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53;
}

GaussianNoise::GaussianNoise(uint64_t seed, float sigma) : m_random(seed), m_sigma(sigma)
{
    tables();
}

float GaussianNoise::standard()
{
    const Tables& t = tables();
    const uint64_t bits = m_random.next();
    // The layer from the low bits, the signed value from the high 32 bits, so
    // the two are independent.
    const unsigned layer = static_cast<unsigned>(bits & (kLayers - 1));
    const int64_t value = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
    const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
    if (magnitude < t.k[layer])
        return static_cast<float>(value) * t.w[layer];
    return tail(value, layer);
}

float GaussianNoise::tail(int64_t value, unsigned layer)
{
    const Tables& t = tables();
    for (;;) {
        const float x = static_cast<float>(value) * t.w[layer];
        if (layer == 0) {
            // Beyond r: Marsaglia's exponential rejection for the tail.
            double tx;
            double ty;
            do {
                tx = -std::log(m_random.uniform()) / kR;
                ty = -std::log(m_random.uniform());
            } while (ty + ty < tx * tx);
            return static_cast<float>(value > 0 ? kR + tx : -kR - tx);
        }
        // The wedge between layers: accept under the density.
        const double u = m_random.uniform();
        if (t.f[layer] + u * (t.f[layer - 1] - t.f[layer]) < std::exp(-0.5 * double(x) * double(x)))
            return x;
        const uint64_t bits = m_random.next();
        layer = static_cast<unsigned>(bits & (kLayers - 1));
        value = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
        const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
        if (magnitude < t.k[layer])
            return static_cast<float>(value) * t.w[layer];
    }
}

void GaussianNoise::add(Complex<float>* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        out[i].re += m_sigma * standard();
        out[i].im += m_sigma * standard();
    }
}

} // namespace gen
