#pragma once

#include <cstdint>

// An independent check of pager codewords: bits 31..1 divided bit by bit by the
// BCH(31,21) generator x^10 + x^9 + x^8 + x^6 + x^5 + x^3 + 1 (0x769) leave no
// remainder, and all 32 bits have even parity.
inline bool isBch3121Codeword(uint32_t word)
{
    uint32_t reg = 0;
    for (int i = 31; i >= 1; --i) {
        reg = (reg << 1) | ((word >> i) & 1u);
        if (reg & 0x400u)
            reg ^= 0x769u;
    }
    int ones = 0;
    for (int i = 0; i < 32; ++i)
        ones += static_cast<int>((word >> i) & 1u);
    return reg == 0 && ones % 2 == 0;
}
