#pragma once

#include <cstdint>

#include <QString>

#include "DecodeMode.h"

class QObject;

// What the displays and the bookmark list may ask of the receiver's window.
// The caller passes itself as sender; the window then only moves its own
// control, whose change applies the value (see MurvaneForm).
class TuningInterface {
public:
    virtual void setCenterFrequency(const QObject* sender, uint32_t hz) = 0;
    virtual void setTuningFrequency(const QObject* sender, uint32_t hz) = 0;
    virtual void setDecodeMode(const QObject* sender, EnumDecodeMode mode) = 0;
    virtual void setAX25BitRate(const QObject* sender, uint32_t bitsPerSecond) = 0;
    virtual void setAX25Modulation(const QObject* sender, const QString& modulation) = 0;

protected:
    ~TuningInterface() = default;
};
