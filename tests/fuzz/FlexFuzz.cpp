// The FLEX decoder on any symbol stream: the first byte picks how the rest
// holds the symbols (four a byte, the most significant pair first, or one a
// byte in its two low bits) and whether they go through the block's chain
// interface, the second the size of the pieces (1..256 symbols). Every symbol
// must be counted as decoded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FLEXDecoder.h"
#include "FuzzSupport.h"

MURVANE_FUZZ_SILENT_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t how = input.byte();
    const size_t piece = 1 + size_t(input.byte());
    const bool packed = (how & 1) == 0;
    const bool pulled = (how & 2) != 0;

    std::vector<unsigned char> symbols;
    while (!input.empty()) {
        const uint8_t b = input.byte();
        if (packed)
            for (int shift = 6; shift >= 0; shift -= 2)
                symbols.push_back(static_cast<unsigned char>((b >> shift) & 3));
        else
            symbols.push_back(b & 3);
    }

    FLEXDecoder decoder;
    fuzz::QueueSource<unsigned char> source;
    if (pulled)
        decoder.setSource(&source);
    for (size_t at = 0; at < symbols.size(); at += piece) {
        const size_t k = std::min(piece, symbols.size() - at);
        if (pulled) {
            source.push(std::vector<unsigned char>(symbols.begin() + at, symbols.begin() + at + k));
            Chunk<char> out;
            decoder.getChunk(&out);
            if (out.samples)
                fuzz::fail("the decoder produced samples");
        } else {
            decoder.process(symbols.data() + at, static_cast<uint32_t>(k));
        }
    }
    decoder.setSource(nullptr);
    if (decoder.symbolsDecoded() != symbols.size())
        fuzz::fail("symbols were lost on the way");
    return 0;
}
