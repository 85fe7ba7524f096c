/*
 * Shows frames as coloured rows, newest at the top, held in an image used as a ring. Each frame is
 * reduced or stretched to one level per pixel column, coloured and written over the oldest row;
 * painting then draws the ring in two pieces, so no stored row is ever moved. The ring has the
 * widget's size in device pixels and belongs to one band, and a change of size, pixel ratio or
 * band discards the history. ensureRing() has to run before the ring is used, and the column map
 * must match both the frame length and the ring width.
 */
#include "WaterfallDisplay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "NewestInstance.h"

namespace {

constexpr QRgb kMarkerRgb = 0xffff5a40;

struct ColourStop {
    double position; // 0..1 along the map
    int red, green, blue;
};

// Weak to strong: dark blue, blue, cyan, yellow, red, white.
constexpr ColourStop kStops[] = {
    {0.00, 0, 0, 40}, {0.20, 0, 0, 200}, {0.45, 0, 220, 255},
    {0.65, 255, 255, 0}, {0.85, 255, 0, 0}, {1.00, 255, 255, 255},
};

constexpr int blend(int from, int to, double t)
{
    // Adding 0.5 makes the truncating cast round to nearest, which holds because colour parts are
    // not negative: halfway from 255 to 0 gives 128.
    return int(from + (to - from) * t + 0.5);
}

constexpr std::array<QRgb, 256> makeColourMap()
{
    std::array<QRgb, 256> map{};
    std::size_t stop = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        const double position = double(i) / 255.0;
        // Positions only grow, so the segment never has to step back; the bound on stop keeps stop
        // + 1 inside the table. Entry 64 is at 0.251, in the segment from 0.20 to 0.45, and
        // becomes (0, 45, 211).
        while (stop + 2 < std::size(kStops) && position > kStops[stop + 1].position)
            ++stop;
        const ColourStop& a = kStops[stop];
        const ColourStop& b = kStops[stop + 1];
        const double t = (position - a.position) / (b.position - a.position);
        map[i] = 0xff000000u | QRgb(blend(a.red, b.red, t)) << 16 | QRgb(blend(a.green, b.green, t)) << 8 |
                 QRgb(blend(a.blue, b.blue, t));
    }
    return map;
}

constexpr std::array<QRgb, 256> kColourMap = makeColourMap();

// Colour map position of a dB value, 0..255; NaN and -inf give 0.
float levelOf(float db, float bottom, float perDb)
{
    const float level = (db - bottom) * perDb;
    // The negated test also catches NaN, which must not reach the cast to a table index. At 2.55
    // per dB, a value 40 dB above the bottom gives 102.
    if (!(level > 0.0f))
        return 0.0f;
    return std::min(level, 255.0f);
}

void forwardFrame(float* spectrum, unsigned long count)
{
    NewestInstance<WaterfallDisplay>::with([&](WaterfallDisplay& display) { display.receiveFrame(spectrum, count); });
}

} // namespace

WaterfallDisplay::WaterfallDisplay(QWidget* parent) : BandDisplay(parent)
{
    NewestInstance<WaterfallDisplay>::enter(this);
}

WaterfallDisplay::~WaterfallDisplay()
{
    NewestInstance<WaterfallDisplay>::leave(this);
}

FFTReceiver WaterfallDisplay::GetFFTFunc()
{
    return &forwardFrame;
}

void WaterfallDisplay::clearRing()
{
    // Unwritten rows look like the weakest level. The band recorded below is what bandChanged()
    // compares against.
    m_ring.fill(kColourMap[0]);
    m_newestRow = 0;
    m_ringCenter = centerFrequency();
    m_ringSpan = spectrumWidth();
}

void WaterfallDisplay::ensureRing()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_ring.size() == pixels && m_ring.devicePixelRatio() == ratio)
        return;
    // No image has this width, so the next frame rebuilds the column map even if its length is
    // unchanged.
    m_mapWidth = -1;
    if (pixels.isEmpty()) {
        m_ring = QImage();
        return;
    }
    // A new QImage has undefined pixels, so clearRing() has to follow before it is painted.
    m_ring = QImage(pixels, QImage::Format_RGB32);
    m_ring.setDevicePixelRatio(ratio);
    clearRing();
}

void WaterfallDisplay::rebuildColumnMap(std::size_t count)
{
    const int columns = m_ring.width();
    m_mapCount = count;
    m_mapWidth = columns;
    m_levels.resize(count);
    m_columns.resize(std::size_t(columns));
    m_binColumn.clear();
    m_lowerBin.clear();
    m_upperWeight.clear();
    // With at least as many values as columns, each value is assigned a column; otherwise each
    // column interpolates between two values. The vectors cleared above tell frameArrived() which
    // case applies: m_binColumn is filled only in the first.
    if (count >= std::size_t(columns)) {
        // Value i sits at x = (i + 0.5) columns / count: column floor((2i + 1) columns / 2count).
        // Values are at most a column apart, so every column gets one.
        m_binColumn.resize(count);
        // 64 bits keep the products from overflowing. With 8 values on 4 columns, value 3 goes to
        // 7 * 4 / 16, column 1.
        const auto w = int64_t(columns);
        const auto n = int64_t(count);
        for (int64_t i = 0; i < n; ++i)
            m_binColumn[std::size_t(i)] = int(std::min((2 * i + 1) * w / (2 * n), w - 1));
        return;
    }
    // Column c's centre, c + 0.5, is at value position (c + 0.5) count / columns - 0.5.
    m_lowerBin.resize(std::size_t(columns));
    m_upperWeight.resize(std::size_t(columns));
    // Needs count of at least 1, which frameArrived() ensures. With 4 values on 8 columns, column
    // 3 is at 1.25: lower value 1, weight 0.25. Column 7 would be at 3.25 and is held at 3.
    const double last = double(count - 1);
    for (int c = 0; c < columns; ++c) {
        const double position =
            std::clamp((double(c) + 0.5) * double(count) / double(columns) - 0.5, 0.0, last);
        const double lower = std::floor(position);
        m_lowerBin[std::size_t(c)] = int(lower);
        m_upperWeight[std::size_t(c)] = float(position - lower);
    }
}

void WaterfallDisplay::frameArrived(const std::vector<float>& frame)
{
    ensureRing();
    if (m_ring.isNull() || frame.empty())
        return;
    if (frame.size() != m_mapCount || m_ring.width() != m_mapWidth)
        rebuildColumnMap(frame.size());

    // The result is not needed: rows already in the ring keep the colours of the range they were
    // drawn with, and only new rows use the moved one.
    m_range.update(frame);
    const float bottom = m_range.bottom();
    const float perDb = 255.0f / (m_range.top() - bottom);
    const std::size_t count = frame.size();
    for (std::size_t i = 0; i < count; ++i)
        m_levels[i] = levelOf(frame[i], bottom, perDb);

    const std::size_t columns = m_columns.size();
    if (!m_binColumn.empty()) {
        std::fill(m_columns.begin(), m_columns.end(), 0.0f);
        // The strongest value wins a column, so a narrow signal does not vanish when many values
        // share one pixel. Levels are never negative, which makes 0 a valid start.
        for (std::size_t i = 0; i < count; ++i) {
            float& column = m_columns[std::size_t(m_binColumn[i])];
            column = std::max(column, m_levels[i]);
        }
    } else {
        const std::size_t lastBin = count - 1;
        for (std::size_t c = 0; c < columns; ++c) {
            const auto lower = std::size_t(m_lowerBin[c]);
            // A column held at the last value has no upper neighbour and uses that value twice.
            const std::size_t upper = std::min(lower + 1, lastBin);
            const float weight = m_upperWeight[c];
            m_columns[c] = m_levels[lower] + (m_levels[upper] - m_levels[lower]) * weight;
        }
    }

    const int rows = m_ring.height();
    // The newest row moves backwards through the image and wraps: with 400 rows, 0 is followed by
    // 399, then 398. Adding rows first keeps the remainder from going negative.
    m_newestRow = (m_newestRow + rows - 1) % rows;
    auto* row = reinterpret_cast<QRgb*>(m_ring.scanLine(m_newestRow));
    for (std::size_t c = 0; c < columns; ++c)
        row[c] = kColourMap[std::size_t(m_columns[c])];
    ++m_rowsWritten;
}

void WaterfallDisplay::bandChanged()
{
    // Rows of another band would sit at the wrong frequencies.
    if (!m_ring.isNull() && (centerFrequency() != m_ringCenter || spectrumWidth() != m_ringSpan))
        clearRing();
}

void WaterfallDisplay::resizeEvent(QResizeEvent* event)
{
    ensureRing();
    BandDisplay::resizeEvent(event);
}

void WaterfallDisplay::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Catches a changed pixel ratio that came without a resize.
    ensureRing();
    if (m_ring.isNull()) {
        painter.fillRect(event->rect(), QColor::fromRgb(kColourMap[0]));
        return;
    }

    // Ring rows newest..end are shown from the top, then rows 0..newest - 1;
    // of each piece only what lies in the exposed rectangle is copied (device pixels).
    const qreal ratio = m_ring.devicePixelRatio();
    // Rounded outwards, so a fractional ratio leaves no uncovered edge.
    const QRect exposed = QRectF(QRectF(event->rect()).topLeft() * ratio, QSizeF(event->rect().size()) * ratio)
                              .toAlignedRect();
    const int rows = m_ring.height();
    const int topRows = rows - m_newestRow;
    const QRect pieces[2] = {QRect(0, 0, m_ring.width(), topRows), QRect(0, topRows, m_ring.width(), m_newestRow)};
    const int ringOffset[2] = {m_newestRow, -topRows};
    for (int piece = 0; piece < 2; ++piece) {
        const QRect target = pieces[piece] & exposed;
        // Also skips the second piece when the newest row is 0 and the first covers everything.
        if (target.isEmpty())
            continue;
        painter.drawImage(QPointF(target.topLeft()) / ratio, m_ring, target.translated(0, ringOffset[piece]));
    }

    // The marker is painted over the picture and not stored in the ring, so retuning within the
    // band leaves the history intact.
    const double markerX = std::floor(xForFrequency(double(tuningFrequency())));
    if (markerX >= 0.0 && markerX < double(width())) {
        painter.setPen(QColor::fromRgb(kMarkerRgb));
        painter.drawLine(QLineF(markerX, 0.0, markerX, double(height())));
    }
}
