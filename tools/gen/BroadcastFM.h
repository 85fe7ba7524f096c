#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Audio.h"
#include "Rds.h"
#include "Signal.h"

namespace gen {

// Broadcast FM (kind "wfm"): stereo multiplex with pilot and RDS, frequency
// modulated onto the carrier.
//
//   m(t) = g·[(L+R)/2 + (L-R)/2·sin(2θ)] + p·sin(θ) + r·rds(t)·cos(3θ)
//
// θ the 19 kHz pilot's phase (the 38 kHz subcarrier crosses zero rising with
// the pilot), L and R the programme after first-order pre-emphasis (1 + sτ)
// and a limiter at ±1, g = 1 - p - r so that |m| <= 1; mono drops the pilot
// and the difference signal (g = 1 - r). rds(t) is the biphase baseband of
// peak 1, its bit clock the pilot's frequency / 16. The carrier's
// instantaneous frequency is deviation·m(t).
//
// Fields: "deviation" Hz (75000), "pilot" fraction of full deviation (0.09),
// "rds_level" (0.04; 0 without "rds"), "preemphasis_us" 75 | 50 | 0 (75),
// "stereo" (true), "left" and "right" audio objects ({"tone": 1000,
// "amplitude": 0.5} and {"tone": 400, "amplitude": 0.5}), and "rds" (absent:
// no RDS) with "pi" (number or "0x54A8"; required), "pty" 0..31 (0), "tp",
// "ta" (false), "ms" (true: music), "di" 0..15 (0), "ps" (≤ 8 characters,
// padded with blanks), "af" [MHz...], "radiotext" (≤ 64 characters; ≤ 32 for
// version B), "rt_ab" 0|1 (0), "rt_version" "A"|"B" ("A"), "clock"
// {"mjd", "hour", "minute", "offset_half_hours"} or {"utc":
// "YYYY-MM-DDTHH:MM", "offset_half_hours"}, "groups" [[w1, w2, w3, w4]...]
// raw groups, "sequence" ["0A", "2A", "2B", "4A", "raw"...].
//
// Truth: {"stereo", "pilot", "deviation", "rds": {"pi", "pty", "ps",
// "radiotext", "af", "clock", "groups": every group begun so far, in order;
// a group counts as begun once its first bit is due within the pulse span,
// about 4 bit periods ahead of the last sample generated, "group_ends": for
// each of the groups, seconds from the recording's first sample to the end
// of its 104th bit at the bit clock (pilot / 16, so with the clock error);
// the last group may end after the samples generated}}.
class BroadcastFM final : public Signal {
public:
    BroadcastFM(const nlohmann::json& fields, const SignalContext& context);
    BroadcastFM(const BroadcastFM&) = delete; // the RDS bit source points at this
    BroadcastFM& operator=(const BroadcastFM&) = delete;

    void generate(Complex<float>* out, uint32_t count) override;
    double bandwidth() const override { return 2.0 * (m_deviation + 60000.0); }
    nlohmann::json truth() const override;

    // The multiplex m itself, advancing the same state as generate().
    void generateMultiplex(float* out, uint32_t count);

private:
    struct PreEmphasis {
        float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f;
        float x1 = 0.0f, y1 = 0.0f;
        float step(float x);
    };

    static constexpr uint32_t kBlock = 256; // samples per pass of the inner loops

    void multiplexBlock(float* out, uint32_t count); // count <= kBlock
    uint8_t nextRdsBit();

    double m_sampleRate;
    double m_deviation;
    double m_pilot;
    double m_rdsLevel;
    bool m_stereo;
    float m_audioGain;
    AudioSource m_left, m_right;
    PreEmphasis m_emphLeft, m_emphRight;

    // Pilot phasor e^{jθ} and its step per sample.
    double m_pc = 1.0, m_ps = 0.0, m_wc = 1.0, m_ws = 0.0;

    // FM: carrier phase in 2^-32 cycles and the step per unit of m.
    uint32_t m_phase = 0;
    float m_phaseScale;
    double m_start; // s, the transmission's first sample in the recording

    nlohmann::json m_rdsTruth;
    std::optional<rds::GroupSequencer> m_sequencer;
    std::unique_ptr<rds::BiphaseModulator> m_rds;
    double m_bitRate = 0.0;
    std::vector<uint8_t> m_groupBits;
    size_t m_groupBitPos = 0;
    uint64_t m_bitsSent = 0;
    std::vector<rds::Group> m_groupsSent;

    std::vector<float> m_leftBuf, m_rightBuf, m_rdsBuf, m_mBuf; // kBlock each
};

} // namespace gen
