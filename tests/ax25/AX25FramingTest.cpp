// The framing blocks of the AX.25 chain: AX25FrameDetector finds HDLC frames
// between flags in the descrambled bit stream, AX25DestuffAndPack removes the
// stuffed zeros and packs the bits into bytes. Every stream is built here the
// way an HDLC transmitter sends it: flags 0 1 1 1 1 1 1 0, a zero stuffed
// after every five ones of a frame, bytes least significant bit first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AX25DestuffAndPack.h"
#include "AX25FrameDetector.h"
#include "ChunkHarness.h"
#include "ChunkInvariance.h"

namespace {

using Bits = std::vector<unsigned char>; // one bit per element, 0 or 1
using Bytes = std::vector<unsigned char>;

constexpr unsigned char kFlag[8] = {0, 1, 1, 1, 1, 1, 1, 0};

// "0011 1110 1" -> the bits in that order; spaces are for reading only.
Bits bitsOf(const std::string& text)
{
    Bits bits;
    for (char c : text)
        if (c == '0' || c == '1')
            bits.push_back(c == '1');
    return bits;
}

Bits lsbFirst(const Bytes& bytes)
{
    Bits bits;
    for (unsigned char byte : bytes)
        for (unsigned j = 0; j < 8; ++j)
            bits.push_back((byte >> j) & 1u);
    return bits;
}

// The transmitter's rule: a zero after every run of five ones.
Bits stuffed(const Bits& data)
{
    Bits bits;
    unsigned ones = 0;
    for (unsigned char bit : data) {
        bits.push_back(bit);
        ones = bit ? ones + 1 : 0;
        if (ones == 5) {
            bits.push_back(0);
            ones = 0;
        }
    }
    return bits;
}

// length random bytes, with bytes that need stuffing (0xFF, and 0x7E, the
// flag's value) inside and the given last byte: the end of the frame check
// sequence, whose last ones decide where the last stuffed zero falls.
Bytes frameBytes(uint32_t seed, uint32_t length, unsigned char last)
{
    std::mt19937 rng(seed);
    Bytes bytes(length);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(rng());
    bytes[length / 3] = 0xFF;
    bytes[length / 2] = 0x7E;
    bytes[length - 1] = last;
    return bytes;
}

// A received bit stream, built piece by piece.
class Line {
public:
    Line& flags(uint32_t n)
    {
        for (uint32_t k = 0; k < n; ++k)
            m_bits.insert(m_bits.end(), kFlag, kFlag + 8);
        return *this;
    }
    Line& frame(const Bytes& bytes) { return raw(stuffed(lsbFirst(bytes))); }
    Line& raw(const Bits& bits)
    {
        m_bits.insert(m_bits.end(), bits.begin(), bits.end());
        return *this;
    }
    Line& repeat(unsigned char bit, uint32_t n)
    {
        m_bits.insert(m_bits.end(), n, bit);
        return *this;
    }
    // Ones, as an idle transmitter or a squelched line sends them; seven end any frame.
    Line& idle(uint32_t n) { return repeat(1, n); }
    // Random bits in which no flag ends, not even with the bits before them,
    // so that the only flags in a stream are those a test places.
    Line& noise(uint32_t n, uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (uint32_t k = 0; k < n; ++k) {
            m_bits.push_back(rng() & 1u);
            if (m_bits.size() >= 8 && std::equal(kFlag, kFlag + 8, m_bits.end() - 8))
                m_bits.back() = 1;
        }
        return *this;
    }
    // Random bits, flags and all.
    Line& randomBits(uint32_t n, uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (uint32_t k = 0; k < n; ++k)
            m_bits.push_back(rng() & 1u);
        return *this;
    }
    // The detector judges a frame only with 4096 bits queued from its first
    // bit on; a quiet line after the last flags lets it judge the last frame.
    Line& end() { return idle(8).repeat(0, 4200); }

    const Bits& bits() const { return m_bits; }

private:
    Bits m_bits;
};

std::vector<uint32_t> evenSizes(size_t total, uint32_t size)
{
    std::vector<uint32_t> sizes;
    for (size_t done = 0; done < total; done += size)
        sizes.push_back(static_cast<uint32_t>(std::min<size_t>(size, total - done)));
    return sizes;
}

// Sits between the detector and the destuffer and keeps a copy of every frame
// the detector hands on.
class FrameTap : public SourceSink<bool, bool> {
public:
    void getChunk(Chunk<bool>* chunk) override
    {
        m_source.load()->getChunk(chunk);
        if (chunk->samples)
            frames.emplace_back(chunk->samples, chunk->samples + chunk->count);
    }
    std::vector<Bits> frames;
};

struct Received {
    std::vector<Bits> frames; // as the detector hands them on: stuffed, flags excluded
    std::vector<Bytes> bytes; // as the destuffer hands them on
    uint32_t largestQueue = 0;
    uint32_t largestPiece = 0;
};

// Runs a stream through a fresh detector and destuffer as the AX.25 chain's
// worker does: one pull as each piece of the given sizes arrives, then pulls
// until the upstream is empty and the detector has too few bits for another
// step.
Received receive(const Bits& stream, const std::vector<uint32_t>& sizes)
{
    HarnessSource<bool> source;
    AX25FrameDetector detector;
    FrameTap tap;
    AX25DestuffAndPack destuffer;
    detector.setSource(&source);
    tap.setSource(&detector);
    destuffer.setSource(&tap);

    Received r;
    auto pull = [&] {
        Chunk<unsigned char> chunk;
        destuffer.getChunk(&chunk);
        if (chunk.samples) {
            r.bytes.emplace_back(chunk.samples, chunk.samples + chunk.count);
            delete[] chunk.samples;
        }
        r.largestQueue = std::max(r.largestQueue, detector.queuedBits());
    };
    size_t at = 0;
    for (uint32_t n : sizes) {
        source.push(stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        r.largestPiece = std::max(r.largestPiece, n);
        pull();
    }
    // A pull without input still takes one step, and a frame takes at most
    // three: this many pulls end any stream.
    for (size_t pulls = 0; source.pending() > 0 || detector.queuedBits() >= AX25FrameDetector::kExaminedBits;
         ++pulls) {
        if (pulls > stream.size() + 1000) {
            ADD_FAILURE() << "the detector keeps stepping without input";
            break;
        }
        pull();
    }
    r.frames = tap.frames;
    return r;
}

Received receive(const Bits& stream, uint32_t chunkSize)
{
    return receive(stream, evenSizes(stream.size(), chunkSize));
}

// The pieces a bit clock hands on: single bits, odd sizes, large blocks.
constexpr uint32_t kChunkSizes[] = {1, 7, 4096};

// A transmission on the line and the frames it carries.
struct Scenario {
    std::string name;
    Bits stream;
    std::vector<Bytes> frames;
};

void expectFramesForEveryChunkSize(const std::vector<Scenario>& scenarios)
{
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        for (uint32_t size : kChunkSizes) {
            SCOPED_TRACE("chunks of " + std::to_string(size) + " bits");
            EXPECT_EQ(receive(s.stream, size).bytes, s.frames);
        }
    }
}

const Bytes kA = frameBytes(1, 20, 0xF8); // ends in five ones: stuffed zero last
const Bytes kB = frameBytes(2, 33, 0x7C); // stuffed zero one bit before the end
const Bytes kC = frameBytes(3, 17, 0x1F);
const Bytes kD = frameBytes(4, 64, 0x3E);
const Bytes kE = frameBytes(5, 330, 0xFF);

} // namespace

// ---------------------------------------------------------------------------
// Frame delimiting

TEST(AX25Framing, FramesAreFoundAtEveryBitOffset)
{
    for (uint32_t offset = 0; offset < 16; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const Bits stream = Line().repeat(0, offset).noise(300, 7).flags(30).frame(kD).flags(2).end().bits();
        for (uint32_t size : kChunkSizes) {
            SCOPED_TRACE("chunks of " + std::to_string(size) + " bits");
            EXPECT_EQ(receive(stream, size).bytes, std::vector<Bytes>{kD});
        }
    }
}

// A transmission starts with a run of four flags; a flag-shaped pattern alone
// in noise is too likely by chance to open a frame.
TEST(AX25Framing, TheFirstFrameOfATransmissionNeedsFourFlags)
{
    std::vector<Scenario> scenarios;
    for (uint32_t n : {1u, 2u, 3u, 4u, 30u}) {
        scenarios.push_back({std::to_string(n) + " flags after noise",
                             Line().noise(1000, 1).flags(n).frame(kA).flags(1).noise(1000, 2).end().bits(),
                             n >= 4 ? std::vector<Bytes>{kA} : std::vector<Bytes>{}});
    }
    // Seven ones end a transmission at once; the line then needs a run of
    // four flags again, however soon a lone flag follows.
    scenarios.push_back({"a lone flag soon after a transmission that ended in idle ones",
                         Line().flags(30).frame(kA).flags(1).idle(16).noise(200, 3)
                             .flags(1).frame(kB).flags(1).end().bits(),
                         {kA}});
    scenarios.push_back({"a lone flag after a transmission that ended in noise",
                         Line().flags(30).frame(kA).flags(2).noise(4000, 4).flags(1).frame(kB).flags(2).end().bits(),
                         {kA}});
    expectFramesForEveryChunkSize(scenarios);
}

// HDLC closes a frame at the first flag after it, and that flag may open the
// next frame: transmitters send two or three flags after a frame, and some
// share a single flag between frames.
TEST(AX25Framing, AFrameEndsAtTheFirstFlagWhichMayOpenTheNext)
{
    std::vector<Scenario> scenarios;
    for (uint32_t n : {1u, 2u, 3u, 4u}) {
        scenarios.push_back({"closed by " + std::to_string(n) + " flags, then noise",
                             Line().noise(500, 1).flags(30).frame(kA).flags(n).noise(1000, 2).end().bits(),
                             {kA}});
    }
    scenarios.push_back({"frames sharing single flags",
                         Line().noise(500, 1).flags(4).frame(kA).flags(1).frame(kB).flags(1).frame(kC).flags(1)
                             .frame(kD).flags(1).frame(kE).flags(1).end().bits(),
                         {kA, kB, kC, kD, kE}});
    scenarios.push_back({"frames separated by one, two, three and four flags",
                         Line().flags(4).frame(kE).flags(2).frame(kD).flags(1).frame(kC).flags(3).frame(kB).flags(4)
                             .frame(kA).flags(1).noise(300, 2).end().bits(),
                         {kE, kD, kC, kB, kA}});
    // As direwolf's gen_packets sends at 9600 bit/s: about 30 flags before
    // each frame and 2 or 3 after it.
    scenarios.push_back({"each frame with its own preamble",
                         Line().noise(500, 1).flags(30).frame(kB).flags(3).flags(30).frame(kC).flags(2).flags(30)
                             .frame(kE).flags(3).noise(500, 2).end().bits(),
                         {kB, kC, kE}});
    scenarios.push_back({"transmissions separated by idle ones and noise",
                         Line().flags(30).frame(kA).flags(2).idle(8).noise(300, 2).flags(30).frame(kB).flags(1).idle(8)
                             .noise(300, 3).flags(4).frame(kC).flags(3).end().bits(),
                         {kA, kB, kC}});
    // Seven ones abort the frame; the flag after it opens nothing, the next
    // transmission's flags do.
    const Bits aBits = stuffed(lsbFirst(kA));
    const Bits aborted =
        Line().raw(Bits(aBits.begin(), aBits.begin() + 50)).idle(7).raw(Bits(aBits.begin() + 50, aBits.end())).bits();
    scenarios.push_back({"an aborted frame",
                         Line().flags(30).raw(aborted).flags(1).frame(kC).flags(1).flags(30).frame(kB).flags(2)
                             .end().bits(),
                         {kB}});
    expectFramesForEveryChunkSize(scenarios);
}

// A frame is at most 3178 bits between its flags, as sent (stuffed zeros
// included); a longer one is dropped whole, and the next transmission is found.
TEST(AX25Framing, FramesOfAtMost3178BitsArePassedOn)
{
    struct Row {
        uint32_t bits;
        bool passed;
    };
    for (const Row row : {Row{3178, true}, Row{3179, false}, Row{3177, true}}) {
        SCOPED_TRACE(std::to_string(row.bits) + " bits");
        // 1 1 0 repeated: no flag and nothing to stuff.
        Bits content(row.bits);
        for (uint32_t i = 0; i < row.bits; ++i)
            content[i] = i % 3 != 2;
        const Bits stream = Line().flags(30).raw(content).flags(1).flags(4).frame(kB).flags(2).end().bits();
        std::vector<Bits> expected;
        if (row.passed)
            expected.push_back(content);
        expected.push_back(stuffed(lsbFirst(kB)));
        for (uint32_t size : kChunkSizes) {
            SCOPED_TRACE("chunks of " + std::to_string(size) + " bits");
            const Received r = receive(stream, size);
            EXPECT_EQ(r.frames, expected);
            EXPECT_EQ(r.bytes, std::vector<Bytes>{kB});
        }
    }
}

// Whatever the line carries, the detector's queue stays below the 4096 bits it
// examines at a time plus one input chunk, and it hands on only frames of
// 1 to 3178 bits.
TEST(AX25Framing, StreamsWithoutFramesKeepTheQueueBounded)
{
    struct Row {
        const char* name;
        Bits stream;
        bool noFrames; // true: not even a candidate frame may come out
    };
    Line starts;
    for (uint32_t k = 0; k < 60; ++k)
        starts.flags(4).randomBits(5000, 100 + k);
    Line tinyFrames = Line().flags(4);
    for (uint32_t k = 0; k < 20000; ++k)
        tinyFrames.raw(bitsOf(k % 2 ? "1" : "10")).flags(1);
    // A run of four flags has a chance of 2^-32 per position in random bits.
    const Row rows[] = {
        {"random bits", Line().randomBits(300000, 11).bits(), true},
        {"flags only", Line().flags(40000).bits(), true},
        {"ones only", Line().idle(300000).bits(), true},
        {"a run of four flags every 5000 random bits", starts.bits(), false},
        {"frames of one and two bits, sharing flags", tinyFrames.bits(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (uint32_t size : {1u, 4096u, 65536u}) {
            SCOPED_TRACE("chunks of " + std::to_string(size) + " bits");
            const Received r = receive(row.stream, size);
            EXPECT_LT(r.largestQueue, AX25FrameDetector::kExaminedBits + r.largestPiece);
            if (row.noFrames) {
                EXPECT_TRUE(r.frames.empty());
            }
            for (const Bits& frame : r.frames) {
                EXPECT_GE(frame.size(), 1u);
                EXPECT_LE(frame.size(), 3178u);
            }
            for (const Bytes& bytes : r.bytes)
                EXPECT_LE(bytes.size(), 3178u / 8);
        }
    }
}

// The chain's worker pulls whenever it wakes: a block with nothing to hand on
// must neither hand on an empty array nor wake it again (a step, such as
// finding the flags that open a frame, wakes it). What the upstream has given
// is examined at once, without waiting for the 4096 bits examined at a time
// (3.4 s at 1200 bit/s): a frame closed by the last bits received comes out,
// one whose closing flag has not come does not.
TEST(AX25Framing, PullsHandOnWhatTheBitsSoFarDecide)
{
    const Bits closed = Line().flags(30).frame(kA).flags(1).bits();
    const Bits open(closed.begin(), closed.end() - 8); // the closing flag not yet received
    const struct Row {
        const char* name;
        Bits input;
        std::vector<Bytes> frames;
    } rows[] = {
        {"nothing upstream", {}, {}},
        {"a few flags", Line().flags(3).bits(), {}},
        {"a frame without its closing flag", open, {}},
        {"a frame and its closing flag", closed, {kA}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarnessSource<bool> source;
        AX25FrameDetector detector;
        AX25DestuffAndPack destuffer;
        CountingSink<unsigned char> sink;
        detector.setSource(&source);
        destuffer.setSource(&detector);
        sink.setSource(&destuffer);
        if (!row.input.empty())
            source.push(row.input.begin(), row.input.end());
        std::vector<Bytes> frames;
        int notified = 0; // by the pulls that had a step to take
        for (int pull = 0; pull < 8; ++pull) { // a frame takes at most three steps
            notified = sink.notifications;
            Chunk<unsigned char> chunk;
            destuffer.getChunk(&chunk);
            if (chunk.samples) {
                EXPECT_GT(chunk.count, 0u);
                frames.emplace_back(chunk.samples, chunk.samples + chunk.count);
                delete[] chunk.samples;
            }
        }
        EXPECT_EQ(frames, row.frames);
        EXPECT_EQ(sink.notifications, notified) << "the last pull had nothing to do, yet woke the sink";
        if (row.input.size() < 64) {
            EXPECT_EQ(sink.notifications, 0);
        }
        destuffer.setSource(nullptr);
        detector.setSource(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Destuffing and packing

namespace {

// One frame's bits straight into the destuffer, as the detector hands them on.
struct Destuffed {
    bool handedOn = false; // a chunk with samples came out
    Bytes bytes;
    Chunk<unsigned char> header;
    int notifications = 0;
};

Destuffed destuff(const Bits& bits)
{
    HarnessSource<bool> source(StreamHeader{144.8e6, 48000, 9600, 0.0f});
    AX25DestuffAndPack destuffer;
    CountingSink<unsigned char> sink;
    destuffer.setSource(&source);
    sink.setSource(&destuffer);
    source.push(bits.begin(), bits.end());
    Destuffed d;
    destuffer.getChunk(&d.header);
    if (d.header.samples) {
        d.handedOn = true;
        d.bytes.assign(d.header.samples, d.header.samples + d.header.count);
        delete[] d.header.samples;
        d.header.samples = nullptr;
    }
    d.notifications = sink.notifications;
    destuffer.setSource(nullptr);
    return d;
}

} // namespace

// Literal frames as the detector hands them on, and what a receiver makes of them.
TEST(AX25DestuffAndPack, RemovesStuffedZerosAndDropsWhatNoTransmitterSends)
{
    struct Row {
        const char* name;
        const char* bits;
        bool handedOn;
        Bytes bytes;
    };
    const Row rows[] = {
        {"1 1 1 1 1 0 1 becomes 1 1 1 1 1 1", "00 1111101", true, {0xFC}},
        {"stuffed zero as the frame's last bit", "00011111 0", true, {0xF8}},
        {"stuffed zero as the second last bit", "0011111 0 0", true, {0x7C}},
        {"stuffed zero as the sixth last bit", "00000011 111 0 00000", true, {0xC0, 0x07}},
        {"ones across a byte boundary", "00001111 1 0 1110000", true, {0xF0, 0x0F}},
        {"the flag's value as data", "0111110 1 0", true, {0x7E}},
        {"a stuffed zero after every five ones", "11111 0 11111 0 11111 0 1", true, {0xFF, 0xFF}},
        {"nothing to remove, first bit least significant", "10110010 01001101", true, {0x4D, 0xB2}},
        // 17 bits each: taking the sixth one for a stuffed zero would leave two bytes.
        {"six ones", "00111111 000000000", false, {}},
        {"six ones as the last bits", "00000000000 111111", false, {}},
        {"seven ones, an abort", "0 1111111 000000000", false, {}},
        {"16 bits that destuff to 15", "11111 0 0000000000", false, {}},
        {"six bits", "111110", false, {}},
        {"one bit", "0", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Destuffed d = destuff(bitsOf(row.bits));
        EXPECT_EQ(d.handedOn, row.handedOn);
        EXPECT_EQ(d.bytes, row.bytes);
        EXPECT_EQ(d.notifications, 1) << "a frame pulled, kept or dropped";
    }
}

// Frames stuffed by the transmitter's rule come back byte for byte when their
// length is whole bytes, wherever the stuffed zeros fall; other lengths are
// dropped.
TEST(AX25DestuffAndPack, UndoesStuffingAndKeepsOnlyWholeBytes)
{
    struct Row {
        const char* name;
        Bytes bytes;
        uint32_t trailingBits; // of `bytes`' bits kept: all but 8 - trailingBits of the last byte; 0: all
    };
    const Row rows[] = {
        {"160 bits", frameBytes(10, 20, 0x5A), 0},
        {"157 bits", frameBytes(10, 20, 0x5A), 5},
        {"159 bits", frameBytes(10, 20, 0x5A), 7},
        {"ending in five ones", frameBytes(11, 20, 0xF8), 0},
        {"ending in eight ones", frameBytes(12, 20, 0xFF), 0},
        {"ending in five ones and a zero", frameBytes(13, 20, 0x7C), 0},
        {"ending in five ones and three zeros", frameBytes(14, 20, 0x1F), 0},
        {"a single byte of ones", {0xFF}, 0},
        {"400 bytes", frameBytes(15, 400, 0x3F), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bits data = lsbFirst(row.bytes);
        if (row.trailingBits)
            data.resize(data.size() - 8 + row.trailingBits);
        const Destuffed d = destuff(stuffed(data));
        if (row.trailingBits) {
            EXPECT_FALSE(d.handedOn);
            continue;
        }
        ASSERT_TRUE(d.handedOn);
        EXPECT_EQ(d.bytes, row.bytes);
        EXPECT_EQ(d.header.count, row.bytes.size());
        EXPECT_EQ(d.header.centerFreq, 144.8e6);
        EXPECT_EQ(d.header.sampleRate, 48000u);
        EXPECT_EQ(d.header.bitRate, 9600u);
    }
}

// ---------------------------------------------------------------------------
// Chunk invariance

namespace {

// Frames closed by one to four flags, shared flags, transmissions separated by
// idle ones and noise, an aborted frame, and stretches of random bits that
// open and close candidate frames of their own.
std::shared_ptr<Bits> mixedLine()
{
    Line line;
    line.noise(700, 1).flags(30);
    for (uint32_t k = 0; k < 48; ++k) {
        const unsigned char lasts[] = {0xF8, 0x7C, 0x3E, 0x1F, 0xFF, 0x00, 0x81};
        const Bytes bytes = frameBytes(200 + k, 17 + (k * 37) % 200, lasts[k % 7]);
        if (k % 11 == 5) {
            const Bits b = stuffed(lsbFirst(bytes));
            line.raw(Bits(b.begin(), b.begin() + 40)).idle(7).raw(Bits(b.begin() + 40, b.end())).flags(1);
        } else {
            line.frame(bytes).flags(1 + k % 4);
        }
        if (k % 9 == 8)
            line.idle(8).noise(500 + k, k).flags(4 + k);
        if (k % 13 == 12)
            line.randomBits(3000, k).flags(30);
    }
    line.end();
    return std::make_shared<Bits>(line.bits());
}

std::vector<ChunkInvarianceCase> invarianceCases()
{
    const std::shared_ptr<Bits> stream = mixedLine();
    const auto total = static_cast<uint32_t>(stream->size());
    std::vector<ChunkInvarianceCase> cases;
    cases.push_back({"AX25FrameDetector", total, [stream](const std::vector<uint32_t>& sizes) {
                         std::vector<double> out;
                         for (const Bits& frame : receive(*stream, sizes).frames) {
                             out.push_back(static_cast<double>(frame.size()));
                             out.insert(out.end(), frame.begin(), frame.end());
                         }
                         return out;
                     }});
    cases.push_back({"AX25DestuffAndPack", total, [stream](const std::vector<uint32_t>& sizes) {
                         std::vector<double> out;
                         for (const Bytes& bytes : receive(*stream, sizes).bytes) {
                             out.push_back(static_cast<double>(bytes.size()));
                             out.insert(out.end(), bytes.begin(), bytes.end());
                         }
                         return out;
                     }});
    return cases;
}

} // namespace

// The detector keeps a queue and a state across chunks, the destuffer sees
// only what the detector hands on: together they treat a stream the same
// however it is cut, as one chunk, in the file source's 8192-sample blocks, or
// in random sizes down to a few bits.
TEST(AX25FramingChunkInvariance, OutputDoesNotDependOnHowTheStreamIsCut)
{
    for (const ChunkInvarianceCase& c : invarianceCases())
        expectSameHoweverCut(c);
}
