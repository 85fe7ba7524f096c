#pragma once

// Checks that a stateful block treats a stream the same however it is cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChunkHarness.h"

// A stateful block run over one stream, for checking that how the stream is
// cut does not change what the block hands on.
struct ChunkInvarianceCase {
    std::string name;
    uint32_t total; // input samples
    // Runs a fresh block over the stream cut into the given sizes; returns its output flattened.
    std::function<std::vector<double>(const std::vector<uint32_t>&)> run;
    // Outputs that may differ at the stream's end, where a block holds back a tail
    // whose length depends on the last chunk (bit clocks, sliding windows).
    uint32_t tailSlack = 0;
};

// Checks that the case's
// output is the same, bit for bit, as one chunk, in the file source's
// 8192-sample blocks and in random sizes down to a few samples.
template <class Case>
void expectSameHoweverCut(const Case& c)
{
    struct Cut {
        const char* name;
        Cutting cutting;
        uint32_t seed;
        uint32_t mean;
    };
    const Cut cuts[] = {
        {"8192-sample blocks", Cutting::Blocks8192, 0, 0},
        {"random sizes around 3000", Cutting::Random, 1, 3000},
        {"random sizes around 700", Cutting::Random, 2, 700},
        {"tiny random sizes", Cutting::Random, 3, 5},
    };
    SCOPED_TRACE(c.name);
    const std::vector<double> whole = c.run(cutSizes(c.total, Cutting::Whole));
    ASSERT_GT(whole.size(), 100u) << "the case must produce output";
    double energy = 0;
    for (double x : whole)
        energy += x * x;
    ASSERT_GT(energy, 0.0) << "the case must produce a signal, not zeros";

    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::vector<double> got = c.run(cutSizes(c.total, cut.cutting, cut.seed, cut.mean));
        const size_t common = std::min(got.size(), whole.size());
        const size_t slack = 2 * size_t(c.tailSlack);
        ASSERT_LE(whole.size() - common, slack);
        ASSERT_LE(got.size() - common, slack);
        ASSERT_GE(common + slack, whole.size());
        size_t firstDifference = common;
        for (size_t i = 0; i < common; ++i) {
            if (std::memcmp(&got[i], &whole[i], sizeof(double)) != 0) {
                firstDifference = i;
                break;
            }
        }
        EXPECT_EQ(firstDifference, common) << "first differing output value " << firstDifference << ": "
                                           << got[firstDifference] << " vs " << whole[firstDifference];
    }
}
