// The FIR kernels, the CIC halvings and the de-emphasis against known-answer
// vectors made outside this code base: tests/data/make_reference_vectors.py
// computes them with scipy (firwin, lfilter, cont2discrete) from the published
// definitions of the windows, the CIC and the RC network, and stores them in
// tests/data/reference_vectors.txt. A constant or a convention misread here and
// in a hand-written reference alike would still disagree with these.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CICFilter.h"
#include "ChunkHarness.h"
#include "FIRFilter.h"
#include "FMDeemphasisFilter.h"
#include "SimdLevels.h"

namespace {

using C = Complex<float>;

// One case of the file: "case <name> <kind> key=value ... count=<n>", then n values.
struct Vector {
    std::string kind;
    std::map<std::string, std::string> parameters;
    std::vector<double> values;

    double number(const std::string& key) const
    {
        const auto it = parameters.find(key);
        EXPECT_NE(it, parameters.end()) << "no parameter " << key;
        return it == parameters.end() ? 0.0 : std::stod(it->second);
    }
    uint32_t count(const std::string& key) const { return static_cast<uint32_t>(number(key)); }
};

std::map<std::string, Vector> readVectors()
{
    std::map<std::string, Vector> vectors;
    std::ifstream in(REFERENCE_VECTORS_FILE);
    EXPECT_TRUE(in) << "cannot read " << REFERENCE_VECTORS_FILE;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string word, name;
        Vector v;
        words >> word >> name >> v.kind;
        EXPECT_EQ(word, "case") << line;
        while (words >> word) {
            const size_t eq = word.find('=');
            v.parameters[word.substr(0, eq)] = word.substr(eq + 1);
        }
        const uint32_t n = v.count("count");
        for (uint32_t i = 0; i < n && std::getline(in, line); ++i)
            v.values.push_back(std::stod(line));
        EXPECT_EQ(v.values.size(), n) << name;
        vectors[name] = std::move(v);
    }
    return vectors;
}

const std::map<std::string, Vector>& vectors()
{
    static const std::map<std::string, Vector> all = readVectors();
    return all;
}

struct Case {
    const char* name;
    double tolerance; // largest |code − reference|
};

FIRWindow windowNamed(const std::string& name)
{
    if (name == "hamming")
        return FIRWindow::Hamming;
    if (name == "blackman")
        return FIRWindow::Blackman;
    EXPECT_EQ(name, "blackmanharris");
    return FIRWindow::BlackmanHarris;
}

// The taps designed in single precision: each tap rounded to float, the sines
// of h·ωc taken at the float product (ωc itself rounded), and above all the
// normalising sum of all taps rounded term by term, whose relative error
// scales the whole kernel: some 6 ulp, 4e-7 of the largest tap, measured on
// these kernels. The Blackman constants 0.42659/0.49656/0.076849 lie within
// 7e-7 of the exact 7938, 9240, 1430 over 18608 and move the taps by at most
// 5e-8. The tolerance is 1e-6 of the largest tap; the nearest misreadings
// move taps by 1e-4 (Blackman's rounded 0.42/0.5/0.08), 4e-4 (a periodic
// window) or shift the whole kernel (a tap more or less).
const Case kFirCases[] = {
    {"fir.wfm_channel", 4.2e-7},     // largest tap 0.410
    {"fir.wfm_audio_first", 4.7e-7}, // 0.469
    {"fir.wfm_audio", 5.4e-7},       // 0.531
    {"fir.flex", 2.5e-7},            // 0.250
    {"fir.pocsag", 2.5e-7},          // 0.250
    {"fir.ax25_9600_fsk", 6e-8},     // 0.060
    {"fir.ax25_afsk", 5e-7},         // 0.500
    {"fir.hamming_48k", 1.3e-7},     // 0.125
};

// For inputs of 0 and 1 every CIC output is a dyadic fraction with at most 18
// bits of numerator after six halvings, so the float code computes it exactly;
// the 9 digits of the file leave 1e-9.
const Case kCicCases[] = {
    {"cic.audio_branch.impulse0", 1e-9}, {"cic.audio_branch.impulse1", 1e-9}, {"cic.audio_branch.step", 1e-9},
    {"cic.wfm_head.impulse0", 1e-9},     {"cic.wfm_head.impulse3", 1e-9},     {"cic.wfm_head.step", 1e-9},
    {"cic.rds.impulse0", 1e-9},          {"cic.rds.impulse15", 1e-9},         {"cic.rds.step", 1e-9},
    {"cic.nfm_head.impulse0", 1e-9},     {"cic.nfm_head.impulse63", 1e-9},    {"cic.nfm_head.step", 1e-9},
};

// The float recursion: a = expf(...) within 2 ulp, which moves the step
// response 1 − a^(n+1) by at most (n+1)·a^n·Δa ≤ Δa / (e·(1 − a)); each step
// rounds by about 1.5 ulp of 1, which the pole sums up to 1.5·2^−23 / (1 − a).
// Together below 2^−21 / (1 − a): 1.0e-6 to 1.6e-6 at 50 and 75 µs (1 − a
// from 0.46 to 0.30), 1.2e-5 and 1.4e-5 at 750 µs (0.041, 0.035); measured
// 5e-8 to 2.3e-7. A bilinear design lies 0.017 to 0.23 away, the one-sample
// delay of the zero-order hold 1 − a.
const Case kDeemphasisCases[] = {
    {"deemphasis.wfm_75us_32k", 1.5e-6},  {"deemphasis.wfm_75us_37k5", 1.6e-6},
    {"deemphasis.wfm_50us_32k", 1.1e-6},  {"deemphasis.nfm_750us_32k", 1.2e-5},
    {"deemphasis.nfm_750us_37k5", 1.4e-5},
};

// Every input of these cases is 1 − j times a real signal, so the output's
// real part is the reference and its imaginary part the reference negated:
// both parts of the complex path are checked. Compares the first want.size()
// outputs (the output must have that many).
void expectBothParts(const std::vector<C>& got, const std::vector<double>& want, double tolerance)
{
    ASSERT_GE(got.size(), want.size());
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < want.size(); ++k) {
        re = std::max(re, std::abs(static_cast<double>(got[k].re) - want[k]));
        im = std::max(im, std::abs(static_cast<double>(got[k].im) + want[k]));
    }
    EXPECT_LE(re, tolerance) << "real part";
    EXPECT_LE(im, tolerance) << "imaginary part";
}

// Runs check on the vector of each case of the table, which must be of kind.
template <size_t N, class Check>
void forEachVector(const Case (&table)[N], const char* kind, Check check)
{
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const auto it = vectors().find(c.name);
        if (it == vectors().end()) {
            ADD_FAILURE() << "no vector " << c.name;
            continue;
        }
        EXPECT_EQ(it->second.kind, kind);
        check(it->second, c.tolerance);
    }
}

const C kOneMinusJ(1.0f, -1.0f);

} // namespace

// Every vector of the file has a case here, so none goes unchecked.
TEST(ReferenceVectors, EveryStoredVectorIsChecked)
{
    std::set<std::string> named;
    for (const Case& c : kFirCases)
        named.insert(c.name);
    for (const Case& c : kCicCases)
        named.insert(c.name);
    for (const Case& c : kDeemphasisCases)
        named.insert(c.name);
    ASSERT_FALSE(vectors().empty());
    for (const auto& [name, v] : vectors())
        EXPECT_TRUE(named.count(name)) << name << " is stored but not checked";
}

// The receiver's kernels (window, cutoff, length factor at the rate they run
// at): the tap count of the length rule, the taps of the design, and the
// impulse response of the filter, which is the kernel itself from sample 0 on
// (causal, as lfilter applies it).
TEST(ReferenceVectors, FirKernelsMatchFirwin)
{
    forEachVector(kFirCases, "fir", [](const Vector& v, double tolerance) {
        const uint32_t rate = v.count("rate");
        const auto cutoff = static_cast<float>(v.number("cutoff"));
        const auto factor = static_cast<float>(v.number("factor"));
        const FIRWindow window = windowNamed(v.parameters.at("window"));
        EXPECT_EQ(firLength(rate, cutoff, factor), v.values.size());

        FIRFilter<C> filter;
        filter.configure(window, cutoff, factor);
        std::vector<C> impulse(v.values.size() + 5, C(0.0f, 0.0f));
        impulse[0] = kOneMinusJ;
        const std::vector<C> y = runChunked<C, C>(filter, impulse, {3, uint32_t(impulse.size()) - 3},
                                                  StreamHeader{0.0, rate, 0, 0.0f});
        ASSERT_EQ(filter.length(), v.values.size());
        double taps = 0.0;
        for (size_t i = 0; i < v.values.size(); ++i)
            taps = std::max(taps, std::abs(static_cast<double>(filter.coefficients()[i]) - v.values[i]));
        EXPECT_LE(taps, tolerance) << "taps";
        expectBothParts(y, v.values, tolerance);
        for (size_t k = v.values.size(); k < y.size(); ++k)
            EXPECT_TRUE(y[k].re == 0.0f && y[k].im == 0.0f) << k;
    });
}

// The receiver's CIC decimators (input and minimum rate, hence the number of
// halvings) on an impulse at the first and the last input phase and on a
// step, on every code path: order 3, decimation 2 per halving, the phase that
// keeps the integrators' odd samples, unit gain at 0 Hz.
TEST(ReferenceVectors, CicHalvingsMatchIntegratorsAndCombs)
{
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        SCOPED_TRACE(simdLevelName(level));
        forEachVector(kCicCases, "cic", [](const Vector& v, double tolerance) {
            std::vector<C> x(v.count("samples"), C(0.0f, 0.0f));
            if (v.parameters.at("input") == "step")
                std::fill(x.begin(), x.end(), kOneMinusJ);
            else
                x.at(v.count("at")) = kOneMinusJ;
            CICFilter<C> cic;
            cic.setMinimumRate(v.count("minimum"));
            const std::vector<C> y =
                runChunked<C, C>(cic, x, {uint32_t(x.size())}, StreamHeader{0.0, v.count("rate"), 0, 0.0f});
            EXPECT_EQ(y.size(), v.values.size());
            expectBothParts(y, v.values, tolerance);
        });
    }
}

// The step response of the one-pole de-emphasis at the receiver's audio rates
// against the RC network's, discretised by scipy, on both parts.
TEST(ReferenceVectors, DeemphasisStepMatchesTheRcNetwork)
{
    forEachVector(kDeemphasisCases, "deemphasis", [](const Vector& v, double tolerance) {
        FMDeemphasisFilter<C> filter;
        filter.setTimeConstant(static_cast<float>(v.number("tau")));
        const std::vector<C> x(v.count("samples"), kOneMinusJ);
        const std::vector<C> y = runChunked<C, C>(filter, x, cutSizes(uint32_t(x.size()), Cutting::Whole),
                                                  StreamHeader{0.0, v.count("rate"), 0, 0.0f});
        EXPECT_EQ(y.size(), v.values.size());
        expectBothParts(y, v.values, tolerance);
    });
}
