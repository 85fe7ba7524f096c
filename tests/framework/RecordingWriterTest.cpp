// The recording writer and the sample encoding against the formats as
// published: the bytes of each file are taken apart here field by field,
// not produced by the writer's own helpers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Recording.h"
#include "RecordingWriter.h"
#include "TempDir.h"

namespace {

using C = Complex<float>;
using Bytes = std::vector<unsigned char>;
using recording::SampleType;

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> listing(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

uint64_t little(const Bytes& b, size_t at, int size)
{
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}

std::string tag(const Bytes& b, size_t at) { return std::string(b.begin() + long(at), b.begin() + long(at) + 4); }

float littleFloat(const Bytes& b, size_t at)
{
    const auto bits = static_cast<uint32_t>(little(b, at, 4));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void appendLittleFloat(Bytes& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

void appendBig32(Bytes& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint32_t bitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Samples over the whole ±127.5 range in steps no encoding maps to a tie.
std::vector<C> ramp(size_t n)
{
    std::vector<C> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = C(static_cast<float>(i % 255) - 127.0f, 100.25f - static_cast<float>(i % 201));
    return v;
}

// Writes the samples to path in pieces of at most `piece`; finish's result.
bool writeAll(RecordingWriter& writer, const std::string& path, const std::vector<C>& samples, size_t piece = 1000,
              double rate = 250000, double centre = 433.92e6)
{
    std::string error;
    if (!writer.open(path, rate, centre, "test-recorder", &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    for (size_t done = 0; done < samples.size();) {
        const size_t n = std::min(piece, samples.size() - done);
        EXPECT_TRUE(writer.write(samples.data() + done, static_cast<uint32_t>(n))) << writer.error();
        done += n;
    }
    return writer.finish();
}

struct EncodeCase {
    SampleType type;
    C in;
    Bytes out; // I then Q
};

// Round to nearest, clamp to the type's range, NaN as zero, infinities as the ends.
TEST(RecordingEncode, EachTypeRoundsAndClampsToItsRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<EncodeCase> cases = {
        // cu8: x + 127.5, 0..255.
        {SampleType::U8, C(0.0f, -127.5f), {128, 0}},
        {SampleType::U8, C(127.5f, 200.0f), {255, 255}},
        {SampleType::U8, C(-200.0f, -inf), {0, 0}},
        {SampleType::U8, C(inf, nan), {255, 128}},
        {SampleType::U8, C(0.4f, -0.6f), {128, 127}},
        {SampleType::U8, C(10.2f, -10.2f), {138, 117}},
        // cs8: x · 128/127.5, -128..127.
        {SampleType::S8, C(127.5f, -127.5f), {0x7F, 0x80}},
        {SampleType::S8, C(1000.0f, -1000.0f), {0x7F, 0x80}},
        {SampleType::S8, C(0.7f, -0.7f), {0x01, 0xFF}},
        {SampleType::S8, C(0.3f, nan), {0x00, 0x00}},
        {SampleType::S8, C(63.75f, -31.875f), {0x40, 0xE0}},
        // cs16: x · 32768/127.5, -32768..32767, low byte first.
        {SampleType::S16LE, C(127.5f, -127.5f), {0xFF, 0x7F, 0x00, 0x80}},
        {SampleType::S16LE, C(1.0f, -1.0f), {0x01, 0x01, 0xFF, 0xFE}},
        {SampleType::S16LE, C(0.5f, 63.75f), {0x81, 0x00, 0x00, 0x40}},
        {SampleType::S16LE, C(1e9f, nan), {0xFF, 0x7F, 0x00, 0x00}},
        {SampleType::S16LE, C(10.2f, -inf), {0x3D, 0x0A, 0x00, 0x80}},
        // cf32: x / 127.5, little-endian singles, not clamped.
        {SampleType::F32LE, C(127.5f, -63.75f), {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF}},
        {SampleType::F32LE, C(255.0f, 0.0f), {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00}},
        // The ".au" file's big-endian singles, as they are.
        {SampleType::F32BE, C(1.0f, -2.0f), {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " (" << c.in.re << ", " << c.in.im << ")");
        ASSERT_EQ(recording::bytesPerSample(c.type), c.out.size());
        // At an odd address: the output may have any alignment.
        Bytes buffer(1 + c.out.size() + 1, 0xAA);
        recording::encodeSamples(c.type, &c.in, 1, buffer.data() + 1);
        EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end() - 1), c.out);
        EXPECT_EQ(buffer.front(), 0xAA);
        EXPECT_EQ(buffer.back(), 0xAA) << "wrote past the sample";
    }
}

struct WavCase {
    size_t samples;
    uint64_t maxRiffSize;
    bool rf64;
};

// The header as the RIFF WAVE and RF64 (EBU Tech 3306) layouts define it:
// float format, two channels, the rate; the sizes exact once finished; RF64
// with the ds64 chunk first when the RIFF size passes the limit (lowered
// here, so that a few samples take that path).
TEST(RecordingWriter, WavHeaderHasEveryFieldAndTheExactSizes)
{
    TempDir dir;
    const uint64_t header = RecordingWriter::kWavHeaderBytes - 8;
    const std::vector<WavCase> cases = {
        {0, RecordingWriter::kMaxRiffSize, false},
        {3, RecordingWriter::kMaxRiffSize, false},
        {10000, RecordingWriter::kMaxRiffSize, false}, // several of the writer's blocks
        {3, header + 24, false},                       // a RIFF size at the limit stays RIFF
        {3, header + 23, true},
        {10000, 4096, true},
    };
    for (const WavCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, limit " << c.maxRiffSize);
        const std::string path = dir.file("band.wav");
        const std::vector<C> samples = ramp(c.samples);
        RecordingWriter writer(c.maxRiffSize);
        ASSERT_TRUE(writeAll(writer, path, samples, 999, 2048000)) << writer.error();
        EXPECT_EQ(writer.samplesWritten(), c.samples);
        const Bytes b = readBytes(path);
        ASSERT_GE(b.size(), 12u);
        const uint64_t dataBytes = c.samples * 8;

        EXPECT_EQ(tag(b, 0), c.rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(little(b, 4, 4), c.rf64 ? 0xFFFFFFFFu : b.size() - 8);
        EXPECT_EQ(tag(b, 8), "WAVE");

        // The chunks in order, each id, size and where its body starts.
        struct Chunk {
            std::string id;
            uint64_t size;
            size_t body;
        };
        std::vector<Chunk> chunks;
        for (size_t at = 12; at + 8 <= b.size();) {
            Chunk chunk{tag(b, at), little(b, at + 4, 4), at + 8};
            chunks.push_back(chunk);
            if (chunk.id == "data")
                break;
            at = chunk.body + chunk.size + (chunk.size & 1);
        }
        ASSERT_EQ(chunks.size(), 4u);
        // The ds64 chunk, or the JUNK chunk of its size that holds its place.
        EXPECT_EQ(chunks[0].id, c.rf64 ? "ds64" : "JUNK");
        ASSERT_EQ(chunks[0].size, 28u);
        uint64_t realDataSize = chunks[3].size;
        if (c.rf64) {
            EXPECT_EQ(little(b, chunks[0].body, 8), b.size() - 8);     // riffSize
            realDataSize = little(b, chunks[0].body + 8, 8);            // dataSize
            EXPECT_EQ(little(b, chunks[0].body + 16, 8), c.samples);    // sampleCount
            EXPECT_EQ(little(b, chunks[0].body + 24, 4), 0u);           // table length
        }

        ASSERT_EQ(chunks[1].id, "fmt ");
        ASSERT_GE(chunks[1].size, 16u);
        const size_t fmt = chunks[1].body;
        EXPECT_EQ(little(b, fmt, 2), 3u);             // IEEE float
        EXPECT_EQ(little(b, fmt + 2, 2), 2u);         // channels: I, Q
        EXPECT_EQ(little(b, fmt + 4, 4), 2048000u);   // samples/s
        EXPECT_EQ(little(b, fmt + 8, 4), 2048000u * 8); // bytes/s
        EXPECT_EQ(little(b, fmt + 12, 2), 8u);        // block align
        EXPECT_EQ(little(b, fmt + 14, 2), 32u);       // bits per sample
        if (chunks[1].size >= 18) {
            EXPECT_EQ(little(b, fmt + 16, 2), 0u);    // no extension
        }

        ASSERT_EQ(chunks[2].id, "fact");
        EXPECT_EQ(little(b, chunks[2].body, 4), c.rf64 ? 0xFFFFFFFFu : c.samples);

        ASSERT_EQ(chunks[3].id, "data");
        if (c.rf64) {
            EXPECT_EQ(chunks[3].size, 0xFFFFFFFFu);
        }
        EXPECT_EQ(realDataSize, dataBytes);
        ASSERT_EQ(b.size(), chunks[3].body + dataBytes) << "the data chunk ends the file";
        for (size_t i = 0; i < c.samples; ++i) {
            ASSERT_EQ(littleFloat(b, chunks[3].body + 8 * i), samples[i].re / 127.5f) << i;
            ASSERT_EQ(littleFloat(b, chunks[3].body + 8 * i + 4), samples[i].im / 127.5f) << i;
        }
    }
}

// SigMF from either name of the pair: both files, the data as cf32_le, the
// metadata with the fields of the standard's core namespace.
TEST(RecordingWriter, SigMFWritesBothFilesOfThePair)
{
    for (const std::string name : {"band.sigmf-data", "band.sigmf-meta"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::vector<C> samples = ramp(5000);
        RecordingWriter writer;
        const bool described = name == "band.sigmf-meta";
        if (described)
            writer.setDescription("two tones");
        ASSERT_TRUE(writeAll(writer, dir.file(name), samples, 5000, 1024000, 433.92e6)) << writer.error();
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"band.sigmf-data", "band.sigmf-meta"}));

        const Bytes data = readBytes(dir.file("band.sigmf-data"));
        ASSERT_EQ(data.size(), samples.size() * 8);
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(littleFloat(data, 8 * i), samples[i].re / 127.5f) << i;
            ASSERT_EQ(littleFloat(data, 8 * i + 4), samples[i].im / 127.5f) << i;
        }

        std::ifstream in(dir.file("band.sigmf-meta"));
        const nlohmann::json meta = nlohmann::json::parse(in);
        const nlohmann::json& global = meta.at("global");
        EXPECT_EQ(global.at("core:datatype"), "cf32_le");
        EXPECT_EQ(global.at("core:sample_rate"), 1024000.0);
        EXPECT_EQ(global.at("core:version"), "1.0.0");
        EXPECT_EQ(global.at("core:recorder"), "test-recorder");
        EXPECT_EQ(global.size(), described ? 5u : 4u) << global.dump();
        if (described) {
            EXPECT_EQ(global.at("core:description"), "two tones");
        }
        ASSERT_TRUE(meta.at("captures").is_array());
        ASSERT_EQ(meta["captures"].size(), 1u);
        EXPECT_EQ(meta["captures"][0].at("core:sample_start"), 0);
        EXPECT_EQ(meta["captures"][0].at("core:frequency"), 433.92e6);
        EXPECT_TRUE(meta.at("annotations").is_array());
        EXPECT_TRUE(meta["annotations"].empty());
        EXPECT_EQ(meta.size(), 3u) << meta.dump();
    }
}

// The recorder opens before its source reports: the rate and centre set
// later are those in the header and the metadata.
TEST(RecordingWriter, RateAndCentreSetBeforeFinishAreTheOnesWritten)
{
    TempDir dir;
    for (const std::string name : {"late.wav", "late.sigmf-data"}) {
        SCOPED_TRACE(name);
        RecordingWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(dir.file(name), 2048000, 100e6, "test-recorder", &error)) << error;
        const std::vector<C> samples = ramp(10);
        writer.setSampleRate(1024000);
        writer.setCentre(433.92e6);
        ASSERT_TRUE(writer.write(samples.data(), 10));
        ASSERT_TRUE(writer.finish()) << writer.error();
    }
    EXPECT_EQ(little(readBytes(dir.file("late.wav")), 48 + 8 + 4, 4), 1024000u);
    std::ifstream in(dir.file("late.sigmf-meta"));
    const nlohmann::json meta = nlohmann::json::parse(in);
    EXPECT_EQ(meta["global"]["core:sample_rate"], 1024000.0);
    EXPECT_EQ(meta["captures"][0]["core:frequency"], 433.92e6);
}

// Raw files hold the samples of their type and nothing else; ".au" (and a
// name without an extension) the sample file, every bit of a float kept.
TEST(RecordingWriter, RawAndAuFilesHoldTheirTypesBytes)
{
    const float nanPayload = [] {
        const uint32_t bits = 0x7FC00123;
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }();
    const std::vector<C> samples = {C(0.0f, 127.5f), C(-300.0f, 10.2f)};
    Bytes cf32;
    for (const C& s : samples) {
        appendLittleFloat(cf32, s.re / 127.5f);
        appendLittleFloat(cf32, s.im / 127.5f);
    }
    const std::vector<C> auSamples = {C(1.0f, -2.0f), C(nanPayload, -0.0f)};
    Bytes au;
    for (const uint32_t word : {0x2E736E64u, 24u, 0xFFFFFFFFu, 6u, 44100u, 2u})
        appendBig32(au, word);
    for (const C& s : auSamples) {
        appendBig32(au, bitsOf(s.re));
        appendBig32(au, bitsOf(s.im));
    }

    struct Case {
        std::string name;
        const std::vector<C>* samples;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"band.cu8", &samples, {128, 255, 0, 138}},
        {"band.cs8", &samples, {0x00, 0x7F, 0x80, 0x0A}},
        {"band.cs16", &samples, {0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0x3D, 0x0A}},
        {"band.cf32", &samples, cf32},
        {"band.cfile", &samples, cf32},
        {"band.au", &auSamples, au},
        {"band", &auSamples, au},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWriter writer;
        ASSERT_TRUE(writeAll(writer, dir.file(c.name), *c.samples, 1)) << writer.error();
        EXPECT_EQ(readBytes(dir.file(c.name)), c.bytes);
    }
    EXPECT_EQ(listing(dir.path()).size(), cases.size()) << "a raw file came with another";
}

TEST(RecordingWriter, RefusesAnExtensionOfNoRecordingAndListsTheKnownOnes)
{
    TempDir dir;
    for (const std::string name : {"band.mp3", "band.sigmf", "band.json"}) {
        SCOPED_TRACE(name);
        RecordingWriter writer;
        std::string error;
        EXPECT_FALSE(writer.open(dir.file(name), 48000, 0, "test-recorder", &error));
        const std::string extension = std::filesystem::path(name).extension().string();
        EXPECT_NE(error.find("\"" + extension + "\""), std::string::npos) << error;
        for (const char* known : {".au,", ".wav,", ".sigmf-data,", ".sigmf-meta,", ".cu8,", ".cs8,", ".cs16,", ".cf32",
                                  ".cfile"})
            EXPECT_NE(error.find(known), std::string::npos) << known << " not in: " << error;
        EXPECT_FALSE(RecordingWriter::formatOf(name, nullptr).has_value());
    }
    EXPECT_TRUE(listing(dir.path()).empty());
}

// A full disk or a missing folder: the call that meets it fails, naming the
// file, and so does everything after it.
TEST(RecordingWriter, AnIOFailureIsReportedWithTheFileAndTheReason)
{
    TempDir dir;
    RecordingWriter missing;
    std::string error;
    EXPECT_FALSE(missing.open(dir.file("none/band.sigmf-meta"), 48000, 0, "test-recorder", &error));
    EXPECT_EQ(error, "cannot create " + dir.file("none/band.sigmf-data") + ": No such file or directory");

    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/full";
    // Each name a link to /dev/full; of a SigMF pair, one file or the other.
    struct Case {
        std::vector<std::string> full; // the names linked to /dev/full
        std::string open;              // the name opened
        std::string failing;           // the file the error names
    };
    const std::vector<Case> cases = {
        {{"full.au"}, "full.au", "full.au"},
        {{"full.wav"}, "full.wav", "full.wav"},
        {{"full.cs16"}, "full.cs16", "full.cs16"},
        {{"data.sigmf-data"}, "data.sigmf-meta", "data.sigmf-data"},
        {{"meta.sigmf-meta"}, "meta.sigmf-data", "meta.sigmf-meta"},
    };
    const std::vector<C> samples = ramp(20000); // more than a stdio buffer of any type
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        for (const std::string& name : c.full)
            std::filesystem::create_symlink("/dev/full", dir.path() / name);
        RecordingWriter writer;
        ASSERT_TRUE(writer.open(dir.file(c.open), 48000, 0, "test-recorder", &error)) << error;
        const bool written = writer.write(samples.data(), static_cast<uint32_t>(samples.size()));
        const bool finished = writer.finish();
        EXPECT_FALSE(written && finished);
        EXPECT_FALSE(finished);
        EXPECT_EQ(writer.error(), dir.file(c.failing) + ": No space left on device");
        if (!written) {
            EXPECT_FALSE(writer.write(samples.data(), 1)) << "wrote on after a failure";
        }
    }
}

// Into a pipe nothing can be patched: the WAV header keeps the sizes
// "unknown" (0xFFFFFFFF), which streaming readers read to the end.
TEST(RecordingWriter, WavIntoAPipeKeepsTheStreamingSizes)
{
    TempDir dir;
    const std::string path = dir.file("stream.wav");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = readBytes(path); });
    const std::vector<C> samples = ramp(3);
    RecordingWriter writer;
    const bool finished = writeAll(writer, path, samples, 3, 48000);
    reader.join();
    EXPECT_TRUE(finished) << writer.error();
    ASSERT_EQ(received.size(), RecordingWriter::kWavHeaderBytes + 24u);
    EXPECT_EQ(tag(received, 0), "RIFF");
    EXPECT_EQ(little(received, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(little(received, 48 + 8 + 4, 4), 48000u);
    EXPECT_EQ(tag(received, 86), "data");
    EXPECT_EQ(little(received, 90, 4), 0xFFFFFFFFu);
    EXPECT_EQ(littleFloat(received, 94), samples[0].re / 127.5f);
}

// Files the caller opened (murvane-gen's temporaries) stay open after
// finish, for the caller to sync, close and rename.
TEST(RecordingWriter, WritesIntoTheCallersFilesAndLeavesThemOpen)
{
    std::FILE* data = std::tmpfile();
    std::FILE* meta = std::tmpfile();
    ASSERT_TRUE(data && meta);
    const std::optional<RecordingWriter::Format> format = RecordingWriter::formatOf("x.sigmf-data", nullptr);
    ASSERT_TRUE(format);
    RecordingWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open(*format, data, nullptr, {"x.sigmf-data", ""}, 48000, 1e6, "test-recorder", &error));
    EXPECT_NE(error.find("x.sigmf-data"), std::string::npos) << error;
    ASSERT_TRUE(writer.open(*format, data, meta, {"x.sigmf-data", "x.sigmf-meta"}, 48000, 1e6, "test-recorder", &error))
        << error;
    const std::vector<C> samples = ramp(7);
    ASSERT_TRUE(writer.write(samples.data(), 7));
    ASSERT_TRUE(writer.finish()) << writer.error();
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(std::ftell(data), 7 * 8);
    std::rewind(meta);
    std::string text;
    for (int ch; (ch = std::fgetc(meta)) != EOF;)
        text.push_back(static_cast<char>(ch));
    EXPECT_EQ(nlohmann::json::parse(text)["captures"][0]["core:frequency"], 1e6);
    EXPECT_EQ(std::fclose(data), 0);
    EXPECT_EQ(std::fclose(meta), 0);
}

} // namespace
