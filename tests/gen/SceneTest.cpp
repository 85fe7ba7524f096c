#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "Noise.h"
#include "SampleFile.h"
#include "Scene.h"
#include "SceneSource.h"
#include "TempDir.h"

using gen::Scene;
using gen::SceneGenerator;
using nlohmann::json;
using C = Complex<float>;

namespace {

// A test transmitter: sqrt(mean_power)·e^{j2π·tone·k/rate} from its own sample
// k = 0, zeros after "duration" (0 = never ends). Its truth reports what the
// scene handed it.
class TestTone : public gen::Signal {
public:
    TestTone(const json& spec, const gen::SignalContext& c)
        : m_context(c), m_tone(spec.value("tone", 0.0)), m_power(spec.value("mean_power", 1.0)),
          m_bandwidth(spec.value("bandwidth", 10000.0)), m_duration(spec.value("duration", 0.0))
    {
        if (spec.contains("fail"))
            throw std::invalid_argument("fail: asked to");
    }
    void generate(C* out, uint32_t count) override
    {
        const double amplitude = std::sqrt(m_power);
        const auto last = static_cast<uint64_t>(std::llround(m_duration * m_context.sampleRate));
        for (uint32_t i = 0; i < count; ++i, ++m_k) {
            if (m_duration > 0 && m_k >= last) {
                out[i] = C();
                continue;
            }
            const double p = 2 * std::numbers::pi * std::fmod(m_tone * double(m_k) / m_context.sampleRate, 1.0);
            out[i] = C(amplitude * std::cos(p), amplitude * std::sin(p));
        }
    }
    double bandwidth() const override { return m_bandwidth; }
    double meanPower() const override { return m_power; }
    double duration() const override { return m_duration; }
    json truth() const override
    {
        return {{"seed", m_context.seed}, {"clock", m_context.clockErrorPpm}, {"rate", m_context.sampleRate}};
    }

private:
    gen::SignalContext m_context;
    double m_tone, m_power, m_bandwidth, m_duration;
    uint64_t m_k = 0;
};

class SceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Scene::registerKind("test", [](const json& spec, const gen::SignalContext& c) {
            return std::make_unique<TestTone>(spec, c);
        });
    }

    static std::vector<C> run(const Scene& scene, size_t n)
    {
        SceneGenerator g(scene);
        std::vector<C> out(n);
        g.generate(out.data(), static_cast<uint32_t>(n));
        return out;
    }

    // |mean of x·e^{-j2πfn/rate}|: the amplitude of a tone at f.
    static double toneAmplitude(const std::vector<C>& x, double f, double rate, size_t from = 0)
    {
        std::complex<double> sum = 0;
        for (size_t n = from; n < x.size(); ++n)
            sum += std::complex<double>(x[n].re, x[n].im) * std::polar(1.0, -2 * std::numbers::pi * f * double(n) / rate);
        return std::abs(sum) / double(x.size() - from);
    }
};

TEST_F(SceneTest, DefaultsOfSceneAndSignal)
{
    const Scene s = Scene::fromJson(json::parse(R"({"duration": 0.5, "signals": [{"kind": "test"}]})"));
    EXPECT_EQ(s.sampleRate, 2048000.0);
    EXPECT_EQ(s.duration, 0.5);
    EXPECT_EQ(s.seed, 1u);
    EXPECT_EQ(s.centerFrequency, 100e6);
    EXPECT_EQ(s.noise.mode, gen::SceneNoise::Mode::None);
    EXPECT_EQ(s.dcI, 0.0);
    EXPECT_EQ(s.dcQ, 0.0);
    EXPECT_EQ(s.iqGain, 1.0);
    EXPECT_EQ(s.totalSamples(), 1024000u);
    ASSERT_EQ(s.signals.size(), 1u);
    const gen::SceneSignal& sig = s.signals[0];
    EXPECT_EQ(sig.kind, "test");
    EXPECT_EQ(sig.offset, 0.0);
    EXPECT_EQ(sig.level, 60.0);
    EXPECT_EQ(sig.start, 0.0);
    EXPECT_EQ(sig.clockPpm, 0.0);
    EXPECT_EQ(sig.cfo, 0.0);

    const Scene full = Scene::fromJson(json::parse(R"({"duration": 1, "sample_rate": 256000, "seed": 9,
        "center_frequency": 144.8e6, "dc": [1.5, -2], "iq_gain": 1.1, "noise": {"cnr_db": 12, "reference": 0},
        "signals": [{"kind": "test", "offset": -5000, "level": 20, "start": 0.25, "clock_ppm": 40, "cfo": 30}]})"));
    EXPECT_EQ(full.sampleRate, 256000.0);
    EXPECT_EQ(full.seed, 9u);
    EXPECT_EQ(full.centerFrequency, 144.8e6);
    EXPECT_EQ(full.dcI, 1.5);
    EXPECT_EQ(full.dcQ, -2.0);
    EXPECT_EQ(full.iqGain, 1.1);
    EXPECT_EQ(full.noise.mode, gen::SceneNoise::Mode::Cnr);
    EXPECT_EQ(full.noise.cnrDb, 12.0);
    EXPECT_EQ(full.signals[0].offset, -5000.0);
    EXPECT_EQ(full.signals[0].level, 20.0);
    EXPECT_EQ(full.signals[0].start, 0.25);
    EXPECT_EQ(full.signals[0].clockPpm, 40.0);
    EXPECT_EQ(full.signals[0].cfo, 30.0);
    EXPECT_EQ(full.signals[0].spec["kind"], "test");
}

TEST_F(SceneTest, ErrorsNameTheField)
{
    const struct {
        const char* scene;
        const char* field;
    } cases[] = {
        {R"({})", "duration"},
        {R"({"duration": -1})", "duration"},
        {R"({"duration": "2"})", "duration"},
        {R"({"duration": 1, "sample_rate": 0})", "sample_rate"},
        {R"({"duration": 1, "seed": -3})", "seed"},
        {R"({"duration": 1, "dc": [1]})", "dc"},
        {R"({"duration": 1, "iq_gain": 0})", "iq_gain"},
        {R"({"duration": 1, "noise": {}})", "noise"},
        {R"({"duration": 1, "noise": {"level": 1, "cnr_db": 3}})", "noise"},
        {R"({"duration": 1, "noise": {"level": -1}})", "noise.level"},
        {R"({"duration": 1, "noise": {"cnr_db": 10}, "signals": [{"kind": "test"}]})", "noise.reference"},
        {R"({"duration": 1, "noise": {"cnr_db": 10, "reference": 1}, "signals": [{"kind": "test"}]})", "noise.reference"},
        {R"({"duration": 1, "signals": {}})", "signals"},
        {R"({"duration": 1, "signals": [{"offset": 3}]})", "signals[0].kind"},
        {R"({"duration": 1, "signals": [{"kind": "test"}, {"kind": "nosuchkind"}]})", "signals[1].kind"},
        {R"({"duration": 1, "signals": [{"kind": "test", "offset": "1e3"}]})", "signals[0].offset"},
        {R"({"duration": 1, "sample_rate": 1e6, "signals": [{"kind": "test", "offset": 499000, "cfo": 2000}]})",
         "signals[0].offset"},
        {R"({"duration": 1, "signals": [{"kind": "test", "level": -1}]})", "signals[0].level"},
        {R"({"duration": 1, "signals": [{"kind": "test", "start": -0.5}]})", "signals[0].start"},
        {R"({"duration": 1, "signals": [{"kind": "test", "clock_ppm": null}]})", "signals[0].clock_ppm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        try {
            Scene::fromJson(json::parse(c.scene));
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.field) + ":", 0), 0u) << e.what();
        }
    }

    // A transmitter's own error is reported with the signal's index.
    const Scene bad = Scene::fromJson(json::parse(R"({"duration": 1, "signals": [{"kind": "test"}, {"kind": "test", "fail": 1}]})"));
    try {
        SceneGenerator g(bad);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("signals[1].fail:"), std::string::npos) << e.what();
    }
}

TEST_F(SceneTest, LoadResolvesFilesAgainstTheSceneFolder)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    {
        std::ofstream f(dir.file("sub/scene.json"));
        f << R"({"duration": 1, "signals": [{"kind": "test", "audio": {"wav": "voice.wav"},
                 "file": {"path": "../data/hello.txt"}, "left": {"wav": "/abs/x.wav"}}]})";
    }
    const Scene s = Scene::load(dir.file("sub/scene.json"));
    const json& spec = s.signals[0].spec;
    EXPECT_EQ(spec["audio"]["wav"], (dir.path() / "sub" / "voice.wav").string());
    EXPECT_EQ(spec["file"]["path"], (dir.path() / "data" / "hello.txt").string());
    EXPECT_EQ(spec["left"]["wav"], "/abs/x.wav");

    EXPECT_THROW(Scene::load(dir.file("missing.json")), std::runtime_error);
    {
        std::ofstream f(dir.file("broken.json"));
        f << "{\"duration\": ";
    }
    EXPECT_THROW(Scene::load(dir.file("broken.json")), std::invalid_argument);
}

// The noise generator alone: moments of a standard normal, its tail, whiteness.
TEST_F(SceneTest, NoiseIsWhiteGaussian)
{
    gen::GaussianNoise noise(42, 1.0f);
    const size_t n = 4000000;
    double sum = 0, sum2 = 0, sum4 = 0, lag = 0, previous = 0;
    size_t beyond3 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = noise.standard();
        sum += x;
        sum2 += x * x;
        sum4 += x * x * x * x;
        lag += x * previous;
        previous = x;
        beyond3 += std::abs(x) > 3.0;
    }
    const double mean = sum / double(n);
    const double variance = sum2 / double(n) - mean * mean;
    EXPECT_NEAR(mean, 0.0, 0.003);              // 6 standard errors (1/sqrt(n) = 5e-4)
    EXPECT_NEAR(variance, 1.0, 0.005);          // standard error sqrt(2/n) = 7e-4
    EXPECT_NEAR(sum4 / double(n), 3.0, 0.03);   // kurtosis of a normal; standard error sqrt(96/n) = 5e-3
    EXPECT_NEAR(lag / double(n), 0.0, 0.003);
    // P(|x| > 3) = erfc(3/√2) = 0.0026998; expected count 10799 ± 104.
    EXPECT_NEAR(double(beyond3), double(n) * std::erfc(3.0 / std::sqrt(2.0)), 600.0);
}

TEST_F(SceneTest, NoisePowerAsAsked)
{
    // The signal starts after the scene ends, so only noise is measured; the
    // cnr form still takes the reference's bandwidth and mean power.
    const struct {
        const char* noise;
        const char* signal;
        double sigma; // expected per part: sqrt(level²·P·rate / (B·10^(cnr/10)) / 2)
    } cases[] = {
        {R"({"level": 7.5})", R"({"kind": "test"})", 7.5},
        {R"({"cnr_db": 20, "reference": 0})", R"({"kind": "test", "level": 50, "bandwidth": 10000})",
         std::sqrt(50.0 * 50 * 1 * 1e6 / (10000 * 100.0) / 2)},
        {R"({"cnr_db": 3, "reference": 0})", R"({"kind": "test", "level": 30, "bandwidth": 200000, "mean_power": 0.5})",
         std::sqrt(30.0 * 30 * 0.5 * 1e6 / (200000 * std::pow(10.0, 0.3)) / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noise);
        json j = {{"duration", 0.5}, {"sample_rate", 1e6}, {"noise", json::parse(c.noise)}};
        json sig = json::parse(c.signal);
        sig["start"] = 10.0;
        j["signals"] = json::array({sig});
        const Scene scene = Scene::fromJson(j);
        SceneGenerator g(scene);
        EXPECT_NEAR(g.noiseLevel(), c.sigma, 1e-9 * c.sigma);
        std::vector<C> x(500000);
        g.generate(x.data(), static_cast<uint32_t>(x.size()));
        double pi = 0, pq = 0;
        for (const C& s : x) {
            pi += double(s.re) * s.re;
            pq += double(s.im) * s.im;
        }
        const double expected = c.sigma * c.sigma;
        EXPECT_NEAR(pi / double(x.size()), expected, 0.02 * expected);
        EXPECT_NEAR(pq / double(x.size()), expected, 0.02 * expected);
    }
}

TEST_F(SceneTest, SeedsDecideTheSamplesAndChunkingDoesNot)
{
    const json base = json::parse(R"({"duration": 0.01, "sample_rate": 1e6, "seed": 5, "noise": {"level": 3},
        "signals": [{"kind": "test", "tone": 1234, "offset": 77777, "level": 40, "start": 0.001}]})");
    const size_t n = 10000;
    const std::vector<C> a = run(Scene::fromJson(base), n);

    // Same scene in uneven chunks: the same samples to the bit.
    SceneGenerator g(Scene::fromJson(base));
    std::vector<C> b(n);
    const uint32_t chunks[] = {1, 37, 1000, 1023, 2500, 5439};
    size_t at = 0;
    for (uint32_t chunk : chunks) {
        g.generate(b.data() + at, chunk);
        at += chunk;
    }
    ASSERT_EQ(at, n);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(C)), 0);

    json other = base;
    other["seed"] = 6;
    const std::vector<C> c = run(Scene::fromJson(other), n);
    size_t differ = 0;
    for (size_t i = 0; i < n; ++i)
        differ += a[i].re != c[i].re;
    EXPECT_GT(differ, n * 9 / 10);

    // Each signal's seed comes from the scene's and its index: appending a
    // signal leaves the first one's alone; the two signals' seeds differ.
    json more = base;
    more["signals"].push_back(json{{"kind", "test"}});
    const json t1 = SceneGenerator(Scene::fromJson(base)).truth();
    const json t2 = SceneGenerator(Scene::fromJson(more)).truth();
    EXPECT_EQ(t1["signals"][0]["seed"], t2["signals"][0]["seed"]);
    EXPECT_NE(t2["signals"][0]["seed"], t2["signals"][1]["seed"]);
    EXPECT_NE(t1["signals"][0]["seed"], SceneGenerator(Scene::fromJson(other)).truth()["signals"][0]["seed"]);
}

TEST_F(SceneTest, SignalLandsAtOffsetPlusCfo)
{
    const struct {
        double tone, offset, cfo;
    } cases[] = {
        {0, 100000, 0},
        {0, -333333, 0},
        {2000, 250000, -1500}, // at 250500 Hz
        {-700, 0, 450.5},
    };
    const double rate = 1.024e6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        json j = {{"duration", 1.0}, {"sample_rate", rate}};
        j["signals"] = json::array({{{"kind", "test"}, {"tone", c.tone}, {"offset", c.offset}, {"cfo", c.cfo}, {"level", 50}}});
        // A whole second: a drifting mixer phase would show as a loss of correlation.
        const std::vector<C> x = run(Scene::fromJson(j), 1024000);
        const double f = c.tone + c.offset + c.cfo;
        EXPECT_NEAR(toneAmplitude(x, f, rate), 50.0, 0.005);
        EXPECT_LT(toneAmplitude(x, f + 50, rate), 0.5);
        double peak = 0;
        for (const C& s : x)
            peak = std::max(peak, std::hypot(double(s.re), double(s.im)));
        EXPECT_NEAR(peak, 50.0, 0.01);
    }
}

TEST_F(SceneTest, StartTimeAndEndOfTransmission)
{
    // Starts at 0.01 s = sample 1000, lasts 0.02 s = 2000 samples.
    const json j = json::parse(R"({"duration": 0.05, "sample_rate": 100000,
        "signals": [{"kind": "test", "tone": 0, "offset": 3000, "level": 25, "start": 0.01, "duration": 0.02}]})");
    const std::vector<C> x = run(Scene::fromJson(j), 5000);
    for (size_t n = 0; n < 5000; ++n) {
        const double magnitude = std::hypot(double(x[n].re), double(x[n].im));
        if (n < 1000 || n >= 3000)
            ASSERT_EQ(magnitude, 0.0) << n;
        else
            ASSERT_NEAR(magnitude, 25.0, 1e-3) << n;
    }
    // The shift starts at phase 0 with the transmission.
    EXPECT_NEAR(x[1000].re, 25.0, 1e-4);
    EXPECT_NEAR(x[1000].im, 0.0, 1e-4);
    const std::complex<double> expected = 25.0 * std::polar(1.0, 2 * std::numbers::pi * 3000 * 1999 / 100000.0);
    EXPECT_NEAR(x[2999].re, expected.real(), 2e-3);
    EXPECT_NEAR(x[2999].im, expected.imag(), 2e-3);
}

TEST_F(SceneTest, DcAndIqGainApplied)
{
    const json j = json::parse(R"({"duration": 0.01, "sample_rate": 48000, "dc": [2.5, -1.25], "iq_gain": 0.9,
        "signals": [{"kind": "test", "offset": 1000, "level": 40}]})");
    const std::vector<C> x = run(Scene::fromJson(j), 480);
    for (size_t n = 0; n < x.size(); ++n) {
        const double p = 2 * std::numbers::pi * 1000 * double(n) / 48000;
        ASSERT_NEAR(x[n].re, 0.9 * 40 * std::cos(p) + 2.5, 1e-3) << n;
        ASSERT_NEAR(x[n].im, 40 * std::sin(p) - 1.25, 1e-3) << n;
    }
}

TEST_F(SceneTest, TruthListsSceneAndSignals)
{
    const json j = json::parse(R"({"duration": 0.25, "sample_rate": 500000, "seed": 3, "center_frequency": 433.9e6,
        "signals": [{"kind": "test", "offset": -20000, "level": 12, "start": 0.1, "clock_ppm": -15, "bandwidth": 5000}]})");
    const json t = SceneGenerator(Scene::fromJson(j)).truth();
    EXPECT_EQ(t["sample_rate"], 500000.0);
    EXPECT_EQ(t["duration"], 0.25);
    EXPECT_EQ(t["center_frequency"], 433.9e6);
    EXPECT_EQ(t["seed"], 3);
    ASSERT_EQ(t["signals"].size(), 1u);
    const json& s = t["signals"][0];
    EXPECT_EQ(s["kind"], "test");
    EXPECT_EQ(s["offset"], -20000.0);
    EXPECT_EQ(s["level"], 12.0);
    EXPECT_EQ(s["start"], 0.1);
    EXPECT_EQ(s["bandwidth"], 5000.0);
    EXPECT_EQ(s["clock"], -15.0); // the transmitter was told the clock error
    EXPECT_EQ(s["rate"], 500000.0);
}

uint32_t bigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The truth comes from the run that wrote the samples: a 3 s broadcast lists
// every RDS group it carries, one per 104 bits at 1187.5 bit/s (34 whole
// groups and the one begun at the end), not just the first.
TEST_F(SceneTest, TruthListsEveryGroupTheFileCarries)
{
    TempDir dir;
    const Scene scene = Scene::fromJson(json::parse(R"({"duration": 3, "sample_rate": 512000,
        "signals": [{"kind": "wfm", "rds": {"pi": "0x54A8", "ps": "MURVANE"}}]})"));
    const json truth = gen::writeSampleFile(scene, dir.file("out.au"));
    const size_t groups = truth["signals"][0]["rds"]["groups"].size();
    EXPECT_GE(groups, 34u);
    EXPECT_LE(groups, 35u);
}

TEST_F(SceneTest, SampleFileHeaderAndBigEndianFloats)
{
    TempDir dir;
    // 70000 samples: more than one write block.
    const Scene scene = Scene::fromJson(json::parse(R"({"duration": 0.07, "sample_rate": 1e6, "dc": [0.5, 0.25],
        "noise": {"level": 2}, "signals": [{"kind": "test", "offset": 12500, "level": 30}]})"));
    gen::writeTruth(gen::writeSampleFile(scene, dir.file("out.au")), dir.file("out.json"));

    std::ifstream in(dir.file("out.au"), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 24u + 8u * 70000u);
    const uint32_t header[6] = {0x2E736E64, 24, 0xFFFFFFFF, 6, 44100, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bigEndian32(bytes.data() + 4 * i), header[i]) << i;

    const std::vector<C> expected = run(scene, 70000);
    for (size_t n = 0; n < expected.size(); ++n) {
        const uint32_t re = bigEndian32(bytes.data() + 24 + 8 * n);
        const uint32_t im = bigEndian32(bytes.data() + 28 + 8 * n);
        float fr, fi;
        std::memcpy(&fr, &re, 4);
        std::memcpy(&fi, &im, 4);
        ASSERT_EQ(fr, expected[n].re) << n;
        ASSERT_EQ(fi, expected[n].im) << n;
    }

    std::ifstream truth(dir.file("out.json"));
    EXPECT_EQ(json::parse(truth)["signals"][0]["offset"], 12500.0);

    try {
        gen::writeSampleFile(scene, dir.file("no/such/dir/out.au"));
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/dir/out.au"), std::string::npos) << e.what();
    }
}

} // namespace

// A chain pulling the scene gets its samples in labelled chunks: the same
// samples as one generate() call, numbered, the last chunk shorter, then nothing.
TEST_F(SceneTest, SceneSourceHandsOutLabelledChunks)
{
    const Scene scene = Scene::fromJson(json::parse(R"({"duration": 0.01, "sample_rate": 1e6,
        "center_frequency": 144.8e6, "noise": {"level": 1},
        "signals": [{"kind": "test", "offset": -20000, "level": 30}]})"));
    const std::vector<C> expected = run(scene, 10000);

    gen::SceneSource source(scene, 4096);
    std::vector<C> got;
    std::vector<uint32_t> counts;
    for (uint32_t sequence = 0;; ++sequence) {
        Chunk<C> chunk;
        source.getChunk(&chunk);
        if (!chunk.samples)
            break;
        EXPECT_EQ(chunk.sequence, sequence);
        EXPECT_EQ(chunk.centerFreq, 144.8e6);
        EXPECT_EQ(chunk.sampleRate, 1000000u);
        counts.push_back(chunk.count);
        got.insert(got.end(), chunk.samples, chunk.samples + chunk.count);
        delete[] chunk.samples;
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{4096, 4096, 1808}));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(C)));
}
