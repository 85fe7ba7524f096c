#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "BroadcastFM.h"
#include "SceneRun.h"

using nlohmann::json;

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<float> multiplex(const json& fields, double rate, size_t n, double ppm = 0.0)
{
    gen::SignalContext ctx;
    ctx.sampleRate = rate;
    ctx.clockErrorPpm = ppm;
    gen::BroadcastFM fm(fields, ctx);
    std::vector<float> m(n);
    fm.generateMultiplex(m.data(), static_cast<uint32_t>(n));
    return m;
}

// Hann-windowed projection of x onto cos and sin at f: x ≈ c·cos(ωn) + s·sin(ωn)
// for a tone of that frequency well clear of the others.
std::complex<double> projection(const std::vector<float>& x, double f, double rate)
{
    double c = 0.0, s = 0.0, wsum = 0.0;
    const double n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / n);
        const double a = 2.0 * kPi * f * static_cast<double>(i) / rate;
        c += w * x[i] * std::cos(a);
        s += w * x[i] * std::sin(a);
        wsum += w;
    }
    return {2.0 * c / wsum, 2.0 * s / wsum};
}

void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> z = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * z;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                z *= w;
            }
        }
    }
}

json tone(double hz, double amplitude) { return {{"tone", hz}, {"amplitude", amplitude}}; }

} // namespace

// Pilot level and phase, the sum signal, and the difference signal on the
// 38 kHz subcarrier, which is sin(2θ) of the pilot's sin(θ). Without
// pre-emphasis the tones are 0.5·sin(ωt): (L-R)/2 · sin(2θ) puts +g/8 of
// cos at 38 kHz - f and -g/8 at 38 kHz + f for the left tone (opposite for the
// right one), g = 1 - pilot.
TEST(BroadcastFM, StereoMultiplexLevelsAndPhases)
{
    struct Component {
        double hz;
        double cosPart, sinPart;
    };
    struct Case {
        const char* name;
        json fields;
        std::vector<Component> expected;
    };
    const double g = 1.0 - 0.09;
    const std::vector<Case> cases = {
        {"stereo L != R",
         {{"preemphasis_us", 0}, {"left", tone(1000, 0.5)}, {"right", tone(400, 0.5)}},
         {{19000, 0, 0.09},
          {1000, 0, g * 0.25},
          {400, 0, g * 0.25},
          {37000, g * 0.125, 0},
          {39000, -g * 0.125, 0},
          {37600, -g * 0.125, 0},
          {38400, g * 0.125, 0}}},
        {"stereo L == R",
         {{"preemphasis_us", 0}, {"left", tone(1000, 0.5)}, {"right", tone(1000, 0.5)}},
         {{19000, 0, 0.09}, {1000, 0, g * 0.5}, {37000, 0, 0}, {39000, 0, 0}}},
        {"mono",
         {{"stereo", false}, {"preemphasis_us", 0}, {"left", tone(1000, 0.5)},
          {"right", tone(400, 0.5)}},
         {{19000, 0, 0}, {1000, 0, 0.25}, {400, 0, 0.25}, {37000, 0, 0}, {39000, 0, 0}}},
    };
    const double rate = 256000.0;
    for (const Case& c : cases) {
        const std::vector<float> m = multiplex(c.fields, rate, 51200);
        for (const Component& e : c.expected) {
            const std::complex<double> p = projection(m, e.hz, rate);
            EXPECT_NEAR(p.real(), e.cosPart, 1e-3) << c.name << " at " << e.hz << " Hz";
            EXPECT_NEAR(p.imag(), e.sinPart, 1e-3) << c.name << " at " << e.hz << " Hz";
        }
    }
}

// First-order pre-emphasis raises a tone by |1 + j2πfτ|.
TEST(BroadcastFM, PreEmphasisGain)
{
    struct Case {
        double tauUs, hz;
    };
    const Case cases[] = {{75, 1000}, {75, 10000}, {50, 5000}, {50, 15000}};
    const double rate = 256000.0;
    for (const Case& c : cases) {
        const json fields = {{"stereo", false},
                           {"preemphasis_us", c.tauUs},
                           {"left", tone(c.hz, 0.1)},
                           {"right", tone(c.hz, 0.1)}};
        const std::vector<float> m = multiplex(fields, rate, 51200);
        const double w = 2.0 * kPi * c.hz * c.tauUs * 1e-6;
        const double expected = 0.1 * std::sqrt(1.0 + w * w);
        EXPECT_NEAR(std::abs(projection(m, c.hz, rate)), expected, 0.015 * expected)
            << c.tauUs << " us at " << c.hz << " Hz";
    }
}

// Alone on the multiplex, the RDS subcarrier keeps its power within ±2.4 kHz of
// 57 kHz and carries no 57 kHz carrier.
TEST(BroadcastFM, RdsSpectrum)
{
    const json fields = {{"stereo", false},
                       {"left", {{"silence", true}}},
                       {"right", {{"silence", true}}},
                       {"rds_level", 0.05},
                       {"rds", {{"pi", "0x54A8"}, {"ps", "MURVANE"}, {"radiotext", "Test text"}}}};
    const double rate = 256000.0;
    const size_t n = 1u << 18;
    const std::vector<float> m = multiplex(fields, rate, n);

    std::vector<std::complex<double>> bins(m.begin(), m.end());
    fft(bins);
    // A biphase symbol's spectrum has a null at the carrier: the density
    // within 40 Hz of 57 kHz is far below that 0.8..1.4 kHz off it.
    double total = 0.0, inBand = 0.0, nearCarrier = 0.0, sideband = 0.0;
    int nearBins = 0, sideBins = 0;
    for (size_t k = 0; k < n / 2; ++k) {
        const double off = std::abs(static_cast<double>(k) * rate / static_cast<double>(n) - 57000.0);
        const double p = std::norm(bins[k]);
        total += p;
        if (off <= 2400.0)
            inBand += p;
        if (off < 40.0) {
            nearCarrier += p;
            ++nearBins;
        } else if (off > 800.0 && off < 1400.0) {
            sideband += p;
            ++sideBins;
        }
    }
    EXPECT_GT(inBand / total, 0.99);
    EXPECT_LT((nearCarrier / nearBins) / (sideband / sideBins), 0.03);
    EXPECT_LT(std::abs(projection(m, 57000.0, rate)), 0.05 * 0.005);

    float peak = 0.0f;
    for (float v : m)
        peak = std::max(peak, std::abs(v));
    EXPECT_LE(peak, 0.05f + 1e-6f);
    EXPECT_GT(peak, 0.02f);
}

// A coherent receiver of the 57 kHz subcarrier, clocked from the nominal
// pilot scaled by the transmitter's clock error, reads back the bits of
// exactly the groups the truth lists: the bit clock is the pilot's / 16.
TEST(BroadcastFM, RdsBitsOnAirMatchTruth)
{
    const json fields = {
        {"left", {{"silence", true}}},
        {"right", {{"silence", true}}},
        {"rds", {{"pi", 0xC0DE}, {"pty", 3}, {"ps", "ABCDEFGH"}, {"radiotext", "Hello"}}}};
    const double rate = 228000.0; // 12 samples per pilot cycle
    for (double ppm : {0.0, 500.0}) {
        gen::SignalContext ctx;
        ctx.sampleRate = rate;
        ctx.clockErrorPpm = ppm;
        gen::BroadcastFM fm(fields, ctx);
        const size_t n = static_cast<size_t>(rate * 0.5);
        std::vector<float> m(n);
        fm.generateMultiplex(m.data(), static_cast<uint32_t>(n));

        const double pilot = 19000.0 * (1.0 + ppm * 1e-6);
        const double perHalf = rate / (2.0 * pilot / 16.0);
        std::vector<uint8_t> decoded;
        uint8_t previous = 0;
        for (size_t k = 0;; k += 2) {
            const auto centre = static_cast<size_t>(std::lround(perHalf * static_cast<double>(k)));
            if (centre + 6 >= n)
                break;
            // One pilot period around the instant removes every pilot harmonic.
            double v = 0.0;
            for (size_t i = centre >= 6 ? centre - 6 : 0; i < centre + 6; ++i)
                v += m[i] * std::cos(3.0 * 2.0 * kPi * pilot * static_cast<double>(i) / rate);
            const uint8_t e = v > 0.0 ? 1 : 0;
            decoded.push_back(static_cast<uint8_t>(e ^ previous));
            previous = e;
        }

        const json groups = fm.truth()["rds"]["groups"];
        ASSERT_GE(groups.size(), 5u);
        std::vector<uint8_t> sent;
        for (const auto& g : groups)
            gen::rds::appendGroupBits({g[0], g[1], g[2], g[3]}, sent);
        ASSERT_GE(sent.size(), decoded.size());
        sent.resize(decoded.size());
        EXPECT_EQ(decoded, sent) << ppm << " ppm";
        // 0A segment 0 first: PTY 3, music, "AB"; no AF gives 224, 205.
        EXPECT_EQ(groups[0], json({0xC0DE, 0x0068, 0xE0CD, 0x4142}));
    }
}

// The truth's "group_ends" in a scene: group g (from 0) ends after 104·(g + 1)
// bits at 1187.5 bit/s, a clock the pilot ties to clock_ppm, from the signal's
// start. The groups listed cover the recording, the last one begun near its end.
TEST(BroadcastFM, RdsGroupEndsFollowTheBitClock)
{
    struct Case {
        double ppm, start;
    };
    for (const Case& c : {Case{0, 0}, Case{100, 0.3}, Case{-100, 0.3}}) {
        SCOPED_TRACE(testing::Message() << c.ppm << " ppm, start " << c.start);
        const double duration = 1.2;
        const json scene = {{"sample_rate", 256000},
                            {"duration", duration},
                            {"signals",
                             {{{"kind", "wfm"}, {"start", c.start}, {"clock_ppm", c.ppm},
                               {"rds", {{"pi", 0x54A8}, {"ps", "MURVANE"}, {"radiotext", "Ends"}}}}}}};
        const json rds = runScene(scene).truth["signals"][0]["rds"];
        const double bit = 1.0 / (1187.5 * (1.0 + c.ppm * 1e-6));
        const json& ends = rds["group_ends"];
        ASSERT_EQ(ends.size(), rds["groups"].size());
        ASSERT_GE(ends.size(), 3u);
        for (size_t g = 0; g < ends.size(); ++g)
            EXPECT_NEAR(ends[g].get<double>(), c.start + 104.0 * static_cast<double>(g + 1) * bit, 1e-9) << g;
        EXPECT_GT(ends.back().get<double>(), duration);
        EXPECT_LT(ends.back().get<double>() - 104.0 * bit, duration + 8.0 * bit);
    }
}

// |x| = 1 and the instantaneous frequency is deviation·m, whatever the chunking.
TEST(BroadcastFM, FrequencyModulator)
{
    const json fields = {{"deviation", 75000},
                       {"left", tone(1000, 0.8)},
                       {"right", tone(3000, 0.6)},
                       {"rds", {{"pi", 0x1234}}}};
    gen::SignalContext ctx;
    ctx.sampleRate = 256000.0;
    const size_t n = 40000;
    std::vector<Complex<float>> x(n);
    auto fm = gen::makeBroadcastFM(fields, ctx);
    for (size_t done = 0, chunk = 1; done < n; chunk = chunk * 3 + 1) {
        const size_t len = std::min(chunk, n - done);
        fm->generate(x.data() + done, static_cast<uint32_t>(len));
        done += len;
    }
    const std::vector<float> m = multiplex(fields, ctx.sampleRate, n);

    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(std::hypot(x[i].re, x[i].im), 1.0, 1e-5) << i;
        peak = std::max(peak, std::abs(m[i]));
    }
    EXPECT_LE(peak, 1.0f + 1e-6f);
    EXPECT_GT(peak, 0.5f);
    for (size_t i = 0; i + 1 < n; ++i) {
        const std::complex<double> a(x[i].re, x[i].im), b(x[i + 1].re, x[i + 1].im);
        const double hz = std::arg(b * std::conj(a)) * ctx.sampleRate / (2.0 * kPi);
        ASSERT_NEAR(hz, 75000.0 * m[i], 2.0) << i;
    }
    EXPECT_DOUBLE_EQ(fm->bandwidth(), 2.0 * (75000.0 + 60000.0));
}

TEST(BroadcastFM, TruthAndFieldErrors)
{
    gen::SignalContext ctx;
    const json fields = {{"rds",
                        {{"pi", "0x54A8"},
                         {"ps", "RADIO"},
                         {"af", {99.5, 101.1}},
                         {"radiotext", "Now playing"},
                         {"clock", {{"utc", "2020-01-01T12:30"}, {"offset_half_hours", 2}}}}}};
    const json t = gen::makeBroadcastFM(fields, ctx)->truth();
    EXPECT_EQ(t["stereo"], true);
    EXPECT_DOUBLE_EQ(t["pilot"].get<double>(), 0.09);
    EXPECT_DOUBLE_EQ(t["deviation"].get<double>(), 75000.0);
    EXPECT_EQ(t["rds"]["pi"], 0x54A8);
    EXPECT_EQ(t["rds"]["ps"], "RADIO   ");
    EXPECT_EQ(t["rds"]["af"], json({99.5, 101.1}));
    EXPECT_EQ(t["rds"]["radiotext"], "Now playing");
    EXPECT_EQ(t["rds"]["clock"],
              json({{"mjd", 58849}, {"hour", 12}, {"minute", 30}, {"offset_half_hours", 2}}));

    struct Bad {
        json fields;
        const char* field;
    };
    const std::vector<Bad> bad = {
        {{{"preemphasis_us", 60}}, "preemphasis_us"},
        {{{"deviation", -1}}, "deviation"},
        {{{"rds", {{"ps", "X"}}}}, "pi"},
        {{{"rds", {{"pi", "zz"}}}}, "pi"},
        {{{"rds", {{"pi", 1}, {"pty", 32}}}}, "pty"},
        {{{"rds", {{"pi", 1}, {"ps", "TOO LONG!"}}}}, "ps"},
        {{{"rds", {{"pi", 1}, {"af", {108.0}}}}}, "af"},
        {{{"rds", {{"pi", 1}, {"radiotext", std::string(65, 'x')}}}}, "radiotext"},
        {{{"rds", {{"pi", 1}, {"rt_version", "C"}}}}, "rt_version"},
        {{{"rds", {{"pi", 1}, {"sequence", {"0A", "4A"}}}}}, "4A"},
        {{{"rds", {{"pi", 1}, {"clock", {{"utc", "yesterday"}}}}}}, "clock"},
    };
    for (const Bad& b : bad) {
        try {
            gen::makeBroadcastFM(b.fields, ctx);
            ADD_FAILURE() << "accepted " << b.fields.dump();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.field), std::string::npos)
                << e.what() << " for " << b.fields.dump();
        }
    }
}
