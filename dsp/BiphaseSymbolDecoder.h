#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Block.h"

// Decides the symbols of differentially coded biphase BPSK, the RDS line code,
// and hands on the data bits as soft values. Input: complex baseband with the
// suppressed carrier near 0 Hz, at least 4 samples per half-symbol (the RDS
// branch gives 16000 samples/s for 2375 half-symbols/s). A symbol of bit
// period T is an impulse pair, +δ(t) then −δ(t − T/2) times the coded bit's
// sign, through the transmitter's shaping filter cos(πfT/4) for |f| < 2/T.
//
//   matched filter: the same cos(πfT/4) response, its impulse response over
//     ±2T (a Hann taper; −76 dB beyond 3 kHz for RDS), so that transmitter and
//     receiver together shape every impulse to a raised cosine with zeros at
//     every multiple of T/2: sampled at the impulse instants, the output holds
//     the half-symbols (+s, −s) of each symbol s free of their neighbours;
//   half-symbol clock: Gardner's detector, Re{conj(y[k] − y[k−1])·y[k − ½]},
//     on the matched output at the half-symbol rate 2/T (cubic interpolation
//     between the input samples), carrier-phase independent, in a
//     proportional-integral loop of about 14 Hz that follows a rate offset of
//     up to ±0.5 %;
//   symbol alignment: of the two ways to pair half-symbols, the right one
//     gives |y[2k] − y[2k+1]|² = 4A² for every symbol, the other only where
//     two successive coded bits are equal (a data bit 0), about half as much;
//     the pairing with the larger leaky mean of that energy is used, and it
//     changes only when the other's is 1.5 times larger;
//   symbol value z = (leading − trailing half)/2 = A·s·e^(jφ) + noise;
//   carrier: a decision-directed Costas loop at the symbol rate (phase error
//     Im(w)·sign(Re(w)) of w = z·e^(−jφ̂), second order, about 10 Hz loop
//     bandwidth) turns w onto the real axis with a 180° ambiguity;
//   reliability: means of Re(w)² and Im(w)² over about 0.1 s (leaky, after
//     plain ones over the first 128 symbols) give the noise σ² (the
//     quadrature part carries none of the signal) and the amplitude
//     A² = mean Re(w)² − σ², and each symbol's log-likelihood ratio is
//     L = 2·A·Re(w)/σ²: 0 over the first 128 symbols and while no signal
//     stands out;
//   differential decoding: data bit k = the sign of Re(w[k]) XOR the sign of
//     Re(w[k−1]), which also takes out the carrier's 180° ambiguity.
//
// Output: one float per data bit, at the bit rate: its sign bit clear for a
// 1, set for a 0 (a reliability of 0 is +0 or −0); its magnitude |L[k]|, the
// reliability of the later of the bit's two symbols. The bit itself is as
// reliable as the weaker of |L[k−1]| and |L[k]|; a downstream decoder that
// weighs wrong symbols needs the symbols' own. Everything runs sample by
// sample, so the output does not depend on how the input is cut into chunks.
// The output chunk keeps the input's header, with sampleRate and bitRate the
// bit rate rounded to an integer (1188 for RDS).
class BiphaseSymbolDecoder : public SourceSink<float, Complex<float>> {
public:
    BiphaseSymbolDecoder() = default;
    BiphaseSymbolDecoder(const BiphaseSymbolDecoder&) = delete;
    BiphaseSymbolDecoder& operator=(const BiphaseSymbolDecoder&) = delete;

    // Data bits per second, > 0; 1187.5 (RDS) at construction. A change takes
    // effect at the next chunk and starts the decoder afresh.
    void setBitRate(double bitRate) { m_bitRate.store(bitRate); }

    void getChunk(Chunk<float>* chunk) override;

    // Filters the samples of in (which stays the caller's) and fills chunk with
    // the header described above and a new array of the data bits decided.
    void process(const Chunk<Complex<float>>& in, Chunk<float>* chunk);

private:
    // Designs the matched filter for the rate and clears every loop.
    void restart(uint32_t sampleRate, double bitRate);
    // One point of the half-symbol clock: a half-symbol instant or the midpoint before it.
    void halfSymbol(Complex<float> y, std::vector<float>& out);
    void symbol(Complex<float> z, std::vector<float>& out);

    std::atomic<double> m_bitRate{1187.5};

    uint32_t m_designRate = 0;  // samples/s the filter was designed for; 0: none yet
    double m_designBitRate = 0; // bit/s of that design

    // Matched filter: symmetric taps, and the input history (length − 1 older
    // samples, then the chunk's) that firConvolve reads linearly.
    std::vector<float> m_taps;
    std::vector<Complex<float>> m_history;

    // Matched output not yet passed by the clock; the next point lies at
    // m_index + m_fraction samples into it, and the cubic interpolation reads
    // samples m_index − 1 .. m_index + 2.
    std::vector<Complex<float>> m_filtered;
    uint32_t m_index = 1;
    double m_fraction = 0.0;
    double m_halfPeriod = 0.0; // samples per half-symbol, nominal
    double m_rateCorrection = 0.0; // the clock loop's integral: period = nominal · (1 + this)
    bool m_atMidpoint = true;      // the next point is a midpoint

    Complex<float> m_lastHalf{}; // the previous half-symbol value
    Complex<float> m_midpoint{}; // the value midway before the coming half-symbol
    float m_halfPower = 0.0f;  // leaky mean of |y|² at the half-symbol instants
    bool m_oddHalf = false;    // parity of the coming half-symbol
    bool m_leadOdd = false;    // parity of the half-symbols that lead a symbol
    float m_pairEnergy[2] = {0.0f, 0.0f}; // leaky mean |lead − trail|², by the lead's parity

    double m_carrierPhase = 0.0; // radians
    double m_carrierStep = 0.0;  // radians per symbol, the loop's integral
    float m_inPhasePower = 0.0f;  // leaky mean of Re(w)²
    float m_quadraturePower = 0.0f; // leaky mean of Im(w)², the noise
    uint32_t m_symbolCount = 0;     // symbols since the start, up to kSymbolsToSettle
    bool m_havePrevious = false;
    bool m_previousSign = false; // sign of the previous symbol decision: true for Re(w) >= 0
};
