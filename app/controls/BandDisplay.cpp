#include "BandDisplay.h"

#include <algorithm>
#include <cmath>

#include <QMetaObject>
#include <QMouseEvent>
#include <QWheelEvent>

#include "TuningInterface.h"

namespace {

constexpr double kHighestHz = 4000000000.0;
// Mouse tuning lands on a multiple of this, in Hz.
constexpr double kClickResolutionHz = 100.0;
// One wheel notch is 120 units of angleDelta (1/8 degree each, 15 degrees a notch).
constexpr int kUnitsPerNotch = 120;
constexpr int64_t kNotchHz = 1000;

uint32_t clampToTunable(double hz)
{
    if (!(hz > 0.0))
        return 0;
    return uint32_t(std::min(hz, kHighestHz));
}

} // namespace

BandDisplay::BandDisplay(QWidget* parent) : QWidget(parent)
{
    // Both displays cover every pixel of the widget on each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

BandDisplay::~BandDisplay() = default;

void BandDisplay::setCenterFrequency(uint32_t hz)
{
    m_centerFrequency = hz;
    bandChanged();
    update();
}

void BandDisplay::setTuningFrequency(uint32_t hz)
{
    m_tuningFrequency = hz;
    bandChanged();
    update();
}

void BandDisplay::setSpectrumWidth(uint32_t hz)
{
    m_spectrumWidth = hz;
    bandChanged();
    update();
}

double BandDisplay::spanHz() const
{
    return m_spectrumWidth > 0 ? double(m_spectrumWidth) : 1.0;
}

double BandDisplay::xForFrequency(double hz) const
{
    const double low = double(m_centerFrequency) - spanHz() / 2.0;
    return (hz - low) / spanHz() * double(width());
}

double BandDisplay::frequencyAtX(double x) const
{
    const double low = double(m_centerFrequency) - spanHz() / 2.0;
    const double pixels = width() > 0 ? double(width()) : 1.0;
    return low + x / pixels * spanHz();
}

void BandDisplay::receiveFrame(const float* spectrum, unsigned long count)
{
    bool post = false;
    {
        std::lock_guard lock(m_frameMutex);
        m_pending.assign(spectrum, spectrum + count);
        // Set and cleared under the lock together with m_pending, so a posted
        // takeFrame always finds the newest frame in m_pending.
        post = !m_updatePosted.exchange(true);
    }
    if (!post) {
        m_framesDropped.fetch_add(1);
        return;
    }
    QMetaObject::invokeMethod(this, [this] { takeFrame(); }, Qt::QueuedConnection);
}

void BandDisplay::takeFrame()
{
    {
        std::lock_guard lock(m_frameMutex);
        m_current.swap(m_pending);
        m_updatePosted.store(false);
    }
    frameArrived(m_current);
    m_framesTaken.fetch_add(1);
    update();
}

void BandDisplay::tuneToX(double x)
{
    if (m_tuning == nullptr)
        return;
    const double hz = std::round(frequencyAtX(x) / kClickResolutionHz) * kClickResolutionHz;
    m_tuning->setTuningFrequency(this, clampToTunable(hz));
}

void BandDisplay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    tuneToX(event->position().x());
    event->accept();
}

void BandDisplay::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    tuneToX(event->position().x());
    event->accept();
}

void BandDisplay::wheelEvent(QWheelEvent* event)
{
    if (m_tuning == nullptr) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    int delta = event->angleDelta().y();
    // Some platforms turn a Shift+wheel into a horizontal scroll.
    if (delta == 0 && (modifiers & Qt::ShiftModifier))
        delta = event->angleDelta().x();
    // High-resolution wheels send fractions of a notch; they add up to whole ones.
    m_wheelUnits += delta;
    const int notches = m_wheelUnits / kUnitsPerNotch;
    m_wheelUnits -= notches * kUnitsPerNotch;
    event->accept();
    if (notches == 0)
        return;

    int64_t step = kNotchHz;
    if (modifiers & Qt::ControlModifier)
        step *= 100;
    else if (modifiers & Qt::ShiftModifier)
        step *= 10;
    const int64_t target = int64_t(m_tuningFrequency) + int64_t(notches) * step;
    m_tuning->setTuningFrequency(this, clampToTunable(double(target)));
}
