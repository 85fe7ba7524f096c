/*
 * Draws the newest spectrum frame as a trace over a cached grid image, then adds the tuning marker
 * and the RDS lines. A new frame is copied, moves the dB range if needed and is turned into widget
 * points at once, while the grid is only marked stale and redrawn by the next paint. Trace and
 * grid both derive their scale from plotTop(), plotBottom() and m_range, so a change to one
 * mapping must be made in the other too.
 */
#include "SpectrumDisplay.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <QFontMetricsF>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "NewestInstance.h"
#include "RDSCharset.h"

namespace {

constexpr QRgb kBackgroundRgb = 0xff10141c;
constexpr QRgb kGridRgb = 0xff28313e;
constexpr QRgb kLabelRgb = 0xff8c98aa;
constexpr QRgb kMarkerRgb = 0xffff5a40;
constexpr QRgb kRdsRgb = 0xfff0e078;

constexpr float kGridStepDb = 10.0f;
// Frequency labels are at least this far apart, in pixels, beyond their own width.
constexpr double kLabelGapPx = 24.0;
// Left edge of the RDS lines: clear of the dB labels.
constexpr double kRdsLeftPx = 44.0;

void forwardFrame(float* spectrum, unsigned long count)
{
    NewestInstance<SpectrumDisplay>::with([&](SpectrumDisplay& display) { display.receiveFrame(spectrum, count); });
}

void forwardRDSText(const char* first, const char* second)
{
    NewestInstance<SpectrumDisplay>::with([&](SpectrumDisplay& display) { display.setRDSText(first, second); });
}

// NaN and -inf go to the bottom of the axis.
float clampDb(float db, float bottom, float top)
{
    // The negated test is also true for NaN; db <= bottom would be false and let NaN through to
    // the trace points.
    if (!(db > bottom))
        return bottom;
    return std::min(db, top);
}

// The smallest of 1, 2, 2.5 and 5 times a power of ten, in Hz, that is at least minHz.
double roundStep(double minHz)
{
    if (!(minHz > 1.0))
        return 1.0;
    const double decade = std::pow(10.0, std::floor(std::log10(minHz)));
    // For 30000 the decade is 10000; 1, 2 and 2.5 fall short and 50000 is returned. For 70000 no
    // mantissa is enough and the result is 100000.
    for (double mantissa : {1.0, 2.0, 2.5, 5.0}) {
        if (mantissa * decade >= minHz)
            return mantissa * decade;
    }
    return 10.0 * decade;
}

// Decimals of MHz that show a multiple of stepHz exactly, at least 3 (kHz).
int decimalsFor(double stepHz)
{
    int decimals = 6;
    auto step = int64_t(std::llround(stepHz));
    // A step of 2500 Hz loses two zeros and ends at 4 decimals, since 0.0025 MHz needs them;
    // 200000 Hz stops at the minimum of 3.
    while (decimals > 3 && step % 10 == 0) {
        step /= 10;
        --decimals;
    }
    return decimals;
}

QString megahertz(double hz, int decimals)
{
    return QString::number(hz / 1e6, 'f', decimals);
}

} // namespace

SpectrumDisplay::SpectrumDisplay(QWidget* parent) : BandDisplay(parent)
{
    NewestInstance<SpectrumDisplay>::enter(this);
}

SpectrumDisplay::~SpectrumDisplay()
{
    // Waits for a forwarded call that is still running, and does so while the members exist. An
    // older display does not take over afterwards: calls are dropped until another object enters.
    NewestInstance<SpectrumDisplay>::leave(this);
}

FFTReceiver SpectrumDisplay::GetFFTFunc()
{
    return &forwardFrame;
}

RDSTextFunc SpectrumDisplay::GetSetRDSTextFunc()
{
    return &forwardRDSText;
}

void SpectrumDisplay::setRDSText(const char* first, const char* second)
{
    // The texts are converted before queueing, so the caller's pointers are not used after this
    // function returns.
    QString firstLine = rdsToUnicode(first);
    QString secondLine = rdsToUnicode(second);
    // The lambda runs in the widget's thread, where painting reads the two strings; Qt discards it
    // if the widget is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, firstLine = std::move(firstLine), secondLine = std::move(secondLine)] {
            m_rdsFirst = firstLine;
            m_rdsSecond = secondLine;
            update();
        },
        Qt::QueuedConnection);
}

double SpectrumDisplay::plotTop() const
{
    // Room for half of the top dB label above its grid line.
    return std::ceil(fontMetrics().height() / 2.0) + 1.0;
}

double SpectrumDisplay::plotBottom() const
{
    const double axisHeight = fontMetrics().height() + 4.0;
    // Leaves the plot at least one pixel high, so the dB scale stays positive in a widget too low
    // for its labels.
    return std::max(plotTop() + 1.0, double(height()) - axisHeight);
}

void SpectrumDisplay::frameArrived(const std::vector<float>& frame)
{
    m_frame.assign(frame.begin(), frame.end());
    // The range must be updated before the trace is rebuilt, which scales by it. The dB labels are
    // part of the grid image, so a moved range makes that stale as well.
    if (m_range.update(m_frame))
        m_gridStale = true;
    rebuildTrace();
}

void SpectrumDisplay::bandChanged()
{
    // The marker is not in the grid image, so a call that leaves centre and span alone costs no
    // redraw. The trace needs none either: its x positions depend only on value index and width.
    if (centerFrequency() != m_gridCenter || spectrumWidth() != m_gridSpan)
        m_gridStale = true;
}

void SpectrumDisplay::resizeEvent(QResizeEvent* event)
{
    m_gridStale = true;
    rebuildTrace();
    BandDisplay::resizeEvent(event);
}

void SpectrumDisplay::rebuildTrace()
{
    const auto count = qsizetype(m_frame.size());
    m_trace.resize(count);
    // An empty frame leaves an empty trace and must return before the division by count.
    if (count == 0)
        return;
    // Value i of n sits at centre - span/2 + (i + 0.5) span/n, which xForFrequency
    // puts at (i + 0.5) / n of the width.
    const double xStep = double(width()) / double(count);
    const double top = plotTop();
    const float topDb = m_range.top();
    const float bottomDb = m_range.bottom();
    // With the plot from y = 9 to 209 and a 100 dB range this is 2 pixels per dB, so a value 30 dB
    // under the top lands at y = 69.
    const double pixelsPerDb = (plotBottom() - top) / double(topDb - bottomDb);
    QPointF* points = m_trace.data();
    for (qsizetype i = 0; i < count; ++i) {
        const double db = clampDb(m_frame[std::size_t(i)], bottomDb, topDb);
        points[i] = QPointF((double(i) + 0.5) * xStep, top + double(topDb - db) * pixelsPerDb);
    }
}

void SpectrumDisplay::rebuildGrid()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    m_gridStale = false;
    m_gridCenter = centerFrequency();
    m_gridSpan = spectrumWidth();
    if (pixels.isEmpty()) {
        m_grid = QImage();
        return;
    }
    // An image of the right size is reused, and the fill below wipes the old grid from it.
    if (m_grid.size() != pixels)
        m_grid = QImage(pixels, QImage::Format_RGB32);
    // With the ratio set, the painter takes widget coordinates although the image is sized in
    // device pixels.
    m_grid.setDevicePixelRatio(ratio);
    m_grid.fill(QColor::fromRgb(kBackgroundRgb));

    QPainter painter(&m_grid);
    painter.setFont(font());
    const QFontMetricsF metrics(font(), &m_grid);
    const double w = width();
    const double top = plotTop();
    const double bottom = plotBottom();
    const float topDb = m_range.top();
    const float bottomDb = m_range.bottom();
    const double pixelsPerDb = (bottom - top) / double(topDb - bottomDb);

    // dB lines every kGridStepDb, labelled every 10 or 20 dB as the height allows.
    const float labelStepDb = kGridStepDb * pixelsPerDb >= metrics.height() + 2.0 ? 10.0f : 20.0f;
    for (float db = topDb; db >= bottomDb; db -= kGridStepDb) {
        const double y = std::round(top + double(topDb - db) * pixelsPerDb);
        painter.setPen(QColor::fromRgb(kGridRgb));
        painter.drawLine(QLineF(0.0, y, w, y));
        // Counted from the top line. The range ends are multiples of 10, which float holds
        // exactly, so the comparison with zero works.
        if (std::fmod(topDb - db, labelStepDb) == 0.0f) {
            painter.setPen(QColor::fromRgb(kLabelRgb));
            painter.drawText(QPointF(3.0, y + metrics.ascent() / 2.0 - 1.0), QString::number(int(db)));
        }
    }

    // Frequency lines at a round step, labels in MHz below the plot.
    const double span = m_gridSpan > 0 ? double(m_gridSpan) : 1.0;
    // Computed in double because the lower edge can be negative, where unsigned arithmetic would
    // wrap; the loop skips lines below 0 Hz.
    const double low = double(m_gridCenter) - span / 2.0;
    const double high = low + span;
    const double labelWidth = metrics.horizontalAdvance(QStringLiteral("0000.000"));
    // The room one label needs, turned from pixels into Hz: 80 pixels of 800 over a 2 MHz span are
    // 200000 Hz, already a round step.
    const double step = roundStep(span * (labelWidth + kLabelGapPx) / std::max(w, 1.0));
    const int decimals = decimalsFor(step);
    const double baseline = bottom + 2.0 + metrics.ascent();
    // Multiplying a counter keeps rounding errors from adding up from line to line. From 99.95 MHz
    // at 200 kHz, k starts at 500, the line at 100 MHz.
    for (double k = std::ceil(low / step); k * step <= high; k += 1.0) {
        const double hz = k * step;
        if (hz < 0.0)
            continue;
        const double x = std::round(xForFrequency(hz));
        painter.setPen(QColor::fromRgb(kGridRgb));
        painter.drawLine(QLineF(x, top, x, bottom));
        const QString text = megahertz(hz, decimals);
        const double textWidth = metrics.horizontalAdvance(text);
        // Labels near the edges are pushed inwards. The inner max keeps the upper limit from
        // dropping below 0 when the text is wider than the widget, as std::clamp requires.
        const double left = std::clamp(x - textWidth / 2.0, 0.0, std::max(0.0, w - textWidth));
        painter.setPen(QColor::fromRgb(kLabelRgb));
        painter.drawText(QPointF(left, baseline), text);
    }
    painter.setPen(QColor::fromRgb(kGridRgb));
    painter.drawLine(QLineF(0.0, bottom, w, bottom));
}

void SpectrumDisplay::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The pixel ratio is compared as well because it can change without a resize, for instance on
    // another screen.
    if (m_gridStale || m_grid.devicePixelRatio() != devicePixelRatioF())
        rebuildGrid();
    const QRect exposed = event->rect();
    if (m_grid.isNull()) {
        painter.fillRect(exposed, QColor::fromRgb(kBackgroundRgb));
        return;
    }
    const qreal ratio = m_grid.devicePixelRatio();
    // The target is in widget coordinates, the source in image pixels: at ratio 2 an exposed 100 x
    // 50 area at (10, 20) reads 200 x 100 pixels at (20, 40).
    painter.drawImage(QPointF(exposed.topLeft()), m_grid,
                      QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));

    const QFontMetricsF metrics = QFontMetricsF(font(), this);
    const double w = width();
    const double top = plotTop();
    const double bottom = plotBottom();

    // The tuned frequency, under the trace so the trace stays whole.
    const double markerX = std::floor(xForFrequency(double(tuningFrequency())));
    if (markerX >= 0.0 && markerX < w) {
        painter.setPen(QColor::fromRgb(kMarkerRgb));
        painter.drawLine(QLineF(markerX, top, markerX, bottom));
        const int decimals = tuningFrequency() % 1000 == 0 ? 3 : 4;
        const QString text = megahertz(double(tuningFrequency()), decimals) + QStringLiteral(" MHz");
        const double textWidth = metrics.horizontalAdvance(text);
        // The text moves to the left of the marker when it would run past the right edge.
        const double left = markerX + 4.0 + textWidth <= w ? markerX + 4.0 : markerX - 4.0 - textWidth;
        painter.drawText(QPointF(left, bottom - metrics.descent() - 2.0), text);
    }

    if (!m_trace.isEmpty()) {
        painter.setPen(QPen(QColor::fromRgb(kTraceRgb), 0.0));
        painter.drawPolyline(m_trace);
    }

    // Air data: drawn as plain text, never interpreted.
    painter.setPen(QColor::fromRgb(kRdsRgb));
    // The second line keeps its place even when the first is empty.
    const double firstBaseline = top + metrics.ascent();
    if (!m_rdsFirst.isEmpty())
        painter.drawText(QPointF(kRdsLeftPx, firstBaseline), m_rdsFirst);
    if (!m_rdsSecond.isEmpty())
        painter.drawText(QPointF(kRdsLeftPx, firstBaseline + metrics.lineSpacing()), m_rdsSecond);
}
