// The POCSAG decoder on any bit stream: the first byte picks the bit rate the
// chunks are labelled with (512, 1200, 2400 or the next two bytes' value) and
// whether the bits go through the block's chain interface, the second the
// size of the pieces (1..256 bits); the rest are the bits, eight a byte, most
// significant first. Every bit must be counted as decoded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "POCSAGDecoder.h"

MURVANE_FUZZ_SILENT_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t how = input.byte();
    const size_t piece = 1 + size_t(input.byte());
    static constexpr uint32_t kRates[] = {512, 1200, 2400};
    const uint32_t rate = how % 4 < 3 ? kRates[how % 4] : input.value<uint16_t>();
    const bool pulled = (how & 4) != 0;

    size_t n = 0;
    const uint8_t* bytes = input.take(size, &n);
    const size_t count = 8 * n;

    POCSAGDecoder decoder;
    fuzz::QueueSource<bool> source;
    source.setBitRate(rate);
    if (pulled)
        decoder.setSource(&source);
    for (size_t at = 0; at < count; at += piece) {
        const size_t k = std::min(piece, count - at);
        const std::unique_ptr<bool[]> plain(new bool[k]);
        for (size_t i = 0; i < k; ++i)
            plain[i] = fuzz::bitAt(bytes, at + i);
        if (pulled) {
            source.push(std::vector<bool>(plain.get(), plain.get() + k));
            Chunk<char> out;
            decoder.getChunk(&out);
            if (out.samples)
                fuzz::fail("the decoder produced samples");
        } else {
            decoder.process(plain.get(), static_cast<uint32_t>(k), rate);
        }
    }
    decoder.setSource(nullptr);
    if (decoder.bitsDecoded() != count)
        fuzz::fail("bits were lost on the way");
    return 0;
}
