#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Noise.h"
#include "RecordingWriter.h"
#include "Signal.h"

// A scene: the band a receiver sees, as a set of transmitters at frequency
// offsets plus noise and the front end's impairments, and the generator that
// mixes it into complex baseband on the ±127.5 scale.
namespace gen {

struct SceneSignal {
    std::string kind;
    double offset = 0.0;   // Hz from the centre
    double level = 60.0;   // peak amplitude, ±127.5 scale
    double start = 0.0;    // s
    double clockPpm = 0.0; // symbol-clock error handed to the transmitter
    double cfo = 0.0;      // Hz, carrier error added to the offset
    nlohmann::json spec;   // the whole object, for the kind's factory
};

struct SceneNoise {
    enum class Mode { None, Level, Cnr };
    Mode mode = Mode::None;
    double level = 0.0;   // σ of each of I and Q (Mode::Level)
    double cnrDb = 0.0;   // dB, carrier to noise in the reference's bandwidth (Mode::Cnr)
    size_t reference = 0; // index into signals (Mode::Cnr)
};

struct Scene {
    double sampleRate = 2048000.0;
    double duration = 0.0; // s
    uint64_t seed = 1;
    double centerFrequency = 100e6; // Hz, in the truth and a recording's metadata (SigMF)
    SceneNoise noise;
    double dcI = 0.0; // offsets added to every sample, ±127.5 scale
    double dcQ = 0.0;
    double iqGain = 1.0; // I is multiplied by it
    std::vector<SceneSignal> signals;

    using Factory = std::function<std::unique_ptr<Signal>(const nlohmann::json&, const SignalContext&)>;

    // Parses a scene object. Relative paths inside it ("wav" of audio objects,
    // "path" of a "file" object) are made absolute against baseFolder (empty:
    // the working directory). Errors throw std::invalid_argument naming the
    // field, a key the scene or its "noise" does not have among them
    // ("noise.levle: unknown key"). A signal's own keys are its kind's: its
    // factory refuses those it does not know when the transmitter is built
    // (SceneGenerator, makeSignal).
    static Scene fromJson(const nlohmann::json& json, const std::string& baseFolder = {});
    // Reads a scene file; its relative paths are taken from the file's folder.
    static Scene load(const std::string& path);

    // The kinds a scene may use. Not thread-safe: register before generating.
    // A factory that does not check the keys of its object (limits::checkKeys)
    // takes any.
    static void registerKind(const std::string& name, Factory factory);
    static bool hasKind(const std::string& name);
    // A transmitter of a registered kind from its object of a scene; throws
    // std::invalid_argument for an unknown kind or an error in the object.
    static std::unique_ptr<Signal> makeSignal(const std::string& kind, const nlohmann::json& spec,
                                              const SignalContext& context);

    size_t totalSamples() const;
};

// Mixes a scene chunk by chunk; the samples do not depend on the chunk sizes,
// up to float rounding where an audio programme of tones is filled block-wise.
class SceneGenerator {
public:
    explicit SceneGenerator(const Scene& scene);
    ~SceneGenerator();

    void generate(Complex<float>* out, uint32_t count);
    // The scene's duration has been generated.
    bool done() const { return m_position >= m_total; }
    uint64_t position() const { return m_position; }
    uint64_t totalSamples() const { return m_total; }
    // σ of the noise on each of I and Q (0 without noise).
    double noiseLevel() const { return m_noiseLevel; }

    // {"sample_rate", "duration", "center_frequency", "seed", "noise", "dc",
    //  "iq_gain", "signals": [{"kind", "offset", "level", "start", "cfo",
    //  "clock_ppm", "bandwidth", ...the signal's own truth}]}. The signals'
    // times ("end", "group_ends") are seconds from the scene's first sample,
    // their transmissions taken to begin on the sample nearest "start".
    nlohmann::json truth() const;

private:
    struct Channel;

    Scene m_scene;
    std::vector<std::unique_ptr<Channel>> m_channels;
    std::unique_ptr<GaussianNoise> m_noise;
    double m_noiseLevel = 0.0;
    uint64_t m_position = 0;
    uint64_t m_total = 0;
    std::vector<Complex<float>> m_scratch;
};

// Writes the scene's samples as a recording in the format path's extension
// asks for (RecordingWriter: ".au", WAV, SigMF, raw; the scene's rate and
// centre in its metadata) and returns the truth of the generator that wrote
// them: everything the file carries. I/O errors (and an extension of no
// recording) throw std::runtime_error naming the path.
nlohmann::json writeSampleFile(const Scene& scene, const std::string& path);
// Writes the generator's samples still to come to an open recording, in
// blocks of 65536. After each block keepGoing, if given, is called with the
// generator's position; when it returns false the writing stops there and the
// function returns false (true: every sample written). I/O errors throw
// std::runtime_error naming the file. The recording is left open (unfinished).
bool writeSamples(SceneGenerator& generator, RecordingWriter& recording,
                  const std::function<bool(uint64_t position)>& keepGoing = {});
// Writes a truth (writeSampleFile's) as indented JSON.
void writeTruth(const nlohmann::json& truth, const std::string& path);

namespace detail {
// Registers every built-in kind (Kinds.cpp).
void registerBuiltinKinds(std::map<std::string, Scene::Factory>& kinds);
} // namespace detail

} // namespace gen
