// The simulator plug-in: its band synthesiser directly, and its exports as the
// host loads them. Compiled twice: with SIMULATOR_STREAM_TESTS the tests that
// start the receive thread (labelled threads), without it the others.

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "PluginFunctions.h"
#include "SimulatedBand.h"
#include "vezud.h"

using C = Complex<float>;
using simulator::SimulatedBand;

namespace {

// What the demo band is made of (DemoBand.h), in Hz of radio frequency.
constexpr double kFmHz = 99.7e6;
// The offsets used below follow from these by subtracting the tuned frequency: from 100 MHz the
// voice channel lies at +100 kHz, the pager at +250 kHz and the packet station at +600 kHz.
constexpr double kVoiceHz = 100.1e6;
constexpr double kPagerHz = 100.25e6;
constexpr double kPacketHz = 100.6e6;
constexpr double kAprsHz = 100.45e6;
constexpr double kNoiseSigma = 1.5;
constexpr double kFmLevel = 45.0;

// For power ratios, hence the factor 10: a ratio of 100 gives 20 dB, and a gain of −25 dB is a
// power ratio of about 0.0032.
double db(double powerRatio) { return 10.0 * std::log10(powerRatio); }

// Averages re² + im² over the half-open range [from, to). The range must hold at least one sample,
// since the sum is divided by its length.
double meanPower(const std::vector<C>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    // Turns the default SIZE_MAX into "up to the end" and keeps a range that reaches past the data
    // inside it.
    to = std::min(to, x.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i].re) * x[i].re + double(x[i].im) * x[i].im;
    return sum / double(to - from);
}

// The plug-in as the host loads it.
void* plugin()
{
    // Loaded once per process, at the first call, and shared by every test. RTLD_NOW makes an
    // unresolved symbol fail here rather than at its first call, and RTLD_LOCAL keeps the
    // plug-in's names out of the global scope. A failed load yields null, which tests check with
    // dlerror().
    static void* library = dlopen(MURVANE_SIMULATOR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    return library;
}

// The plug-in's required functions.
struct Plugin : VezudFunctions {
    // Each instance works on the same loaded library and so on the same single device. A test that
    // leaves the device open makes the next test's open(0) return null.
    Plugin() : VezudFunctions(plugin()) {}
};

} // namespace

#ifndef SIMULATOR_STREAM_TESTS

namespace {

// Mean |X(f)|² over Hann-windowed FFTs of kFftSize samples (by FFTW, not by
// anything of ours), bin k at k·rate/N for k < N/2, else (k − N)·rate/N.
constexpr int kFftSize = 16384;

// An averaged power spectrum. The samples are cut into whole segments without overlap and the rest
// is dropped: 0.1 s at 2.048 MS/s is 204800 samples, so 12 segments with bins 125 Hz apart. Input
// shorter than one segment leaves every bin at zero.
struct Spectrum {
    double rate;
    std::vector<double> power;

    Spectrum(const std::vector<C>& x, double sampleRate) : rate(sampleRate), power(kFftSize, 0.0)
    {
        fftwf_complex* buffer = fftwf_alloc_complex(kFftSize);
        // The transform is done in place, so the one plan serves every segment: the loop refills
        // the buffer, which each execution has overwritten with its result.
        fftwf_plan plan = fftwf_plan_dft_1d(kFftSize, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
        const size_t segments = x.size() / kFftSize;
        for (size_t s = 0; s < segments; ++s) {
            for (int i = 0; i < kFftSize; ++i) {
                // The window keeps a strong carrier from leaking into distant bins, where the
                // tests expect to find only the noise floor.
                const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFftSize);
                buffer[i][0] = static_cast<float>(w * x[s * kFftSize + i].re);
                buffer[i][1] = static_cast<float>(w * x[s * kFftSize + i].im);
            }
            fftwf_execute(plan);
            // Dividing by the segment count while adding makes this a mean, so levels from
            // recordings of different lengths can be compared.
            for (int k = 0; k < kFftSize; ++k)
                power[k] +=
                    (double(buffer[k][0]) * buffer[k][0] + double(buffer[k][1]) * buffer[k][1]) / double(segments);
        }
        fftwf_destroy_plan(plan);
        fftwf_free(buffer);
    }

    // The upper half of the bins holds the negative frequencies. At 2.048 MS/s bin 1 is +125 Hz,
    // bin 16383 is −125 Hz and bin 8192 is −1.024 MHz.
    double frequency(int k) const { return (k < kFftSize / 2 ? k : k - kFftSize) * rate / kFftSize; }

    // Mean bin power over [low, high] Hz.
    double band(double low, double high) const
    {
        double sum = 0;
        int n = 0;
        for (int k = 0; k < kFftSize; ++k) {
            const double f = frequency(k);
            if (f >= low && f <= high) {
                sum += power[k];
                ++n;
            }
        }
        // A range that contains no bin gives 0 rather than a division by zero.
        return n ? sum / n : 0.0;
    }

    // Median bin power: the noise floor while stations fill less than half the band.
    double floor() const
    {
        // Works on a copy because nth_element reorders its input, while power must stay indexed by
        // bin.
        std::vector<double> sorted = power;
        std::nth_element(sorted.begin(), sorted.begin() + kFftSize / 2, sorted.end());
        return sorted[kFftSize / 2];
    }

    // Power-weighted mean frequency over [low, high] Hz with the floor taken off every bin.
    double centroid(double low, double high) const
    {
        // Flat noise has its own centroid in the middle of the window. The callers centre the
        // window on the frequency they expect, so noise left in would pull the result towards that
        // value and hide a station that is off.
        const double f0 = floor();
        double moment = 0, total = 0;
        for (int k = 0; k < kFftSize; ++k) {
            const double f = frequency(k);
            if (f >= low && f <= high) {
                moment += f * (power[k] - f0);
                total += power[k] - f0;
            }
        }
        return moment / total;
    }
};

// Records the next stretch of the band in blocks, the last one shorter if need be. The band keeps
// its own time, so a second call carries on where the first ended: 0.1 s at 2.048 MS/s is 12 full
// blocks and one of 8192 samples.
std::vector<C> receive(SimulatedBand& band, double seconds, uint32_t block = 16384)
{
    const auto n = static_cast<size_t>(seconds * band.sampleRate());
    std::vector<C> out(n);
    for (size_t i = 0; i < n; i += block)
        band.generate(out.data() + i, static_cast<uint32_t>(std::min<size_t>(block, n - i)));
    return out;
}

// A station's power within ±5 kHz of its carrier over the floor, dB.
double stationDb(const Spectrum& s, double offset) { return db(s.band(offset - 5000, offset + 5000) / s.floor()); }

// A band of these stations over the demo band's noise.
gen::Scene sceneOf(const nlohmann::json& signals)
{
    // The tests give SimulatedBand its own sample rate and tuning, so the 4 MS/s here is not the
    // rate they receive at. They tune to this same 100 MHz centre, so a signal's offset is also
    // where it appears in the spectrum.
    return gen::Scene::fromJson({{"sample_rate", 4e6}, {"duration", 1}, {"center_frequency", 100e6},
                                 {"noise", {{"level", kNoiseSigma}}}, {"signals", signals}});
}

// Used both as names to look up and as the exact set of exports, so a function added to or removed
// from the plug-in's interface has to change here too.
const char* const kRequired[] = {
    "vezud_init", "vezud_get_num_devices", "vezud_open_device", "vezud_close_device",
    "vezud_get_device_string", "vezud_set_rx_samplerate", "vezud_set_rx_frequency", "vezud_start_rx",
    "vezud_stop_rx", "vezud_get_rx_frequency", "vezud_get_rx_samplerate", "vezud_set_rx_gain_mode",
    "vezud_get_rx_gain_range", "vezud_set_rx_gain", "vezud_get_supports_rx",
};

// The defined, default-visibility names of a shared object's dynamic symbol
// table (ELF64, read here from the file itself).
std::set<std::string> exportedSymbols(const char* path)
{
    // Opening at the end makes tellg() the file size. If the file can't be opened tellg() is −1,
    // which the max turns into an empty buffer, and the function then returns an empty set.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<char> file(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr header;
    // The headers and symbols are copied out of the byte buffer instead of being read through a
    // cast pointer, because nothing aligns a file offset for these structures.
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sizeof(Elf64_Shdr) * header.e_shnum);
    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != SHT_DYNSYM)
            continue;
        // For a dynamic symbol table sh_link is the index of the section with its strings, and
        // each st_name is an offset into that section.
        const char* strings = file.data() + sections[table.sh_link].sh_offset;
        // Entry 0 of an ELF symbol table is the reserved null symbol.
        for (size_t i = 1; i < table.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + table.sh_offset + i * sizeof symbol, sizeof symbol);
            // Undefined entries are what the plug-in imports. Weak symbols pass this test along
            // with global ones, which matters because template instantiations are usually emitted
            // as weak and would otherwise go unnoticed.
            if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT &&
                ELF64_ST_BIND(symbol.st_info) != STB_LOCAL)
                names.insert(strings + symbol.st_name);
        }
    }
    return names;
}

// Two checks that complete each other: dlsym proves that the names resolve at run time but can't
// reveal extra ones, and it also searches the library's dependencies. The symbol table shows
// exactly what this file itself defines.
TEST(SimulatorPlugin, ExportsTheFifteenFunctionsAndNothingElse)
{
    ASSERT_NE(plugin(), nullptr) << dlerror();
    for (const char* name : kRequired)
        EXPECT_NE(dlsym(plugin(), name), nullptr) << name;
    // Nor what the static libraries or the standard library's templates bring in.
    EXPECT_EQ(exportedSymbols(MURVANE_SIMULATOR_PLUGIN),
              std::set<std::string>(std::begin(kRequired), std::end(kRequired)));
}

TEST(SimulatorPlugin, OneSimulatedDeviceOpenOnceAtATime)
{
    Plugin p;
    EXPECT_EQ(p.init(), 1);
    EXPECT_EQ(p.getNumDevices(), 1);
    // With one device the only valid index is 0, so 1 is the first index past the end.
    EXPECT_EQ(p.open(1), nullptr);
    vezud_device* d = p.open(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(p.open(0), nullptr) << "the one device is already open";
    ASSERT_NE(p.deviceString(d), nullptr);
    EXPECT_NE(std::string(p.deviceString(d)).find("simulator"), std::string::npos) << p.deviceString(d);
    EXPECT_EQ(p.supportsRx(d), 1);
    EXPECT_EQ(p.getRxFrequency(d), 100000000u);
    EXPECT_EQ(p.getRxSamplerate(d), 2048000u);
    EXPECT_EQ(p.close(d), 1);
    vezud_device* again = p.open(0);
    EXPECT_NE(again, nullptr) << "closing gives the device back";
    p.close(again);
}

TEST(SimulatorPlugin, NullHandlesAreHarmless)
{
    Plugin p;
    // −1 lies outside the real gain range of 0 to 40 dB, so finding it unchanged after the failed
    // call proves that nothing was written.
    float low = -1, high = -1;
    EXPECT_EQ(p.close(nullptr), 0);
    EXPECT_EQ(p.deviceString(nullptr), nullptr);
    EXPECT_EQ(p.setRxSamplerate(nullptr, 2048000), 0);
    EXPECT_EQ(p.setRxFrequency(nullptr, 100000000), 0);
    EXPECT_EQ(p.startRx(nullptr, [](void*, const vezud_iq*, uint32_t) { return 0; }, nullptr), 0);
    EXPECT_EQ(p.stopRx(nullptr), 0);
    EXPECT_EQ(p.getRxFrequency(nullptr), 0u);
    EXPECT_EQ(p.getRxSamplerate(nullptr), 0u);
    EXPECT_EQ(p.setRxGainMode(nullptr, 1), 0);
    EXPECT_EQ(p.getRxGainRange(nullptr, &low, &high), 0);
    EXPECT_EQ(low, -1);
    EXPECT_EQ(high, -1);
    EXPECT_EQ(p.setRxGain(nullptr, 10), 0);
    EXPECT_EQ(p.supportsRx(nullptr), 0);
}

TEST(SimulatorPlugin, SettingsTakeTheirRangesOnly)
{
    Plugin p;
    vezud_device* d = p.open(0);
    ASSERT_NE(d, nullptr);
    struct RateCase {
        uint64_t asked;
        int accepted;
        uint64_t after;
    };
    // The order matters, since a refused rate must leave the last accepted one in force: 10000001
    // is refused and the device stays at 10000000. Both limits, 200000 and 10000000, are
    // themselves accepted. The first row relies on a freshly opened device starting at 2048000.
    const RateCase rates[] = {{199999, 0, 2048000},    {200000, 1, 200000},  {10000000, 1, 10000000},
                              {10000001, 0, 10000000}, {0, 0, 10000000},     {3200000, 1, 3200000}};
    for (const RateCase& c : rates) {
        EXPECT_EQ(p.setRxSamplerate(d, c.asked), c.accepted) << c.asked;
        EXPECT_EQ(p.getRxSamplerate(d), c.after) << "after asking " << c.asked;
    }
    EXPECT_EQ(p.setRxFrequency(d, 0), 0);
    EXPECT_EQ(p.getRxFrequency(d), 100000000u);
    // 6 GHz doesn't fit in 32 bits (at most 4294967295), so reading it back also shows that the
    // frequency isn't narrowed on the way.
    EXPECT_EQ(p.setRxFrequency(d, 6000000000u), 1) << "any frequency above 0";
    EXPECT_EQ(p.getRxFrequency(d), 6000000000u);

    // Mode 0 is automatic gain and mode 1 manual; other values are refused.
    const std::pair<int, int> modes[] = {{0, 1}, {1, 1}, {2, 0}, {-1, 0}};
    for (const auto& [mode, accepted] : modes)
        EXPECT_EQ(p.setRxGainMode(d, mode), accepted) << mode;
    float low = -1, high = -1;
    EXPECT_EQ(p.getRxGainRange(d, &low, &high), 1);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 40.0f);
    // Either output may be null when the caller wants only the other limit.
    EXPECT_EQ(p.getRxGainRange(d, nullptr, &high), 1);
    EXPECT_EQ(p.getRxGainRange(d, &low, nullptr), 1);
    EXPECT_EQ(p.setRxGain(d, 12.5f), 1);
    EXPECT_EQ(p.setRxGain(d, 99.0f), 1) << "clamped to the range";
    // NaN compares false with both limits, so clamping can't be relied on to bring it into range;
    // it has to be refused, unlike 99 above.
    EXPECT_EQ(p.setRxGain(d, std::nanf("")), 0);
    p.close(d);
}

// GoogleTest builds a new fixture for each test, so band starts at time 0 with its default gain
// every time.
class SimulatedBandTest : public ::testing::Test {
protected:
    static constexpr double kRate = 2048000.0;
    SimulatedBand band{SimulatedBand::demoScene(), kRate, 100e6};
};

// Every station lands at its radio frequency − the tuned one, and only there;
// tuning away and back finds the carriers again.
TEST_F(SimulatedBandTest, StationsSitWhereTheTuningPutsThem)
{
    struct Case {
        double tuned;
        std::vector<double> loud;  // offsets, Hz, > 20 dB over the floor
        std::vector<double> quiet; // offsets within 1.5 dB of the floor
    };
    // Tuned to 99.0 MHz the broadcast moves from −300 to +700 kHz and must be gone from −300. The
    // voice channel would be at +1.1 MHz, beyond the ±1.024 MHz received. The last row repeats the
    // first to prove the way back. The four recordings run on from each other and end at 0.4 s,
    // before the first burst at 0.5 s.
    const Case cases[] = {
        {100e6, {kFmHz - 100e6, kVoiceHz - 100e6}, {-700000, 500000}},
        {99.0e6, {kFmHz - 99.0e6}, {kFmHz - 100e6, 0}},
        {110e6, {}, {kFmHz - 100e6, kVoiceHz - 100e6, 0, 700000}},
        {100e6, {kFmHz - 100e6, kVoiceHz - 100e6}, {-700000, 500000}},
    };
    for (const Case& c : cases) {
        band.setFrequency(c.tuned);
        const Spectrum s(receive(band, 0.1), kRate);
        for (double offset : c.loud)
            EXPECT_GT(stationDb(s, offset), 20.0) << "tuned to " << c.tuned << ", station at " << offset;
        for (double offset : c.quiet)
            EXPECT_LT(std::abs(stationDb(s, offset)), 1.5) << "tuned to " << c.tuned << ", nothing at " << offset;
    }
}

TEST_F(SimulatedBandTest, AwayFromTheStationsOnlyTheNoiseFloor)
{
    band.setFrequency(110e6);
    const std::vector<C> x = receive(band, 0.25);
    // White Gaussian noise: 2σ² in all, and no bin of the average of 31 FFTs
    // above 8× the mean bin (a noise bin, χ² of 62 degrees of freedom, gets
    // there with a probability far below 1e-30).
    EXPECT_NEAR(db(meanPower(x) / (2 * kNoiseSigma * kNoiseSigma)), 0.0, 0.2);
    const Spectrum s(x, kRate);
    // These limits take in every bin, so this is the mean of the whole spectrum.
    const double mean = s.band(-kRate, kRate);
    EXPECT_LT(*std::max_element(s.power.begin(), s.power.end()), 8 * mean);
}

TEST_F(SimulatedBandTest, StationsStayAtTheirFrequencyAtEveryRate)
{
    // The broadcast station at 99.7 MHz from 100 MHz: −300 kHz, the centroid of
    // an FM spectrum being its carrier (the programme's mean is zero).
    const double expected = kFmHz - 100e6;
    struct Case {
        const char* what;
        double firstRate;
        double rate;
    };
    // The last two rows change the rate of a band that is already running, the first two set the
    // rate it already has. Even 1.024 MS/s, which covers ±512 kHz, holds the whole window from
    // −450 to −150 kHz used for the centroid.
    const Case cases[] = {{"built at 3.2 MS/s", 3200000, 3200000},
                          {"built at 1.024 MS/s", 1024000, 1024000},
                          {"3.2 then 1.024 MS/s", 3200000, 1024000},
                          {"1.024 then 3.2 MS/s", 1024000, 3200000}};
    for (const Case& c : cases) {
        SimulatedBand b(SimulatedBand::demoScene(), c.firstRate, 100e6);
        // The output is thrown away; the call only gets the stations going at the first rate, so
        // that setSampleRate meets them in mid-run.
        receive(b, 0.02);
        b.setSampleRate(c.rate);
        const Spectrum s(receive(b, 0.1), c.rate);
        EXPECT_NEAR(s.centroid(expected - 150000, expected + 150000), expected, 2000.0) << c.what;
        EXPECT_GT(stationDb(s, expected), 20.0) << c.what;
    }
}

TEST_F(SimulatedBandTest, AKindThatCannotBeBuiltAtARateIsLeftOutThere)
{
    // 2 × 150 kHz of deviation needs more than 300 kS/s.
    const gen::Scene scene =
        sceneOf(nlohmann::json::array({{{"kind", "wfm"}, {"offset", 0}, {"level", 60}, {"deviation", 150000}},
                                       {{"kind", "nfm"}, {"offset", 50000}, {"level", 40}}}));
    // Construction must succeed at 250 kS/s even though the broadcast can't be built there: the
    // station is left out, not reported as an error.
    SimulatedBand b(scene, 250000, 100e6);
    // Going up and back down checks that the station appears once the rate allows it and
    // disappears again, while the voice channel stays throughout.
    for (double rate : {250000.0, 2048000.0, 250000.0}) {
        b.setSampleRate(rate);
        const Spectrum s(receive(b, 0.2), rate);
        EXPECT_GT(stationDb(s, 50000), 20.0) << "the voice channel at " << rate;
        // Pure noise doesn't read exactly 0 dB, because stationDb compares a mean with a median.
        // With the 3 FFTs that 0.2 s at 250 kS/s yields, the mean of a noise bin is about 0.5 dB
        // above its median.
        if (rate < 300000)
            EXPECT_LT(std::abs(stationDb(s, 0)), 3.0) << "no broadcast at " << rate;
        else
            EXPECT_GT(stationDb(s, 0), 20.0) << "broadcast at " << rate;
    }
}

// Start times of the bursts heard: 10 ms windows whose power is 10× the noise
// after a quiet one, s.
std::vector<double> burstStarts(const std::vector<C>& x, double rate)
{
    const auto window = static_cast<size_t>(rate / 100);
    // Noise alone averages 2σ² = 4.5, so a window is loud above 45.
    const double threshold = 10 * 2 * kNoiseSigma * kNoiseSigma;
    std::vector<double> starts;
    bool loud = false;
    // Each start is the beginning of a window, so it is known only to about 10 ms, hence the 0.011
    // s tolerance in the tests. A recording that opens in the middle of a burst reports a start at
    // 0, and a quiet window inside a burst would split it in two. An incomplete last window is
    // ignored.
    for (size_t i = 0; i + window <= x.size(); i += window) {
        const bool now = meanPower(x, i, i + window) > threshold;
        if (now && !loud)
            starts.push_back(double(i) / rate);
        loud = now;
    }
    return starts;
}

struct Burst {
    const char* what;
    double radioHz;
    double start;  // s
    double repeat; // s
};
const Burst kBursts[] = {
    {"pager", kPagerHz, 0.5, 12.0}, {"packet", kPacketHz, 1.0, 8.0}, {"APRS", kAprsHz, 3.0, 20.0}};

TEST_F(SimulatedBandTest, BurstsComeAgainEveryRepeat)
{
    for (const Burst& b : kBursts) {
        // At 250 kS/s only ±125 kHz around the carrier is received. The nearest other station is
        // 150 kHz away in each case, so all power above the noise belongs to the burst under test.
        SimulatedBand tuned(SimulatedBand::demoScene(), 250000, b.radioHz);
        // 2.5 repeats hold exactly three starts. For the packet station that is 20 s with bursts
        // at 1, 9 and 17 s; the fourth would come at 25 s.
        const std::vector<C> x = receive(tuned, 2.5 * b.repeat);
        const std::vector<double> starts = burstStarts(x, 250000);
        // Has to be fatal, because the loop below indexes three starts.
        ASSERT_EQ(starts.size(), 3u) << b.what;
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(starts[k], b.start + double(k) * b.repeat, 0.011) << b.what << " burst " << k;
        // Between the bursts, silence: far less than half of the time is loud.
        size_t loudWindows = 0;
        // 2500 samples are 10 ms at 250 kS/s, which is why the count is multiplied by 0.01 to get
        // seconds. For the pager fewer than 15 of the 30 s may be loud.
        for (size_t i = 0; i + 2500 <= x.size(); i += 2500)
            loudWindows += meanPower(x, i, i + 2500) > 10 * 2 * kNoiseSigma * kNoiseSigma;
        EXPECT_LT(double(loudWindows) * 0.01, 2.5 * b.repeat / 2) << b.what;
    }
}

TEST_F(SimulatedBandTest, ABurstTheTuningLeftIsHeardAgainAtItsNextRepeat)
{
    for (const Burst& b : kBursts) {
        SimulatedBand tuned(SimulatedBand::demoScene(), 250000, b.radioHz);
        receive(tuned, b.start + 0.02, 1000); // into the first burst
        // 5 MHz away puts the burst far outside the 250 kHz received, and time goes on there. For
        // the pager the tuning leaves at 0.52 s and comes back at 0.53 s.
        tuned.setFrequency(b.radioHz + 5e6);
        receive(tuned, 0.01, 1000);
        tuned.setFrequency(b.radioHz);
        const double back = tuned.time();
        // Records until 0.5 s after the next repetition is due, for the pager from 0.53 to 13.0 s.
        // If the rest of the interrupted burst came back, it would show as an additional start at
        // 0.
        const std::vector<double> starts = burstStarts(receive(tuned, b.start + b.repeat + 0.5 - back), 250000);
        ASSERT_EQ(starts.size(), 1u) << b.what << ": only the next repetition";
        // The starts count from the beginning of this recording, so the band time at which it
        // began is added.
        EXPECT_NEAR(back + starts[0], b.start + b.repeat, 0.011) << b.what;
    }
}

TEST_F(SimulatedBandTest, ManualGainScalesTheWholeBand)
{
    SimulatedBand nominal(SimulatedBand::demoScene(), kRate, 100e6);
    nominal.setGain(true, 25.0f);
    band.setGain(true, 15.0f);
    const std::vector<C> reference = receive(nominal, 0.1);
    // 15 dB against 25 dB is −10 dB of power. The two bands are built alike and both recorded from
    // time 0, so their contents correspond.
    EXPECT_NEAR(db(meanPower(receive(band, 0.1)) / meanPower(reference)), -10.0, 0.5);

    SimulatedBand automatic(SimulatedBand::demoScene(), kRate, 100e6);
    // If the manual 40 dB took effect it would raise the level well above the reference taken at
    // 25 dB, so agreement within 0.01 dB shows that automatic gain equals the nominal 25 dB.
    automatic.setGain(false, 40.0f);
    const std::vector<C> x = receive(automatic, 0.1);
    EXPECT_NEAR(db(meanPower(x) / meanPower(reference)), 0.0, 0.01) << "automatic gain ignores the manual value";
}

TEST_F(SimulatedBandTest, AtTheNominalGainNothingClips)
{
    // 1.5 s: the pager (from 0.5 s) and the packet burst (from 1.0 s) are on too.
    const std::vector<C> x = receive(band, 1.5);
    float peak = 0;
    for (const C& c : x)
        peak = std::max({peak, std::abs(c.re), std::abs(c.im)});
    // Strictly below, because a clipped part sits at exactly 127.5.
    EXPECT_LT(peak, 127.5f);
}

TEST_F(SimulatedBandTest, ClipsEachPartAtFullScale)
{
    band.setGain(true, 40.0f); // the broadcast carrier alone reaches 45 × 5.6
    const std::vector<C> x = receive(band, 0.05);
    size_t bothAtFullScale = 0;
    for (const C& c : x) {
        ASSERT_LE(std::abs(c.re), 127.5f);
        ASSERT_LE(std::abs(c.im), 127.5f);
        // Comparing floats for equality works here: 127.5 is exactly representable and clipping
        // yields the limit itself.
        bothAtFullScale += std::abs(c.re) == 127.5f && std::abs(c.im) == 127.5f;
    }
    // With both parts at 127.5 the magnitude is about 180. Limiting the magnitude to 127.5 would
    // never let both parts reach full scale in one sample.
    EXPECT_GT(bothAtFullScale, 0u) << "I and Q clip separately, not the magnitude";
}

TEST(SimulatedBandScene, RejectsWhatItCannotRun)
{
    const nlohmann::json voice = {{"kind", "nfm"}, {"offset", 0}};
    for (const nlohmann::json& repeat : {nlohmann::json(0), nlohmann::json(-8), nlohmann::json("8")}) {
        // A fresh copy for each value, so that only the repeat differs from a station that is
        // otherwise valid.
        nlohmann::json station = voice;
        station["repeat"] = repeat;
        EXPECT_THROW(SimulatedBand(sceneOf(nlohmann::json::array({station})), 2048000, 100e6), std::invalid_argument)
            << repeat;
    }
    // Here the noise is given as a ratio to signal 0 instead of as a level, which the band must
    // refuse with the same exception.
    const gen::Scene byRatio = gen::Scene::fromJson({{"duration", 1},
                                                     {"noise", {{"cnr_db", 20}, {"reference", 0}}},
                                                     {"signals", nlohmann::json::array({voice})}});
    EXPECT_THROW(SimulatedBand(byRatio, 2048000, 100e6), std::invalid_argument);
}

} // namespace

#else // SIMULATOR_STREAM_TESTS

namespace {

// What the callbacks saw, from the receive thread.
struct Collector {
    // Shared between the plug-in's receive thread, which runs callback, and the test thread, which
    // polls the atomics and takes the mutex for the vectors. It must outlive the stream, since the
    // plug-in holds a pointer to it until stop or close returns.
    std::mutex mutex;
    std::vector<C> samples;          // guarded by mutex
    std::vector<uint32_t> counts;    // guarded by mutex
    std::atomic<int> blocks{0};
    // Starts true and is cleared by any callback on the thread that built the collector. It stays
    // true when no callback comes at all, so it means something only together with a check that
    // blocks arrived.
    std::atomic<bool> foreignThread{true};
    std::thread::id host = std::this_thread::get_id();
    // Not atomic, so it has to be set before the stream starts.
    std::chrono::milliseconds hold{0}; // each callback takes this long
    std::atomic<bool> inside{false};   // a callback is running

    static int callback(void* user, const vezud_iq* samples, uint32_t count)
    {
        auto* self = static_cast<Collector*>(user);
        // Set first and cleared last, after the block has been counted. Once a test sees it false
        // after a stop, blocks already includes that callback.
        self->inside = true;
        if (std::this_thread::get_id() == self->host)
            self->foreignThread = false;
        // Sleeps before taking the lock, so a long hold doesn't keep last() waiting.
        std::this_thread::sleep_for(self->hold);
        {
            std::lock_guard lock(self->mutex);
            self->counts.push_back(count);
            const C* first = reinterpret_cast<const C*>(samples);
            // Replaces the previous block, so only the newest samples are kept, while counts grows
            // by one entry per callback.
            self->samples.assign(first, first + count);
        }
        // Counted only after the samples are stored, so a thread that has seen block n in the
        // count gets that block or a newer one from last().
        ++self->blocks;
        self->inside = false;
        return 0;
    }

    // Waits up to 10 s for a callback to be running.
    bool waitInside() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Yields instead of sleeping, so the wait ends early in the callback and leaves most of
        // its hold time for the stop under test.
        while (!inside.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return inside.load();
    }

    // Waits up to 10 s for the block count to reach n.
    bool waitFor(int n) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (blocks.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return blocks.load() >= n;
    }

    std::vector<C> last()
    {
        // Returns a copy made under the lock, because the next callback overwrites samples.
        std::lock_guard lock(mutex);
        return samples;
    }
};

class SimulatorStreaming : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(plugin(), nullptr) << dlerror();
        device = p.open(0);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // Null when SetUp failed, as TearDown runs even then, or when the test has closed the
        // device itself.
        if (device)
            p.close(device);
    }
    Plugin p;
    vezud_device* device = nullptr;
};

TEST_F(SimulatorStreaming, DeliversBlocksPacedByTheClockUntilStopped)
{
    // A light band (the voice channel alone at 250 kS/s) keeps the pace even
    // under the sanitizers.
    ASSERT_EQ(p.setRxSamplerate(device, 250000), 1);
    ASSERT_EQ(p.setRxFrequency(device, 100000000), 1);
    // The second round shows that a stopped device can be started again and delivers at the same
    // pace.
    for (int round = 0; round < 2; ++round) {
        Collector seen;
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(p.startRx(device, &Collector::callback, &seen), 1) << "round " << round;
        EXPECT_EQ(p.startRx(device, &Collector::callback, &seen), 0) << "already running";
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(p.getRxSamplerate(device), 250000u);
        EXPECT_EQ(p.getRxFrequency(device), 100000000u);
        const auto stopping = std::chrono::steady_clock::now();
        EXPECT_EQ(p.stopRx(device), 1);
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_LT(stopped - stopping, std::chrono::seconds(1));

        const int blocks = seen.blocks.load();
        // A block takes 16384 / 250000 s, about 66 ms, so in 150 ms a stream still running would
        // have delivered at least two more.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(seen.blocks.load(), blocks) << "no callback after stop returned";
        EXPECT_TRUE(seen.foreignThread.load());
        std::lock_guard lock(seen.mutex);
        for (uint32_t count : seen.counts)
            EXPECT_EQ(count, 16384u);
        // In 600 ms about 150000 samples are due, some 9 blocks. The wide limits of half to one
        // and a half times that allow for whole blocks and a loaded machine, yet still catch a
        // stream that runs without pacing.
        const double expected = 250000 * std::chrono::duration<double>(stopped - begin).count();
        const double samples = double(seen.counts.size()) * 16384;
        EXPECT_GE(samples, 0.5 * expected) << "round " << round;
        EXPECT_LE(samples, 1.5 * expected) << "round " << round;
    }
}

TEST_F(SimulatorStreaming, SettingsReachTheRunningStream)
{
    // At 99.7 MHz and 200 kS/s the broadcast carrier is alone with the noise:
    // power 45² + 2·1.5², whatever the programme. Settings apply from the next
    // block, so each is judged on a block two callbacks later.
    Collector seen;
    ASSERT_EQ(p.setRxSamplerate(device, 200000), 1);
    ASSERT_EQ(p.setRxFrequency(device, 99700000), 1);
    ASSERT_EQ(p.startRx(device, &Collector::callback, &seen), 1);
    // 2025 + 4.5 = 2029.5, the reference that the 0 dB and −25 dB expectations below are measured
    // against.
    const double nominal = kFmLevel * kFmLevel + 2 * kNoiseSigma * kNoiseSigma;
    auto powerAfterTwoBlocks = [&] {
        const int now = seen.blocks.load();
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a lambda that
        // returns a value.
        EXPECT_TRUE(seen.waitFor(now + 2));
        return meanPower(seen.last());
    };
    EXPECT_NEAR(db(powerAfterTwoBlocks() / nominal), 0.0, 0.5) << "automatic gain";
    ASSERT_EQ(p.setRxGainMode(device, 1), 1);
    // Accepted although out of range, as it is clamped to 0 dB. That is 25 dB under the nominal
    // gain, hence the −25 expected next.
    ASSERT_EQ(p.setRxGain(device, -20.0f), 1);
    EXPECT_NEAR(db(powerAfterTwoBlocks() / nominal), -25.0, 0.5) << "manual gain below the range is its bottom, 0 dB";
    // Back to automatic before retuning, so that the noise measured there is at its nominal power
    // of 4.5 and not 25 dB lower.
    ASSERT_EQ(p.setRxGainMode(device, 0), 1);
    EXPECT_NEAR(db(powerAfterTwoBlocks() / nominal), 0.0, 0.5) << "automatic again";
    ASSERT_EQ(p.setRxFrequency(device, 110000000), 1);
    EXPECT_NEAR(db(powerAfterTwoBlocks() / (2 * kNoiseSigma * kNoiseSigma)), 0.0, 0.5) << "retuned to nothing";
    EXPECT_EQ(p.getRxFrequency(device), 110000000u);
    EXPECT_EQ(p.stopRx(device), 1);
}

// Stop and close, called while a callback runs, return once it has returned.
TEST_F(SimulatorStreaming, StopAndCloseWaitForTheCallbackInProgress)
{
    // Stop comes first, because closing gives up the device that both rounds need.
    for (bool byClose : {false, true}) {
        Collector seen;
        seen.hold = std::chrono::milliseconds(40);
        ASSERT_EQ(p.setRxSamplerate(device, 250000), 1);
        ASSERT_EQ(p.startRx(device, &Collector::callback, &seen), 1);
        // Makes sure that the stop or close below arrives during a callback, which the 40 ms hold
        // keeps open long enough.
        ASSERT_TRUE(seen.waitInside());
        if (byClose) {
            EXPECT_EQ(p.close(device), 1);
            // Keeps TearDown from closing the same device a second time.
            device = nullptr;
        } else {
            EXPECT_EQ(p.stopRx(device), 1);
        }
        // The collector is destroyed at the end of each round, so a callback still running after
        // the return would write to dead memory.
        EXPECT_FALSE(seen.inside.load()) << (byClose ? "close" : "stop");
        const int blocks = seen.blocks.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(seen.blocks.load(), blocks) << (byClose ? "close" : "stop");
    }
}

} // namespace

#endif // SIMULATOR_STREAM_TESTS
