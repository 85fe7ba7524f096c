#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Ax25.h"
#include "PacketModem.h"
#include "Signal.h"
#include "OddChunks.h"
#include "SceneRun.h"
#include "TempDir.h"

namespace {

using gen::Ax25Frame;
using Bits = std::vector<bool>;
using Bytes = std::vector<uint8_t>;
using Sample = Complex<float>;

constexpr double kPi = 3.14159265358979323846;

Bits bitsOf(const std::string& text)
{
    Bits out;
    for (char c : text)
        if (c == '0' || c == '1')
            out.push_back(c == '1');
    return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Ax25Frame frameOf(const std::string& destination, int dssid, const std::string& source, int sssid,
                  const Bytes& info)
{
    Ax25Frame f;
    f.destination = {destination, dssid};
    f.source = {source, sssid};
    f.info = info;
    return f;
}

// ---- Independent references, written bit by bit ----------------------------

// CRC-16/X.25 in its unreflected form: polynomial x^16 + x^12 + x^5 + 1
// (0x1021) shifted MSB first, the bytes fed least significant bit first; the
// register is then complemented and read from x^15 down as bits 0..15.
uint16_t referenceFcs(const Bytes& data)
{
    uint16_t reg = 0xFFFF;
    for (uint8_t byte : data)
        for (int i = 0; i < 8; ++i) {
            const bool feedback = ((reg >> 15) & 1) != ((byte >> i) & 1);
            reg = static_cast<uint16_t>(reg << 1);
            if (feedback)
                reg ^= 0x1021;
        }
    reg = static_cast<uint16_t>(~reg);
    uint16_t reflected = 0;
    for (int i = 0; i < 16; ++i)
        if (reg & (1 << i))
            reflected = static_cast<uint16_t>(reflected | (1 << (15 - i)));
    return reflected;
}

Bits referenceStuffed(const Bytes& frame)
{
    Bits raw;
    for (uint8_t byte : frame)
        for (int i = 0; i < 8; ++i)
            raw.push_back((byte >> i) & 1);
    Bits out;
    int run = 0;
    for (bool b : raw) {
        out.push_back(b);
        run = b ? run + 1 : 0;
        if (run == 5) {
            out.push_back(false);
            run = 0;
        }
    }
    return out;
}

void appendFlags(Bits& bits, int count)
{
    for (int i = 0; i < count; ++i) {
        const Bits flag = bitsOf("01111110");
        bits.insert(bits.end(), flag.begin(), flag.end());
    }
}

Bits nrziDecode(const Bits& levels)
{
    Bits out;
    bool previous = false;
    for (bool l : levels) {
        out.push_back(l == previous);
        previous = l;
    }
    return out;
}

// An HDLC receiver: removes stuffed zeros, splits at flags, drops aborts and
// frames that are not whole bytes or fail the FCS.
std::vector<Bytes> hdlcReceive(const Bits& bits)
{
    std::vector<Bytes> frames;
    Bits current;
    int ones = 0;
    bool open = false;
    for (bool b : bits) {
        if (b) {
            current.push_back(true);
            ++ones;
            continue;
        }
        if (ones == 5) {
            ones = 0; // stuffed
            continue;
        }
        if (ones == 6) { // a flag: 0111111 is already in current
            current.resize(current.size() - 7);
            if (open && current.size() >= 8 * 18 && current.size() % 8 == 0) {
                Bytes frame(current.size() / 8, 0);
                for (size_t i = 0; i < current.size(); ++i)
                    if (current[i])
                        frame[i / 8] = static_cast<uint8_t>(frame[i / 8] | (1 << (i % 8)));
                const Bytes body(frame.begin(), frame.end() - 2);
                const uint16_t fcs = referenceFcs(body);
                if (frame[frame.size() - 2] == (fcs & 0xFF) && frame.back() == (fcs >> 8))
                    frames.push_back(frame);
            }
            current.clear();
            open = true;
        } else if (ones > 6) {
            current.clear();
            open = false;
        } else {
            current.push_back(false);
        }
        ones = 0;
    }
    return frames;
}

// Power spectrum of x (radix-2 FFT, Hann window, segments averaged); bin i is
// i * fs / size, negative frequencies in the upper half.
std::vector<double> powerSpectrum(const std::vector<Sample>& x, size_t size)
{
    std::vector<double> power(size, 0.0);
    for (size_t start = 0; start + size <= x.size(); start += size) {
        std::vector<std::complex<double>> a(size);
        for (size_t i = 0; i < size; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(size));
            a[i] = w * std::complex<double>(x[start + i].re, x[start + i].im);
        }
        for (size_t i = 1, j = 0; i < size; ++i) {
            size_t bit = size >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= size; len <<= 1) {
            const std::complex<double> w = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
            for (size_t i = 0; i < size; i += len) {
                std::complex<double> t(1.0, 0.0);
                for (size_t k = 0; k < len / 2; ++k, t *= w) {
                    const auto u = a[i + k];
                    const auto v = a[i + k + len / 2] * t;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }
        for (size_t i = 0; i < size; ++i)
            power[i] += std::norm(a[i]);
    }
    return power;
}

// Fraction of the power further than limit Hz from 0.
double powerBeyond(const std::vector<double>& power, double sampleRate, double limit)
{
    double total = 0.0, outside = 0.0;
    const size_t n = power.size();
    for (size_t i = 0; i < n; ++i) {
        const double f = (i < n / 2 ? static_cast<double>(i) : static_cast<double>(i) - static_cast<double>(n)) *
                         sampleRate / static_cast<double>(n);
        total += power[i];
        if (std::abs(f) > limit)
            outside += power[i];
    }
    return outside / total;
}

Bits randomBits(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bits out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = (rng() & 1) != 0;
    return out;
}

// The whole transmission, in uneven chunks, plus a few samples after its end.
std::vector<Sample> transmit(gen::Signal& signal, double sampleRate)
{
    const size_t total = static_cast<size_t>(std::llround(signal.duration() * sampleRate)) + 50;
    std::vector<Sample> x(total, Sample(9.0f, 9.0f));
    for (size_t at = 0; at < total;) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(777 + at % 5, total - at));
        signal.generate(x.data() + at, count);
        at += count;
    }
    return x;
}

std::vector<Sample> transmit(gen::PacketModulator& modem, double sampleRate)
{
    const size_t total = static_cast<size_t>(std::llround(modem.duration() * sampleRate));
    std::vector<Sample> x(total);
    for (size_t at = 0; at < total;) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(1000, total - at));
        modem.generate(x.data() + at, count);
        at += count;
    }
    return x;
}

double frequencyAt(const std::vector<Sample>& x, size_t n, double sampleRate)
{
    const std::complex<double> a(x[n].re, x[n].im), b(x[n + 1].re, x[n + 1].im);
    return std::arg(b * std::conj(a)) * sampleRate / (2.0 * kPi);
}

gen::PacketModulation modulationOf(const std::string& name)
{
    return name == "BPSK" ? gen::PacketModulation::BPSK
           : name == "AFSK" ? gen::PacketModulation::AFSK
                            : gen::PacketModulation::FSK2;
}

// A Bell 202 receiver: the instantaneous frequency over each bit correlated
// with the mark (1200 Hz) and the space tone (2200 Hz); the louder is the bit,
// mark for level 1.
Bits afskLevels(const std::vector<Sample>& x, double sampleRate)
{
    const double samplesPerBit = sampleRate / 1200.0;
    Bits levels;
    for (size_t bit = 0;; ++bit) {
        const auto first = static_cast<size_t>(static_cast<double>(bit) * samplesPerBit);
        const auto end = static_cast<size_t>(static_cast<double>(bit + 1) * samplesPerBit);
        if (end >= x.size())
            return levels;
        std::complex<double> mark, space;
        for (size_t n = first; n < end; ++n) {
            const double audio = frequencyAt(x, n, sampleRate);
            const double t = static_cast<double>(n) / sampleRate;
            mark += audio * std::polar(1.0, -2.0 * kPi * 1200.0 * t);
            space += audio * std::polar(1.0, -2.0 * kPi * 2200.0 * t);
        }
        levels.push_back(std::abs(mark) > std::abs(space));
    }
}

} // namespace

// ---- FCS and frame bytes ---------------------------------------------------

TEST(Ax25Fcs, KnownAnswersAndReference)
{
    const Bytes check = bytesOf("123456789");
    EXPECT_EQ(gen::ax25Fcs(check.data(), check.size()), 0x906E);
    EXPECT_EQ(referenceFcs(check), 0x906E);
    EXPECT_EQ(gen::ax25Fcs(nullptr, 0), 0x0000);

    std::mt19937 rng(7);
    for (size_t size : {1u, 2u, 17u, 256u}) {
        Bytes data(size);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        EXPECT_EQ(gen::ax25Fcs(data.data(), data.size()), referenceFcs(data)) << size;
    }
}

TEST(Ax25FrameBytes, HandEncodedAddresses)
{
    struct Case {
        const char* name;
        Ax25Frame frame;
        Bytes header; // address field, control and PID
    };
    Ax25Frame withPath = frameOf("APRS", 0, "n0call", 1, bytesOf("Hi"));
    withPath.digipeaters = {{"WIDE1", 1}, {"WIDE2", 2}};
    const std::vector<Case> cases = {
        {"direct",
         frameOf("APRS", 0, "N0CALL", 1, bytesOf("Hi")),
         {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x63, 0x03, 0xF0}},
        {"two digipeaters, lower case source",
         withPath,
         {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x62,
          0xAE, 0x92, 0x88, 0x8A, 0x62, 0x40, 0x62, 0xAE, 0x92, 0x88, 0x8A, 0x64, 0x40, 0x65,
          0x03, 0xF0}},
        {"destination ssid 15, empty info",
         frameOf("CQ", 15, "A1", 0, {}),
         {0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0x7E, 0x82, 0x62, 0x40, 0x40, 0x40, 0x40, 0x61, 0x03, 0xF0}},
    };
    for (const Case& c : cases) {
        Bytes expected = c.header;
        expected.insert(expected.end(), c.frame.info.begin(), c.frame.info.end());
        const uint16_t fcs = referenceFcs(expected);
        expected.push_back(static_cast<uint8_t>(fcs & 0xFF));
        expected.push_back(static_cast<uint8_t>(fcs >> 8));
        EXPECT_EQ(gen::ax25FrameBytes(c.frame), expected) << c.name;
    }
}

TEST(Ax25FrameBytes, RejectsWhatCannotBeSent)
{
    std::vector<std::pair<const char*, Ax25Frame>> cases = {
        {"empty call", frameOf("", 0, "N0CALL", 0, {})},
        {"seven characters", frameOf("APRS", 0, "N0CALLX", 0, {})},
        {"dash in call", frameOf("APRS", 0, "N0-CA", 0, {})},
        {"ssid 16", frameOf("APRS", 16, "N0CALL", 0, {})},
        {"negative ssid", frameOf("APRS", 0, "N0CALL", -1, {})},
        {"257 info bytes", frameOf("APRS", 0, "N0CALL", 0, Bytes(257, 0x41))},
    };
    Ax25Frame nine = frameOf("APRS", 0, "N0CALL", 0, {});
    nine.digipeaters.assign(9, {"WIDE1", 1});
    cases.push_back({"nine digipeaters", nine});
    for (const auto& [name, frame] : cases)
        EXPECT_THROW(gen::ax25FrameBytes(frame), std::invalid_argument) << name;
    EXPECT_NO_THROW(gen::ax25FrameBytes(frameOf("APRS", 0, "N0CALL", 0, Bytes(256, 0x41))));
}

// ---- HDLC bits, NRZI, scrambler ---------------------------------------------

TEST(Ax25Bits, StuffsOnesAndFlagPatternInsideTheFrame)
{
    // The addresses and control below hold no run of five 1s, so the PID starts
    // 4 flags + 15 bytes in. PID 0xF0 ends in four 1s (sent LSB first), which
    // carry into the info bytes 0xFF 0x7E.
    const Ax25Frame frame = frameOf("APRS", 0, "N0CALL", 1, {0xFF, 0x7E});
    const Bits bits = gen::ax25Bits({frame}, 4, 2, 1);
    const Bits expected = bitsOf("00001111 1 0 11111 0 11 0 11111 0 1 0");
    const size_t at = 4 * 8 + 15 * 8;
    ASSERT_GT(bits.size(), at + expected.size());
    EXPECT_EQ(Bits(bits.begin() + at, bits.begin() + at + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(Bits(bits.begin(), bits.begin() + 32), bitsOf("01111110 01111110 01111110 01111110"));
}

TEST(Ax25Bits, MatchesReferenceAndReceivesBack)
{
    std::mt19937 rng(3);
    std::vector<Ax25Frame> frames;
    for (int f = 0; f < 3; ++f) {
        Bytes info(40 + 30 * f);
        for (auto& b : info) // heavy in 0xFF and 0x7E so that stuffing runs across bytes
            b = (rng() % 3 == 0) ? 0xFF : (rng() % 2 ? 0x7E : static_cast<uint8_t>(rng()));
        frames.push_back(frameOf("APRS", f, "N0CALL", 7, info));
    }
    struct Case {
        int before, after, gap;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{32, 2, 1}, Case{3, 3, 4}}) {
        Bits expected;
        appendFlags(expected, c.before);
        for (size_t f = 0; f < frames.size(); ++f) {
            if (f > 0)
                appendFlags(expected, c.gap);
            const Bits stuffed = referenceStuffed(gen::ax25FrameBytes(frames[f]));
            expected.insert(expected.end(), stuffed.begin(), stuffed.end());
        }
        appendFlags(expected, c.after);
        const Bits bits = gen::ax25Bits(frames, c.before, c.after, c.gap);
        EXPECT_EQ(bits, expected) << c.before << "/" << c.after << "/" << c.gap;

        const std::vector<Bytes> received = hdlcReceive(bits);
        ASSERT_EQ(received.size(), frames.size());
        for (size_t f = 0; f < frames.size(); ++f)
            EXPECT_EQ(received[f], gen::ax25FrameBytes(frames[f]));
    }
    for (const Case& bad : {Case{0, 1, 1}, Case{1, 0, 1}, Case{1, 1, 0}})
        EXPECT_THROW(gen::ax25Bits(frames, bad.before, bad.after, bad.gap), std::invalid_argument);
}

TEST(Nrzi, ZeroTogglesOneHolds)
{
    EXPECT_EQ(gen::nrzi(bitsOf("1001101")), bitsOf("0100011"));
    EXPECT_EQ(gen::nrzi(bitsOf("01111110")), bitsOf("11111110"));
    const Bits data = randomBits(500, 11);
    EXPECT_EQ(nrziDecode(gen::nrzi(data)), data);
}

TEST(G3ruh, ScramblesByTheRecurrenceAndSelfSynchronises)
{
    const Bits data = randomBits(2000, 5);
    // s[n] = d[n] ^ s[n-12] ^ s[n-17] with s[<0] = 0, straight from the recurrence.
    Bits expected(data.size());
    for (size_t n = 0; n < data.size(); ++n)
        expected[n] = data[n] ^ (n >= 12 && expected[n - 12]) ^ (n >= 17 && expected[n - 17]);
    const Bits scrambled = gen::g3ruhScramble(data);
    EXPECT_EQ(scrambled, expected);
    EXPECT_EQ(gen::g3ruhDescramble(scrambled), data);

    // A receiver joining with an arbitrary history is right from bit 17 on.
    const Bits joined = gen::g3ruhDescramble(scrambled, 0x1A5C3);
    EXPECT_NE(Bits(joined.begin(), joined.begin() + 17), Bits(data.begin(), data.begin() + 17));
    EXPECT_EQ(Bits(joined.begin() + 17, joined.end()), Bits(data.begin() + 17, data.end()));

}

// ---- File segments ------------------------------------------------------------

TEST(FileSegments, NumbersSegmentsAndReassembles)
{
    const Ax25Frame addresses = frameOf("FILES", 0, "N0CALL", 2, {});
    for (size_t size : {0u, 1u, 199u, 200u, 201u, 1000u, 1001u}) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 3);
        const auto frames = gen::fileSegments(data, 200, addresses);
        const size_t count = size == 0 ? 1 : (size + 199) / 200;
        ASSERT_EQ(frames.size(), count) << size;
        Bytes joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Bytes& info = frames[i].info;
            ASSERT_GE(info.size(), 2u);
            ASSERT_LE(info.size(), 202u);
            const unsigned number = info[0] | (info[1] << 8);
            EXPECT_EQ(number, i + 1 == count ? 0xFFFFu : i) << size;
            EXPECT_EQ(frames[i].source.call, "N0CALL");
            EXPECT_EQ(frames[i].source.ssid, 2);
            joined.insert(joined.end(), info.begin() + 2, info.end());
        }
        EXPECT_EQ(joined, data) << size;
    }
    EXPECT_THROW(gen::fileSegments(Bytes(10), 0, addresses), std::invalid_argument);
    EXPECT_THROW(gen::fileSegments(Bytes(10), 255, addresses), std::invalid_argument);
}

TEST(FileSegments, ReadsTheFile)
{
    TempDir dir;
    const std::string path = dir.file("note.bin");
    Bytes data(530);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(255 - i % 256); // includes 0x00, 0x0A, 0x1A
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    const auto frames = gen::fileSegments(path, 254, frameOf("APRS", 0, "N0CALL", 0, {}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Bytes(frames[2].info.begin() + 2, frames[2].info.end()), Bytes(data.begin() + 508, data.end()));
    EXPECT_THROW(gen::fileSegments(dir.file("missing"), 100, frames[0]), std::invalid_argument);
}

// ---- Modulators -------------------------------------------------------------

TEST(PacketModem, FskHoldsDeviationWithContinuousPhase)
{
    struct Case {
        double bitRate, sampleRate, index, ppm;
    };
    const std::vector<Case> cases = {
        {9600, 96000, 0.5, 0},      {1200, 2048000, 0.5, 0}, {115200, 768000, 0.5, 0},
        {9600, 2048000, 0.5, 5000}, {4800, 256000, 1.0, -3000},
    };
    const Bits levels = randomBits(2000, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitRate << " bit/s at " << c.sampleRate << ", ppm " << c.ppm);
        gen::PacketModemConfig config;
        config.modulation = gen::PacketModulation::FSK2;
        config.bitRate = c.bitRate;
        config.deviation = c.index * c.bitRate / 2.0;
        config.sampleRate = c.sampleRate;
        config.clockErrorPpm = c.ppm;
        gen::PacketModulator modem(levels, config);
        const std::vector<Sample> x = transmit(modem, c.sampleRate);

        double worstMagnitude = 0.0, worstFrequency = 0.0;
        for (size_t n = 0; n + 1 < x.size(); ++n) {
            worstMagnitude = std::max(worstMagnitude, std::abs(std::hypot(x[n].re, x[n].im) - 1.0));
            worstFrequency = std::max(worstFrequency, std::abs(frequencyAt(x, n, c.sampleRate)));
        }
        EXPECT_LT(worstMagnitude, 1e-5);
        EXPECT_LT(worstFrequency, config.deviation * 1.002);

        // The bit clock is the tested one: bit k's centre from bit 0's start.
        const double clock = c.bitRate * (1.0 + c.ppm * 1e-6);
        int runs = 0, isolated = 0;
        for (size_t k = 1; k + 1 < levels.size(); ++k) {
            const double t = modem.bitStart(0) + (static_cast<double>(k) + 0.5) / clock;
            const size_t n = static_cast<size_t>(std::llround(t * c.sampleRate));
            const double f = frequencyAt(x, n, c.sampleRate);
            const double sign = levels[k] ? 1.0 : -1.0;
            if (levels[k - 1] == levels[k] && levels[k + 1] == levels[k]) {
                EXPECT_NEAR(f, sign * config.deviation, 0.005 * config.deviation) << "bit " << k;
                ++runs;
            } else if (levels[k - 1] != levels[k] && levels[k + 1] != levels[k]) {
                EXPECT_GT(f * sign, 0.5 * config.deviation) << "isolated bit " << k;
                ++isolated;
            }
        }
        EXPECT_GT(runs, 300);
        EXPECT_GT(isolated, 300);
    }
}

TEST(PacketModem, FskSpectrumIsCompact)
{
    gen::PacketModemConfig config;
    config.bitRate = 9600;
    config.deviation = 2400;
    config.sampleRate = 76800;
    gen::PacketModulator modem(randomBits(20000, 4), config);
    const auto power = powerSpectrum(transmit(modem, config.sampleRate), 4096);
    // 99 % within the Carson bandwidth. GMSK with BT 0.5 leaves about 1e-4 of
    // its power beyond ±1.04 bit_rate; unshaped MSK leaves about 3e-3 beyond
    // ±bit_rate, and a phase step spreads wider still.
    EXPECT_LT(powerBeyond(power, config.sampleRate, modem.bandwidth() / 2), 0.01);
    EXPECT_LT(powerBeyond(power, config.sampleRate, 1.0 * config.bitRate), 3e-4);
}

TEST(PacketModem, BpskCrossesZeroBetweenOppositeSymbols)
{
    struct Case {
        double bitRate, sampleRate, tolerance; // tolerance covers the sample nearest the boundary
    };
    const Bits levels = randomBits(3000, 8);
    for (const Case& c : {Case{9600, 153600, 1e-4}, Case{1200, 2048000, 0.005}, Case{115200, 921600, 1e-4}}) {
        SCOPED_TRACE(testing::Message() << c.bitRate << " bit/s at " << c.sampleRate);
        gen::PacketModemConfig config;
        config.modulation = gen::PacketModulation::BPSK;
        config.bitRate = c.bitRate;
        config.sampleRate = c.sampleRate;
        gen::PacketModulator modem(levels, config);
        const std::vector<Sample> x = transmit(modem, c.sampleRate);

        double peak = 0.0, power = 0.0;
        for (const Sample& s : x) {
            EXPECT_EQ(s.im, 0.0f);
            peak = std::max(peak, static_cast<double>(std::abs(s.re)));
            power += static_cast<double>(s.re) * s.re;
        }
        EXPECT_LE(peak, 1.0 + 1e-5);
        EXPECT_GT(peak, 0.9);
        // Mean power over the bits (the lead-in and tail are short against 3000 bits).
        EXPECT_NEAR(power / (static_cast<double>(levels.size()) * c.sampleRate / c.bitRate), modem.meanPower(),
                    0.03 * modem.meanPower());

        auto at = [&](double bits) {
            const double t = modem.bitStart(bits);
            return x[static_cast<size_t>(std::llround(t * c.sampleRate))].re;
        };
        int crossings = 0;
        for (size_t k = 0; k < levels.size(); ++k) {
            const float centre = at(static_cast<double>(k) + 0.5);
            EXPECT_GT(levels[k] ? centre : -centre, 0.5f) << "bit " << k;
            if (k > 0 && levels[k] != levels[k - 1]) {
                EXPECT_NEAR(at(static_cast<double>(k)), 0.0f, c.tolerance) << "boundary " << k;
                ++crossings;
            }
        }
        EXPECT_GT(crossings, 1000);
    }
}

TEST(PacketModem, BpskSpectrumWithinRollOff)
{
    gen::PacketModemConfig config;
    config.modulation = gen::PacketModulation::BPSK;
    config.bitRate = 9600;
    config.sampleRate = 76800;
    gen::PacketModulator modem(randomBits(20000, 9), config);
    const auto power = powerSpectrum(transmit(modem, config.sampleRate), 4096);
    // Roll-off 1: (1 + 1) * bit_rate / 2 from the carrier; 10 % margin for the
    // window's main lobe.
    EXPECT_LT(powerBeyond(power, config.sampleRate, 1.1 * config.bitRate), 1e-4);
    EXPECT_DOUBLE_EQ(modem.bandwidth(), 2.0 * config.bitRate);
}

// The discriminator output over each bit against A sin(2 pi f (t - t_k) + phi_k),
// f the bit's tone (mark for +1) and t_k its start on the tested clock: A and
// phi_k fitted by least squares over the samples inside the bit. A wrong tone,
// a tone switched a sample early or late, a wrong level or a phase that jumps
// at a boundary shows as a residual, a level or a jump.
TEST(PacketModem, AfskSendsEachBitsToneAtTheDeviationWithContinuousPhase)
{
    struct Case {
        double sampleRate, deviation, toneScale, twistDb, ppm;
    };
    const std::vector<Case> cases = {
        {48000, 3000, 1.0, 0, 0},      // 40 samples a bit: the boundaries on samples
        {44100, 3000, 0.98, 0, 0},     // 36.75: the boundaries within samples; the tones 2 % low
        {22050, 3000, 1.02, 9, 250},   // space 9 dB louder
        {2048000, 5000, 1.0, -9, -100}, // mark 9 dB louder
    };
    const Bits levels = randomBits(1500, 31);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " samples/s, tones x" << c.toneScale << ", twist "
                                        << c.twistDb << " dB, " << c.ppm << " ppm");
        gen::PacketModemConfig config;
        config.modulation = gen::PacketModulation::AFSK;
        config.bitRate = 1200;
        config.deviation = c.deviation;
        config.sampleRate = c.sampleRate;
        config.clockErrorPpm = c.ppm;
        config.markHz = 1200.0 * c.toneScale;
        config.spaceHz = 2200.0 * c.toneScale;
        config.twistDb = c.twistDb;
        gen::PacketModulator modem(levels, config);
        EXPECT_DOUBLE_EQ(modem.bandwidth(), 2.0 * (c.deviation + 2200.0 * c.toneScale));
        EXPECT_EQ(modem.meanPower(), 1.0);
        const std::vector<Sample> x = transmit(modem, c.sampleRate);
        double worstMagnitude = 0.0;
        for (const Sample& v : x)
            worstMagnitude = std::max(worstMagnitude, std::abs(std::hypot(v.re, v.im) - 1.0));
        EXPECT_LT(worstMagnitude, 1e-5);

        const double quieter = std::pow(10.0, -std::abs(c.twistDb) / 20.0);
        const double markLevel = c.twistDb > 0 ? quieter : 1.0, spaceLevel = c.twistDb < 0 ? quieter : 1.0;
        double worstResidual = 0.0, worstLevel = 0.0, worstJump = 0.0;
        double markSum = 0.0, spaceSum = 0.0;
        double endPhase = 0.0; // the previous bit's fit at this bit's start
        for (size_t k = 0; k < levels.size(); ++k) {
            const double w = 2.0 * kPi * (levels[k] ? config.markHz : config.spaceHz);
            const double start = modem.bitStart(static_cast<double>(k));
            const double end = modem.bitStart(static_cast<double>(k + 1));
            // A sample on a boundary may fall on either side of it.
            const auto first = static_cast<size_t>(std::ceil(start * c.sampleRate)) + 1;
            const auto last = static_cast<size_t>(std::ceil(end * c.sampleRate)) - 2;
            auto audioAt = [&](size_t n) { return frequencyAt(x, n, c.sampleRate) / c.deviation; };
            auto basis = [&](size_t n) { return std::polar(1.0, w * (static_cast<double>(n) / c.sampleRate - start)); };
            double cc = 0, ss = 0, cs = 0, ac = 0, as = 0;
            for (size_t n = first; n <= last; ++n) {
                const std::complex<double> b = basis(n);
                const double a = audioAt(n);
                cc += b.real() * b.real();
                ss += b.imag() * b.imag();
                cs += b.real() * b.imag();
                ac += a * b.real();
                as += a * b.imag();
            }
            // a = p cos + q sin = A sin(w (t - t_k) + phi): p = A sin phi, q = A cos phi.
            const double det = cc * ss - cs * cs;
            const double p = (ac * ss - as * cs) / det, q = (as * cc - ac * cs) / det;
            for (size_t n = first; n <= last; ++n) {
                const std::complex<double> b = basis(n);
                worstResidual = std::max(worstResidual, std::abs(audioAt(n) - p * b.real() - q * b.imag()));
            }
            const double level = std::hypot(p, q), phase = std::atan2(p, q);
            worstLevel = std::max(worstLevel, std::abs(level - (levels[k] ? markLevel : spaceLevel)));
            (levels[k] ? markSum : spaceSum) += level;
            if (k > 0)
                worstJump = std::max(worstJump, std::abs(std::remainder(phase - endPhase, 2.0 * kPi)));
            endPhase = phase + w * (end - start);
        }
        EXPECT_LT(worstResidual, 1e-4);
        EXPECT_LT(worstLevel, 1e-4);
        EXPECT_LT(worstJump, 1e-4) << "radians of audio phase at a bit boundary";
        const auto marks = static_cast<double>(std::count(levels.begin(), levels.end(), true));
        const double ratio = (spaceSum / (static_cast<double>(levels.size()) - marks)) / (markSum / marks);
        EXPECT_NEAR(20.0 * std::log10(ratio), c.twistDb, 0.01) << "space over mark, dB";
    }
}

// ---- The transmitter from a scene object --------------------------------------

TEST(Ax25Signal, SceneFramesAndFileAreReceivedBack)
{
    TempDir dir;
    const std::string path = dir.file("hello.txt");
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "Hello from line " + std::to_string(i) + ".\n";
    std::ofstream(path) << text;

    struct Case {
        const char* modulation;
        double bitRate, sampleRate;
        nlohmann::json keys; // of the modulation
    };
    const Case cases[] = {
        {"2FSK", 9600, 96000, nlohmann::json::object()}, // 10 samples per bit, bit boundaries on samples
        {"BPSK", 9600, 96000, nlohmann::json::object()},
        {"AFSK", 1200, 44100, nlohmann::json::object()}, // not scrambled
        {"AFSK", 1200, 48000, {{"deviation", 2500}, {"twist_db", 6}, {"tone_scale", 0.98}}},
    };
    for (const Case& c : cases) {
        const std::string modulation = c.modulation;
        SCOPED_TRACE(testing::Message() << modulation << " " << c.keys.dump());
        nlohmann::json spec = {
            {"kind", "ax25"},
            {"bit_rate", c.bitRate},
            {"modulation", modulation},
            {"flags_before", 8},
            {"frames",
             {{{"destination", "APRS"},
               {"source", "N0CALL"},
               {"source_ssid", 9},
               {"digipeaters", {{{"call", "WIDE1"}, {"ssid", 1}}}},
               {"info", "!4903.50N/07201.75W-Test"}},
              {{"destination", "CQ"}, {"source", "N0CALL"}, {"info_hex", "00ff7e0a"}}}},
            {"file", {{"path", path}, {"segment_size", 100}, {"destination", "FILES"}, {"source", "N0CALL"}}}};
        spec.update(c.keys);
        gen::SignalContext context;
        context.sampleRate = c.sampleRate;
        const auto signal = gen::makeAx25(spec, context);
        const std::vector<Sample> x = transmit(*signal, context.sampleRate);
        for (size_t n = x.size() - 40; n < x.size(); ++n)
            EXPECT_TRUE(x[n].re == 0.0f && x[n].im == 0.0f) << "after the end, sample " << n;

        // Expected frames, built here from the scene's values.
        Ax25Frame first = frameOf("APRS", 0, "N0CALL", 9, bytesOf("!4903.50N/07201.75W-Test"));
        first.digipeaters = {{"WIDE1", 1}};
        std::vector<Ax25Frame> frames = {first, frameOf("CQ", 0, "N0CALL", 0, {0x00, 0xFF, 0x7E, 0x0A})};
        const auto segments = gen::fileSegments(bytesOf(text), 100, frameOf("FILES", 0, "N0CALL", 0, {}));
        frames.insert(frames.end(), segments.begin(), segments.end());

        // A receiver: the level of each bit (at its centre, or AFSK's tone),
        // descrambled but for AFSK, NRZI decoded, HDLC.
        Bits levels;
        if (modulation == "AFSK")
            levels = afskLevels(x, context.sampleRate);
        else
            for (size_t n = 5; n + 1 < x.size(); n += 10) {
                const double f = frequencyAt(x, n - 1, context.sampleRate) + frequencyAt(x, n, context.sampleRate);
                levels.push_back(modulation == "2FSK" ? f > 0.0 : x[n].re > 0.0f);
            }
        const std::vector<Bytes> received =
            hdlcReceive(nrziDecode(modulation == "AFSK" ? levels : gen::g3ruhDescramble(levels)));
        ASSERT_EQ(received.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(received[i], gen::ax25FrameBytes(frames[i])) << "frame " << i;

        const nlohmann::json truth = signal->truth();
        EXPECT_EQ(truth["modulation"], modulation);
        EXPECT_EQ(truth["bit_rate"], c.bitRate);
        ASSERT_EQ(truth["frames"].size(), frames.size());
        EXPECT_EQ(truth["frames"][0]["source_ssid"], 9);
        EXPECT_EQ(truth["frames"][0]["digipeaters"][0]["call"], "WIDE1");
        EXPECT_EQ(truth["frames"][0]["info_text"], "!4903.50N/07201.75W-Test");
        EXPECT_EQ(truth["frames"][1]["info_hex"], "00ff7e0a");
        EXPECT_EQ(truth["frames"][1]["info_text"], "~");
        for (size_t i = 0; i < frames.size(); ++i) {
            const Bytes bytes = gen::ax25FrameBytes(frames[i]);
            EXPECT_EQ(truth["frames"][i]["fcs"], referenceFcs(Bytes(bytes.begin(), bytes.end() - 2)));
        }
        EXPECT_EQ(truth["file"]["size"], text.size());
        EXPECT_EQ(truth["file"]["segments"], segments.size());
    }
}

namespace {

// A file of `size` bytes, every `period`th one 0xFF (runs of ones that
// stuffing breaks up across bytes), the others i * factor; written to path.
Bytes writeStuffingHeavyFile(const std::string& path, size_t size, size_t period, unsigned factor)
{
    Bytes data(size);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = i % period == 0 ? 0xFF : static_cast<uint8_t>(i * factor);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    return data;
}

} // namespace

TEST(Ax25Signal, StreamedTransmissionEqualsTheWholeVectorPath)
{
    // Several frames (one with a path, one heavy in 0xFF and 0x7E so that
    // stuffing runs across bytes) and a file: the transmitter, produced in
    // odd chunk sizes, against ax25Bits, nrzi, g3ruhScramble and the modulator
    // over the whole bit vector.
    TempDir dir;
    const std::string path = dir.file("data.bin");
    const Bytes data = writeStuffingHeavyFile(path, 333, 3, 37);
    Ax25Frame first = frameOf("APRS", 0, "N0CALL", 9, bytesOf("!4903.50N/07201.75W-Test"));
    first.digipeaters = {{"WIDE1", 1}, {"WIDE2", 2}};
    std::vector<Ax25Frame> frames = {first, frameOf("CQ", 0, "N0CALL", 0, {0xFF, 0x7E, 0xFF, 0xFF, 0x7E})};
    const auto segments = gen::fileSegments(data, 100, frameOf("FILES", 0, "N0CALL", 0, {}));
    frames.insert(frames.end(), segments.begin(), segments.end());
    const nlohmann::json frameList = {
        {{"destination", "APRS"},
         {"source", "N0CALL"},
         {"source_ssid", 9},
         {"digipeaters", {{{"call", "WIDE1"}, {"ssid", 1}}, {{"call", "WIDE2"}, {"ssid", 2}}}},
         {"info", "!4903.50N/07201.75W-Test"}},
        {{"destination", "CQ"}, {"source", "N0CALL"}, {"info_hex", "ff7effff7e"}}};

    struct Case {
        const char* modulation;
        bool scrambler;
        int before, after, gap;
        double bitRate, sampleRate, ppm;
        double deviation = 3000, twistDb = 0, toneScale = 1; // AFSK's keys
    };
    const Case cases[] = {
        {"2FSK", true, 32, 2, 1, 9600, 96000, 0},      {"2FSK", false, 3, 5, 7, 1200, 50000, 150},
        {"BPSK", true, 1, 1, 4, 9600, 76800, -90},     {"BPSK", false, 8, 3, 1, 19200, 100003, 0},
        {"AFSK", false, 32, 2, 1, 1200, 48000, 0},
        {"AFSK", true, 4, 3, 2, 1200, 44100, 120, 2500, -6, 1.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modulation << (c.scrambler ? " scrambled" : "") << " " << c.before
                                        << "/" << c.after << "/" << c.gap);
        const Bits bits = gen::ax25Bits(frames, c.before, c.after, c.gap);
        gen::Ax25BitSource source(frames, c.before, c.after, c.gap);
        ASSERT_EQ(source.size(), bits.size());
        Bits streamed(bits.size());
        for (size_t i = 0; i < streamed.size(); ++i)
            streamed[i] = source.next();
        EXPECT_EQ(streamed, bits);

        nlohmann::json object = {
            {"bit_rate", c.bitRate}, {"modulation", c.modulation}, {"scrambler", c.scrambler},
            {"flags_before", c.before}, {"flags_after", c.after}, {"gap_flags", c.gap}, {"frames", frameList},
            {"file", {{"path", path}, {"segment_size", 100}, {"destination", "FILES"}, {"source", "N0CALL"}}}};
        gen::PacketModemConfig config;
        config.modulation = modulationOf(c.modulation);
        config.bitRate = c.bitRate;
        config.deviation = c.bitRate / 4.0;
        config.sampleRate = c.sampleRate;
        config.clockErrorPpm = c.ppm;
        if (config.modulation == gen::PacketModulation::AFSK) {
            object.update({{"deviation", c.deviation}, {"twist_db", c.twistDb}, {"tone_scale", c.toneScale}});
            config.deviation = c.deviation;
            config.twistDb = c.twistDb;
            config.markHz = 1200.0 * c.toneScale;
            config.spaceHz = 2200.0 * c.toneScale;
        }
        gen::SignalContext context;
        context.sampleRate = c.sampleRate;
        context.clockErrorPpm = c.ppm;
        const auto signal = gen::makeAx25(object, context);

        const Bits levels = c.scrambler ? gen::g3ruhScramble(gen::nrzi(bits)) : gen::nrzi(bits);
        gen::PacketModulator whole(levels, config);
        ASSERT_EQ(signal->duration(), whole.duration());

        const size_t total = static_cast<size_t>(std::ceil(whole.duration() * c.sampleRate)) + 20;
        std::vector<Sample> expected(total);
        whole.generate(expected.data(), static_cast<uint32_t>(total));
        EXPECT_EQ(mismatchesInOddChunks([&](Sample* out, uint32_t n) { signal->generate(out, n); }, expected), 0u)
            << "of " << total << " samples";
    }
}

// Each frame's "end" in the truth of a scene: the end of its closing flag,
// counted from the flags before it and the frames' bits after stuffing (NRZI
// and the scrambler keep the count), at the bit rate made fast by clock_ppm,
// after the modulator's lead-in, from the signal's start. The file ends with
// its last segment; the carrier goes off after the flags that follow the last
// frame and the modulator's tail of a few bits.
TEST(Ax25Signal, TruthGivesTheEndOfEachFramesClosingFlag)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    const Bytes data = writeStuffingHeavyFile(path, 150, 4, 29);
    Ax25Frame first = frameOf("APRS", 0, "N0CALL", 9, bytesOf("!4903.50N/07201.75W-Test"));
    first.digipeaters = {{"WIDE1", 1}};
    std::vector<Ax25Frame> frames = {first, frameOf("CQ", 0, "N0CALL", 0, {0xFF, 0x7E, 0xFF, 0xFF, 0x7E})};
    const auto segments = gen::fileSegments(data, 100, frameOf("FILES", 0, "N0CALL", 0, {}));
    frames.insert(frames.end(), segments.begin(), segments.end());
    const nlohmann::json frameList = {
        {{"destination", "APRS"},
         {"source", "N0CALL"},
         {"source_ssid", 9},
         {"digipeaters", {{{"call", "WIDE1"}, {"ssid", 1}}}},
         {"info", "!4903.50N/07201.75W-Test"}},
        {{"destination", "CQ"}, {"source", "N0CALL"}, {"info_hex", "ff7effff7e"}}};

    struct Case {
        const char* modulation;
        double bitRate, ppm, start;
        int before, gap, after;
    };
    const Case cases[] = {
        {"2FSK", 9600, 0, 0, 32, 1, 1},
        {"2FSK", 9600, 100, 0.125, 8, 3, 2},
        {"BPSK", 1200, -100, 0.5, 4, 2, 1},
        {"2FSK", 1200, 100, 0.25, 1, 1, 3},
        {"AFSK", 1200, 100, 0.25, 8, 2, 2}, // no lead-in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modulation << " " << c.bitRate << " bit/s, " << c.ppm << " ppm, start "
                                        << c.start << ", flags " << c.before << "/" << c.gap << "/" << c.after);
        const double fs = 96000.0;
        const double bit = 1.0 / (c.bitRate * (1.0 + c.ppm * 1e-6));
        gen::PacketModemConfig config;
        config.modulation = modulationOf(c.modulation);
        config.bitRate = c.bitRate;
        config.deviation = c.bitRate / 4.0;
        config.sampleRate = fs;
        config.clockErrorPpm = c.ppm;
        const double lead = gen::PacketModulator(Bits{}, config).bitStart(0);

        std::vector<double> ends;
        size_t bits = 8 * static_cast<size_t>(c.before);
        for (size_t f = 0; f < frames.size(); ++f) {
            bits += referenceStuffed(gen::ax25FrameBytes(frames[f])).size();
            ends.push_back(c.start + lead + static_cast<double>(bits + 8) * bit);
            bits += 8 * static_cast<size_t>(f + 1 < frames.size() ? c.gap : c.after);
        }

        const nlohmann::json scene = {
            {"sample_rate", fs},
            {"duration", c.start + static_cast<double>(bits + 20) * bit},
            {"signals",
             {{{"kind", "ax25"}, {"bit_rate", c.bitRate}, {"modulation", c.modulation}, {"start", c.start},
               {"clock_ppm", c.ppm}, {"flags_before", c.before}, {"gap_flags", c.gap}, {"flags_after", c.after},
               {"frames", frameList},
               {"file", {{"path", path}, {"segment_size", 100}, {"destination", "FILES"}, {"source", "N0CALL"}}}}}}};
        const SceneRun run = runScene(scene);
        const nlohmann::json& truth = run.truth["signals"][0];
        ASSERT_EQ(truth["frames"].size(), ends.size());
        for (size_t f = 0; f < ends.size(); ++f)
            EXPECT_NEAR(truth["frames"][f]["end"].get<double>(), ends[f], 1e-9) << "frame " << f;
        EXPECT_EQ(truth["file"]["end"], truth["frames"].back()["end"]);

        const double afterFlags = 8.0 * (c.after - 1) * bit;
        EXPECT_GE(run.carrierOff, ends.back() + afterFlags);
        EXPECT_LE(run.carrierOff, ends.back() + afterFlags + 4.0 * bit + 1.0 / fs);
    }
}

TEST(Ax25Signal, ClockErrorStretchesTheTransmission)
{
    const nlohmann::json spec = {{"frames", {{{"info", std::string(200, 'x')}}}}};
    gen::SignalContext context;
    const double nominal = gen::makeAx25(spec, context)->duration();
    context.clockErrorPpm = 1000;
    // Well over a sample of the default rate in the frame's ~250 ms.
    EXPECT_NEAR(gen::makeAx25(spec, context)->duration(), nominal / 1.001, 1.0 / context.sampleRate);
    EXPECT_DOUBLE_EQ(gen::makeAx25(spec, context)->bandwidth(), 2 * 2400.0 + 9600.0);
}

TEST(Ax25Signal, RejectsBadFields)
{
    const nlohmann::json frame = {{"info", "x"}};
    struct Case {
        const char* name; // the key the error names
        nlohmann::json object;
        double sampleRate = 2048000;
    };
    const std::vector<Case> cases = {
        {"bit_rate", {{"bit_rate", 600}, {"frames", {frame}}}},
        {"bit_rate", {{"bit_rate", 200000}, {"frames", {frame}}}},
        {"bit_rate", {{"bit_rate", 115200}, {"frames", {frame}}}, 300000},
        {"modulation", {{"modulation", "QPSK"}, {"frames", {frame}}}},
        {"modulation_index", {{"modulation_index", 0}, {"frames", {frame}}}},
        // AFSK: Bell 202's one rate; deviation in Hz, not an index; its own
        // keys within their ranges and with no other modulation.
        {"bit_rate", {{"modulation", "AFSK"}, {"bit_rate", 2400}, {"frames", {frame}}}},
        {"modulation_index", {{"modulation", "AFSK"}, {"modulation_index", 0.5}, {"frames", {frame}}}},
        {"deviation", {{"modulation", "AFSK"}, {"deviation", 50}, {"frames", {frame}}}},
        {"deviation", {{"modulation", "AFSK"}, {"deviation", 25000}, {"frames", {frame}}}},
        {"deviation", {{"modulation", "AFSK"}, {"deviation", "3000"}, {"frames", {frame}}}},
        {"deviation", {{"modulation", "AFSK"}, {"deviation", 4000}, {"frames", {frame}}}, 22050},
        {"deviation", {{"modulation", "AFSK"}, {"deviation", 6000}, {"frames", {frame}}}, 22050},
        {"twist_db", {{"modulation", "AFSK"}, {"twist_db", 21}, {"frames", {frame}}}},
        {"twist_db", {{"modulation", "AFSK"}, {"twist_db", -20.5}, {"frames", {frame}}}},
        {"tone_scale", {{"modulation", "AFSK"}, {"tone_scale", 0.89}, {"frames", {frame}}}},
        {"tone_scale", {{"modulation", "AFSK"}, {"tone_scale", 1.2}, {"frames", {frame}}}},
        {"deviation", {{"modulation", "2FSK"}, {"deviation", 3000}, {"frames", {frame}}}},
        {"twist_db", {{"modulation", "BPSK"}, {"twist_db", 0}, {"frames", {frame}}}},
        {"tone_scale", {{"tone_scale", 1}, {"frames", {frame}}}},
        {"flags_before", {{"flags_before", 0}, {"frames", {frame}}}},
        // Wider than 32 bits: 2^32 + 1 must not be taken as 1, nor 2^64 − 1 as −1.
        {"flags_before", {{"flags_before", 4294967297ull}, {"frames", {frame}}}},
        {"flags_after", {{"flags_after", 18446744073709551615ull}, {"frames", {frame}}}},
        {"source_ssid", {{"frames", {{{"source_ssid", 4294967297ll}}}}}},
        {"gap_flags", {{"gap_flags", -1}, {"frames", {frame}}}},
        {"frames", nlohmann::json::object()},
        {"info", {{"frames", {{{"info", "x"}, {"info_hex", "78"}}}}}},
        {"info_hex", {{"frames", {{{"info_hex", "7g"}}}}}},
        {"source_ssid", {{"frames", {{{"source_ssid", 16}}}}}},
        {"destination", {{"frames", {{{"destination", "TOOLONG"}}}}}},
        {"file", {{"file", {{"segment_size", 10}}}}},
        {"segment_size", {{"file", {{"path", "x"}, {"segment_size", 255}}}}},
    };
    for (const Case& c : cases) {
        gen::SignalContext context;
        context.sampleRate = c.sampleRate;
        try {
            gen::makeAx25(c.object, context);
            ADD_FAILURE() << c.name << ": accepted " << c.object.dump() << " at " << c.sampleRate;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(c.name) + ": "), std::string::npos) << e.what();
        }
    }
    // The ends of AFSK's ranges are taken.
    for (const nlohmann::json& keys : {nlohmann::json{{"deviation", 100}, {"twist_db", -20}, {"tone_scale", 0.9}},
                                       nlohmann::json{{"deviation", 20000}, {"twist_db", 20}, {"tone_scale", 1.1}}}) {
        nlohmann::json object = {{"modulation", "AFSK"}, {"frames", {frame}}};
        object.update(keys);
        EXPECT_NO_THROW(gen::makeAx25(object, gen::SignalContext{})) << keys.dump();
    }
}
