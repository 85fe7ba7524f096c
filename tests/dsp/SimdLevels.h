#pragma once

// Running a test on each code path of the DSP kernels: the x86-64 baseline
// and, where the processor has it, AVX2 with FMA.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DspMath.h"

// The levels this processor runs, the baseline first.
inline std::vector<SimdLevel> availableSimdLevels()
{
    const SimdLevel before = simdLevel();
    std::vector<SimdLevel> levels{SimdLevel::Baseline};
    if (setSimdLevel(SimdLevel::Avx2Fma) == SimdLevel::Avx2Fma)
        levels.push_back(SimdLevel::Avx2Fma);
    setSimdLevel(before);
    return levels;
}

inline const char* simdLevelName(SimdLevel level)
{
    return level == SimdLevel::Avx2Fma ? "AVX2+FMA" : "baseline";
}

// Selects a level for the scope and restores the previous one after.
class ScopedSimdLevel {
public:
    explicit ScopedSimdLevel(SimdLevel level) : m_before(simdLevel()) { setSimdLevel(level); }
    ~ScopedSimdLevel() { setSimdLevel(m_before); }
    ScopedSimdLevel(const ScopedSimdLevel&) = delete;
    ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;

private:
    SimdLevel m_before;
};

// A fixture whose tests run once on each level of availableSimdLevels():
// derive the suite's fixture from it and instantiate the suite with
// INSTANTIATE_TEST_SUITE_P(SimdLevel, Suite, testing::ValuesIn(availableSimdLevels()), simdLevelTestName).
class OnEachSimdLevel : public testing::TestWithParam<SimdLevel> {
    const ScopedSimdLevel m_level{GetParam()};
};

inline std::string simdLevelTestName(const testing::TestParamInfo<SimdLevel>& info)
{
    return info.param == SimdLevel::Avx2Fma ? "Avx2Fma" : "Baseline";
}
