#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Types.h"

// Runs generate(out, n) over `expected.size()` samples in chunks of changing,
// odd sizes (1, 8, 57, ... below 4094) and returns how many samples differ
// bit for bit from expected.
template <class Generator>
size_t mismatchesInOddChunks(Generator&& generate, const std::vector<Complex<float>>& expected)
{
    const size_t total = expected.size();
    std::vector<Complex<float>> got(total);
    for (size_t at = 0, n = 1; at < total; at += n, n = n * 7 % 4093 + 1) {
        n = std::min(n, total - at);
        generate(got.data() + at, static_cast<uint32_t>(n));
    }
    size_t mismatches = 0;
    for (size_t i = 0; i < total; ++i)
        mismatches += got[i].re != expected[i].re || got[i].im != expected[i].im;
    return mismatches;
}
