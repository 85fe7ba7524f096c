#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "AudioOutput.h"
#include "Types.h"

struct SRC_STATE_tag; // libsamplerate's converter; samplerate.h stays out of this header

// Brings stereo audio of any rate to one output rate (the outputs' 32000
// frames/s unless told otherwise) with a libsamplerate sinc converter; audio
// already at that rate passes untouched. The
// converter's state carries over from call to call, so that a stream cut into
// chunks of any size comes out as if it were one. Not thread-safe: one caller.
class AudioResampler {
public:
    // libsamplerate's sinc converters; the values are its converter types.
    // Fastest: 80 % of the output band flat (to 12.8 kHz), Medium 90 % (to
    // 14.4 kHz, most of broadcast audio's 15 kHz) at half the speed, Best
    // wider still and slower again.
    enum Converter : int { SincBest = 0, SincMedium = 1, SincFastest = 2 };

    // Medium by default: at 80 times real time (3 MS/s of audio) it costs a
    // live receiver about 1 % of a core.
    explicit AudioResampler(Converter converter = SincMedium, uint32_t outRate = kAudioFrameRate);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // Frames at the output rate for count input frames (re left, im right).
    // inRate: input frames per second; 0 counts as 32000. A rate other than the
    // previous call's starts the converter afresh at the new ratio.
    // At the output rate the answer is the input itself; otherwise it points into a
    // scratch array of this object, valid until the next call. Rates the
    // converter cannot take (above 8.192 MHz, below 125 Hz) give no frames.
    std::span<const Complex<float>> process(const Complex<float>* in, uint32_t count, uint32_t inRate);

private:
    void restart(uint32_t inRate);

    Converter m_converter;
    uint32_t m_outRate;
    SRC_STATE_tag* m_state = nullptr; // created at the first rate other than the output rate
    uint32_t m_inRate;
    double m_ratio = 1.0;              // output rate / input rate
    std::vector<Complex<float>> m_out; // grows only, never shrinks
};
