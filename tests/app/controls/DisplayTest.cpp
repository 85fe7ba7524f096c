// The spectrum and waterfall displays: the RDS character set, the band's
// mapping onto the widget, tuning with the mouse, the hand-over of frames
// from another thread, and what ends up on screen.
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <map>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "RDSCharset.h"
#include "SpectrumDisplay.h"
#include "TuningInterface.h"
#include "WaterfallDisplay.h"

namespace {

constexpr uint32_t kCenterHz = 100000000;
constexpr uint32_t kSpanHz = 2048000;
constexpr int kWidth = 800;
constexpr int kHeight = 200;

constexpr float kNoiseDb = -130.0f;  // the floor both displays' scales follow
constexpr float kStrongDb = -40.0f;  // 90 dB over it: near the top of both

// Frequency of value i of a frame of n values.
double binFrequency(std::size_t i, std::size_t n)
{
    return double(kCenterHz) - kSpanHz / 2.0 + (double(i) + 0.5) * kSpanHz / double(n);
}

std::vector<float> frameWithPeak(std::size_t n, std::size_t peak)
{
    std::vector<float> frame(n, kNoiseDb);
    frame[peak] = kStrongDb;
    return frame;
}

void deliver()
{
    QCoreApplication::processEvents();
}

QImage grabbed(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void prepare(BandDisplay& display)
{
    display.setCenterFrequency(kCenterHz);
    display.setSpectrumWidth(kSpanHz);
    // Keep the tuning marker out of the band so that it covers no pixel looked at.
    display.setTuningFrequency(kCenterHz - kSpanHz);
    display.resize(kWidth, kHeight);
    display.show();
    deliver();
}

// x of the highest pixel of the spectrum trace (mean over that row), -1 if none.
double tracePeakX(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int sum = 0, count = 0;
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] == SpectrumDisplay::kTraceRgb) {
                sum += x;
                ++count;
            }
        }
        if (count > 0)
            return double(sum) / count;
    }
    return -1.0;
}

// Columns of image row y that stand out of the row: brighter than the row's
// most common colour (the noise floor's, or the empty ring's).
std::vector<int> litColumns(const QImage& image, int y)
{
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    std::map<QRgb, int> counts;
    for (int x = 0; x < image.width(); ++x)
        ++counts[row[x]];
    const QRgb common =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const auto brightness = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); };
    std::vector<int> lit;
    for (int x = 0; x < image.width(); ++x) {
        if (brightness(row[x]) > brightness(common))
            lit.push_back(x);
    }
    return lit;
}

double mean(const std::vector<int>& values)
{
    double sum = 0.0;
    for (int v : values)
        sum += v;
    return values.empty() ? -1.0 : sum / double(values.size());
}

class TuningRecorder : public TuningInterface {
public:
    struct Call {
        const QObject* sender;
        uint32_t hz;
    };
    void setCenterFrequency(const QObject*, uint32_t) override {}
    void setTuningFrequency(const QObject* sender, uint32_t hz) override { calls.push_back({sender, hz}); }
    void setDecodeMode(const QObject*, EnumDecodeMode) override {}
    void setAX25BitRate(const QObject*, uint32_t) override {}
    void setAX25Modulation(const QObject*, const QString&) override {}

    std::vector<Call> calls;
};

// ---------------------------------------------------------------------------

struct CharsetCase {
    const char* input;
    const char16_t* expected;
};

TEST(RdsCharset, MapsTheBasicSetToUnicode)
{
    const CharsetCase cases[] = {
        {"Radio 1 {x}", u"Radio 1 {x}"},
        {"\x24\x5E\x60\x7E", u"\u00A4\u2015\u2551\u203E"},
        {"\x80\x8A\x8F", u"\u00E1\u00D1\u0132"},
        {"\x9D\x9E", u"\u011F\u0131"},
        {"\xA3\xA9\xAB\xAF", u"\u2030\u20AC\u0024\u2193"},
        {"\xB5\xB8\xBF", u"\u0130\u00B5\u00A7"},
        {"\xCA\xCF\xDE", u"\u0158\u013F\u0111"},
        {"\xE3\xE9\xF0\xFE", u"\u0152\u014A\u00E3\u0167"},
        {"A\x01Z\x1F", u"A\u2401Z\u241F"},
        {"\x7F\xFF", u"\uFFFD\uFFFD"},
        {"line\n", u"line"},
        {"a\nb\n\n", u"a\u240Ab\u240A"},
        {"[WAAA] [NEWS    ] Short text\r    \n", u"[WAAA] [NEWS    ] Short text"},
        {"", u""},
    };
    for (const CharsetCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(rdsToUnicode(c.input), QString::fromUtf16(c.expected));
    }
    EXPECT_TRUE(rdsToUnicode(nullptr).isEmpty());
}

// ---------------------------------------------------------------------------

TEST(BandDisplay, MapsTheBandLinearlyOntoTheWidth)
{
    WaterfallDisplay display;
    prepare(display);
    constexpr double kPixelTolerance = 1e-6;
    EXPECT_NEAR(display.xForFrequency(kCenterHz - kSpanHz / 2.0), 0.0, kPixelTolerance);
    EXPECT_NEAR(display.xForFrequency(kCenterHz), kWidth / 2.0, kPixelTolerance);
    EXPECT_NEAR(display.xForFrequency(kCenterHz + kSpanHz / 2.0), kWidth, kPixelTolerance);
    EXPECT_NEAR(display.frequencyAtX(200.0), 99488000.0, 1e-3);
    // Value i of n is drawn at (i + 0.5) / n of the width.
    EXPECT_NEAR(display.xForFrequency(binFrequency(0, 1024)), 0.5 * kWidth / 1024.0, kPixelTolerance);
    for (double x : {-40.0, 0.0, 123.25, 799.5, 900.0})
        EXPECT_NEAR(display.xForFrequency(display.frequencyAtX(x)), x, kPixelTolerance) << x;
}

class MouseTuning : public testing::Test {
protected:
    void SetUp() override
    {
        prepare(display);
        display.setTuningFrequency(kCenterHz);
        display.setTuningInterface(&tuning);
    }

    void mouse(QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPointF at(x, kHeight / 2.0);
        QMouseEvent event(type, at, display.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&display, &event);
    }

    void wheel(int angle, Qt::KeyboardModifiers modifiers)
    {
        const QPointF at(kWidth / 2.0, kHeight / 2.0);
        QWheelEvent event(at, display.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&display, &event);
    }

    SpectrumDisplay display;
    TuningRecorder tuning;
};

TEST_F(MouseTuning, ClickAndDragTuneToTheFrequencyUnderThePointer)
{
    mouse(QEvent::MouseButtonPress, 200.0, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, 600.0, Qt::NoButton, Qt::LeftButton);
    // 1 px (2048000 Hz / 800 px) above the band's lower edge is 98978560 Hz,
    // tuned to the nearest 100 Hz.
    mouse(QEvent::MouseMove, 1.0, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 1.0, Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseMove, 300.0, Qt::NoButton, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, 300.0, Qt::RightButton, Qt::RightButton);

    ASSERT_EQ(tuning.calls.size(), 3u);
    const uint32_t expected[] = {99488000, 100512000, 98978600};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tuning.calls[i].sender, &display);
        EXPECT_EQ(tuning.calls[i].hz, expected[i]) << i;
    }
}

TEST_F(MouseTuning, AClickBelowZeroHertzTunesToZero)
{
    display.setCenterFrequency(500000);
    mouse(QEvent::MouseButtonPress, 10.0, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(tuning.calls.size(), 1u);
    EXPECT_EQ(tuning.calls[0].hz, 0u);
}

struct WheelCase {
    uint32_t fromHz;
    int angle;
    Qt::KeyboardModifiers modifiers;
    uint32_t expectedHz;
};

TEST_F(MouseTuning, TheWheelStepsFromTheTunedFrequency)
{
    const WheelCase cases[] = {
        {kCenterHz, 120, Qt::NoModifier, 100001000},
        {kCenterHz, -240, Qt::NoModifier, 99998000},
        {kCenterHz, 120, Qt::ShiftModifier, 100010000},
        {kCenterHz, -120, Qt::ControlModifier, 99900000},
        {500, -120, Qt::NoModifier, 0},
        {3999999500u, 120, Qt::NoModifier, 4000000000u},
    };
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.expectedHz);
        tuning.calls.clear();
        display.setTuningFrequency(c.fromHz);
        wheel(c.angle, c.modifiers);
        ASSERT_EQ(tuning.calls.size(), 1u);
        EXPECT_EQ(tuning.calls[0].sender, &display);
        EXPECT_EQ(tuning.calls[0].hz, c.expectedHz);
    }
}

TEST_F(MouseTuning, HalfNotchesAddUpToOneStep)
{
    wheel(60, Qt::NoModifier);
    EXPECT_TRUE(tuning.calls.empty());
    wheel(60, Qt::NoModifier);
    ASSERT_EQ(tuning.calls.size(), 1u);
    EXPECT_EQ(tuning.calls[0].hz, 100001000u);
}

// ---------------------------------------------------------------------------

TEST(Frames, AWindowThatIsBusyDropsFramesAndDrawsTheNewest)
{
    SpectrumDisplay spectrum;
    WaterfallDisplay waterfall;
    prepare(spectrum);
    prepare(waterfall);

    constexpr std::size_t kFrames = 100;
    constexpr std::size_t kValues = 1024;
    auto peakOf = [](std::size_t frame) { return 10 + 9 * frame; };
    // The pipeline's entry points, on a thread of their own, while this
    // thread processes no events.
    std::thread worker([&] {
        const FFTReceiver toSpectrum = SpectrumDisplay::GetFFTFunc();
        const FFTReceiver toWaterfall = WaterfallDisplay::GetFFTFunc();
        for (std::size_t k = 0; k < kFrames; ++k) {
            std::vector<float> frame = frameWithPeak(kValues, peakOf(k));
            toSpectrum(frame.data(), frame.size());
            toWaterfall(frame.data(), frame.size());
        }
    });
    worker.join();
    EXPECT_EQ(spectrum.framesTaken(), 0u);
    deliver();

    for (const BandDisplay* display : {static_cast<BandDisplay*>(&spectrum), static_cast<BandDisplay*>(&waterfall)}) {
        EXPECT_LE(display->framesTaken(), 1u);
        EXPECT_GE(display->framesDropped(), kFrames - 2);
        EXPECT_EQ(display->framesTaken() + display->framesDropped(), kFrames);
    }
    EXPECT_EQ(waterfall.rowsWritten(), 1u);

    const double lastPeakX = spectrum.xForFrequency(binFrequency(peakOf(kFrames - 1), kValues));
    EXPECT_NEAR(tracePeakX(grabbed(spectrum)), lastPeakX, 3.0);
    const std::vector<int> lit = litColumns(grabbed(waterfall), 0);
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_NEAR(lit[0], lastPeakX, 1.0);
}

TEST(Frames, DestroyingADisplayWithAFrameQueuedIsSafe)
{
    const std::vector<float> frame = frameWithPeak(512, 3);
    {
        WaterfallDisplay display;
        prepare(display);
        display.receiveFrame(frame.data(), frame.size());
    }
    deliver();
    // No display lives: the entry points do nothing.
    std::vector<float> copy = frame;
    SpectrumDisplay::GetFFTFunc()(copy.data(), copy.size());
    WaterfallDisplay::GetFFTFunc()(copy.data(), copy.size());
    SpectrumDisplay::GetSetRDSTextFunc()("a\n", "b\n");
    deliver();
}

TEST(Spectrum, RdsLinesArriveFromAnyThreadAsUnicode)
{
    SpectrumDisplay display;
    prepare(display);
    std::thread worker([] { SpectrumDisplay::GetSetRDSTextFunc()("[D3C1] [Radio \x91] Caf\x82\n", "old"); });
    worker.join();
    EXPECT_TRUE(display.rdsFirstLine().isEmpty());
    deliver();
    EXPECT_EQ(display.rdsFirstLine(), QString::fromUtf16(u"[D3C1] [Radio \u00E4] Caf\u00E9"));
    EXPECT_EQ(display.rdsSecondLine(), QStringLiteral("old"));
}

struct PeakCase {
    std::size_t values;
    std::size_t peak;
};

TEST(Spectrum, TheTracePeaksAtTheStrongValuesFrequency)
{
    SpectrumDisplay display;
    prepare(display);
    // The count changes between frames; values that are not numbers sit at the
    // bottom of the scale.
    const PeakCase cases[] = {{1024, 640}, {512, 100}, {1024, 3}};
    for (const PeakCase& c : cases) {
        SCOPED_TRACE(c.peak);
        std::vector<float> frame = frameWithPeak(c.values, c.peak);
        frame[c.values / 2] = std::numeric_limits<float>::quiet_NaN();
        frame[c.values / 2 + 1] = -std::numeric_limits<float>::infinity();
        display.receiveFrame(frame.data(), frame.size());
        deliver();
        EXPECT_NEAR(tracePeakX(grabbed(display)), display.xForFrequency(binFrequency(c.peak, c.values)), 3.0);
    }
}

TEST(Waterfall, EachFrameAddsARowAtTheTop)
{
    WaterfallDisplay display;
    prepare(display);
    // 1024 values over 800 columns take the highest per column; 512 are interpolated.
    const PeakCase frames[] = {{1024, 100}, {1024, 700}, {512, 400}};
    for (std::size_t k = 0; k < std::size(frames); ++k) {
        std::vector<float> frame = frameWithPeak(frames[k].values, frames[k].peak);
        frame[frames[k].values / 2] = std::numeric_limits<float>::quiet_NaN();
        display.receiveFrame(frame.data(), frame.size());
        deliver();
        EXPECT_EQ(display.rowsWritten(), k + 1);
    }

    const QImage image = grabbed(display);
    // Newest first: row r shows frame (count - 1 - r).
    for (std::size_t r = 0; r < std::size(frames); ++r) {
        const PeakCase& c = frames[std::size(frames) - 1 - r];
        SCOPED_TRACE(r);
        const std::vector<int> lit = litColumns(image, int(r));
        ASSERT_FALSE(lit.empty());
        // Interpolation spreads a value over about 800 / 512 columns either side.
        EXPECT_LE(lit.back() - lit.front(), 3);
        EXPECT_NEAR(mean(lit), display.xForFrequency(binFrequency(c.peak, c.values)), 1.0);
    }
    EXPECT_TRUE(litColumns(image, int(std::size(frames))).empty());
}

} // namespace
