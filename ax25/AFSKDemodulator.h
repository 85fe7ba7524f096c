#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "BiquadFilter.h"
#include "Block.h"

// The Bell 202 tones of AFSK packet radio (mark 1200 Hz, space 2200 Hz, one
// bit 1/1200 s) to a decision stream for a slicer. The input is an FM
// discriminator's output as PhaseFreqDecoder gives it: the imaginary part of
// each sample is the frequency in radians per sample, which for a voice
// transmitter carrying the tones is the tones' audio. In place, the imaginary
// part becomes the decision, positive for mark and negative for space; the
// real part becomes 0.
//
//   audio → DC block (a carrier off frequency by Δf adds Δf to the audio)
//     → clipped at ±2 kHz → fourth-order Butterworth low-pass at 4 kHz
//     → two quadrature correlators, mark and space, each a sliding sum over
//       one bit of the audio times the tone's phasor (the matched filter of a
//       bit of that tone); the decision is their magnitudes' difference m − s
//
// Near the FM threshold the discriminator's output carries clicks, impulses
// whose area is a whole turn of phase; summed by the correlators each would
// spoil its bit. Clipped at ±2 kHz (below the usual ±3 kHz of the tones) a
// click loses most of its weight while a tone keeps its frequency, only its
// peaks flattened, so a weak transmitter decodes some 2 dB sooner (of 200
// frames at 8 dB C/N in its bandwidth, about 135 instead of 9). The low-pass
// takes off the discriminator's noise above the tones, which rises with
// frequency.
//
// Radios that pre-emphasise on transmit or de-emphasise on receive, but not
// both, leave the two tones at levels up to ±9 dB apart ("twist"). The clip
// flattens the louder tone more, which takes part of the twist out; what is
// left shifts the sign changes by about a tenth of a bit (the louder tone
// leaks into the weaker one's correlator), which the bit clock and the
// slicer's median ride out. Normalising each tone by its own level, or
// slicing about the midpoint of the difference's two plateaus, both did
// worse: the first made the leak as strong as the weak tone itself, the
// second overcorrected, the ramps between the plateaus not being straight.
//
// The state persists across chunks, so a stream is demodulated the same
// however it is cut.
class AFSKDemodulator : public SourceSink<Complex<float>, Complex<float>> {
public:
    static constexpr double kMarkHz = 1200.0;
    static constexpr double kSpaceHz = 2200.0;

    // Bits per second: the correlators sum over one bit. 1200 at construction.
    // Takes effect at the next chunk.
    void setBitRate(uint32_t bitsPerSecond) { m_bitRate.store(bitsPerSecond); }

    void getChunk(Chunk<Complex<float>>* chunk) override
    {
        MURVANE_ASSERT(m_source);
        m_source.load()->getChunk(chunk);
        if (!chunk->samples || chunk->count == 0)
            return;
        process(chunk->samples, chunk->count, chunk->sampleRate);
        notifySink();
    }

    // Demodulates count samples at sampleRate (samples/s, > 0) in place.
    void process(Complex<float>* samples, uint32_t count, uint32_t sampleRate);

private:
    // Sets the correlators up for a rate and bit rate; clears the history.
    void start(uint32_t sampleRate, uint32_t bitRate);

    std::atomic<uint32_t> m_bitRate{1200};
    uint32_t m_rate = 0;        // samples/s the state is set up for
    uint32_t m_startedBitRate = 0;
    uint32_t m_window = 1;      // samples per bit, the correlators' length
    double m_dcGain = 0.0;      // the DC block's step
    double m_dc = 0.0;          // the DC block's estimate, radians per sample
    double m_clip = 0.0;
    BiquadFilter<float> m_lowpass[2]; // the audio above the tones out: a fourth-order Butterworth
    // The tones' phasors and their steps per sample.
    double m_markRe = 1.0, m_markIm = 0.0, m_markStepRe = 1.0, m_markStepIm = 0.0;
    double m_spaceRe = 1.0, m_spaceIm = 0.0, m_spaceStepRe = 1.0, m_spaceStepIm = 0.0;
    uint32_t m_sinceRenormalise = 0;
    // The products of the last m_window samples (mark re, mark im, space re,
    // space im per sample) and their sums.
    std::vector<double> m_products;
    uint32_t m_next = 0;        // the oldest product's slot
    double m_sums[4] = {};
};
