#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QString>

#include "DecodeMode.h"
#include "Recording.h"
#include "Services.h"
#include "TuningInterface.h"

class BookmarkManager;
class DropDownPanel;
class FrequencyBox;
class ImageViewerForm;
class MessageLog;
class MurvaneSettings;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class SDRMasterDevice;
class SpectrumDisplay;
class WaterfallDisplay;

// What the command line asks of the window's run. A value given here wins over
// the stored setting for this run; the stored one is kept unless the user
// changes the value during the run. A frequency without a centre frequency
// puts the centre off the station for live reception: centerOffStation at the
// sample rate of the run.
struct WindowOptions {
    std::string fileName; // sample file to replay instead of the radio
    recording::Hints recordingHints; // what the command line says of it (raw type, rate, centre)
    std::optional<EnumDecodeMode> mode;
    std::optional<uint32_t> frequency;       // Hz
    std::optional<uint32_t> centerFrequency; // Hz
    std::optional<uint32_t> sampleRate;      // samples/s
    std::optional<int32_t> gain;             // dB
    std::optional<bool> agc;
    std::optional<bool> iqBalance;
    std::optional<uint32_t> ax25BitRate;     // bit/s
    std::optional<QString> ax25Modulation;   // "2FSK", "BPSK" or "AFSK"
    std::optional<uint32_t> ax25TrainingBits;
    std::optional<uint32_t> historyMegabytes; // 4..100
};

// The main window: the spectrum and waterfall, a column of setting panels, the
// bookmarks and the coloured message log. It is the window side of the
// services (log, title, image viewer, fatal error box) and the TuningInterface
// of its displays and bookmarks.
//
// Setters take a sender: the window itself stores the value in the settings
// and applies it to the receiver; any other sender (none included) only moves
// the control, whose change then calls the setter again with the window as
// sender. A control set to the value it already shows changes nothing.
class MurvaneForm : public QMainWindow, public TuningInterface, public FrontEnd {
    Q_OBJECT
public:
    MurvaneForm(SDRMasterDevice& sdr, WindowOptions options, QWidget* parent = nullptr);
    // Disposal: the bookmarks go into the settings, which are written.
    ~MurvaneForm() override;

    // The load sequence: subtitle timer, receiver init, settings, controls,
    // displays, start of the sinks. Call once, before the window is shown.
    void load();

    void setCenterFrequency(const QObject* sender, uint32_t hz) override;
    void setTuningFrequency(const QObject* sender, uint32_t hz) override;
    void setDecodeMode(const QObject* sender, EnumDecodeMode mode) override;
    void setAX25BitRate(const QObject* sender, uint32_t bitsPerSecond) override;
    void setAX25Modulation(const QObject* sender, const QString& modulation) override;
    void setSampleRate(const QObject* sender, uint32_t rate);
    void setUseAGC(const QObject* sender, bool on);
    void setIQBalance(const QObject* sender, bool on);
    // 3 when NFM is selected, else 2 for WFM, 5 for AX.25, 4 for Paging, else 1.
    EnumDecodeMode getDecodeMode() const;

    // The window side of the services; any thread, without waiting (the error
    // box waits until it is dismissed).
    void log(EnumColor colour, const std::string& text) override;
    void setTitleText(const std::string& title) override;
    void setImageFile(const std::string& path) override;
    void showFatalError(const std::string& text) override;

    // "Save History...": the history into the file (errors go to the log).
    void saveHistoryTo(const QString& fileName);
    // "Add current setting": opens the form that names the new bookmark.
    void addCurrentSettingAsBookmark();

    // The rate a sample-rate text stands for (2048000 for texts not in the
    // list), and the text shown for a rate ("2.048 MS/s" for rates not in it).
    static uint32_t sampleRateOfText(const QString& text);
    static QString textOfSampleRate(uint32_t rate);

    MurvaneSettings* settings() const { return m_settings.get(); }
    BookmarkManager* bookmarkManager() const { return m_bookmarkManager; }
    ImageViewerForm* imageViewerForm() const { return m_imageViewerForm; }

    // The controls, named as their handlers refer to them.
    FrequencyBox* numericUpDownCenterFreq = nullptr;
    FrequencyBox* numericUpDownFreq = nullptr;
    QSlider* trackBarVolume = nullptr;
    QLabel* labelVolumeText = nullptr;
    QComboBox* comboBoxSampleRate = nullptr;
    QSlider* trackBarGain = nullptr;
    QCheckBox* checkBoxUseAGC = nullptr;
    QCheckBox* checkBoxIQBalance = nullptr;
    QRadioButton* radioButtonPaging = nullptr;
    QRadioButton* radioButtonAX25 = nullptr;
    QRadioButton* radioButtonNone = nullptr;
    QRadioButton* radioButtonNFM = nullptr;
    QRadioButton* radioButtonWFM = nullptr;
    QComboBox* comboBoxBookmarks = nullptr;
    QPushButton* buttonRemoveBookmark = nullptr;
    QPushButton* buttonAddBookmark = nullptr;
    QComboBox* comboBoxVisualizationQuality = nullptr;
    QPushButton* button1 = nullptr; // "Save History..."
    QSlider* trackBarHistoryBufferSize = nullptr;
    QLabel* labelHistoryBufferSize = nullptr;
    QComboBox* comboBoxAX25BaudRate = nullptr;
    QComboBox* comboBoxAX25Modulation = nullptr;
    QSlider* trackBarAX25TrainingBits = nullptr;
    QLabel* labelAX25TrainingBits = nullptr;
    MessageLog* messageBox = nullptr;
    SpectrumDisplay* spectrumDisplay = nullptr;
    WaterfallDisplay* waterfallDisplay = nullptr;
    QLabel* labelReplayPosition = nullptr; // the replay's elapsed and total seconds

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void connectHandlers();
    void applyCommandLine();
    void setControlsFromSettings();
    void updateReplayPosition();

    void onVolumeChanged(int value);
    void onGainScrolled();
    void onDecodeModeButton(EnumDecodeMode mode, bool checked);
    void onVisualizationQualityChanged();
    void onAX25BaudRateChanged();
    void onAX25ModulationChanged();
    void onAX25TrainingBitsChanged(int value);
    void onHistorySizeChanged(int value);
    void onSaveHistoryClicked();

    SDRMasterDevice& m_sdr;
    WindowOptions m_options;
    QString m_iqFilename;
    std::unique_ptr<MurvaneSettings> m_settings;
    BookmarkManager* m_bookmarkManager = nullptr;
    QTimer* m_stateTimer = nullptr;
    QTimer* m_replayTimer = nullptr;
    ImageViewerForm* m_imageViewerForm = nullptr;
    QString m_pendingImage; // an image that arrived before the viewer existed
    QButtonGroup* m_modeButtons = nullptr;
    bool m_loaded = false;
    bool m_sinksStopped = false;
};
