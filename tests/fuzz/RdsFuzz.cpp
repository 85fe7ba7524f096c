// The RDS decoder on bits and groups. The first byte picks the feed, the
// second the size of the pieces (1..256 bits) it comes in:
//   0  hard bits, eight a byte, most significant first
//   1  soft bits, one signed byte each, times (1 + third byte) / 16
//   2  soft bits, any 32-bit float each (NaN, infinities, subnormals),
//      pulled through the block's chain interface
//   3  groups, four 16-bit words each, to the group decoder directly
//   4  groups of four words, sent as the generator codes them, each with an
//      error picked by two more bytes (none, one or two bits turned, a bit
//      lost or gained, three bits turned, a block erased or lost), hard
//   5  the same as soft bits, the error's bits uncertain
// The programme service name and the RadioText must stay within their sizes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "RDSDecoder.h"
#include "Rds.h"

namespace {

// The generator's bits of one group with the error kind (0..7) at bit position
// pos (0..103); marked[i] is set for the bits the error touched.
void codedGroup(const gen::rds::Group& group, unsigned kind, unsigned pos, std::vector<uint8_t>& bits,
                std::vector<uint8_t>& marked)
{
    std::vector<uint8_t> own;
    gen::rds::appendGroupBits(group, own);
    std::vector<uint8_t> touched(own.size(), 0);
    const auto turn = [&](size_t i) {
        if (i < own.size()) {
            own[i] ^= 1;
            touched[i] = 1;
        }
    };
    const size_t block = pos / 26 * 26; // the first bit of the block pos lies in
    switch (kind) {
    case 1: turn(pos); break;
    case 2: turn(pos), turn(pos + 1); break; // one wrong symbol of the differential code
    case 3: own.erase(own.begin() + pos), touched.erase(touched.begin() + pos); break;
    case 4: own.insert(own.begin() + pos, 0), touched.insert(touched.begin() + pos, 1); break;
    case 5: turn(pos), turn(pos + 7), turn(pos + 19); break;
    case 6:
        std::fill(own.begin() + block, own.begin() + block + 26, 0);
        std::fill(touched.begin() + block, touched.begin() + block + 26, 1);
        break;
    case 7:
        own.erase(own.begin() + block, own.begin() + block + 26);
        touched.erase(touched.begin() + block, touched.begin() + block + 26);
        break;
    default: break;
    }
    bits.insert(bits.end(), own.begin(), own.end());
    marked.insert(marked.end(), touched.begin(), touched.end());
}

template <class T, class Feed>
void inPieces(const std::vector<T>& values, size_t piece, Feed&& feed)
{
    for (size_t at = 0; at < values.size(); at += piece) {
        const size_t n = std::min(piece, values.size() - at);
        feed(values.data() + at, static_cast<uint32_t>(n));
    }
}

void feedHard(RDSDecoder& decoder, const std::vector<uint8_t>& bits, size_t piece)
{
    const std::unique_ptr<bool[]> hard(new bool[bits.size() + 1]);
    for (size_t i = 0; i < bits.size(); ++i)
        hard[i] = bits[i] != 0;
    for (size_t at = 0; at < bits.size(); at += piece)
        decoder.processBits(hard.get() + at, static_cast<uint32_t>(std::min(piece, bits.size() - at)));
}

} // namespace

MURVANE_FUZZ_SILENT_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const unsigned feed = input.byte() % 6;
    const size_t piece = 1 + size_t(input.byte());
    RDSDecoder decoder;

    switch (feed) {
    case 0: {
        size_t n = 0;
        const uint8_t* bytes = input.take(size, &n);
        std::vector<uint8_t> bits(8 * n);
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = fuzz::bitAt(bytes, i);
        feedHard(decoder, bits, piece);
        break;
    }
    case 1: {
        const float scale = static_cast<float>(1 + input.byte()) / 16.0f;
        std::vector<float> soft;
        while (!input.empty())
            soft.push_back(static_cast<float>(static_cast<int8_t>(input.byte())) * scale);
        inPieces(soft, piece, [&](const float* s, uint32_t n) { decoder.processSoftBits(s, n); });
        break;
    }
    case 2: {
        fuzz::QueueSource<float> source;
        decoder.setSource(&source);
        std::vector<float> soft;
        while (!input.empty())
            soft.push_back(input.value<float>());
        inPieces(soft, piece, [&](const float* s, uint32_t n) {
            source.push(std::vector<float>(s, s + n));
            Chunk<char> out;
            decoder.getChunk(&out);
            if (out.samples)
                fuzz::fail("the decoder produced samples");
        });
        decoder.setSource(nullptr);
        break;
    }
    case 3:
        while (!input.empty()) {
            const auto a = input.value<uint16_t>(), b = input.value<uint16_t>();
            const auto c = input.value<uint16_t>(), d = input.value<uint16_t>();
            decoder.processGroup(a, b, c, d);
        }
        break;
    default: {
        std::vector<uint8_t> bits, marked;
        const float reliability = static_cast<float>(1 + input.byte()) / 4.0f;
        while (!input.empty()) {
            gen::rds::Group group;
            for (uint16_t& word : group)
                word = input.value<uint16_t>();
            const unsigned kind = input.byte() % 8;
            const unsigned pos = input.byte() % gen::rds::kBitsPerGroup;
            codedGroup(group, kind, pos, bits, marked);
        }
        if (feed == 4) {
            feedHard(decoder, bits, piece);
        } else {
            std::vector<float> soft(bits.size());
            for (size_t i = 0; i < bits.size(); ++i)
                soft[i] = (bits[i] ? 1.0f : -1.0f) * (marked[i] ? 0.5f : reliability);
            inPieces(soft, piece, [&](const float* s, uint32_t n) { decoder.processSoftBits(s, n); });
        }
        break;
    }
    }

    if (decoder.programmeServiceName().size() > 8 || decoder.radioText().size() > 64 || decoder.groupCount() < 0)
        fuzz::fail("the decoder's texts outgrew their sizes");
    return 0;
}
