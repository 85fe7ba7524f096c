#include <gtest/gtest.h>

#include "Types.h"

TEST(Chunk, DefaultIsEmpty)
{
    Chunk<Complex<float>> c;
    EXPECT_EQ(c.samples, nullptr);
    EXPECT_EQ(c.count, 0u);
}
