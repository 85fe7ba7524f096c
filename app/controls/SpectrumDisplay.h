#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QPolygonF>
#include <QString>

#include "BandDisplay.h"
#include "FFTDisplay.h"
#include "LevelRange.h"
#include "Services.h"

// The spectrum: the newest frame as one trace over a dB grid with a frequency
// axis in MHz, the tuned frequency marked, and the station's two RDS lines.
class SpectrumDisplay : public BandDisplay {
    Q_OBJECT
public:
    explicit SpectrumDisplay(QWidget* parent = nullptr);
    ~SpectrumDisplay() override;

    // Entry points for the receiver, forwarding to the newest SpectrumDisplay
    // (the window has one): spectrum rows, called on a pipeline thread, and the
    // RDS lines, called on any thread with texts in the RDS character set.
    static FFTReceiver GetFFTFunc();
    static RDSTextFunc GetSetRDSTextFunc();

    // Thread-safe; the texts are in the RDS character set and shown as Unicode.
    void setRDSText(const char* first, const char* second);
    // The two lines as shown (window thread).
    QString rdsFirstLine() const { return m_rdsFirst; }
    QString rdsSecondLine() const { return m_rdsSecond; }

    // The dB range of the vertical axis, following the frames' noise floor.
    float topDb() const { return m_range.top(); }
    float bottomDb() const { return m_range.bottom(); }
    static constexpr float kAxisSpan_dB = 100.0f;
    static constexpr float kAxisBelowFloor_dB = 20.0f;
    // Colour of the trace; nothing else is drawn in it.
    static constexpr QRgb kTraceRgb = 0xff40e070;

protected:
    void frameArrived(const std::vector<float>& frame) override;
    void bandChanged() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The dB axis runs from topDb() at plotTop() to bottomDb() at plotBottom()
    // (widget y); the frequency labels sit below plotBottom().
    double plotTop() const;
    double plotBottom() const;
    void rebuildGrid();
    void rebuildTrace();

    QString m_rdsFirst, m_rdsSecond;
    LevelRange m_range{kAxisSpan_dB, kAxisBelowFloor_dB, 0.0f};
    QImage m_grid;              // background, dB and frequency grid with labels
    bool m_gridStale = true;    // size or band changed since m_grid was drawn
    uint32_t m_gridCenter = 0;  // band m_grid was drawn for, Hz
    uint32_t m_gridSpan = 0;
    std::vector<float> m_frame; // newest frame, kept to redraw the trace on resize
    QPolygonF m_trace;          // m_frame in widget coordinates
};
