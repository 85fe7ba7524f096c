#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QImage>

#include "BandDisplay.h"
#include "FFTDisplay.h"
#include "LevelRange.h"

// The waterfall: one row per frame, newest at the top, coloured from a
// 256-entry map of dB values, kept in an image ring; painting copies the
// visible part of the ring, nothing is drawn per pixel through the widget.
class WaterfallDisplay : public BandDisplay {
    Q_OBJECT
public:
    explicit WaterfallDisplay(QWidget* parent = nullptr);
    ~WaterfallDisplay() override;

    // Entry point for the receiver, forwarding to the newest WaterfallDisplay.
    static FFTReceiver GetFFTFunc();

    // Rows written since construction (window thread).
    uint64_t rowsWritten() const { return m_rowsWritten; }

    // dB values mapped onto the colour map, following the frames' noise floor:
    // bottomDb() and below take its first colour, topDb() and above its last.
    float bottomDb() const { return m_range.bottom(); }
    float topDb() const { return m_range.top(); }
    static constexpr float kColourSpan_dB = 60.0f;
    static constexpr float kColourBelowFloor_dB = 5.0f;

protected:
    void frameArrived(const std::vector<float>& frame) override;
    void bandChanged() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Reallocates the ring (cleared) when the widget's size in device pixels changed.
    void ensureRing();
    void clearRing();
    // The column mapping of count values onto the ring's width.
    void rebuildColumnMap(std::size_t count);

    LevelRange m_range{kColourSpan_dB, kColourBelowFloor_dB, 0.0f};
    QImage m_ring;        // RGB32, one row per frame
    int m_newestRow = 0;  // ring row of the newest frame
    uint64_t m_rowsWritten = 0;
    uint32_t m_ringCenter = 0; // band the ring's rows were drawn for, Hz
    uint32_t m_ringSpan = 0;

    // With at least as many values as columns, value i goes into column
    // m_binColumn[i] and a column shows the highest of its values; with fewer,
    // column c interpolates between values m_lowerBin[c] and m_lowerBin[c] + 1
    // (clamped) with weight m_upperWeight[c] on the upper one.
    std::size_t m_mapCount = 0;
    int m_mapWidth = -1;
    std::vector<int> m_binColumn;
    std::vector<int> m_lowerBin;
    std::vector<float> m_upperWeight;
    std::vector<float> m_levels;  // frame values as colour map positions 0..255
    std::vector<float> m_columns; // one row's colour map positions
};
