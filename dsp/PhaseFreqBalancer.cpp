#include "PhaseFreqBalancer.h"

#include <cmath>

#include "DspMath.h"

namespace {

// Δ + π/2 reduced modulo π, less π/2, for Δ in [−π, π): the phase step less
// the whole half turn it holds, in [−π/2, π/2), in double precision with π the
// float π of the phase code (so a step of exactly ±π folds to 0). NaN passes
// through.
double foldHalfTurn(float step)
{
    constexpr double kPi = kTwoPi / 2.0;
    const double shifted = static_cast<double>(step) + kPi / 2.0;
    double reduced = shifted;
    if (shifted < 0.0)
        reduced += kPi;
    else if (shifted >= kPi)
        reduced -= kPi;
    return reduced - kPi / 2.0;
}

} // namespace

void PhaseFreqBalancer::getChunk(Chunk<Complex<float>>* chunk)
{
    MURVANE_ASSERT(m_source);
    Source<Complex<float>>* const source = m_source.load();
    source->getChunk(chunk);
    if (!chunk->samples)
        return;
    process(chunk->samples, chunk->count, chunk->sampleRate);
    notifySink();
}

void PhaseFreqBalancer::process(Complex<float>* samples, uint32_t count, uint32_t sampleRate)
{
    const float a = expf(-1.0f / (static_cast<float>(sampleRate) * m_timeConstant.load()));
    const double k = static_cast<double>(1.0f - a);
    const bool phaseErrorOutput = m_phaseErrorOutput.load();
    const bool bpskCarrier = m_bpskCarrier.load();

    float reference = m_referencePhase;
    double mean = m_meanPhaseStep;
    for (uint32_t i = 0; i < count; ++i) {
        const float phase = samples[i].re;
        const float step = samples[i].im;
        // Phase error in [−π, π), and its distance d from the nearer symbol phase reference ± π/2.
        const float error = wrapPhaseDifference(phase - reference);
        float decision, d;
        if (error >= 0.0f) {
            decision = 1.0f;
            d = error - kHalfPi_f;
        } else {
            decision = -1.0f;
            d = error + kHalfPi_f;
        }
        // The reference moves by 1/16 of d plus the mean step (the carrier's
        // frequency offset). No π is taken off here, so it stays within
        // (−2π, 2π); the sum may be negative, where fmodTwoPi is exact as well.
        reference = static_cast<float>(
            fmodTwoPi(static_cast<double>(d * 0.0625f + reference + static_cast<float>(mean))));
        // The reference above used the mean of the previous sample.
        mean = ((bpskCarrier ? foldHalfTurn(step) : static_cast<double>(step)) - mean) * k + mean;
        samples[i].re = decision;
        samples[i].im = phaseErrorOutput ? error : static_cast<float>(static_cast<double>(step) - mean);
    }

    // A NaN or infinite phase or phase step would stay in the tracked phase or
    // the mean for ever; either starts again from 0.
    if (!std::isfinite(reference))
        reference = 0.0f;
    if (!std::isfinite(mean))
        mean = 0.0;
    m_referencePhase = reference;
    m_meanPhaseStep = mean;
}
