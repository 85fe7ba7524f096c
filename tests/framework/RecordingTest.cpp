#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "CaptureFrontEnd.h"
#include "Recording.h"
#include "RecordingSource.h"
#include "SampleFile.h"
#include "TempDir.h"

namespace {

using C = Complex<float>;
using Bytes = std::vector<unsigned char>;
using recording::Container;
using recording::Hints;
using recording::Layout;
using recording::SampleType;

// ---- files built from the formats' definitions -----------------------------

void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(Bytes& b, uint64_t v)
{
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}
void putText(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A RIFF chunk: id, 32-bit little-endian size, body, the pad byte after an odd size.
Bytes chunk(const std::string& id, const Bytes& body)
{
    Bytes c;
    putText(c, id);
    put32(c, static_cast<uint32_t>(body.size()));
    append(c, body);
    if (body.size() % 2)
        c.push_back(0);
    return c;
}

uint32_t bitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// n samples of a type as stored, and what each means at the receiver's scale
// (±127.5 full scale). The first two parts are the type's extremes; the rest
// sweep its range.
struct Payload {
    Bytes bytes;
    std::vector<C> expected;
};

Payload payload(SampleType type, uint32_t n)
{
    Payload p;
    std::vector<double> parts;
    for (uint32_t k = 0; k < 2 * n; ++k) {
        const uint32_t sweep8 = (k * 73 + 5) & 0xFF, sweep16 = (k * 7919 + 3) & 0xFFFF;
        switch (type) {
        case SampleType::U8: {
            const uint32_t b = k == 0 ? 0 : k == 1 ? 255 : sweep8;
            p.bytes.push_back(static_cast<unsigned char>(b));
            parts.push_back(double(b) - 127.5);
            break;
        }
        case SampleType::S8: {
            const int v = k == 0 ? -128 : k == 1 ? 127 : int(sweep8) - 128;
            p.bytes.push_back(static_cast<unsigned char>(v & 0xFF));
            parts.push_back(v * 127.5 / 128.0);
            break;
        }
        case SampleType::S16LE: {
            const int v = k == 0 ? -32768 : k == 1 ? 32767 : int(sweep16) - 32768;
            put16(p.bytes, static_cast<uint32_t>(v) & 0xFFFF);
            parts.push_back(v * 127.5 / 32768.0);
            break;
        }
        case SampleType::F32LE: {
            const float f = k == 0 ? -1.0f : k == 1 ? 1.0f : float(int(sweep16) - 32768) / 32768.0f;
            put32(p.bytes, bitsOf(f));
            parts.push_back(double(f) * 127.5);
            break;
        }
        case SampleType::F32BE: {
            const float f = (k == 0 ? -1.0f : k == 1 ? 1.0f : float(int(sweep16) - 32768) / 32768.0f) * 127.5f;
            const uint32_t bits = bitsOf(f);
            for (int shift = 24; shift >= 0; shift -= 8)
                p.bytes.push_back(static_cast<unsigned char>(bits >> shift));
            parts.push_back(f);
            break;
        }
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        p.expected.emplace_back(float(parts[2 * i]), float(parts[2 * i + 1]));
    return p;
}

struct WavShape {
    uint32_t tag = 1;        // 1 PCM, 3 IEEE float; the subformat when extensible
    uint32_t channels = 2;
    uint32_t rate = 250000;
    uint32_t bits = 16;
    int blockAlign = -1;     // -1: channels · bits / 8
    bool extensible = false; // WAVE_FORMAT_EXTENSIBLE
    bool rf64 = false;       // RF64 with a ds64 chunk
    bool otherChunks = false; // LIST (odd size) before fmt, auxi after it
    std::optional<uint32_t> dataSize; // the data chunk's size field, when not the data's size
};

Bytes wavFile(const WavShape& s, const Bytes& data)
{
    const uint32_t align = s.blockAlign >= 0 ? uint32_t(s.blockAlign) : s.channels * s.bits / 8;
    Bytes fmt;
    put16(fmt, s.extensible ? 0xFFFE : s.tag);
    put16(fmt, s.channels);
    put32(fmt, s.rate);
    put32(fmt, s.rate * align);
    put16(fmt, align);
    put16(fmt, s.bits);
    if (s.extensible) {
        put16(fmt, 22);     // cbSize
        put16(fmt, s.bits); // valid bits
        put32(fmt, 3);      // channel mask: front left and right
        // The subformat GUID 0000000X-0000-0010-8000-00AA00389B71.
        put32(fmt, s.tag);
        append(fmt, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    }
    Bytes body;
    if (s.rf64) {
        Bytes ds64;
        put64(ds64, 0); // RIFF size, patched below
        put64(ds64, data.size());
        put64(ds64, data.size() / (align ? align : 1));
        put32(ds64, 0); // no table
        append(body, chunk("ds64", ds64));
    }
    if (s.otherChunks)
        append(body, chunk("LIST", text("INFOx")));
    append(body, chunk("fmt ", fmt));
    if (s.otherChunks)
        append(body, chunk("auxi", Bytes(30, 0x11)));
    putText(body, "data");
    put32(body, s.rf64 ? 0xFFFFFFFFu : s.dataSize.value_or(static_cast<uint32_t>(data.size())));
    append(body, data);
    if (data.size() % 2)
        body.push_back(0);

    Bytes file;
    putText(file, s.rf64 ? "RF64" : "RIFF");
    put32(file, s.rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(4 + body.size()));
    putText(file, "WAVE");
    append(file, body);
    if (s.rf64) {
        const uint64_t riff = file.size() - 8;
        for (int i = 0; i < 8; ++i)
            file[20 + i] = static_cast<unsigned char>(riff >> (8 * i)); // ds64's first field
    }
    return file;
}

// A SigMF metadata text.
// A SigMF metadata text: the datatype, the rate as written ("" none), the
// first capture's fields and more global fields, as written.
std::string sigmfMeta(const std::string& datatype, const std::string& rate = "250000",
                      const std::string& capture = R"("core:sample_start": 0, "core:frequency": 433920000)",
                      const std::string& global = "")
{
    return R"({"global": {"core:datatype": ")" + datatype + R"(", "core:version": "1.0.0")" +
           (rate.empty() ? "" : R"(, "core:sample_rate": )" + rate) + (global.empty() ? "" : ", " + global) +
           R"(}, "captures": [{)" + capture + R"(}], "annotations": []})";
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every chunk of a replay, and the samples in order.
struct Replay {
    std::vector<uint32_t> counts;
    std::vector<uint32_t> rates;
    std::vector<double> centres;
    std::vector<C> samples;
};

Replay replayAll(RecordingSource& source)
{
    Replay r;
    for (;;) {
        Chunk<C> c;
        source.getChunk(&c);
        if (!c.samples)
            return r;
        r.counts.push_back(c.count);
        r.rates.push_back(c.sampleRate);
        r.centres.push_back(c.centerFreq);
        r.samples.insert(r.samples.end(), c.samples, c.samples + c.count);
        delete[] c.samples;
    }
}

void expectSamples(const std::vector<C>& got, const std::vector<C>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i].re, expected[i].re, 1e-4) << "sample " << i;
        ASSERT_NEAR(got[i].im, expected[i].im, 1e-4) << "sample " << i;
    }
}

// Two chunks: a full one and a short one whose odd number of parts leaves a
// tail to the conversion's scalar loop.
constexpr uint32_t kSamples = RecordingSource::kChunkSamples + 1001;

} // namespace

// Every format, written by hand from its definition, is recognised with the
// layout it states, and replays its samples at the receiver's scale in chunks
// labelled with its rate and centre.
TEST(Recording, EveryFormatIsProbedAndReplayed)
{
    struct Case {
        const char* label;
        std::string name;     // the file written (the samples' file for SigMF)
        std::string probed;   // the path given to the probe; "" the same
        SampleType type;
        enum { Wav, SigMF, Raw } kind;
        WavShape wav{};
        std::string meta{};   // the .sigmf-meta beside, if any
        uint32_t header = 0;  // bytes before the samples (SigMF core:header_bytes)
        uint32_t tail = 0;    // bytes of a cut-off last sample
        Hints hints{};
        // expected
        Container container;
        uint64_t dataOffset;
        uint32_t rate;
        std::optional<double> centre;
        std::string description;
    };
    const Hints rate2M{std::nullopt, 2000000u, std::nullopt};
    auto wav = [](uint32_t tag, uint32_t bits, uint32_t rate) {
        WavShape s;
        s.tag = tag;
        s.bits = bits;
        s.rate = rate;
        return s;
    };
    WavShape others = wav(1, 16, 2400000);
    others.otherChunks = true;
    WavShape extensiblePcm = wav(1, 16, 1000000);
    extensiblePcm.extensible = true;
    WavShape extensibleFloat = wav(3, 32, 768000);
    extensibleFloat.extensible = true;
    WavShape rf64 = wav(1, 16, 10000000);
    rf64.rf64 = true;
    WavShape rf64u8 = wav(1, 8, 3200000);
    rf64u8.rf64 = true;
    WavShape streamed = wav(1, 16, 2048000);
    streamed.dataSize = 0xFFFFFFFFu; // written to a pipe: the sizes never patched

    const Case cases[] = {
        {"WAV u8, a cut-off sample", "plain.wav", "", SampleType::U8, Case::Wav, wav(1, 8, 250000), "", 0, 1, {},
         Container::Wav, 44, 250000, std::nullopt, "WAV, 8-bit"},
        {"WAV s16 among other chunks, SDR++ name", "baseband_100000000Hz_12-00-00_21-12-2026.wav", "",
         SampleType::S16LE, Case::Wav, others, "", 0, 0, {}, Container::Wav, 96, 2400000, 100e6, "WAV, 16-bit"},
        {"WAV f32, HDSDR name", "HDSDR_20261221_120000Z_145500kHz_RF.wav", "", SampleType::F32LE, Case::Wav,
         wav(3, 32, 192000), "", 0, 0, rate2M, Container::Wav, 44, 192000, 145.5e6, "WAV, 32-bit float"},
        {"WAV s16 whose data size was never patched (streamed)", "streamed.wav", "", SampleType::S16LE, Case::Wav,
         streamed, "", 0, 0, {}, Container::Wav, 44, 2048000, std::nullopt, "WAV, 16-bit"},
        {"WAVE_FORMAT_EXTENSIBLE PCM", "ext16.wav", "", SampleType::S16LE, Case::Wav, extensiblePcm, "", 0, 3, {},
         Container::Wav, 68, 1000000, std::nullopt, "WAV, 16-bit"},
        {"WAVE_FORMAT_EXTENSIBLE float", "extf.wav", "", SampleType::F32LE, Case::Wav, extensibleFloat, "", 0, 0, {},
         Container::Wav, 68, 768000, std::nullopt, "WAV, 32-bit float"},
        {"RF64 s16", "big.wav", "", SampleType::S16LE, Case::Wav, rf64, "", 0, 0, {}, Container::Wav, 80, 10000000,
         std::nullopt, "RF64 WAV, 16-bit"},
        {"RF64 u8", "big8.wav", "", SampleType::U8, Case::Wav, rf64u8, "", 0, 0, {}, Container::Wav, 80, 3200000,
         std::nullopt, "RF64 WAV, 8-bit"},

        {"SigMF cu8 by its metadata", "s1.sigmf-data", "s1.sigmf-meta", SampleType::U8, Case::SigMF, {},
         sigmfMeta("cu8"), 0, 1, {}, Container::SigMF, 0, 250000, 433.92e6, "SigMF cu8"},
        {"SigMF ci8 by its data, a trailer", "s2.sigmf-data", "", SampleType::S8, Case::SigMF, {},
         sigmfMeta("ci8", "2.4e6", R"("core:frequency": 433920000)",
                   R"("core:trailing_bytes": 6, "core:offset": 1000)"),
         0, 6, {}, Container::SigMF, 0, 2400000, 433.92e6, "SigMF ci8"},
        {"SigMF ci16_le with a header", "s3.sigmf-data", "s3.sigmf-meta", SampleType::S16LE, Case::SigMF, {},
         sigmfMeta("ci16_le", "1000000.4", R"("core:frequency": 1.0e8, "core:header_bytes": 16)"), 16, 2, {},
         Container::SigMF, 16, 1000000, 100e6, "SigMF ci16_le"},
        {"SigMF cf32_le by its data, no frequency", "s4.sigmf-data", "", SampleType::F32LE, Case::SigMF, {},
         sigmfMeta("cf32_le", "48000", R"("core:sample_start": 0)"), 0, 0, rate2M, Container::SigMF, 0, 48000,
         std::nullopt, "SigMF cf32_le"},

        {"raw cu8", "rtl.cu8", "", SampleType::U8, Case::Raw, {}, "", 0, 1, rate2M, Container::Raw, 0, 2000000,
         std::nullopt, "raw cu8"},
        {"raw cs8", "hackrf.cs8", "", SampleType::S8, Case::Raw, {}, "", 0, 0, rate2M, Container::Raw, 0, 2000000,
         std::nullopt, "raw cs8"},
        {"raw cs16", "x.CS16", "", SampleType::S16LE, Case::Raw, {}, "", 0, 3, rate2M, Container::Raw, 0, 2000000,
         std::nullopt, "raw cs16"},
        {"raw cf32", "x.cf32", "", SampleType::F32LE, Case::Raw, {}, "", 0, 7, rate2M, Container::Raw, 0, 2000000,
         std::nullopt, "raw cf32"},
        {"GNU Radio cfile", "x.cfile", "", SampleType::F32LE, Case::Raw, {}, "", 0, 0, rate2M, Container::Raw, 0,
         2000000, std::nullopt, "raw cf32"},
        {"Gqrx name", "gqrx_20261221_120000_145500000_1800000_fc.raw", "", SampleType::F32LE, Case::Raw, {}, "", 0, 0,
         {}, Container::Raw, 0, 1800000, 145.5e6, "raw cf32"},
        {"--input-format cu8", "capture.bin", "", SampleType::U8, Case::Raw, {}, "", 0, 0,
         {SampleType::U8, 2000000u, std::nullopt}, Container::Raw, 0, 2000000, std::nullopt, "raw cu8"},
        {"--input-format cs8 and --center", "capture", "", SampleType::S8, Case::Raw, {}, "", 0, 0,
         {SampleType::S8, 2000000u, 7.1e6}, Container::Raw, 0, 2000000, 7.1e6, "raw cs8"},
        {"--input-format cs16 over the name's cu8", "wrong.cu8", "", SampleType::S16LE, Case::Raw, {}, "", 0, 0,
         {SampleType::S16LE, 2000000u, std::nullopt}, Container::Raw, 0, 2000000, std::nullopt, "raw cs16"},
        {"--input-format cf32", "capture.iq", "", SampleType::F32LE, Case::Raw, {}, "", 0, 0,
         {SampleType::F32LE, 2000000u, std::nullopt}, Container::Raw, 0, 2000000, std::nullopt, "raw cf32"},
    };

    CaptureFrontEnd fe;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Payload p = payload(c.type, kSamples);
        Bytes samples(c.header, 0xEE);
        append(samples, p.bytes);
        samples.insert(samples.end(), c.tail, 0x5A);
        const std::string path = dir.file(c.name);
        if (c.kind == Case::Wav) {
            writeFile(path, wavFile(c.wav, samples));
        } else {
            writeFile(path, samples);
            if (!c.meta.empty())
                writeFile(dir.file(c.name.substr(0, c.name.rfind('.')) + ".sigmf-meta"), text(c.meta));
        }

        std::string error;
        const std::optional<Layout> layout =
            recording::probe(c.probed.empty() ? path : dir.file(c.probed), c.hints, &error);
        ASSERT_TRUE(layout) << error;
        EXPECT_EQ(layout->container, c.container);
        EXPECT_EQ(layout->type, c.type);
        EXPECT_EQ(layout->dataPath, path);
        EXPECT_EQ(layout->dataOffset, c.dataOffset);
        EXPECT_EQ(layout->samples, kSamples);
        EXPECT_EQ(layout->sampleRate, c.rate);
        EXPECT_EQ(layout->centre, c.centre);
        EXPECT_EQ(layout->description, c.description);

        RecordingSource source;
        ASSERT_TRUE(source.open(*layout));
        EXPECT_EQ(source.samplesTotal(), kSamples);
        EXPECT_EQ(source.samplesLeft(), kSamples);
        EXPECT_EQ(source.replayRate(), c.rate);
        EXPECT_EQ(source.replayCentre(), c.centre.value_or(0.0));
        EXPECT_EQ(source.fileName(), path);
        const Replay r = replayAll(source);
        EXPECT_EQ(r.counts,
                  (std::vector<uint32_t>{RecordingSource::kChunkSamples, kSamples - RecordingSource::kChunkSamples}));
        EXPECT_EQ(r.rates, std::vector<uint32_t>(2, c.rate));
        EXPECT_EQ(r.centres, std::vector<double>(2, c.centre.value_or(0.0)));
        expectSamples(r.samples, p.expected);
        EXPECT_EQ(source.samplesLeft(), 0u);
    }
    // A cut-off last sample is not an early end.
    EXPECT_FALSE(fe.logContains("ended early"));
}

// The receiver's own file is recognised by its header whatever its name, and
// only --center gives it a centre; it replays through FileSource, and
// RecordingSource refuses a layout without a rate.
TEST(Recording, TheReceiversOwnFileIsLeftToFileSource)
{
    TempDir dir;
    const Payload p = payload(SampleType::F32BE, 3);
    Bytes file(24, 0);
    unsigned char header[samplefile::kHeaderSize];
    samplefile::writeHeader(header);
    std::memcpy(file.data(), header, sizeof header);
    append(file, p.bytes);
    file.push_back(0x42); // a cut-off sample
    const std::string path = dir.file("baseband_100000000Hz_x.cu8");
    writeFile(path, file);

    std::string error;
    auto layout = recording::probe(path, Hints{}, &error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->container, Container::Au);
    EXPECT_EQ(layout->type, SampleType::F32BE);
    EXPECT_EQ(layout->dataOffset, 24u);
    EXPECT_EQ(layout->samples, 3u);
    EXPECT_EQ(layout->sampleRate, 0u);
    EXPECT_EQ(layout->centre, std::nullopt);
    layout = recording::probe(path, Hints{std::nullopt, 1000u, 5e6}, &error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->sampleRate, 0u);
    EXPECT_EQ(layout->centre, 5e6);

    CaptureFrontEnd fe;
    RecordingSource source;
    EXPECT_FALSE(source.open(*layout));
    EXPECT_TRUE(fe.logContains(path));
    EXPECT_TRUE(fe.logContains("sample rate"));
    EXPECT_TRUE(replayAll(source).counts.empty());

    // With a rate of its own the same layout replays as stored.
    layout->sampleRate = 2048000;
    ASSERT_TRUE(source.open(*layout));
    expectSamples(replayAll(source).samples, p.expected);
}

// Where the centre and rate come from when several places say them.
TEST(Recording, CentreAndRatePrecedence)
{
    struct Case {
        const char* label;
        std::string name;
        bool wav;             // a 16-bit WAV at 250000 samples/s, else raw cu8 bytes
        std::string beside;   // the .sigmf-meta of the same stem, if any
        Hints hints;
        std::optional<double> centre;
        uint32_t rate;
    };
    const std::string besideMeta = sigmfMeta("cu8", "3000000", R"("core:frequency": 145000000)");
    const Case cases[] = {
        {"the name alone", "baseband_100000000Hz_12-00-00_21-12-2026.wav", true, "", {}, 100e6, 250000},
        {"a metadata file beside wins over the name", "baseband_100000000Hz_12-00-00_21-12-2026.wav", true,
         besideMeta, {}, 145e6, 250000},
        {"--center wins over both", "baseband_100000000Hz_12-00-00_21-12-2026.wav", true, besideMeta,
         {std::nullopt, std::nullopt, 7e6}, 7e6, 250000},
        {"a WAV's own rate wins over --sample-rate", "rec.wav", true, "", {std::nullopt, 48000u, std::nullopt},
         std::nullopt, 250000},
        {"a metadata file beside that is not JSON is passed over", "x_433920kHz_y.wav", true, "{not json", {},
         433.92e6, 250000},
        {"a token that is no frequency", "a_100MHz_b_12Hzx.wav", true, "", {}, std::nullopt, 250000},
        {"Gqrx: the name's rate and centre", "gqrx_20261221_120000_145500000_1800000_fc.raw", false, "", {}, 145.5e6,
         1800000},
        {"Gqrx: the metadata beside gives the centre, the name the rate",
         "gqrx_20261221_120000_145500000_1800000_fc.raw", false, besideMeta, {}, 145e6, 1800000},
        {"Gqrx: --sample-rate wins over the name", "gqrx_20261221_120000_145500000_1800000_fc.raw", false, "",
         {std::nullopt, 2000000u, std::nullopt}, 145.5e6, 2000000},
        {"raw: the rate of the metadata beside", "rtl.cu8", false, besideMeta, {}, 145e6, 3000000},
        {"raw: --sample-rate wins over the metadata beside", "rtl.cu8", false, besideMeta,
         {std::nullopt, 2048000u, std::nullopt}, 145e6, 2048000},
        {"raw: an SDR++ name", "baseband_96000000Hz_1.cs8", false, "", {std::nullopt, 2048000u, std::nullopt}, 96e6,
         2048000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Payload p = payload(c.wav ? SampleType::S16LE : SampleType::U8, 16);
        const std::string path = dir.file(c.name);
        writeFile(path, c.wav ? wavFile(WavShape{}, p.bytes) : p.bytes);
        if (!c.beside.empty())
            writeFile(dir.file(c.name.substr(0, c.name.rfind('.')) + ".sigmf-meta"), text(c.beside));
        std::string error;
        const auto layout = recording::probe(path, c.hints, &error);
        ASSERT_TRUE(layout) << error;
        EXPECT_EQ(layout->centre, c.centre);
        EXPECT_EQ(layout->sampleRate, c.rate);
    }

    // SigMF: its own rate wins over --sample-rate, which stands in where the
    // metadata has none; --center wins over its frequency.
    TempDir dir;
    writeFile(dir.file("a.sigmf-data"), Bytes(8, 0));
    writeFile(dir.file("a.sigmf-meta"), text(sigmfMeta("ci16_le", "1e6")));
    writeFile(dir.file("b.sigmf-data"), Bytes(8, 0));
    writeFile(dir.file("b.sigmf-meta"), text(sigmfMeta("ci16_le", "")));
    std::string error;
    auto layout = recording::probe(dir.file("a.sigmf-meta"), {std::nullopt, 48000u, 1e3}, &error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->sampleRate, 1000000u);
    EXPECT_EQ(layout->centre, 1e3);
    layout = recording::probe(dir.file("b.sigmf-data"), {std::nullopt, 48000u, std::nullopt}, &error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->sampleRate, 48000u);
    EXPECT_EQ(layout->centre, 433.92e6);
}

// Every refusal names the file and says what is wrong with it.
TEST(Recording, FilesThatCannotBeReplayedAreRefusedWithTheReason)
{
    enum Make { Files, Folder, Fifo, Nothing, Huge };
    struct Case {
        const char* label;
        std::string probed;
        std::vector<std::pair<std::string, Bytes>> files;
        Hints hints;
        std::vector<std::string> words;
        Make make = Files;
    };
    Bytes noise(4096);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    const Bytes s16 = payload(SampleType::S16LE, 25).bytes; // 100 bytes
    auto wavWith = [&](auto change) {
        WavShape s;
        change(s);
        return wavFile(s, s16);
    };
    Bytes noData = wavWith([](WavShape&) {});
    noData.resize(36); // RIFF header and fmt only
    const Hints rate{std::nullopt, 2000000u, std::nullopt};
    const std::string notRead = "not a recording this program reads";
    const std::string types = "cu8, ci8, ci16_le, cf32_le";

    const Case cases[] = {
        {"random bytes", "noise.bin", {{"noise.bin", noise}}, {}, {notRead, "--input-format"}},
        {"random bytes named .wav", "noise.wav", {{"noise.wav", noise}}, rate, {notRead}},
        {"a text file", "notes.txt", {{"notes.txt", text("Recorded on 21 December at 145.5 MHz\n")}}, {}, {notRead}},
        {"one channel", "mono.wav", {{"mono.wav", wavWith([](WavShape& s) { s.channels = 1; })}}, {},
         {"two channels", "this one has 1"}},
        {"the data chunk past the end", "cut.wav", {{"cut.wav", wavWith([](WavShape& s) { s.dataSize = 1000; })}}, {},
         {"data chunk", "1000", "100 bytes"}},
        {"24-bit PCM", "deep.wav", {{"deep.wav", wavWith([](WavShape& s) { s.bits = 24; })}}, {}, {"24-bit PCM"}},
        {"64-bit float", "double.wav", {{"double.wav", wavWith([](WavShape& s) { s.tag = 3; s.bits = 64; })}}, {},
         {"64-bit float"}},
        {"A-law", "alaw.wav", {{"alaw.wav", wavWith([](WavShape& s) { s.tag = 6; s.bits = 8; })}}, {}, {"0x0006"}},
        {"an extensible subformat of another kind", "ext.wav",
         {{"ext.wav", wavWith([](WavShape& s) { s.extensible = true; s.tag = 0x55; })}}, {}, {"0x0055"}},
        {"a block align that does not match", "align.wav",
         {{"align.wav", wavWith([](WavShape& s) { s.blockAlign = 2; })}}, {}, {"block align of 2"}},
        {"a WAV rate of 0", "zero.wav", {{"zero.wav", wavWith([](WavShape& s) { s.rate = 0; })}}, rate,
         {"sample rate 0", "out of range"}},
        {"a WAV without a data chunk", "nodata.wav", {{"nodata.wav", noData}}, {}, {"without a data chunk"}},

        {"metadata without its data", "lone.sigmf-meta", {{"lone.sigmf-meta", text(sigmfMeta("cu8"))}}, {},
         {"SigMF data file", "lone.sigmf-data", "missing"}},
        {"data without its metadata", "lone.sigmf-data", {{"lone.sigmf-data", Bytes(16, 0)}}, {},
         {"SigMF metadata file", "lone.sigmf-meta", "missing"}},
        {"ci16_be", "be.sigmf-meta", {{"be.sigmf-meta", text(sigmfMeta("ci16_be"))}, {"be.sigmf-data", Bytes(16)}}, {},
         {"\"ci16_be\"", types}},
        {"cf64_le", "d.sigmf-data", {{"d.sigmf-meta", text(sigmfMeta("cf64_le"))}, {"d.sigmf-data", Bytes(16)}}, {},
         {"\"cf64_le\"", types, "d.sigmf-meta"}},
        {"real ru8", "r.sigmf-meta", {{"r.sigmf-meta", text(sigmfMeta("ru8"))}, {"r.sigmf-data", Bytes(16)}}, {},
         {"\"ru8\"", types}},
        {"malformed JSON", "m.sigmf-meta",
         {{"m.sigmf-meta", text(R"({"global": {"core:datatype": "cu8",)")}, {"m.sigmf-data", Bytes(16)}}, {},
         {"m.sigmf-meta", "not valid JSON"}},
        {"no datatype", "n.sigmf-meta",
         {{"n.sigmf-meta", text(R"({"global": {"core:sample_rate": 1e6}})")}, {"n.sigmf-data", Bytes(16)}}, {},
         {"core:datatype"}},
        {"no global", "g.sigmf-meta", {{"g.sigmf-meta", text(R"({"captures": []})")}, {"g.sigmf-data", Bytes(16)}}, {},
         {"\"global\""}},
        {"a rate that is text", "t.sigmf-meta",
         {{"t.sigmf-meta", text(sigmfMeta("cu8", "\"fast\""))}, {"t.sigmf-data", Bytes(16)}}, {},
         {"core:sample_rate"}},
        {"no rate", "q.sigmf-meta", {{"q.sigmf-meta", text(sigmfMeta("cu8", ""))}, {"q.sigmf-data", Bytes(16)}}, {},
         {"core:sample_rate"}},
        {"a SigMF rate of 0", "z.sigmf-meta",
         {{"z.sigmf-meta", text(sigmfMeta("cu8", "0"))}, {"z.sigmf-data", Bytes(16)}}, {},
         {"sample rate 0", "out of range"}},
        {"an absurd SigMF rate", "a.sigmf-meta",
         {{"a.sigmf-meta", text(sigmfMeta("cu8", "1e12"))}, {"a.sigmf-data", Bytes(16)}}, {},
         {"sample rate 1000000000000", "out of range"}},
        {"a frequency that is text", "f.sigmf-meta",
         {{"f.sigmf-meta", text(sigmfMeta("cu8", "1e6", R"("core:frequency": "FM")"))}, {"f.sigmf-data", Bytes(16)}},
         {}, {"core:frequency"}},
        {"a header larger than the data", "h.sigmf-meta",
         {{"h.sigmf-meta", text(sigmfMeta("cu8", "1e6", R"("core:header_bytes": 17)"))}, {"h.sigmf-data", Bytes(16)}},
         {}, {"17 header", "16 bytes"}},
        {"metadata of 17 MiB", "big.sigmf-meta",
         {{"big.sigmf-meta", text(sigmfMeta("cu8"))}, {"big.sigmf-data", Bytes(16)}}, {}, {"larger than 16 MiB"},
         Huge},
        {"two channels", "c.sigmf-meta",
         {{"c.sigmf-meta",
           text(R"({"global": {"core:datatype": "cu8", "core:sample_rate": 1e6, "core:num_channels": 2}})")},
          {"c.sigmf-data", Bytes(16)}},
         {}, {"core:num_channels"}},

        {"raw without a rate", "rtl.cu8", {{"rtl.cu8", Bytes(64)}}, {}, {"a raw recording needs --sample-rate"}},
        {"raw at rate 0", "rtl.cu8", {{"rtl.cu8", Bytes(64)}}, {std::nullopt, 0u, std::nullopt},
         {"sample rate 0", "--sample-rate", "out of range"}},
        {"raw at an absurd rate", "rtl.cu8", {{"rtl.cu8", Bytes(64)}}, {std::nullopt, 200000000u, std::nullopt},
         {"sample rate 200000000", "out of range"}},
        {"a folder", "recording.wav", {}, rate, {"Is a directory"}, Folder},
        {"a FIFO", "pipe.cu8", {}, rate, {"not a regular file"}, Fifo},
        {"a missing file", "absent.cu8", {}, rate, {"No such file or directory"}, Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        for (const auto& [name, bytes] : c.files)
            writeFile(dir.file(name), bytes);
        const std::string path = dir.file(c.probed);
        if (c.make == Folder)
            std::filesystem::create_directory(path);
        if (c.make == Huge)
            std::filesystem::resize_file(path, 17u << 20);
        if (c.make == Fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        std::string error;
        EXPECT_FALSE(recording::probe(path, c.hints, &error));
        EXPECT_EQ(error.rfind("Cannot replay " + path + ": ", 0), 0u) << error;
        for (const std::string& word : c.words)
            EXPECT_NE(error.find(word), std::string::npos) << "no \"" << word << "\" in: " << error;
    }
}

// Every type converts at the scale its definition gives, for any count (the
// vector loops and the scalar tail) and any alignment of the bytes.
TEST(Recording, ConversionOfAnyCountAndAlignment)
{
    for (SampleType type : {SampleType::U8, SampleType::S8, SampleType::S16LE, SampleType::F32LE, SampleType::F32BE}) {
        SCOPED_TRACE(int(type));
        const uint32_t n = 37;
        const Payload p = payload(type, n);
        EXPECT_EQ(p.bytes.size(), n * recording::bytesPerSample(type));
        for (size_t shift = 0; shift < 4; ++shift) {
            Bytes buffer(shift, 0xCC);
            append(buffer, p.bytes);
            for (uint32_t count = 0; count <= n; ++count) {
                std::vector<C> out(n + 1, C(-999.0f, -999.0f));
                recording::convertSamples(type, buffer.data() + shift, count, out.data());
                for (uint32_t i = 0; i < count; ++i) {
                    ASSERT_NEAR(out[i].re, p.expected[i].re, 1e-4) << count << " at " << i;
                    ASSERT_NEAR(out[i].im, p.expected[i].im, 1e-4) << count << " at " << i;
                }
                ASSERT_EQ(out[count].re, -999.0f) << "written past " << count;
            }
        }
    }
}

// encode then convert gives every value back within half a quantisation step,
// and the ends of the range outside it.
TEST(Recording, EncodeConvertRoundTripAndClamping)
{
    struct Case {
        SampleType type;
        double step;      // at the receiver's scale; 0: a float type
        double low, high; // the least and greatest values the type holds
    };
    const Case cases[] = {
        {SampleType::U8, 1.0, -127.5, 127.5},
        {SampleType::S8, 127.5 / 128, -127.5, 127 * 127.5 / 128},
        {SampleType::S16LE, 127.5 / 32768, -127.5, 32767 * 127.5 / 32768},
        {SampleType::F32LE, 0, 0, 0},
        {SampleType::F32BE, 0, 0, 0},
    };
    std::vector<C> in;
    for (double v = -140; v <= 140; v += 0.173)
        in.emplace_back(float(v), float(-v * 0.5));
    for (float v : {127.5f, -127.5f, 0.0f, 0.49f, -0.51f, 1e9f, -1e9f})
        in.emplace_back(v, -v);
    const uint32_t n = static_cast<uint32_t>(in.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        Bytes bytes(n * recording::bytesPerSample(c.type) + 1, 0xA5);
        recording::encodeSamples(c.type, in.data(), n, bytes.data());
        EXPECT_EQ(bytes.back(), 0xA5) << "written past the end";
        std::vector<C> back(n);
        recording::convertSamples(c.type, bytes.data(), n, back.data());
        for (uint32_t i = 0; i < n; ++i) {
            for (int axis = 0; axis < 2; ++axis) {
                const double v = in[i][axis], got = back[i][axis];
                if (c.step == 0) {
                    ASSERT_NEAR(got, v, std::fabs(v) * 1e-6) << v;
                } else {
                    const double expected = std::clamp(v, c.low, c.high);
                    ASSERT_NEAR(got, expected, c.step / 2 + 1e-6) << v;
                    ASSERT_GE(got, c.low - 1e-6);
                    ASSERT_LE(got, c.high + 1e-6);
                }
            }
        }
        // A NaN is stored as (the code nearest) zero.
        const C nan(std::numeric_limits<float>::quiet_NaN(), 0.0f);
        Bytes one(recording::bytesPerSample(c.type));
        recording::encodeSamples(c.type, &nan, 1, one.data());
        C got;
        recording::convertSamples(c.type, one.data(), 1, &got);
        if (c.step != 0) {
            EXPECT_LE(std::fabs(got.re), c.step / 2 + 1e-6);
        }
    }
    // The stored bytes themselves, for the integer types' ends.
    const C ends[] = {C(127.5f, -127.5f), C(500.0f, -500.0f)};
    Bytes u8(4), s8(4), s16(8);
    recording::encodeSamples(SampleType::U8, ends, 2, u8.data());
    recording::encodeSamples(SampleType::S8, ends, 2, s8.data());
    recording::encodeSamples(SampleType::S16LE, ends, 2, s16.data());
    EXPECT_EQ(u8, (Bytes{255, 0, 255, 0}));
    EXPECT_EQ(s8, (Bytes{0x7F, 0x80, 0x7F, 0x80}));
    EXPECT_EQ(s16, (Bytes{0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80}));
}

TEST(Recording, RawTypeNames)
{
    EXPECT_EQ(recording::rawTypeNamed("cu8"), SampleType::U8);
    EXPECT_EQ(recording::rawTypeNamed("cs8"), SampleType::S8);
    EXPECT_EQ(recording::rawTypeNamed("cs16"), SampleType::S16LE);
    EXPECT_EQ(recording::rawTypeNamed("cf32"), SampleType::F32LE);
    for (const char* other : {"", "cu16", "ci16_le", "CU8", "cf32 ", "wav"})
        EXPECT_EQ(recording::rawTypeNamed(other), std::nullopt) << other;
}

// A recording that shrinks while it is replayed ends the replay where its
// samples end, with a notice; a reopen starts over.
TEST(RecordingSource, AFileThatShrinksEndsTheReplay)
{
    TempDir dir;
    const std::string path = dir.file("shrinking.cs16");
    const Payload p = payload(SampleType::S16LE, 3 * RecordingSource::kChunkSamples);
    writeFile(path, p.bytes);
    std::string error;
    const auto layout = recording::probe(path, Hints{std::nullopt, 1000000u, std::nullopt}, &error);
    ASSERT_TRUE(layout) << error;

    CaptureFrontEnd fe;
    RecordingSource source;
    ASSERT_TRUE(source.open(*layout));
    Chunk<C> first;
    source.getChunk(&first);
    ASSERT_NE(first.samples, nullptr);
    EXPECT_EQ(first.count, RecordingSource::kChunkSamples);
    EXPECT_EQ(first.sequence, 0u);
    delete[] first.samples;

    const uint32_t kept = RecordingSource::kChunkSamples + 100; // and half a sample
    ASSERT_EQ(::truncate(path.c_str(), off_t(kept) * 4 + 2), 0);
    const Replay rest = replayAll(source);
    EXPECT_EQ(rest.counts, std::vector<uint32_t>{100});
    expectSamples(rest.samples, std::vector<C>(p.expected.begin() + RecordingSource::kChunkSamples,
                                                p.expected.begin() + kept));
    EXPECT_EQ(source.samplesLeft(), 0u);
    ASSERT_TRUE(fe.logContains("ended early"));
    EXPECT_TRUE(fe.logContains(path));

    ASSERT_TRUE(source.open(*layout)); // the layout's count; the file ends early again
    const Replay again = replayAll(source);
    EXPECT_EQ(again.counts, (std::vector<uint32_t>{RecordingSource::kChunkSamples, 100}));
    expectSamples(again.samples, std::vector<C>(p.expected.begin(), p.expected.begin() + kept));
}

TEST(RecordingSource, AFileThatIsGoneIsReported)
{
    TempDir dir;
    Layout layout;
    layout.container = Container::Raw;
    layout.type = SampleType::U8;
    layout.dataPath = dir.file("gone.cu8");
    layout.samples = 100;
    layout.sampleRate = 1000000;
    CaptureFrontEnd fe;
    RecordingSource source;
    EXPECT_FALSE(source.open(layout));
    EXPECT_EQ(source.samplesLeft(), 0u);
    EXPECT_TRUE(replayAll(source).counts.empty());
    EXPECT_TRUE(fe.logContains(layout.dataPath));
    EXPECT_TRUE(fe.logContains("No such file or directory"));
}

// Paced at 409600 samples/s a chunk is due every 20 ms: over a stretch of
// eager pulls no more arrive than their time allows (an upper bound, so a slow
// machine cannot fail it), and the whole recording still arrives in order.
TEST(RecordingSource, PacedReplayKeepsTheRecordingsRate)
{
    TempDir dir;
    const uint32_t samples = 6 * RecordingSource::kChunkSamples;
    const Payload p = payload(SampleType::U8, samples);
    writeFile(dir.file("paced.cu8"), p.bytes);
    std::string error;
    const auto layout = recording::probe(dir.file("paced.cu8"), Hints{std::nullopt, 409600u, std::nullopt}, &error);
    ASSERT_TRUE(layout) << error;
    RecordingSource source;
    ASSERT_TRUE(source.open(*layout));
    source.setPaced(true);

    std::vector<C> got;
    const auto start = std::chrono::steady_clock::now();
    int chunks = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50)) {
        Chunk<C> c;
        source.getChunk(&c);
        if (c.samples) {
            got.insert(got.end(), c.samples, c.samples + c.count);
            delete[] c.samples;
            ++chunks;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LE(chunks, 1 + int(elapsed * 409600.0 / 8192.0) + 1) << "at " << elapsed << " s";
        }
    }
    while (got.size() < samples && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        const Replay r = replayAll(source);
        got.insert(got.end(), r.samples.begin(), r.samples.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    expectSamples(got, p.expected);
}
