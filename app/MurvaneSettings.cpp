#include "MurvaneSettings.h"

#include <limits>

#include <QSettings>
#include <QVariant>

#include "Bookmark.h"
#include "Services.h"
#include "Spf.h"

namespace {

constexpr const char* kOrganisation = "Ostrane";
constexpr const char* kApplication = "Murvane";

// A stored 32-bit integer: an integer value, or (the INI store keeps no types)
// text that is a whole decimal number in the signed 32-bit range.
bool readInt32(const QSettings& store, const char* name, int32_t& out)
{
    const QVariant value = store.value(name);
    bool ok = false;
    qlonglong number = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        number = value.toLongLong(&ok);
        break;
    case QMetaType::QString:
        number = value.toString().trimmed().toLongLong(&ok, 10);
        break;
    default:
        return false;
    }
    if (!ok || number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(number);
    return true;
}

// An unsigned field is stored with the same 32 bits as a signed number.
void readInteger(const QSettings& store, const char* name, uint32_t& field)
{
    int32_t stored = 0;
    if (readInt32(store, name, stored))
        field = static_cast<uint32_t>(stored);
}

void readInteger(const QSettings& store, const char* name, int32_t& field)
{
    int32_t stored = 0;
    if (readInt32(store, name, stored))
        field = stored;
}

void readText(const QSettings& store, const char* name, QString& field)
{
    const QVariant value = store.value(name);
    if (value.typeId() == QMetaType::QString)
        field = value.toString();
}

int32_t asStored(uint32_t value) { return static_cast<int32_t>(value); }

} // namespace

MurvaneSettingsValues::MurvaneSettingsValues()
    : m_bookmarks(QString::fromUtf8(kDefaultBookmarks))
{
}

MurvaneSettings::MurvaneSettings(uint32_t deviceIndex)
    : m_deviceIndex(deviceIndex)
{
    QSettings store(kOrganisation, kApplication);
    store.beginGroup(QString::number(deviceIndex));
    readInteger(store, "CenterFrequency", m_centerFreq);
    readInteger(store, "TuningFrequency", m_tuningFreq);
    readInteger(store, "SampleRate", m_sampleRate);
    int32_t mode = m_decodeMode;
    readInteger(store, "DecodeMode", mode);
    m_decodeMode = static_cast<EnumDecodeMode>(mode);
    readText(store, "Bookmarks", m_bookmarks);
    readInteger(store, "Volume", m_volume);
    readInteger(store, "AX25BaudRate", m_ax25BaudRate);
    readText(store, "AX25Modulation", m_ax25Modulation);
    readInteger(store, "AX25TrainingBits", m_ax25TrainingBits);
    int32_t useAGC = m_useAGC ? 1 : 0;
    readInteger(store, "UseAGC", useAGC);
    m_useAGC = useAGC != 0;
    int32_t iqBalance = m_iqBalance ? 1 : 0;
    readInteger(store, "IQBalance", iqBalance);
    m_iqBalance = iqBalance != 0;
    readInteger(store, "Gain", m_gain);
    readText(store, "VisualizationQuality", m_visualizationQuality);
    m_read = *this;
}

MurvaneSettings::~MurvaneSettings() { write(); }

void MurvaneSettings::write()
{
    MurvaneSettingsValues out = *this;
    for (const auto& restore : m_restoreIfUnchanged)
        restore(out, m_read);

    QSettings store(kOrganisation, kApplication);
    store.beginGroup(QString::number(m_deviceIndex));
    store.setValue("CenterFrequency", asStored(out.m_centerFreq));
    store.setValue("TuningFrequency", asStored(out.m_tuningFreq));
    store.setValue("SampleRate", asStored(out.m_sampleRate));
    store.setValue("DecodeMode", static_cast<int32_t>(out.m_decodeMode));
    store.setValue("Bookmarks", out.m_bookmarks);
    store.setValue("Volume", out.m_volume);
    store.setValue("AX25BaudRate", asStored(out.m_ax25BaudRate));
    store.setValue("AX25Modulation", out.m_ax25Modulation);
    store.setValue("AX25TrainingBits", out.m_ax25TrainingBits);
    store.setValue("UseAGC", out.m_useAGC ? 1 : 0);
    store.setValue("IQBalance", out.m_iqBalance ? 1 : 0);
    store.setValue("Gain", out.m_gain);
    store.setValue("VisualizationQuality", out.m_visualizationQuality);
    store.endGroup();
    store.sync();
    if (store.status() != QSettings::NoError)
        Notice(DarkRed, spf("Cannot write the settings to %s\n", store.fileName().toLocal8Bit().constData()));
}
