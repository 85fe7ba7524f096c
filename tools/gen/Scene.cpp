#include "Scene.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "Limits.h"
#include "Mixer.h"
#include "NarrowbandFM.h"

namespace gen {

namespace {

[[noreturn]] void fail(const std::string& field, const std::string& message)
{
    throw std::invalid_argument(field + ": " + message);
}

double number(const nlohmann::json& object, const char* key, const std::string& field, double fallback)
{
    if (!object.contains(key))
        return fallback;
    const nlohmann::json& v = object[key];
    if (!v.is_number())
        fail(field, "must be a number");
    const double d = v.get<double>();
    if (!std::isfinite(d))
        fail(field, "must be finite");
    return d;
}

// A non-negative integer, whether JSON parsing stored it as signed or unsigned.
bool isCount(const nlohmann::json& v)
{
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

std::map<std::string, Scene::Factory>& registry()
{
    static std::map<std::string, Scene::Factory> kinds = [] {
        std::map<std::string, Scene::Factory> k;
        detail::registerBuiltinKinds(k);
        return k;
    }();
    return kinds;
}

std::string absolutePath(const std::string& path, const std::string& base)
{
    std::filesystem::path p(path);
    if (p.is_absolute())
        return path;
    p = base.empty() ? std::filesystem::absolute(p) : std::filesystem::absolute(std::filesystem::path(base) / p);
    return p.lexically_normal().string();
}

// Makes the file names a transmitter reads absolute: "wav" of audio objects
// and "path" of "file" objects, at any depth.
void resolvePaths(nlohmann::json& value, const std::string& base)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "wav" && it->is_string())
                *it = absolutePath(it->get<std::string>(), base);
            else if (it.key() == "file" && it->is_object() && it->contains("path") && (*it)["path"].is_string())
                (*it)["path"] = absolutePath((*it)["path"].get<std::string>(), base);
            resolvePaths(*it, base);
        }
    } else if (value.is_array()) {
        for (nlohmann::json& element : value)
            resolvePaths(element, base);
    }
}

constexpr uint32_t kWriteBlock = 65536;

} // namespace

Scene Scene::fromJson(const nlohmann::json& json, const std::string& baseFolder)
{
    if (!json.is_object())
        fail("scene", "must be a JSON object");
    Scene s;
    using namespace limits;
    // The signals' own keys are their kinds' to know: each factory checks its object.
    static constexpr std::string_view kKeys[] = {"sample_rate", "duration", "seed", "center_frequency",
                                                 "noise", "dc", "iq_gain", "signals"};
    static constexpr std::string_view kNoiseKeys[] = {"level", "cnr_db", "reference"};
    checkKeys(json, "", {kKeys});
    s.sampleRate = number(json, "sample_rate", "sample_rate", s.sampleRate);
    checkRange("sample_rate", s.sampleRate, kMinSampleRate, kMaxSampleRate, "8000..100000000 samples/s");
    if (!json.contains("duration"))
        fail("duration", "missing (seconds)");
    s.duration = number(json, "duration", "duration", 0.0);
    if (!(s.duration > 0))
        fail("duration", "must be positive");
    checkRange("duration", s.duration, 0.0, kMaxDuration, "0..3600 s");
    if (json.contains("seed")) {
        if (!isCount(json["seed"]))
            fail("seed", "must be a non-negative integer");
        s.seed = json["seed"].get<uint64_t>();
    }
    s.centerFrequency = number(json, "center_frequency", "center_frequency", s.centerFrequency);
    checkRange("center_frequency", s.centerFrequency, 0.0, kMaxCenterFrequency, "0..100e9 Hz");

    if (json.contains("dc")) {
        const nlohmann::json& dc = json["dc"];
        if (!dc.is_array() || dc.size() != 2 || !dc[0].is_number() || !dc[1].is_number())
            fail("dc", "must be [i, q]");
        s.dcI = dc[0].get<double>();
        s.dcQ = dc[1].get<double>();
        checkRange("dc", s.dcI, -kMaxDc, kMaxDc, "±1000");
        checkRange("dc", s.dcQ, -kMaxDc, kMaxDc, "±1000");
    }
    s.iqGain = number(json, "iq_gain", "iq_gain", 1.0);
    checkRange("iq_gain", s.iqGain, kMinIqGain, kMaxIqGain, "0.01..100");

    if (json.contains("signals")) {
        const nlohmann::json& signals = json["signals"];
        if (!signals.is_array())
            fail("signals", "must be an array");
        for (size_t i = 0; i < signals.size(); ++i) {
            const std::string at = "signals[" + std::to_string(i) + "]";
            const nlohmann::json& o = signals[i];
            if (!o.is_object())
                fail(at, "must be an object");
            SceneSignal sig;
            if (!o.contains("kind") || !o["kind"].is_string())
                fail(at + ".kind", "missing (a string)");
            sig.kind = o["kind"].get<std::string>();
            if (!hasKind(sig.kind))
                fail(at + ".kind", "unknown kind \"" + sig.kind + "\"");
            sig.offset = number(o, "offset", at + ".offset", 0.0);
            sig.level = number(o, "level", at + ".level", sig.level);
            sig.start = number(o, "start", at + ".start", 0.0);
            sig.clockPpm = number(o, "clock_ppm", at + ".clock_ppm", 0.0);
            sig.cfo = number(o, "cfo", at + ".cfo", 0.0);
            const double nyquist = s.sampleRate / 2;
            const std::string halfRate = "± half the sample rate";
            checkRange(at + ".offset", sig.offset, -nyquist, nyquist, halfRate);
            checkRange(at + ".cfo", sig.cfo, -nyquist, nyquist, halfRate);
            if (std::abs(sig.offset + sig.cfo) >= nyquist)
                fail(at + ".offset", "offset + cfo must lie within ± half the sample rate");
            checkRange(at + ".level", sig.level, 0.0, kMaxLevel, "0..10000");
            checkRange(at + ".start", sig.start, 0.0, kMaxDuration, "0..3600 s");
            checkRange(at + ".clock_ppm", sig.clockPpm, -kMaxClockPpm, kMaxClockPpm, "±1000 ppm");
            sig.spec = o;
            resolvePaths(sig.spec, baseFolder);
            s.signals.push_back(std::move(sig));
        }
    }

    if (json.contains("noise")) {
        const nlohmann::json& n = json["noise"];
        if (!n.is_object())
            fail("noise", "must be an object");
        checkKeys(n, "noise", {kNoiseKeys});
        const bool byLevel = n.contains("level");
        const bool byCnr = n.contains("cnr_db");
        if (byLevel == byCnr)
            fail("noise", "needs either \"level\" or \"cnr_db\" with \"reference\"");
        if (byLevel) {
            s.noise.mode = SceneNoise::Mode::Level;
            s.noise.level = number(n, "level", "noise.level", 0.0);
            checkRange("noise.level", s.noise.level, 0.0, kMaxNoiseLevel, "0..10000");
        } else {
            s.noise.mode = SceneNoise::Mode::Cnr;
            s.noise.cnrDb = number(n, "cnr_db", "noise.cnr_db", 0.0);
            checkRange("noise.cnr_db", s.noise.cnrDb, kMinCnrDb, kMaxCnrDb, "-50..200 dB");
            if (!n.contains("reference") || !isCount(n["reference"]))
                fail("noise.reference", "missing (the index of a signal)");
            s.noise.reference = n["reference"].get<size_t>();
            if (s.noise.reference >= s.signals.size())
                fail("noise.reference", "no signal " + std::to_string(s.noise.reference));
        }
    }
    return s;
}

Scene Scene::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) { // a syntax error, or a number beyond double's range
        throw std::invalid_argument(path + ": " + e.what());
    }
    const std::string folder = std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
    try {
        return fromJson(json, folder);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
}

void Scene::registerKind(const std::string& name, Factory factory) { registry()[name] = std::move(factory); }

bool Scene::hasKind(const std::string& name) { return registry().count(name) != 0; }

std::unique_ptr<Signal> Scene::makeSignal(const std::string& kind, const nlohmann::json& spec,
                                          const SignalContext& context)
{
    auto found = registry().find(kind);
    if (found == registry().end())
        throw std::invalid_argument("unknown kind \"" + kind + "\"");
    return found->second(spec, context);
}

size_t Scene::totalSamples() const { return static_cast<size_t>(std::llround(duration * sampleRate)); }

// One transmitter and its mixer to the scene's offset.
struct SceneGenerator::Channel {
    std::unique_ptr<Signal> signal;
    const SceneSignal* spec;
    uint64_t start;            // first sample of the transmission
    uint64_t end;              // past its last sample (max: the scene's end)
    Mixer mixer;               // to offset + cfo
    float level;
};

SceneGenerator::SceneGenerator(const Scene& scene) : m_scene(scene), m_total(scene.totalSamples())
{
    for (size_t i = 0; i < m_scene.signals.size(); ++i) {
        const SceneSignal& s = m_scene.signals[i];
        if (!Scene::hasKind(s.kind))
            fail("signals[" + std::to_string(i) + "].kind", "unknown kind \"" + s.kind + "\"");
        auto channel = std::make_unique<Channel>();
        channel->start = static_cast<uint64_t>(std::llround(s.start * m_scene.sampleRate));
        SignalContext context;
        context.sampleRate = m_scene.sampleRate;
        context.clockErrorPpm = s.clockPpm;
        // Index-derived, so adding a signal leaves the others' samples alone.
        context.seed = mixSeed(m_scene.seed, i + 1);
        // The sample the transmission begins on, which the times of its truth count from.
        context.start = static_cast<double>(channel->start) / m_scene.sampleRate;
        try {
            channel->signal = Scene::makeSignal(s.kind, s.spec, context);
        } catch (const std::invalid_argument& e) {
            // The kinds name their fields from the signal's object.
            throw std::invalid_argument("signals[" + std::to_string(i) + "]." + e.what());
        }
        channel->spec = &s;
        const double length = channel->signal->duration();
        // A few samples of margin: the transmitter writes its own zeros after its end.
        channel->end = length > 0 ? channel->start + static_cast<uint64_t>(std::ceil(length * m_scene.sampleRate)) + 16
                                  : std::numeric_limits<uint64_t>::max();
        channel->mixer.setStep(2.0 * std::numbers::pi * (s.offset + s.cfo) / m_scene.sampleRate);
        channel->level = static_cast<float>(s.level);
        m_channels.push_back(std::move(channel));
    }

    switch (m_scene.noise.mode) {
    case SceneNoise::Mode::None:
        break;
    case SceneNoise::Mode::Level:
        m_noiseLevel = m_scene.noise.level;
        break;
    case SceneNoise::Mode::Cnr: {
        const size_t r = m_scene.noise.reference;
        if (r >= m_channels.size())
            fail("noise.reference", "no signal " + std::to_string(r));
        const Signal& ref = *m_channels[r]->signal;
        const double bandwidth = ref.bandwidth();
        if (!(bandwidth > 0))
            fail("noise.reference", "the signal has no bandwidth");
        // N0·B = C / 10^(cnr/10) with C = level²·meanPower; the noise fills the
        // whole rate, N0·rate, half on I and half on Q.
        const double level = m_scene.signals[r].level;
        const double n0 = level * level * ref.meanPower() / std::pow(10.0, m_scene.noise.cnrDb / 10.0) / bandwidth;
        m_noiseLevel = std::sqrt(n0 * m_scene.sampleRate / 2.0);
        break;
    }
    }
    if (m_noiseLevel > 0)
        m_noise = std::make_unique<GaussianNoise>(mixSeed(m_scene.seed, 0), static_cast<float>(m_noiseLevel));
}

SceneGenerator::~SceneGenerator() = default;

void SceneGenerator::generate(Complex<float>* out, uint32_t count)
{
    std::fill(out, out + count, Complex<float>());
    const uint64_t first = m_position;
    const uint64_t last = m_position + count;
    for (auto& ch : m_channels) {
        const uint64_t a = std::max(first, ch->start);
        const uint64_t b = std::min(last, ch->end);
        if (a >= b)
            continue;
        const auto n = static_cast<uint32_t>(b - a);
        if (m_scratch.size() < n)
            m_scratch.resize(n);
        ch->signal->generate(m_scratch.data(), n);
        ch->mixer.mixAdd(out + (a - first), m_scratch.data(), n, ch->level);
    }
    if (m_noise)
        m_noise->add(out, count);
    if (m_scene.iqGain != 1.0 || m_scene.dcI != 0.0 || m_scene.dcQ != 0.0) {
        const auto g = static_cast<float>(m_scene.iqGain);
        const auto di = static_cast<float>(m_scene.dcI);
        const auto dq = static_cast<float>(m_scene.dcQ);
        for (uint32_t i = 0; i < count; ++i) {
            out[i].re = out[i].re * g + di;
            out[i].im += dq;
        }
    }
    m_position = last;
}

nlohmann::json SceneGenerator::truth() const
{
    nlohmann::json t;
    t["sample_rate"] = m_scene.sampleRate;
    t["duration"] = m_scene.duration;
    t["center_frequency"] = m_scene.centerFrequency;
    t["seed"] = m_scene.seed;
    t["noise"] = {{"level", m_noiseLevel}};
    t["dc"] = {m_scene.dcI, m_scene.dcQ};
    t["iq_gain"] = m_scene.iqGain;
    nlohmann::json signals = nlohmann::json::array();
    for (const auto& ch : m_channels) {
        nlohmann::json own = ch->signal->truth();
        nlohmann::json entry = own.is_object() ? own : nlohmann::json{{"truth", own}};
        entry["kind"] = ch->spec->kind;
        entry["offset"] = ch->spec->offset;
        entry["level"] = ch->spec->level;
        entry["start"] = ch->spec->start;
        entry["cfo"] = ch->spec->cfo;
        entry["clock_ppm"] = ch->spec->clockPpm;
        entry["bandwidth"] = ch->signal->bandwidth();
        signals.push_back(std::move(entry));
    }
    t["signals"] = std::move(signals);
    return t;
}

namespace {

[[noreturn]] void ioError(const std::string& path) { throw std::runtime_error(path + ": " + std::strerror(errno)); }

} // namespace

bool writeSamples(SceneGenerator& generator, RecordingWriter& recording,
                  const std::function<bool(uint64_t position)>& keepGoing)
{
    std::vector<Complex<float>> block(kWriteBlock);
    while (!generator.done()) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kWriteBlock, generator.totalSamples() - generator.position()));
        generator.generate(block.data(), n);
        if (!recording.write(block.data(), n))
            throw std::runtime_error(recording.error());
        if (keepGoing && !keepGoing(generator.position()))
            return false;
    }
    return true;
}

nlohmann::json writeSampleFile(const Scene& scene, const std::string& path)
{
    SceneGenerator generator(scene);
    RecordingWriter recording;
    std::string error;
    if (!recording.open(path, scene.sampleRate, scene.centerFrequency, "murvane-gen", &error))
        throw std::runtime_error(error);
    writeSamples(generator, recording);
    if (!recording.finish())
        throw std::runtime_error(recording.error());
    return generator.truth();
}

void writeTruth(const nlohmann::json& truth, const std::string& path)
{
    std::ofstream out(path);
    if (!out)
        ioError(path);
    out << truth.dump(2) << '\n';
    out.flush();
    if (!out)
        ioError(path);
}

} // namespace gen
