// The window replaying a generated broadcast band: what it draws.

// Before any Qt header: the generator's scene has a member named like Qt's
// "signals" keyword macro.
#include "Scene.h"

#include <filesystem>

#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <nlohmann/json.hpp>

#include "SpectrumDisplay.h"
#include "WaterfallDisplay.h"
#include "WindowTestSupport.h"

namespace {

constexpr double kCenter_Hz = 100e6;    // every replayed chunk is labelled so
constexpr double kOffset_Hz = 350000.0; // the station, right of the centre
constexpr const char* kStationName = "RENDERFM";

std::string writeBroadcastBand(const QTemporaryDir& dir)
{
    const nlohmann::json sceneJson = {
        {"sample_rate", 2048000},
        {"duration", 10},
        {"seed", 7},
        {"center_frequency", kCenter_Hz},
        {"noise", {{"cnr_db", 40}, {"reference", 0}}},
        {"signals",
         {{{"kind", "wfm"},
           {"offset", kOffset_Hz},
           {"level", 70},
           {"left", {{"tone", 1000}, {"amplitude", 0.5}}},
           {"right", {{"tone", 400}, {"amplitude", 0.5}}},
           {"rds", {{"pi", "0x54A8"}, {"pty", 10}, {"ps", kStationName}, {"radiotext", "Rendered by the window test"}}}}}},
    };
    const std::string path = dir.filePath("broadcast.au").toStdString();
    gen::writeSampleFile(gen::Scene::fromJson(sceneJson), path);
    return path;
}

// The column of the trace's highest point: the topmost pixel of the trace colour.
int traceHighestColumn(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFFu) == (SpectrumDisplay::kTraceRgb & 0xFFFFFFu))
                return x;
    return -1;
}

TEST_F(WindowTest, ReplayingABroadcastBandDrawsTheStationAndItsName)
{
    WindowOptions options;
    options.fileName = writeBroadcastBand(m_store);
    options.mode = WFM;
    options.frequency = static_cast<uint32_t>(kCenter_Hz + kOffset_Hz);
    openWindow(options);
    MurvaneForm& form = *m_form;
    form.resize(1280, 860);
    form.show();

    const bool drawn = processUntil(
        [&] {
            return form.spectrumDisplay->rdsFirstLine().contains(kStationName) &&
                   form.waterfallDisplay->rowsWritten() >= 20;
        },
        std::chrono::seconds(90));
    // A paced replay: after this the band has been shown for seconds, not raced through.
    EXPECT_GT(m_sdr->fileSource().bytesLeft(), 0u);
    EXPECT_TRUE(form.labelReplayPosition->text().contains("s of 10.0 s")) << form.labelReplayPosition->text().toStdString();

    const QPixmap window = form.grab();
    std::filesystem::create_directories(TEST_ARTIFACTS_DIR);
    window.save(QString(TEST_ARTIFACTS_DIR) + "/window-replay-broadcast.png");
    ASSERT_TRUE(drawn) << "RDS line: " << form.spectrumDisplay->rdsFirstLine().toStdString()
                       << ", waterfall rows: " << form.waterfallDisplay->rowsWritten();

    // The station's carrier (with its ±75 kHz deviation) peaks at its offset.
    const QImage spectrum = form.spectrumDisplay->grab().toImage();
    const int peak = traceHighestColumn(spectrum);
    const double expected = form.spectrumDisplay->xForFrequency(kCenter_Hz + kOffset_Hz);
    const double deviation_px = form.spectrumDisplay->xForFrequency(kCenter_Hz + kOffset_Hz + 75000.0) - expected;
    EXPECT_NEAR(peak, expected, deviation_px) << "trace peak at x " << peak;

    // The waterfall's rows are coloured brighter at the station than far from it.
    const QImage waterfall = form.waterfallDisplay->grab().toImage();
    const int y = 2; // a recent row
    const int stationX = static_cast<int>(form.waterfallDisplay->xForFrequency(kCenter_Hz + kOffset_Hz));
    const int quietX = static_cast<int>(form.waterfallDisplay->xForFrequency(kCenter_Hz - 600000.0));
    const auto brightness = [&](int x) {
        const QColor c = waterfall.pixelColor(x, y);
        return c.red() + c.green() + c.blue();
    };
    EXPECT_GT(brightness(stationX), brightness(quietX) + 60);

    // A part of the history saved from the window reads as a sample file.
    const QString saved = m_store.filePath("history.au");
    form.saveHistoryTo(saved);
    EXPECT_GT(std::filesystem::file_size(saved.toStdString()), 24u + 8u * 100000u);
}

} // namespace
