#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The dB range a display shows, following the frames' noise floor: spectrum
// values are the power of unnormalised FFT bins, so where they lie depends on
// the device's sample scale and the FFT length, not on a fixed reference.
//
// The floor is the 20th percentile of a frame's finite values, smoothed over
// frames (weight kFloorWeight per frame). The range's bottom lies belowFloor_dB
// under it on a multiple of 10 dB and moves only once the floor has left a
// 20 dB band around its position, so the grid stands still while the band
// breathes.
class LevelRange {
public:
    // span_dB: top − bottom; belowFloor_dB: how far under the floor the bottom lies.
    LevelRange(float span_dB, float belowFloor_dB, float initialBottom_dB)
        : m_span_dB(span_dB), m_belowFloor_dB(belowFloor_dB), m_bottom_dB(initialBottom_dB)
    {
    }

    float bottom() const { return m_bottom_dB; }
    float top() const { return m_bottom_dB + m_span_dB; }

    // Follows one frame; true when the range moved.
    bool update(const std::vector<float>& frame)
    {
        m_scratch.clear();
        for (float v : frame)
            if (std::isfinite(v))
                m_scratch.push_back(v);
        if (m_scratch.empty())
            return false;
        const auto at = m_scratch.begin() + static_cast<std::ptrdiff_t>(m_scratch.size() / 5);
        std::nth_element(m_scratch.begin(), at, m_scratch.end());
        m_floor_dB = m_haveFloor ? m_floor_dB + kFloorWeight * (*at - m_floor_dB) : *at;
        m_haveFloor = true;

        const float wanted = m_floor_dB - m_belowFloor_dB;
        if (m_placed && wanted >= m_bottom_dB - kSlack_dB && wanted <= m_bottom_dB + kSlack_dB)
            return false;
        const float bottom = kStep_dB * std::floor(wanted / kStep_dB);
        const bool moved = !m_placed || bottom != m_bottom_dB;
        m_bottom_dB = bottom;
        m_placed = true;
        return moved;
    }

private:
    static constexpr float kFloorWeight = 0.2f;
    static constexpr float kStep_dB = 10.0f;
    static constexpr float kSlack_dB = 10.0f;

    float m_span_dB;
    float m_belowFloor_dB;
    float m_bottom_dB;
    float m_floor_dB = 0.0f;
    bool m_haveFloor = false;
    bool m_placed = false;
    std::vector<float> m_scratch;
};
