#include "FrequencyBox.h"

#include <algorithm>
#include <optional>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

// The digits of a typed number with the thousands separators and blanks
// taken out; nullopt when anything else is in it or it cannot fit 32 bits.
std::optional<uint64_t> typedNumber(const QString& text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (c == u',' || c.isSpace())
            continue;
        if (c < u'0' || c > u'9')
            return std::nullopt;
        digits.append(c);
    }
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    // Ten digits hold every 32-bit value; more cannot be in range.
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    return digits.toULongLong();
}

} // namespace

FrequencyBox::FrequencyBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(15.75);
    setFont(f);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setAccelerated(true);
    lineEdit()->setText(textFor(m_value));
}

void FrequencyBox::setValue(uint32_t hz)
{
    const uint32_t clamped = std::clamp(hz, m_minimum, m_maximum);
    if (clamped == m_value)
        return;
    m_value = clamped;
    lineEdit()->setText(textFor(m_value));
    // The arrows' enabled state follows the value.
    update();
    emit valueChanged(m_value);
}

void FrequencyBox::setRange(uint32_t minimum, uint32_t maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    updateGeometry();
    setValue(m_value);
}

void FrequencyBox::stepBy(int steps)
{
    if (steps == 0)
        return;
    commitText();
    // |steps| · step < 2^31 · 2^32 and value < 2^32, so the 64-bit sums
    // cannot wrap; the result is clamped to the range, never wrapped.
    const uint64_t magnitude = steps > 0 ? static_cast<uint64_t>(steps)
                                         : static_cast<uint64_t>(-static_cast<int64_t>(steps));
    const uint64_t delta = magnitude * m_step;
    uint32_t target;
    if (steps > 0) {
        const uint64_t sum = m_value + delta;
        target = sum >= m_maximum ? m_maximum : static_cast<uint32_t>(sum);
    } else {
        const uint64_t room = m_value - m_minimum;
        target = delta >= room ? m_minimum : static_cast<uint32_t>(m_value - delta);
    }
    setValue(target);
    selectAll();
}

QValidator::State FrequencyBox::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    bool onlySeparators = true;
    for (const QChar c : input) {
        if (c == u',' || c.isSpace())
            continue;
        if (c < u'0' || c > u'9')
            return QValidator::Invalid;
        onlySeparators = false;
    }
    if (onlySeparators)
        return QValidator::Intermediate;
    const std::optional<uint64_t> number = typedNumber(input);
    if (!number || *number > m_maximum)
        return QValidator::Invalid;
    if (*number < m_minimum)
        return QValidator::Intermediate;
    return QValidator::Acceptable;
}

void FrequencyBox::fixup(QString& input) const
{
    input = textFor(committedValue(input));
}

QAbstractSpinBox::StepEnabled FrequencyBox::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled enabled = StepNone;
    if (m_value < m_maximum)
        enabled |= StepUpEnabled;
    if (m_value > m_minimum)
        enabled |= StepDownEnabled;
    return enabled;
}

QSize FrequencyBox::sizeHint() const
{
    // The base class knows the frame and the arrows but not our text.
    QSize size = QAbstractSpinBox::sizeHint();
    size.rwidth() += fontMetrics().horizontalAdvance(textFor(m_maximum));
    return size;
}

QSize FrequencyBox::minimumSizeHint() const
{
    QSize size = QAbstractSpinBox::minimumSizeHint();
    size.rwidth() += fontMetrics().horizontalAdvance(textFor(m_maximum));
    return size;
}

void FrequencyBox::focusOutEvent(QFocusEvent* event)
{
    commitText();
    QAbstractSpinBox::focusOutEvent(event);
}

void FrequencyBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        commitText();
    QAbstractSpinBox::keyPressEvent(event);
}

uint32_t FrequencyBox::committedValue(const QString& input) const
{
    const std::optional<uint64_t> number = typedNumber(input);
    if (!number)
        return m_value;
    if (*number >= m_minimum && *number <= m_maximum)
        return static_cast<uint32_t>(*number);
    if (correctionMode() == CorrectToNearestValue)
        return *number < m_minimum ? m_minimum : m_maximum;
    return m_value;
}

void FrequencyBox::commitText()
{
    setValue(committedValue(text()));
    const QString shown = textFor(m_value);
    if (text() != shown)
        lineEdit()->setText(shown);
}

QString FrequencyBox::textFor(uint32_t hz) const
{
    // Groups of three digits with a comma whatever the system's locale, so
    // that a frequency reads the same on every desktop.
    const QString digits = QString::number(hz);
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            grouped.append(u',');
        grouped.append(digits[i]);
    }
    return grouped;
}
