// The AX.25 receiver's frame detector, destuffer and frame decoder. The first
// byte picks the feed, the second (n) the size of the pieces the bits come in,
// 1 + n²/4 bits (1 to 16257, most of them short):
//   0  any bits, eight a byte, most significant first, into the detector
//   1  frames, sent as an HDLC transmitter sends them (opening flags, bytes
//      least significant bit first, a zero stuffed after five ones), into
//      the detector
//   2  frames, their bytes straight to the frame decoder
// Frames are taken from the rest of the input as a length byte, an options
// byte and that many bytes. The options: bit 0 appends the right frame check
// sequence, bits 1-2 the flags after the frame (0 to 3: none merges it with
// the next), bit 3 an abort (seven ones) instead. The files the decoder
// receives go to a folder of the process's own, emptied after every input:
// the working directory while an input runs (so a crash file lands there
// unless libFuzzer has an absolute -artifact_prefix, as run.sh gives it).
// Either bit line ends in a quiet line, so that the detector judges it all.
// The chain must stop stepping once its input is used up.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AX25DestuffAndPack.h"
#include "AX25FrameDecoder.h"
#include "AX25FrameDetector.h"
#include "FuzzSupport.h"

namespace {

struct Frame {
    std::vector<unsigned char> bytes;
    unsigned flagsAfter = 1;
    bool abort = false;
};

std::vector<Frame> framesOf(fuzz::Input& input)
{
    std::vector<Frame> frames;
    while (!input.empty()) {
        const size_t length = input.byte();
        const uint8_t options = input.byte();
        size_t n = 0;
        const uint8_t* bytes = input.take(length, &n);
        Frame f;
        f.bytes.assign(bytes, bytes + n);
        if (options & 1) {
            const uint16_t fcs = AX25FrameDecoder::fcs(f.bytes.data(), f.bytes.size());
            f.bytes.push_back(static_cast<unsigned char>(fcs & 0xFF));
            f.bytes.push_back(static_cast<unsigned char>(fcs >> 8));
        }
        f.flagsAfter = (options >> 1) & 3;
        f.abort = (options & 8) != 0;
        frames.push_back(std::move(f));
    }
    return frames;
}

void appendFlags(std::vector<bool>& bits, unsigned n)
{
    static constexpr bool kFlag[8] = {false, true, true, true, true, true, true, false};
    for (unsigned k = 0; k < n; ++k)
        bits.insert(bits.end(), kFlag, kFlag + 8);
}

// A quiet line after the bits, long enough for the detector to judge the
// last of them.
void appendQuietLine(std::vector<bool>& bits)
{
    bits.insert(bits.end(), 8, true);
    bits.insert(bits.end(), AX25FrameDetector::kExaminedBits + 100, false);
}

// The line of an HDLC transmission of the frames, then a quiet line.
std::vector<bool> hdlcLine(const std::vector<Frame>& frames)
{
    std::vector<bool> bits;
    appendFlags(bits, 4);
    for (const Frame& f : frames) {
        unsigned ones = 0;
        for (unsigned char byte : f.bytes)
            for (unsigned j = 0; j < 8; ++j) {
                const bool bit = (byte >> j) & 1u;
                bits.push_back(bit);
                ones = bit ? ones + 1 : 0;
                if (ones == 5) {
                    bits.push_back(false);
                    ones = 0;
                }
            }
        if (f.abort)
            bits.insert(bits.end(), 7, true);
        else
            appendFlags(bits, f.flagsAfter);
    }
    appendQuietLine(bits);
    return bits;
}

void pullNothing(AX25FrameDecoder& decoder)
{
    Chunk<unsigned char> out;
    decoder.getChunk(&out);
    if (out.samples || out.count)
        fuzz::fail("the frame decoder produced samples");
}

void receiveBits(const std::vector<bool>& line, size_t piece)
{
    fuzz::QueueSource<bool> source;
    AX25FrameDetector detector;
    AX25DestuffAndPack destuffer;
    AX25FrameDecoder decoder;
    detector.setSource(&source);
    destuffer.setSource(&detector);
    decoder.setSource(&destuffer);
    for (size_t at = 0; at < line.size(); at += piece) {
        const size_t n = std::min(piece, line.size() - at);
        source.push(std::vector<bool>(line.begin() + at, line.begin() + at + n));
        pullNothing(decoder);
    }
    // Every pull without input takes one step, and every step drops bits or
    // moves on a state: far fewer pulls than bits end any stream.
    for (size_t pulls = 0; source.pending() > 0 || detector.queuedBits() >= AX25FrameDetector::kExaminedBits;
         ++pulls) {
        if (pulls > line.size() + 1000)
            fuzz::fail("the detector keeps stepping without input");
        pullNothing(decoder);
    }
}

void receiveFrames(const std::vector<Frame>& frames)
{
    fuzz::QueueSource<unsigned char> source;
    AX25FrameDecoder decoder;
    decoder.setSource(&source);
    for (const Frame& f : frames) {
        source.push(f.bytes);
        pullNothing(decoder);
    }
}

} // namespace

MURVANE_FUZZ_SILENT_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const unsigned feed = input.byte() % 3;
    const size_t sizeByte = input.byte();
    const size_t piece = 1 + sizeByte * sizeByte / 4;
    {
        const fuzz::WorkingDirectory inFolder(fuzz::tempFolder().path());
        if (feed == 0) {
            size_t n = 0;
            const uint8_t* bytes = input.take(size, &n);
            std::vector<bool> line(8 * n);
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = fuzz::bitAt(bytes, i);
            appendQuietLine(line);
            receiveBits(line, piece);
        } else if (feed == 1) {
            receiveBits(hdlcLine(framesOf(input)), piece);
        } else {
            receiveFrames(framesOf(input));
        }
    }
    fuzz::tempFolder().empty();
    return 0;
}
