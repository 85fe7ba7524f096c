#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <QWidget>

class TuningInterface;

// What the spectrum and the waterfall share: the band they show (centre
// frequency and span), the tuned frequency, tuning with the mouse, and the
// hand-over of spectrum frames from the pipeline thread.
//
// Frames: receiveFrame may be called on any thread. It copies the frame and,
// unless an update is already on its way, posts one to the window thread; a
// frame that arrives while one is still waiting replaces it, so a slow window
// drops frames instead of queueing them.
//
// Mouse: a click or a drag tunes to the frequency under the pointer; the wheel
// steps the tuning by 1 kHz a notch (Shift: 10 kHz, Ctrl: 100 kHz). Both go to
// the TuningInterface with the display as sender.
class BandDisplay : public QWidget {
    Q_OBJECT
public:
    explicit BandDisplay(QWidget* parent = nullptr);
    ~BandDisplay() override;

    void setTuningInterface(TuningInterface* tuning) { m_tuning = tuning; }
    void setCenterFrequency(uint32_t hz);
    void setTuningFrequency(uint32_t hz);
    // The sample rate: the band shown is centre ± rate / 2.
    void setSpectrumWidth(uint32_t hz);

    uint32_t centerFrequency() const { return m_centerFrequency; }
    uint32_t tuningFrequency() const { return m_tuningFrequency; }
    uint32_t spectrumWidth() const { return m_spectrumWidth; }

    // The x position (widget pixels, may lie outside the widget) of a frequency,
    // and the frequency at an x position, for the current band and width.
    double xForFrequency(double hz) const;
    double frequencyAtX(double x) const;

    // Thread-safe: takes a copy of count dB values, most negative frequency first.
    void receiveFrame(const float* spectrum, unsigned long count);

    // Frames drawn, and frames replaced before the window took them.
    uint64_t framesTaken() const { return m_framesTaken.load(); }
    uint64_t framesDropped() const { return m_framesDropped.load(); }

protected:
    // On the window thread, once per frame taken: the newest frame.
    virtual void frameArrived(const std::vector<float>& frame) = 0;
    // The band or the tuned frequency changed.
    virtual void bandChanged() {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void takeFrame();
    void tuneToX(double x);
    // The span in Hz used for the mapping; a zero width counts as 1 Hz.
    double spanHz() const;

    TuningInterface* m_tuning = nullptr;
    uint32_t m_centerFrequency = 100000000;
    uint32_t m_tuningFrequency = 100000000;
    uint32_t m_spectrumWidth = 2048000;

    std::mutex m_frameMutex;         // guards m_pending, and m_updatePosted's changes with it
    std::vector<float> m_pending;    // newest frame not yet taken
    std::vector<float> m_current;    // the frame being drawn (window thread)
    std::atomic<bool> m_updatePosted{false};
    std::atomic<uint64_t> m_framesTaken{0};
    std::atomic<uint64_t> m_framesDropped{0};
    int m_wheelUnits = 0; // angleDelta units short of a whole notch
};
