#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "Types.h"

// Modulators for a packet bit stream (after NRZI and scrambling) at any bit
// rate from 1200 to 115200 bit/s. A 1 is the level +1, a 0 the level -1.
//
// 2FSK: continuous phase, frequency +deviation for +1 and -deviation for -1,
// the frequency pulse Gaussian filtered with BT 0.5 (as GMSK) so that the
// spectrum stays compact; |x| = 1 throughout the transmission.
// BPSK: the ±1 stream shaped by raised-cosine pulses of roll-off 1 on the real
// axis, so the signal passes through zero between opposite symbols and holds
// its power within ±bit_rate of the carrier; peak amplitude 1.
// AFSK (Bell 202, the 1200 bit/s packet of FM voice radios): one audio tone
// a bit, the mark tone for +1 and the space tone for -1 (1200 and 2200 Hz),
// switched at the bit boundaries without shaping, the audio phase running on
// across them; the audio frequency-modulates the carrier, the louder tone's
// peak at ±deviation; |x| = 1. A bit's tone reaches no other bit: no lead-in
// and no tail.
namespace gen {

enum class PacketModulation { FSK2, BPSK, AFSK };

struct PacketModemConfig {
    PacketModulation modulation = PacketModulation::FSK2;
    double bitRate = 9600.0;       // bit/s, nominal
    double deviation = 2400.0;     // Hz, peak: 2FSK, and AFSK (of the louder tone)
    double sampleRate = 2048000.0; // samples/s
    double clockErrorPpm = 0.0;    // bit clock runs at bitRate * (1 + ppm * 1e-6)
    // AFSK only: the tones of +1 and -1 in Hz, each below half the sample
    // rate, and the space tone's level against the mark tone's in dB (+:
    // space louder, as pre-emphasis without de-emphasis leaves it).
    double markHz = 1200.0;
    double spaceHz = 2200.0;
    double twistDb = 0.0;
};

class PacketModulator {
public:
    // The transmission is bitCount levels taken from nextLevel (true for +1),
    // asked for once per bit in order, a few bits before each is sent.
    PacketModulator(uint64_t bitCount, std::function<bool()> nextLevel, const PacketModemConfig& config);
    // The same for levels already held in memory.
    PacketModulator(const std::vector<bool>& levels, const PacketModemConfig& config);

    // Writes the next count samples; zeros once the transmission has ended.
    void generate(Complex<float>* out, uint32_t count);

    // Seconds from the first sample to the last: the bits plus the shaping
    // pulses' lead-in and tail.
    double duration() const { return static_cast<double>(m_totalSamples) / m_config.sampleRate; }

    // Hz: 2 * deviation + bit rate for 2FSK, 2 * bit rate for BPSK, Carson's
    // 2 * (deviation + the higher tone) for AFSK.
    double bandwidth() const;

    // Mean power of random bits at unit peak scale (1 for 2FSK and AFSK).
    double meanPower() const { return m_meanPower; }

    // Seconds from the first sample to the start of bit k (the bits before the
    // first carry only the shaping pulses' lead-in).
    double bitStart(double k) const { return (k + m_leadBits) / m_clockRate; }

private:
    static constexpr int kTableSteps = 256; // pulse table points per bit

    void buildPulses(); // 2FSK and BPSK: the pulse and pattern tables
    void setUpAfsk();
    float pulseSum(int64_t bit, float fraction) const;
    void enterBit();
    void generateAfsk(Complex<float>* out, uint32_t count);
    // ±1 of bit k, 0 outside the transmission; k must lie within the window.
    float levelAt(int64_t k) const
    {
        return k < 0 || k >= static_cast<int64_t>(m_bitCount) ? 0.0f : m_window[static_cast<size_t>(k) % kWindow];
    }

    PacketModemConfig m_config;
    double m_clockRate = 0.0;    // bit/s with the clock error
    double m_bitsPerSample = 0.0;
    int m_reach = 0;             // a sample depends on bits k - reach .. k + reach
    int m_leadBits = 0;          // whole bits of lead-in before bit 0, and of tail after the last
    // The bits a sample's pulses reach, bit k at k % kWindow (2 * reach + 1 <= kWindow).
    static constexpr size_t kWindow = 8;
    uint64_t m_bitCount = 0;
    std::function<bool()> m_nextLevel;
    std::array<float, kWindow> m_window{};
    uint64_t m_pulled = 0;       // bits taken from m_nextLevel so far
    std::vector<float> m_table;  // [tap][step], tap = bit offset + reach, kTableSteps + 1 steps
    std::vector<float> m_patterns; // [pattern][step]: the sum for each pattern of ±1 neighbours,
                                   // bit d of the pattern set for +1 at bit offset d - reach
    float m_stepScale = 0.0f;    // 2FSK, AFSK: phase step (2^-32 cycle) per unit of normalised frequency
    double m_meanPower = 1.0;
    uint64_t m_totalSamples = 0;
    uint64_t m_sample = 0;
    int64_t m_bit = 0;             // the bit the next sample falls in (negative in the lead-in)
    double m_fraction = 0.0;       // its position within that bit, 0..1
    const float* m_row = nullptr;  // the bit's row of m_patterns, null where neighbours are missing
    uint32_t m_phase = 0;        // 2FSK and AFSK carrier phase, 2^-32 cycle
    // AFSK: the audio phase (2^-32 cycle), each tone's step of it per sample
    // and its peak (the louder tone's 1).
    uint32_t m_audioPhase = 0;
    double m_markStep = 0.0, m_spaceStep = 0.0;
    float m_markLevel = 1.0f, m_spaceLevel = 1.0f;
};

} // namespace gen
