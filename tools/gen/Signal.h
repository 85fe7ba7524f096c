#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Types.h"

// The signal generator's transmitters. Each kind is written from the published
// standard of its signal, never from this project's decoders, so that a
// generator and a decoder cannot share one mistake.
namespace gen {

// What the scene tells every transmitter.
struct SignalContext {
    double sampleRate = 2048000.0; // samples/s of the scene
    double clockErrorPpm = 0.0;    // the transmitter's symbol-clock error, ppm (+: fast)
    uint64_t seed = 1;             // the transmitter's own seed, derived from the scene's
    double start = 0.0;            // s from the recording's first sample to the transmission's first
};

// One transmitter: complex baseband centred on its own carrier (0 Hz) at the
// scene's sample rate, scaled to a peak amplitude of 1 (constant-envelope kinds
// have |x| = 1 while they transmit). The scene moves it to its frequency
// offset, applies its level, start time and the receiver's impairments.
// Outside its transmission a transmitter writes zeros (carrier off).
class Signal {
public:
    virtual ~Signal() = default;

    // Writes the next count samples into out, overwriting it.
    virtual void generate(Complex<float>* out, uint32_t count) = 0;

    // Hz: the bandwidth that holds the signal's power, for carrier-to-noise ratios.
    virtual double bandwidth() const = 0;

    // Mean power at unit scale while transmitting (1 for constant-envelope kinds).
    virtual double meanPower() const { return 1.0; }

    // Seconds from the start of the transmission to its end; 0 for a carrier
    // that stays on (broadcast, voice) until the scene ends.
    virtual double duration() const { return 0.0; }

    // What was sent, as JSON: messages, frames, fields (see each kind). Its
    // times ("end") are seconds in the recording: context.start plus the
    // transmission's own timeline, its symbol clock's error included.
    virtual nlohmann::json truth() const = 0;
};

// The keys of every transmitter's object, which the scene reads (Scene.h).
inline constexpr std::string_view kSignalKeys[] = {"kind", "offset", "level", "start", "clock_ppm", "cfo"};

// Each kind provides one factory, `spec` being the signal's object of a scene
// (see the kinds' headers for their fields). Errors in a spec throw
// std::invalid_argument with a message naming the field. Each factory knows
// its kind's keys at every depth and refuses any other (kSignalKeys aside)
// with "PATH: unknown key" (limits::checkKeys), PATH from the signal's object,
// for example "rds.clok" or "frames[3].infoo".
std::unique_ptr<Signal> makeBroadcastFM(const nlohmann::json& spec, const SignalContext& context);
std::unique_ptr<Signal> makeNarrowbandFM(const nlohmann::json& spec, const SignalContext& context);
std::unique_ptr<Signal> makePocsag(const nlohmann::json& spec, const SignalContext& context);
std::unique_ptr<Signal> makeFlex(const nlohmann::json& spec, const SignalContext& context);
std::unique_ptr<Signal> makeAx25(const nlohmann::json& spec, const SignalContext& context);

} // namespace gen
