// The window thread's work per spectrum frame: the spectrum (1000 x 250) and
// the waterfall (1000 x 400) each take a 1024-value frame handed over through
// receiveFrame, and both are painted at once, on Qt's offscreen platform.
// Reported: process CPU time per frame, and what 40 frames a second cost as a
// percentage of one core (the target is under 5 %).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <QApplication>
#include <QCoreApplication>

#include "SpectrumDisplay.h"
#include "WaterfallDisplay.h"

namespace {

constexpr std::size_t kValues = 1024;
constexpr double kFramesPerSecond = 40.0; // the highest frame rate of FFTDisplay (25 ms)
constexpr std::size_t kFrameVariants = 64;

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A noise floor around -90 dB with a few stations that wander from frame to frame.
std::vector<std::vector<float>> makeFrames()
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(-90.0f, 3.0f);
    std::uniform_int_distribution<int> wander(-3, 3);
    std::vector<std::vector<float>> frames(kFrameVariants, std::vector<float>(kValues));
    const int stations[] = {120, 400, 512, 777, 930};
    const float levels[] = {-40.0f, -25.0f, -15.0f, -55.0f, -35.0f};
    for (std::vector<float>& frame : frames) {
        for (float& v : frame)
            v = noise(rng);
        for (std::size_t s = 0; s < std::size(stations); ++s) {
            const int centre = stations[s] + wander(rng);
            for (int d = -4; d <= 4; ++d)
                frame[std::size_t(centre + d)] = levels[s] - 3.0f * float(d * d) + noise(rng) + 90.0f;
        }
    }
    return frames;
}

// The displays with their paints counted: processEvents may already paint the
// update a frame asks for before repaint() paints again.
template <class Display>
class Counted : public Display {
public:
    uint64_t paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        Display::paintEvent(event);
    }
};

double g_lastCorePercent = 0.0;

void BM_FrameOnTheWindowThread(benchmark::State& state)
{
    Counted<SpectrumDisplay> spectrum;
    Counted<WaterfallDisplay> waterfall;
    spectrum.resize(1000, 250);
    waterfall.resize(1000, 400);
    spectrum.setRDSText("[D3C1] [ RADIO  ] Now playing: something\n", "");
    spectrum.show();
    waterfall.show();
    QCoreApplication::processEvents();
    const std::vector<std::vector<float>> frames = makeFrames();
    spectrum.paints = 0;
    waterfall.paints = 0;

    std::size_t n = 0;
    double total = 0.0;
    for (auto _ : state) {
        const std::vector<float>& frame = frames[n++ % frames.size()];
        const double start = processCpuSeconds();
        spectrum.receiveFrame(frame.data(), frame.size());
        waterfall.receiveFrame(frame.data(), frame.size());
        QCoreApplication::processEvents();
        spectrum.repaint();
        waterfall.repaint();
        const double seconds = processCpuSeconds() - start;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double perFrame = total / double(state.iterations());
    g_lastCorePercent = perFrame * kFramesPerSecond * 100.0;
    state.counters["core_percent_at_40fps"] = g_lastCorePercent;
    state.counters["frames_dropped"] = double(spectrum.framesDropped() + waterfall.framesDropped());
    state.counters["paints_per_frame"] = double(spectrum.paints + waterfall.paints) / 2.0 / double(state.iterations());
}
BENCHMARK(BM_FrameOnTheWindowThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("display frame handling at 40 frames/s: %.2f %% of one core (target < 5 %%)\n",
                g_lastCorePercent);
    return 0;
}
