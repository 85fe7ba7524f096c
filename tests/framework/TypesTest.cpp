#include <gtest/gtest.h>

#include <type_traits>

#include "Types.h"

TEST(Complex, ConstructionAndArithmetic)
{
    const Complex<float> zero{};
    EXPECT_EQ(zero.re, 0.0f);
    EXPECT_EQ(zero.im, 0.0f);

    Complex<float> a(1, 2);
    a *= Complex<float>(3, 4); // (1+2i)(3+4i) = 3 + 4i + 6i - 8 = -5 + 10i
    EXPECT_EQ(a.re, -5.0f);
    EXPECT_EQ(a.im, 10.0f);

    Complex<float> s = Complex<float>(1.5f, -2) + Complex<float>(0.5f, 4);
    EXPECT_EQ(s.re, 2.0f);
    EXPECT_EQ(s.im, 2.0f);
    s += Complex<float>(1, 1);
    s = s - Complex<float>(3, 0);
    EXPECT_EQ(s.re, 0.0f);
    EXPECT_EQ(s.im, 3.0f);

    const Complex<double> d(0.1f, 0.2f);
    EXPECT_EQ(d.re, double(0.1f));
    const Complex<float> f(0.1, 0.2);
    EXPECT_EQ(f.im, 0.2f);
}

TEST(Complex, MultiplyUsesOldValuesOfBothParts)
{
    Complex<float> a(2, 3);
    a *= a; // (2+3i)^2 = -5 + 12i; a naive in-place update gives another result
    EXPECT_EQ(a.re, -5.0f);
    EXPECT_EQ(a.im, 12.0f);
}

TEST(Complex, LayoutIsInterleavedFloats)
{
    static_assert(sizeof(Complex<float>) == 2 * sizeof(float));
    static_assert(std::is_standard_layout_v<Complex<float>>);
    Complex<float> c[2] = {{1, 2}, {3, 4}};
    const float* f = reinterpret_cast<const float*>(c);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 2.0f);
    EXPECT_EQ(f[2], 3.0f);
    EXPECT_EQ(f[3], 4.0f);
}

TEST(Complex, SubscriptNamesTheParts)
{
    Complex<float> c(7, 8);
    EXPECT_EQ(&c[0], &c.re);
    EXPECT_EQ(&c[1], &c.im);
    c[1] = 9;
    EXPECT_EQ(c.im, 9.0f);
}

TEST(Chunk, DefaultIsEmpty)
{
    const Chunk<Complex<float>> c;
    EXPECT_EQ(c.samples, nullptr);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.centerFreq, 0.0);
    EXPECT_EQ(c.sampleRate, 0u);
    EXPECT_EQ(c.sequence, 0u);
    EXPECT_EQ(c.bitRate, 0u);
    EXPECT_EQ(c.clockError, 0.0f);
}

TEST(Chunk, ConversionKeepsHeaderButNotSamples)
{
    Complex<float> data[4];
    Chunk<Complex<float>> in;
    in.samples = data;
    in.count = 16384;
    in.centerFreq = 100e6;
    in.sampleRate = 2048000;
    in.sequence = 77;
    in.bitRate = 1200;
    in.clockError = 1e-6f;

    const Chunk<float> out(in);
    EXPECT_EQ(out.samples, nullptr);
    EXPECT_EQ(out.count, 16384u);
    EXPECT_EQ(out.centerFreq, 100e6);
    EXPECT_EQ(out.sampleRate, 2048000u);
    EXPECT_EQ(out.sequence, 77u);
    EXPECT_EQ(out.bitRate, 1200u);
    EXPECT_EQ(out.clockError, 1e-6f);

    const Chunk<Complex<float>> copy = in; // copies the pointer, not the array
    EXPECT_EQ(copy.samples, data);
}
