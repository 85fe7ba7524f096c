// The KISS decoder that takes apart what a client of the KISS server sends.
// The first byte sets the longest frame it takes (1 to 256 bytes), the second
// the size of the pieces the rest comes in (1 to 256 bytes). Besides not
// crashing: it never holds more than the longest frame, every frame it hands
// on is at most that long and comes back unchanged from its data frame, and
// it counts every frame it hands on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Kiss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t longest = static_cast<size_t>(data[0]) + 1;
    const size_t piece = static_cast<size_t>(data[1]) + 1;
    data += 2;
    size -= 2;

    kiss::Decoder decoder(longest);
    uint64_t handedOn = 0;
    const kiss::Decoder::FrameHandler check = [&](unsigned char, const unsigned char* frame, size_t n) {
        ++handedOn;
        if (n + 1 > longest)
            fuzz::fail("a frame of " + std::to_string(n + 1) + " bytes, longer than " + std::to_string(longest));
        // Sent back as a data frame and taken apart again: the same bytes.
        std::vector<unsigned char> wire;
        kiss::appendDataFrame(wire, frame, n);
        kiss::Decoder again(n + 1);
        size_t echoes = 0;
        again.feed(wire.data(), wire.size(), [&](unsigned char c, const unsigned char* f, size_t m) {
            ++echoes;
            if (c != kiss::kDataFrame || m != n || !std::equal(f, f + m, frame))
                fuzz::fail("a frame does not come back from its data frame");
        });
        if (echoes != 1)
            fuzz::fail("a data frame came back as " + std::to_string(echoes) + " frames");
    };
    for (size_t at = 0; at < size; at += piece) {
        decoder.feed(data + at, std::min(piece, size - at), check);
        if (decoder.pendingBytes() > longest)
            fuzz::fail("holds " + std::to_string(decoder.pendingBytes()) + " bytes, more than " +
                       std::to_string(longest));
    }
    if (decoder.framesDecoded() != handedOn)
        fuzz::fail("counted " + std::to_string(decoder.framesDecoded()) + " frames, handed on " +
                   std::to_string(handedOn));
    fuzz::note("frames " + std::to_string(handedOn) + ", dropped " + std::to_string(decoder.framesDropped()));
    return 0;
}
