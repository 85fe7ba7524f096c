#pragma once

#include <cstdint>

#include <QAbstractSpinBox>

// A number box for frequencies in Hz over the whole 32-bit range the receiver
// uses (0 … 4000000000 by default; Qt's QSpinBox stops at 2^31 − 1), shown with
// thousands separators. Typing, the arrows, Page Up/Down and the wheel change
// it by the single step; a value set from outside is clamped to the range.
// valueChanged is emitted only when the value really changes.
class FrequencyBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit FrequencyBox(QWidget* parent = nullptr);

    uint32_t value() const { return m_value; }
    void setValue(uint32_t hz);
    void setRange(uint32_t minimum, uint32_t maximum);
    uint32_t minimum() const { return m_minimum; }
    uint32_t maximum() const { return m_maximum; }
    void setSingleStep(uint32_t hz) { m_step = hz; }
    uint32_t singleStep() const { return m_step; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void valueChanged(uint32_t hz);

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The value typed text stands for: the number when it is in range,
    // otherwise the current value (or the nearer end with CorrectToNearestValue).
    uint32_t committedValue(const QString& input) const;
    void commitText();
    QString textFor(uint32_t hz) const;

    uint32_t m_value = 0;
    uint32_t m_minimum = 0;
    uint32_t m_maximum = 4000000000u;
    uint32_t m_step = 1;
};
