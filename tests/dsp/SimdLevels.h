#pragma once

// Running a test on each code path of the DSP kernels: the x86-64 baseline
// and, where the processor has it, AVX2 with FMA.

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
