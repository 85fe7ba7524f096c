#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"
#include "ChunkHarness.h"
#include "IQBalancer.h"
#include "PhaseFreqBalancer.h"
#include "SampleDumper.h"
#include "PhaseFreqDecoder.h"
#include "Services.h"

namespace {

using Sample = Complex<float>;

constexpr double kPi = 3.14159265358979323846;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

double wrapToPi(double x)
{
    return x - 2.0 * kPi * std::floor((x + kPi) / (2.0 * kPi));
}

// What subtitle line 1 of the IQBalancer says.
struct BalancerSubtitle {
    bool found = false;
    double dcRe = 0, dcIm = 0, gain = 0;
    std::string text;
};

BalancerSubtitle readSubtitle(const CaptureFrontEnd& fe)
{
    ComputeSubtitleText();
    const std::string title = fe.lastTitle();
    static const std::regex line(R"(\[(dc bias: (-?\d+\.\d{3}), (-?\d+\.\d{3})  gain=(-?\d+\.\d{3}|inf|nan))\])");
    std::smatch m;
    BalancerSubtitle s;
    if (!std::regex_search(title, m, line))
        return s;
    s.found = true;
    s.text = m[1];
    s.dcRe = std::stod(m[2]);
    s.dcIm = std::stod(m[3]);
    s.gain = std::stod(m[4]);
    return s;
}

// Pushes chunks of `chunkSize` through a block and keeps every output sample.
class Pump {
public:
    template <class Block>
    Pump(Block& block, uint32_t rate) : m_source(StreamHeader{0.0, rate})
    {
        block.setSource(&m_source);
        m_pull = [&block](Chunk<Sample>* c) { block.getChunk(c); };
    }

    // Runs `input` through in chunks; returns the output of this call.
    std::vector<Sample> run(const std::vector<Sample>& input, uint32_t chunkSize,
                            const std::function<void()>& afterChunk = {})
    {
        std::vector<Sample> out;
        for (size_t offset = 0; offset < input.size(); offset += chunkSize) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunkSize, input.size() - offset));
            m_source.push(input.data() + offset, n);
            Chunk<Sample> c;
            m_pull(&c);
            EXPECT_EQ(c.count, n);
            out.insert(out.end(), c.samples, c.samples + c.count);
            delete[] c.samples;
            if (afterChunk)
                afterChunk();
        }
        return out;
    }

private:
    HarnessSource<Sample> m_source;
    std::function<void(Chunk<Sample>*)> m_pull;
};

// dc + (ampI·cos(ωn), ampQ·sin(ωn)) for n = first ..
std::vector<Sample> tone(size_t count, double w, double ampI, double ampQ, Sample dc, size_t first = 0)
{
    std::vector<Sample> v(count);
    for (size_t i = 0; i < count; ++i) {
        const double p = w * static_cast<double>(i + first);
        v[i] = Sample(static_cast<float>(dc.re + ampI * std::cos(p)), static_cast<float>(dc.im + ampQ * std::sin(p)));
    }
    return v;
}

struct Moments {
    double meanRe = 0, meanIm = 0, rmsRe = 0, rmsIm = 0;
};

Moments moments(const std::vector<Sample>& v, size_t from, size_t to)
{
    Moments m;
    for (size_t i = from; i < to; ++i) {
        m.meanRe += v[i].re;
        m.meanIm += v[i].im;
    }
    const double n = static_cast<double>(to - from);
    m.meanRe /= n;
    m.meanIm /= n;
    for (size_t i = from; i < to; ++i) {
        m.rmsRe += (v[i].re - m.meanRe) * (v[i].re - m.meanRe);
        m.rmsIm += (v[i].im - m.meanIm) * (v[i].im - m.meanIm);
    }
    m.rmsRe = std::sqrt(m.rmsRe / n);
    m.rmsIm = std::sqrt(m.rmsIm / n);
    return m;
}

bool allFinite(const std::vector<Sample>& v, size_t from)
{
    for (size_t i = from; i < v.size(); ++i)
        if (!std::isfinite(v[i].re) || !std::isfinite(v[i].im))
            return false;
    return true;
}

// The chunk comes back with its header, processed in place; an empty answer
// comes back empty without a notification.
template <class Block>
void expectInPlacePlumbing(Block& block)
{
    const StreamHeader header{94.8e6, 16000, 1187, 2e-5f};
    HarnessSource<Sample> source(header);
    block.setSource(&source);
    CountingSink<Sample> sink;
    block.setSink(&sink);

    source.push(std::vector<Sample>{});
    Chunk<Sample> empty;
    block.getChunk(&empty);
    EXPECT_EQ(empty.samples, nullptr);
    EXPECT_EQ(sink.notifications, 0);

    source.push(std::vector<Sample>(300, Sample(0.25f, -0.5f)));
    Chunk<Sample> out;
    block.getChunk(&out);
    ASSERT_NE(out.samples, nullptr);
    EXPECT_EQ(out.count, 300u);
    EXPECT_EQ(out.centerFreq, header.centerFreq);
    EXPECT_EQ(out.sampleRate, header.sampleRate);
    EXPECT_EQ(out.bitRate, header.bitRate);
    EXPECT_EQ(out.clockError, header.clockError);
    EXPECT_EQ(out.sequence, 0u);
    EXPECT_EQ(sink.notifications, 1);
    delete[] out.samples;
    block.setSource(nullptr);
}

} // namespace

TEST(Balancers, ChunksKeepTheirHeaderAndEmptyChunksPassUntouched)
{
    CaptureFrontEnd fe;
    {
        SCOPED_TRACE("IQBalancer");
        IQBalancer b;
        expectInPlacePlumbing(b);
    }
    {
        SCOPED_TRACE("PhaseFreqBalancer");
        PhaseFreqBalancer b;
        expectInPlacePlumbing(b);
    }
}

class BalancersDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BalancersDeathTest, PullWithoutUpstreamSourceFails)
{
    EXPECT_DEATH(
        {
            IQBalancer b;
            Chunk<Sample> c;
            b.getChunk(&c);
        },
        "Assertion failed: m_source,");
    EXPECT_DEATH(
        {
            PhaseFreqBalancer b;
            Chunk<Sample> c;
            b.getChunk(&c);
        },
        "Assertion failed: m_source,");
}

namespace {

// Rounding of the DC-free values: the DC estimates are kept in double but
// applied in float (half an ulp of c), and the lane sums of a run (at most 64
// values per lane) round by at most 32 units of 2^-24 relative, which the
// estimates take on. Together they stay below 4e-6·|c| for an input c.
double dcFreeRoundingBound(double c)
{
    return 4e-6 * std::fabs(c);
}

// The estimates follow a tone of amplitude amp at ω rad per sample with a
// ripple of about (time constant)^-1 · amp / ω relative to the amplitude; the
// means of a run of L samples add at most amp / (L·ω) of it to a run's weight.
double toneRipple(double k, double w)
{
    return 2 * k / w;
}

} // namespace

// For a constant c the DC estimate after r runs of L samples is c·(1 − a^(rL))
// (a = exp(−1 / (rate · 62.5 ms))), the value a mean refreshed on every sample
// has at sample rL, and the estimates hold over each run: the output is
// c·a^(rL) on both parts all through run r. The power ratio is (c_Q / c_I)²,
// so from run 1 on the I output is scaled by |c_Q / c_I|, 0 for c + 0j. The
// subtitle shows the DC estimate of the runs that have ended. Relative to the
// decaying DC-free values the rounding of the estimates grows, and so does the
// error of the gain.
TEST(IQBalancer, ConstantInputDecaysWithTimeConstant62_5msRunByRun)
{
    struct Case {
        uint32_t rate;
        uint32_t run; // samples per run: 1/32 of the time constant, 16 to 1024
        Sample c;
        uint32_t chunk;
    };
    const Case cases[] = {
        {8000, 16, Sample(0.5f, 0.0f), 1000},       {2048000, 1024, Sample(0.5f, 0.0f), 16384},
        {8000, 16, Sample(0.25f, -0.75f), 700},     {48000, 80, Sample(-1.5f, 1.5f), 4096},
        {256000, 496, Sample(0.1f, 0.2f), 8192},    {2400000, 1024, Sample(0.3f, -0.1f), 5000},
        {524288, 1024, Sample(0.1f, 0.2f), 3333},
    };
    CaptureFrontEnd fe;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/s, c = " << c.c.re << ", " << c.c.im);
        ASSERT_EQ(IQBalancer::runLength(c.rate), c.run);
        const double a = std::exp(-1.0 / (c.rate * 0.0625));
        const double gain = std::fabs(c.c.im / c.c.re);
        const double floorRe = dcFreeRoundingBound(c.c.re), floorIm = dcFreeRoundingBound(c.c.im);
        // relative error of the DC-free values, and so of the gain, in the run from sample n
        auto relative = [&](size_t n) {
            const double decay = std::pow(a, static_cast<double>(n));
            return floorRe / std::fabs(c.c.re * decay) + (c.c.im == 0.0f ? 0.0 : floorIm / std::fabs(c.c.im * decay));
        };
        const size_t count = static_cast<size_t>(5 * 0.0625 * c.rate); // five time constants

        IQBalancer balancer;
        Pump pump(balancer, c.rate);
        size_t done = 0;
        const std::vector<Sample> out = pump.run(std::vector<Sample>(count, c.c), c.chunk, [&] {
            done += std::min<size_t>(c.chunk, count - done);
            const size_t ended = done / c.run * c.run;
            const BalancerSubtitle s = readSubtitle(fe);
            ASSERT_TRUE(s.found);
            const double approach = 1.0 - std::pow(a, static_cast<double>(ended));
            EXPECT_NEAR(s.dcRe, c.c.re * approach, 0.0005 + floorRe) << done;
            EXPECT_NEAR(s.dcIm, c.c.im * approach, 0.0005 + floorIm) << done;
            EXPECT_NEAR(s.gain, ended > 0 ? gain : 1.0, 0.0005 + gain * 2 * relative(ended)) << done;
        });
        ASSERT_EQ(out.size(), count);
        for (size_t start = 0; start < count; start += c.run) {
            const double decay = std::pow(a, static_cast<double>(start));
            const double g = start > 0 ? gain : 1.0;
            const double expectRe = c.c.re * decay * g, expectIm = c.c.im * decay;
            ASSERT_NEAR(out[start].re, expectRe, g * floorRe + std::fabs(expectRe) * 2 * relative(start) + 1e-7)
                << start;
            ASSERT_NEAR(out[start].im, expectIm, floorIm + 1e-7) << start;
            for (size_t n = start + 1; n < std::min<size_t>(count, start + c.run); ++n)
                ASSERT_TRUE(out[n].re == out[start].re && out[n].im == out[start].im) << n;
        }
    }
}

// I constant from the start, Q silent in run 0 and constant from run 1 on: the
// DC-free values of run r are c_I·A^r and c_Q·A^(r−1) (A = a^L, L samples per
// run, 0 for Q in run 0), and the powers after r runs
//   P_I = c_I² · A^(r−1) · (1 − A^r),  P_Q = c_Q² · A^(r−2) · (1 − A^(r−1)),
// so every run ends with another gain sqrt(P_Q / P_I), 0 after run 0, which
// applies all through the next run, however the chunks fall on the runs.
TEST(IQBalancer, GainIsRefreshedAtTheEndOfEveryRun)
{
    struct Case {
        uint32_t rate;
        uint32_t chunk;
        size_t runs;
    };
    const double cI = 0.5, cQ = -0.25;
    for (const Case& c : {Case{2048000, 1500, 12}, Case{16000, 37, 40}}) {
        SCOPED_TRACE(testing::Message() << c.rate << "/s in chunks of " << c.chunk);
        const uint32_t run = IQBalancer::runLength(c.rate);
        const double A = std::pow(std::exp(-1.0 / (c.rate * 0.0625)), run);
        std::vector<Sample> in(c.runs * run, Sample(static_cast<float>(cI), static_cast<float>(cQ)));
        for (size_t n = 0; n < run; ++n)
            in[n].im = 0.0f;

        IQBalancer balancer;
        Pump pump(balancer, c.rate);
        const std::vector<Sample> out = pump.run(in, c.chunk);
        ASSERT_EQ(out.size(), in.size());
        for (size_t r = 0; r < c.runs; ++r) {
            const double rd = static_cast<double>(r);
            const double g = r == 0 ? 1.0
                                    : std::sqrt(cQ * cQ * std::pow(A, rd - 2) * (1 - std::pow(A, rd - 1)) /
                                                (cI * cI * std::pow(A, rd - 1) * (1 - std::pow(A, rd))));
            const double vI = cI * std::pow(A, rd), vQ = r == 0 ? 0.0 : cQ * std::pow(A, rd - 1);
            for (size_t n = r * run; n < (r + 1) * run; ++n) {
                ASSERT_NEAR(out[n].re, vI * g, 1e-5 * std::fabs(vI * g) + 1e-7) << n;
                ASSERT_NEAR(out[n].im, vQ, 1e-5 * std::fabs(cQ)) << n;
            }
        }
    }
}

// The baseline (SSE2) and the best kernel (AVX2 with FMA where the processor
// has them) differ only in how the squares are summed: their outputs agree
// within the rounding of the estimates, and each is the same bit for bit however
// the stream is cut, partial runs and partial blocks included.
TEST(IQBalancer, KernelsAgreeAndIgnoreTheCutting)
{
    if (!IQBalancer::hasFastKernel())
        std::cout << "[ NOTE     ] this processor has no AVX2 with FMA: both kernels are the baseline\n";
    CaptureFrontEnd fe;
    const uint32_t rate = 2048000;
    const uint32_t count = 60000;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<Sample> in = tone(count, 2.0 * kPi * 123000.0 / rate, 0.6, 0.4, Sample(0.2f, -0.15f));
    for (Sample& x : in) {
        x.re += noise(rng);
        x.im += noise(rng);
    }
    const StreamHeader header{100e6, rate};
    auto run = [&](IQBalancer::Kernel kernel, const std::vector<uint32_t>& sizes) {
        IQBalancer balancer;
        balancer.setKernel(kernel);
        return runChunked<Sample, Sample>(balancer, in, sizes, header);
    };
    const auto sameBits = [](const std::vector<Sample>& a, const std::vector<Sample>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
    };
    std::vector<std::vector<Sample>> whole;
    for (const IQBalancer::Kernel kernel : {IQBalancer::Kernel::Baseline, IQBalancer::Kernel::Best}) {
        SCOPED_TRACE(kernel == IQBalancer::Kernel::Baseline ? "baseline" : "best");
        whole.push_back(run(kernel, cutSizes(count, Cutting::Whole)));
        ASSERT_EQ(whole.back().size(), size_t(count));
        EXPECT_TRUE(sameBits(run(kernel, cutSizes(count, Cutting::Blocks8192)), whole.back()));
        EXPECT_TRUE(sameBits(run(kernel, cutSizes(count, Cutting::Random, 4, 700)), whole.back()));
        EXPECT_TRUE(sameBits(run(kernel, cutSizes(count, Cutting::Random, 5, 9)), whole.back()));
    }
    // up to 1e-6 of the estimates' change per run, relative to the values
    for (size_t n = 0; n < count; ++n) {
        ASSERT_NEAR(whole[1][n].re, whole[0][n].re, 1e-6) << n;
        ASSERT_NEAR(whole[1][n].im, whole[0][n].im, 1e-6) << n;
    }
}

// A tone with unequal I and Q amplitudes on a DC offset: once the means have
// settled, the gain reads ampQ / ampI, the DC estimate reads the offset, and the
// output has no DC and equal I and Q amplitudes. The powers keep c²·a^N of the
// DC-free start (c = offset) after N samples: after twenty time constants that
// is 2e-9·c². Besides rounding, the estimates ripple with the tone.
TEST(IQBalancer, EqualisesAmplitudesAndRemovesOffsets)
{
    struct Case {
        uint32_t rate;
        double ampI, ampQ;
        Sample dc;
    };
    const Case cases[] = {
        {2048000, 2.0, 1.0, Sample(0.3f, -0.2f)}, {2048000, 0.5, 0.5, Sample(0.0f, 0.9f)},
        {96000, 2.0, 1.0, Sample(0.3f, -0.2f)},   {96000, 0.1, 0.3, Sample(-0.05f, 0.0f)},
        {96000, 0.5, 0.5, Sample(0.0f, 0.9f)},    {96000, 0.25, 0.2, Sample(1.5f, -2.5f)},
    };
    CaptureFrontEnd fe;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/s, I " << c.ampI << ", Q " << c.ampQ);
        const double w = 2.0 * kPi * 10000.0 / c.rate;
        const double k = 1.0 - std::exp(-1.0 / (c.rate * 0.0625));
        const double ripple = toneRipple(k, w) * std::max(c.ampI, c.ampQ);
        const double gain = c.ampQ / c.ampI;
        const double dcTolRe = dcFreeRoundingBound(std::fabs(c.dc.re) + ripple) + ripple;
        const double dcTolIm = dcFreeRoundingBound(std::fabs(c.dc.im) + ripple) + ripple;
        const double gainTol = 1e-5 + 2 * toneRipple(k, w);

        IQBalancer balancer;
        Pump pump(balancer, c.rate);
        const size_t measure = c.rate / 10;                       // 1000 periods
        const size_t count = static_cast<size_t>(20 * 0.0625 * c.rate) + measure;
        const std::vector<Sample> out = pump.run(tone(count, w, c.ampI, c.ampQ, c.dc), 16384);
        const BalancerSubtitle s = readSubtitle(fe);
        ASSERT_TRUE(s.found);
        EXPECT_NEAR(s.gain, gain, gain * gainTol + 0.0005);
        EXPECT_NEAR(s.dcRe, c.dc.re, dcTolRe + 0.0005);
        EXPECT_NEAR(s.dcIm, c.dc.im, dcTolIm + 0.0005);
        const Moments m = moments(out, count - measure, count);
        EXPECT_NEAR(m.meanRe, 0.0, gain * dcTolRe + 1e-4);
        EXPECT_NEAR(m.meanIm, 0.0, dcTolIm + 1e-4);
        EXPECT_NEAR(m.rmsIm, c.ampQ / std::sqrt(2.0), 2e-3 * c.ampQ);
        EXPECT_NEAR(m.rmsRe, m.rmsIm, m.rmsIm * gainTol + 1e-4);
    }
}

// While the I power is 0 the gain stays as it was, so that silence (or a
// stream with Q only) does not become 0/0 or x/0.
TEST(IQBalancer, ZeroIPowerKeepsTheGain)
{
    CaptureFrontEnd fe;
    const uint32_t rate = 96000;
    const double w = 2.0 * kPi * 10000.0 / rate;
    const double k = 1.0 - std::exp(-1.0 / (rate * 0.0625));
    struct Case {
        const char* name;
        double ampQ;
    };
    for (const Case c : {Case{"all zero", 0.0}, Case{"Q only", 1.0}}) {
        SCOPED_TRACE(c.name);
        IQBalancer balancer;
        Pump pump(balancer, rate);
        const std::vector<Sample> out = pump.run(tone(20000, w, 0.0, c.ampQ, Sample()), 4096);
        ASSERT_TRUE(allFinite(out, 0));
        for (const Sample& y : out)
            ASSERT_EQ(y.re, 0.0f);
        const BalancerSubtitle s = readSubtitle(fe);
        ASSERT_TRUE(s.found);
        EXPECT_EQ(s.gain, 1.0);
        if (c.ampQ == 0.0) {
            EXPECT_EQ(s.text, "dc bias: 0.000, 0.000  gain=1.000");
        }
        // and it balances as usual once I arrives
        const size_t count = 10 * 6000 + 9600;
        const std::vector<Sample> later = pump.run(tone(count, w, 2.0, 1.0, Sample(0.1f, 0.1f), 20000), 4096);
        const double gainTol = 1e-5 + 2 * toneRipple(k, w);
        EXPECT_NEAR(readSubtitle(fe).gain, 0.5, 0.5 * gainTol + 0.0005);
        const Moments m = moments(later, count - 9600, count);
        EXPECT_NEAR(m.rmsRe, m.rmsIm, m.rmsIm * gainTol + 1e-4);
    }
}

// NaN or infinite samples would stay in the running means and the gain for
// ever. From the run after the bad samples on, the output is finite (the run
// that ends with non-finite estimates starts them over), and it is balanced
// again after the usual settling time.
TEST(IQBalancer, RecoversAfterBadSamples)
{
    CaptureFrontEnd fe;
    const uint32_t rate = 2048000;
    const uint32_t chunk = 16384;
    const uint32_t run = IQBalancer::runLength(rate);
    const double w = 2.0 * kPi * 10000.0 / rate;
    const double k = 1.0 - std::exp(-1.0 / (rate * 0.0625));
    const double gainTol = 1e-5 + 2 * toneRipple(k, w);
    const double dcTol = dcFreeRoundingBound(0.3) + 2 * toneRipple(k, w);
    const Sample bad[] = {Sample(kNaN, 0.0f), Sample(0.0f, kNaN), Sample(kInf, 0.0f), Sample(0.0f, -kInf),
                          Sample(kInf, kInf)};
    const size_t firstBad = 10 * chunk + 5000, endBad = firstBad + 100;
    for (const Sample& b : bad) {
        SCOPED_TRACE(testing::Message() << b.re << ", " << b.im);
        const size_t count = 20 * chunk + 10 * 128000 + 204800;
        std::vector<Sample> in = tone(count, w, 2.0, 1.0, Sample(0.3f, -0.2f));
        for (size_t n = firstBad; n < endBad; ++n)
            in[n] = b;
        IQBalancer balancer;
        Pump pump(balancer, rate);
        const std::vector<Sample> out = pump.run(in, chunk);
        EXPECT_FALSE(allFinite(out, 0)); // the bad samples themselves come out non-finite
        EXPECT_TRUE(allFinite(out, (endBad / run + 1) * run));
        const BalancerSubtitle s = readSubtitle(fe);
        EXPECT_NEAR(s.gain, 0.5, 0.5 * gainTol + 0.0005);
        EXPECT_NEAR(s.dcRe, 0.3, dcTol + 0.0005);
        EXPECT_NEAR(s.dcIm, -0.2, dcTol + 0.0005);
        const Moments m = moments(out, count - 204800, count);
        EXPECT_NEAR(m.rmsRe, m.rmsIm, m.rmsIm * gainTol + 1e-4);
    }
}

// Switched off, the balancer hands every chunk on bit for bit, bad samples
// included, and the status line says so instead of showing estimates. It is
// read once per chunk: turned on again, it starts from its initial estimates,
// as a new balancer would, whatever it had estimated before or was fed while off.
TEST(IQBalancer, SwitchedOffPassesSamplesUntouchedAndRestartsWhenOn)
{
    CaptureFrontEnd fe;
    const uint32_t rate = 96000;
    const uint32_t chunk = 4096;
    const double w = 2.0 * kPi * 10000.0 / rate;
    const size_t count = 8 * chunk;
    const std::vector<Sample> before = tone(count, w, 2.0, 1.0, Sample(0.3f, -0.2f));
    std::vector<Sample> whileOff = tone(count, w, 0.5, 1.5, Sample(-0.7f, 0.4f), count);
    const Sample special[] = {Sample(kNaN, 0.0f), Sample(0.0f, -kInf), Sample(-0.0f, 1e-42f), Sample(kInf, kNaN)};
    for (size_t i = 0; i < std::size(special); ++i)
        whileOff[3 * chunk + 17 * i] = special[i];
    const std::vector<Sample> after = tone(count, w, 1.0, 0.25, Sample(0.05f, 0.6f), 2 * count);
    const auto sameBits = [](const std::vector<Sample>& a, const std::vector<Sample>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
    };

    IQBalancer balancer;
    EXPECT_TRUE(balancer.enabled());
    Pump pump(balancer, rate);
    const std::vector<Sample> balanced = pump.run(before, chunk);
    ASSERT_TRUE(readSubtitle(fe).found);
    EXPECT_FALSE(sameBits(balanced, before));

    balancer.setEnabled(false);
    EXPECT_FALSE(balancer.enabled());
    EXPECT_TRUE(sameBits(pump.run(whileOff, chunk), whileOff));
    ComputeSubtitleText();
    EXPECT_NE(fe.lastTitle().find("[I/Q balance off]"), std::string::npos) << fe.lastTitle();
    EXPECT_FALSE(readSubtitle(fe).found) << fe.lastTitle();

    balancer.setEnabled(true);
    const std::vector<Sample> resumed = pump.run(after, chunk);
    const BalancerSubtitle shown = readSubtitle(fe);
    ASSERT_TRUE(shown.found);
    IQBalancer fresh;
    Pump freshPump(fresh, rate);
    EXPECT_TRUE(sameBits(resumed, freshPump.run(after, chunk)));
    EXPECT_EQ(readSubtitle(fe).text, shown.text);
    EXPECT_NEAR(shown.gain, 0.25, 0.01);
}

// The reference starts at 0, the mean step at 0 and the input step is 0, so
// the reference moves by d/16 per sample: for φ = ±π/2 + δ the phase error is
// e_n = ±π/2 + δ·(15/16)^n, and the decision is the sign of e.
TEST(PhaseFreqBalancer, DecidesTheNearerSymbolAndTracksWithOneSixteenthOfTheError)
{
    struct Case {
        double phase; // radians, held constant
        float decision;
        double delta; // distance from the nearer symbol phase ±π/2
    };
    const Case cases[] = {
        {kPi / 2, 1.0f, 0.0},         {-kPi / 2, -1.0f, 0.0},      {kPi / 2 + 0.3, 1.0f, 0.3},
        {kPi / 2 - 0.4, 1.0f, -0.4},  {-kPi / 2 - 0.2, -1.0f, -0.2}, {-kPi / 2 + 1.2, -1.0f, 1.2},
        {3.0, 1.0f, 3.0 - kPi / 2},   {-3.0, -1.0f, -3.0 + kPi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase);
        PhaseFreqBalancer balancer;
        balancer.setPhaseErrorOutput(true);
        std::vector<Sample> in(400, Sample(static_cast<float>(c.phase), 0.0f));
        const std::vector<Sample> out = runChunked<Sample, Sample>(balancer, in, {150, 250}, {0.0, 16000});
        ASSERT_EQ(out.size(), in.size());
        const double symbol = c.decision > 0 ? kPi / 2 : -kPi / 2;
        for (size_t n = 0; n < out.size(); ++n) {
            ASSERT_EQ(out[n].re, c.decision) << n;
            ASSERT_NEAR(out[n].im, symbol + c.delta * std::pow(15.0 / 16.0, double(n)), 2e-5) << n;
        }
    }
}

// With the phase step Δ constant, the mean after sample n is Δ·(1 − a^(n+1)),
// a = exp(−1 / (rate · time constant)), so the offset-free step Δ − mean
// decays as Δ·a^(n+1). The reference follows the carrier φ_n = π/2 + Δ·(n+1)
// with d/16 plus the mean before the sample, Δ·(1 − a^n); the distance
// u_n = φ_n − reference_n − π/2 from the symbol phase therefore obeys
//   u_0 = Δ,  u_(n+1) = (15/16)·u_n + Δ·a^n,
// the phase error is π/2 + u_n and the decisions stay +1.
TEST(PhaseFreqBalancer, MeanPhaseStepRemovesTheFrequencyOffset)
{
    struct Case {
        uint32_t rate;
        float timeConstant; // seconds; 0: the default 0.001 s
        double step;        // radians per sample
    };
    const Case cases[] = {
        {16000, 0.0625f, 0.01},
        {16000, 0.25f, -0.02},
        {48000, 0.0f, 0.01},
        {1200, 0.5f, 0.003},
    };
    for (const Case& c : cases) {
        const double tc = c.timeConstant == 0.0f ? 0.001 : static_cast<double>(c.timeConstant);
        SCOPED_TRACE(testing::Message() << c.rate << "/s, " << tc << " s, step " << c.step);
        const double a = std::exp(-1.0 / (c.rate * tc));
        const double k = 1.0 - a;
        const size_t count = static_cast<size_t>(12.0 * tc * c.rate) + 200;
        std::vector<Sample> in(count);
        for (size_t n = 0; n < count; ++n)
            in[n] = Sample(static_cast<float>(wrapToPi(kPi / 2 + c.step * double(n + 1))), static_cast<float>(c.step));
        for (const bool phaseError : {false, true}) {
            PhaseFreqBalancer balancer;
            if (c.timeConstant != 0.0f)
                balancer.setTimeConstant(c.timeConstant);
            balancer.setPhaseErrorOutput(phaseError);
            const std::vector<Sample> out =
                runChunked<Sample, Sample>(balancer, in, cutSizes(uint32_t(count), Cutting::Blocks8192), {0.0, c.rate});
            ASSERT_EQ(out.size(), count);
            double u = c.step;
            for (size_t n = 0; n < count; ++n) {
                ASSERT_EQ(out[n].re, 1.0f) << n;
                if (phaseError) {
                    // float phases near 2: 2.4e-7 each; u sums rounding of 16 samples or so
                    ASSERT_NEAR(out[n].im, kPi / 2 + u, 1e-5) << n;
                } else {
                    // a is computed in float: its error of up to 6e-8 moves a^n by n·6e-8·a^n ≤ 6e-8 / (e·k)
                    const double expected = c.step * std::pow(a, double(n + 1));
                    ASSERT_NEAR(out[n].im, expected, std::fabs(c.step) * (1e-6 + 3e-8 / k)) << n;
                }
                u = 15.0 / 16.0 * u + c.step * std::pow(a, double(n));
            }
        }
    }
}

// Random symbols on a carrier turning by 0.05 rad per sample for 400000 samples
// (20000 rad): the reference is kept within (−2π, 2π), so the phase error stays
// as accurate at the end as at the start, and the decisions follow the symbols.
TEST(PhaseFreqBalancer, FollowsBinaryPhaseShiftKeyingOnATurningCarrier)
{
    const double step = 0.05;
    const size_t count = 400000;
    std::mt19937 rng(3);
    std::vector<Sample> in(count);
    std::vector<float> symbols(count);
    float symbol = 1.0f;
    for (size_t n = 0; n < count; ++n) {
        if (n % 8 == 0 && n > 0)
            symbol = (rng() & 1) ? 1.0f : -1.0f;
        symbols[n] = symbol;
        const double phase = wrapToPi(step * double(n + 1) + symbol * kPi / 2);
        in[n] = Sample(static_cast<float>(phase), static_cast<float>(step));
    }
    PhaseFreqBalancer balancer;
    balancer.setTimeConstant(0.0625f);
    balancer.setPhaseErrorOutput(true);
    const std::vector<Sample> out =
        runChunked<Sample, Sample>(balancer, in, cutSizes(uint32_t(count), Cutting::Blocks8192), {0.0, 16000});
    ASSERT_EQ(out.size(), count);
    for (size_t n = 0; n < count; ++n)
        ASSERT_EQ(out[n].re, symbols[n]) << n;
    for (size_t n = count - 1000; n < count; ++n)
        ASSERT_NEAR(out[n].im, symbols[n] * kPi / 2, 2e-5) << n;
}

// A NaN or infinite phase or step would stay in the reference or the mean for
// ever. From the chunk after the bad samples on, the output is finite; the
// decisions settle on one symbol and the offset-free step decays to 0 again.
TEST(PhaseFreqBalancer, RecoversAfterBadSamples)
{
    const Sample bad[] = {Sample(kNaN, 0.01f), Sample(0.0f, kNaN), Sample(kInf, 0.01f), Sample(0.0f, -kInf),
                          Sample(kNaN, kNaN)};
    const uint32_t rate = 16000;
    const double step = 0.01;
    for (const Sample& b : bad) {
        SCOPED_TRACE(testing::Message() << b.re << ", " << b.im);
        const size_t count = 2048 * 40;
        std::vector<Sample> in(count);
        for (size_t n = 0; n < count; ++n)
            in[n] = Sample(static_cast<float>(wrapToPi(kPi / 2 + step * double(n + 1))), static_cast<float>(step));
        for (size_t n = 4 * 2048 + 100; n < 4 * 2048 + 120; ++n)
            in[n] = b;
        PhaseFreqBalancer balancer;
        balancer.setTimeConstant(0.0625f);
        const std::vector<Sample> out =
            runChunked<Sample, Sample>(balancer, in, std::vector<uint32_t>(40, 2048), {0.0, rate});
        ASSERT_EQ(out.size(), count);
        EXPECT_TRUE(allFinite(out, 5 * 2048));
        for (size_t n = 6 * 2048; n < count; ++n)
            ASSERT_EQ(out[n].re, out.back().re) << n;
        EXPECT_NEAR(out.back().im, 0.0, 1e-5);
    }
}

// Binary phase-shift keying on a carrier turning by ω rad per sample, as the
// PhaseFreqDecoder makes (phase, phase step) pairs of it: random symbols ±1 at
// the phases ω·(n+1) ± π/2, a new one every 8 samples. A symbol change adds
// ±π to the step, which wraps to ω − π for ω > 0 and to ω + π for ω < 0
// whichever way the phase turned, so the plain mean settles at ω ∓ π·p (p the
// share of samples with a change, about 1/16). Folded into [−π/2, π/2) every
// step is ω, and the mean reaches ω: the frequency output Δ − mean of the
// samples without a change decays to 0, and the tracker, fed with the right
// offset, decides every symbol.
TEST(PhaseFreqBalancer, BPSKCarrierFoldsTheSymbolChangesOutOfTheMeanStep)
{
    const uint32_t rate = 16000;
    const float timeConstant = 0.25f;
    const size_t count = 12 * 4000; // 12 time constants
    for (const double omega : {0.002, -0.003, 0.0005}) {
        SCOPED_TRACE(testing::Message() << "carrier " << omega << " rad per sample");
        std::mt19937 rng(5);
        std::vector<Sample> in(count);
        std::vector<float> symbols(count);
        std::vector<bool> changed(count, false);
        float symbol = 1.0f;
        for (size_t n = 0; n < count; ++n) {
            if (n % 8 == 0 && n > 0) {
                const float next = (rng() & 1) ? 1.0f : -1.0f;
                changed[n] = next != symbol;
                symbol = next;
            }
            symbols[n] = symbol;
            const double phase = omega * double(n + 1) + symbol * kPi / 2;
            in[n] = Sample(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
        }
        PhaseFreqDecoder decoder;
        decoder.process(in.data(), static_cast<uint32_t>(count));
        for (const bool fold : {true, false}) {
            SCOPED_TRACE(fold ? "folded" : "plain");
            PhaseFreqBalancer frequency;
            frequency.setTimeConstant(timeConstant);
            frequency.setBPSKCarrier(fold);
            const std::vector<Sample> out =
                runChunked<Sample, Sample>(frequency, in, cutSizes(uint32_t(count), Cutting::Blocks8192), {0.0, rate});
            ASSERT_EQ(out.size(), count);
            double worst = 0.0, least = kPi;
            for (size_t n = count - 4000; n < count; ++n) {
                if (changed[n])
                    continue;
                worst = std::max(worst, std::fabs(double(out[n].im)));
                least = std::min(least, std::fabs(double(out[n].im)));
            }
            if (fold) {
                // ω·a^n is 6e-6·ω by now; the float phases put 5e-7 into each step
                EXPECT_LT(worst, 1e-5);
            } else {
                EXPECT_GT(least, 0.1);
            }
        }
        PhaseFreqBalancer tracker;
        tracker.setTimeConstant(timeConstant);
        tracker.setPhaseErrorOutput(true);
        tracker.setBPSKCarrier(true);
        const std::vector<Sample> out =
            runChunked<Sample, Sample>(tracker, in, cutSizes(uint32_t(count), Cutting::Random, 9), {0.0, rate});
        ASSERT_EQ(out.size(), count);
        size_t wrong = 0;
        for (size_t n = count / 2; n < count; ++n)
            wrong += out[n].re != symbols[n];
        EXPECT_EQ(wrong, 0u);
    }
}

// The receiver's front: the history lends its arrays to the balancer, which
// writes its output into arrays of its own. The output is the in-place
// balancer's bit for bit, switched on and off, and the history still holds the
// samples as they came (a sanitizer build sees any write to or free of a lent
// array).
TEST(IQBalancer, ALentInputIsReadOnlyAndBalancesAsInPlace)
{
    CaptureFrontEnd fe;
    const uint32_t rate = 2048000;
    const uint32_t chunk = 5000;
    const std::vector<Sample> input = tone(6 * chunk, 0.1, 2.0, 1.0, Sample(0.3f, -0.2f));
    const auto sameBits = [](const std::vector<Sample>& a, const std::vector<Sample>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
    };

    HarnessSource<Sample> source(StreamHeader{0.0, rate});
    SampleDumper<Sample> history;
    history.setSource(&source);
    history.setLending(true);
    IQBalancer lentTo;
    lentTo.setInputLent(true);
    lentTo.setSource(&history);

    std::vector<Sample> got;
    for (int part = 0; part < 6; ++part) {
        lentTo.setEnabled(part != 2 && part != 3);
        source.push(input.data() + part * chunk, chunk);
        Chunk<Sample> c;
        lentTo.getChunk(&c);
        ASSERT_EQ(c.count, chunk);
        got.insert(got.end(), c.samples, c.samples + c.count);
        delete[] c.samples;
    }
    // The in-place balancer, switched with the same chunks.
    std::vector<Sample> expected;
    {
        IQBalancer again;
        Pump pump(again, rate);
        for (int part = 0; part < 6; ++part) {
            again.setEnabled(part != 2 && part != 3);
            const std::vector<Sample> piece(input.begin() + part * chunk, input.begin() + (part + 1) * chunk);
            const std::vector<Sample> out = pump.run(piece, chunk);
            expected.insert(expected.end(), out.begin(), out.end());
        }
    }
    EXPECT_TRUE(sameBits(got, expected));
    EXPECT_FALSE(sameBits(got, input));
    // The history: the input untouched.
    std::vector<Sample> kept;
    history.forEachHistoryChunk([&kept](const Chunk<Sample>& c) {
        kept.insert(kept.end(), c.samples, c.samples + c.count);
    });
    EXPECT_TRUE(sameBits(kept, input));
}
