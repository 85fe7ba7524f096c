#pragma once

#include <cmath>
#include <cstdint>

// Smoothed estimate of a device's real sample rate from the arrival times of
// its blocks, and from it the relative error of its sample clock.
//
// Each block whose own timing agrees with the nominal rate within 1 % pulls
// the estimate towards its measured rate with a weight of 1 % of the block's
// duration in seconds: a first-order average with a time constant of about
// 100 s of signal. Blocks further off (late callbacks, bursts after a stall)
// are ignored; an estimate more than 2 % off the nominal rate (the first block,
// or a rate change) restarts at the nominal rate.
class ClockErrorEstimator {
public:
    // Sets the estimate, samples/s.
    void reset(double estimatedRate) { m_estimatedSampleRate = estimatedRate; }

    // One block of `count` samples that arrived `dt` seconds after the previous
    // one, at the nominal rate `nominal` (samples/s, > 0). Returns the clock
    // error: estimated / nominal − 1 (+: the device's clock runs fast).
    float update(uint32_t count, double dt, double nominal)
    {
        const double invR = 1.0 / nominal;
        if (std::fabs(m_estimatedSampleRate - nominal) * invR > 0.02)
            m_estimatedSampleRate = nominal;
        const double measured = static_cast<double>(count) / dt;
        if (std::fabs((measured - nominal) * invR) < 0.01) {
            const double u = static_cast<double>(count) * 0.01 * invR;
            m_estimatedSampleRate = (1.0 - u) * m_estimatedSampleRate + u * measured;
        }
        return static_cast<float>(m_estimatedSampleRate * invR - 1.0);
    }

    double estimatedSampleRate() const { return m_estimatedSampleRate; }

private:
    double m_estimatedSampleRate = 0.0; // samples/s
};
