/*
 * Builds the receiver's main window and keeps controls, settings and receiver in step. The
 * constructor makes and connects the controls; load has to follow, since it opens the source,
 * creates the settings and starts the sinks. Setters called from elsewhere move a control, whose
 * signal then stores the value and passes it on to the receiver. The window is also the front end
 * for log texts, titles, images and fatal errors, which may come from worker threads. Closing or
 * destroying it stops the sinks.
 */
#include "MurvaneForm.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "Bookmark.h"
#include "BookmarkForm.h"
#include "BookmarkManager.h"
#include "DropDownPanel.h"
#include "FrequencyBox.h"
#include "Headless.h"
#include "ImageViewerForm.h"
#include "MessageLog.h"
#include "MurvaneSettings.h"
#include "SDRMasterDevice.h"
#include "SpectrumDisplay.h"
#include "Spf.h"
#include "WaterfallDisplay.h"

namespace {

struct SampleRateItem {
    const char* text;
    uint32_t rate; // samples/s
};
constexpr SampleRateItem kSampleRates[] = {
    {"3.2 MS/s", 3200000}, {"3.0 MS/s", 3000000},   {"2.8 MS/s", 2800000},   {"2.6 MS/s", 2600000},
    {"2.4 MS/s", 2400000}, {"2.048 MS/s", 2048000}, {"1.92 MS/s", 1920000},  {"1.8 MS/s", 1800000},
    {"1.024 MS/s", 1024000}, {"1.0 MS/s", 1000000}, {"250 kS/s", 250000},
};
// Must be a rate in kSampleRates: textOfSampleRate calls itself with it and would never end if the
// table had no such entry.
constexpr uint32_t kFallbackSampleRate = 2048000;

// Indexed by FFTDisplay::VisualizationQuality in onVisualizationQualityChanged, so the order here
// has to follow that enumeration.
constexpr const char* kQualities[] = {"Low", "Medium", "High", "Very High"};
// Plain decimal digits only: the texts are matched against QString::number and read back with
// toUInt.
constexpr const char* kAX25BitRates[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
// Each text has its own branch in onAX25ModulationChanged; one without a branch there would be
// stored but not reach the receiver.
constexpr const char* kAX25Modulations[] = {"2FSK", "BPSK", "AFSK"};

constexpr int kPanelColumnWidth_px = 250;
constexpr int kSpectrumHeight_px = 260;
constexpr int kMessageLogHeight_px = 200;
constexpr int kSubtitleInterval_ms = 250;
constexpr uint32_t kBytesPerMegabyte = 1048576; // the history label's MB are units of 2^20 bytes

// Selects the item with this text; a text not in the list leaves the box as it is.
void selectText(QComboBox* box, const QString& text)
{
    // findText compares the whole text and its case, so a stored "bpsk" selects nothing where the
    // list holds "BPSK".
    const int index = box->findText(text);
    if (index >= 0)
        box->setCurrentIndex(index);
}

// A slider set to a value outside its range fails instead of clamping, so
// that a stored value the window cannot show is reported.
void setSliderValue(QSlider* slider, int value, const char* name)
{
    // Both ends are allowed: for the training slider, 8 to 1024, the values 8 and 1024 pass, while
    // 0 throws and leaves the slider where it was.
    if (value < slider->minimum() || value > slider->maximum())
        throw std::out_of_range(spf("Value of '%d' is not valid for '%s': it should be between %d and %d.", value,
                                    name, slider->minimum(), slider->maximum()));
    slider->setValue(value);
}

QSlider* makeSlider(int minimum, int maximum, int value, int singleStep, int pageStep, int tickInterval)
{
    auto* slider = new QSlider(Qt::Horizontal);
    // The range comes before the value, because QSlider clamps a value to the range it has at that
    // moment, which is 0 to 99 in a new slider.
    slider->setRange(minimum, maximum);
    slider->setSingleStep(singleStep);
    slider->setPageStep(pageStep);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(tickInterval);
    slider->setValue(value);
    return slider;
}

QComboBox* makeList(const char* const* items, size_t count)
{
    auto* box = new QComboBox;
    for (size_t i = 0; i < count; ++i)
        box->addItem(QString::fromLatin1(items[i]));
    // Nothing selected until the settings are applied, so that applying any
    // value raises the change that applies it.
    box->setCurrentIndex(-1);
    return box;
}

} // namespace

uint32_t MurvaneForm::sampleRateOfText(const QString& text)
{
    for (const SampleRateItem& item : kSampleRates)
        if (text == QLatin1String(item.text))
            return item.rate;
    return kFallbackSampleRate;
}

QString MurvaneForm::textOfSampleRate(uint32_t rate)
{
    for (const SampleRateItem& item : kSampleRates)
        if (item.rate == rate)
            return QString::fromLatin1(item.text);
    // A rate has to match exactly: 2900000 is in no entry and comes out as "2.048 MS/s", not as
    // its nearest neighbour.
    return textOfSampleRate(kFallbackSampleRate);
}

MurvaneForm::MurvaneForm(SDRMasterDevice& sdr, WindowOptions options, QWidget* parent)
    : QMainWindow(parent)
    , m_sdr(sdr)
    , m_options(std::move(options))
    , m_iqFilename(QString::fromLocal8Bit(m_options.fileName.c_str()))
{
    setWindowTitle("Murvane by Ostrane");
    // The order matters. Handlers are connected only once the controls exist and have their
    // initial values, so setting those reaches neither the receiver nor the settings. The window
    // registers last, because log texts may arrive from then on and messageBox has to be there to
    // take them.
    buildControls();
    connectHandlers();
    registerFrontEnd(this);
}

MurvaneForm::~MurvaneForm()
{
    // A window that was closed has stopped them in closeEvent already; one destroyed without being
    // closed does it here.
    if (!m_sinksStopped)
        m_sdr.stopAllSinks();
    // No worker runs now: the displays' entry points can go.
    for (uint32_t n = 0; n < FFT_RECEIVER_COUNT; ++n)
        m_sdr.setFFTReceiver(n, nullptr);
    setRDSTextFunc.store(nullptr);
    // The bookmarks live in the manager during the run and are copied back while the settings
    // object still exists. Either pointer is null if load has not got that far.
    if (m_settings && m_bookmarkManager)
        m_settings->m_bookmarks = m_bookmarkManager->getBookmarkString();
    m_settings.reset();
    registerFrontEnd(nullptr);
}

void MurvaneForm::buildControls()
{
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(4, 4, 4, 4);
    columnLayout->setSpacing(6);
    auto addPanel = [&](const char* header, bool headerMenu) {
        auto* panel = new DropDownPanel(QString::fromLatin1(header));
        panel->setHeaderHeight(20);
        panel->setExpanded(true);
        panel->setEnableHeaderMenu(headerMenu);
        columnLayout->addWidget(panel);
        return panel;
    };
    // An empty label adds no QLabel, for controls such as check boxes and buttons that carry their
    // own text.
    auto addRow = [](DropDownPanel* panel, const QString& label, QWidget* control) {
        if (!label.isEmpty())
            panel->contentLayout()->addWidget(new QLabel(label));
        panel->contentLayout()->addWidget(control);
    };

    DropDownPanel* frequency = addPanel("Frequency", false);
    numericUpDownCenterFreq = new FrequencyBox;
    numericUpDownCenterFreq->setRange(0, 4000000000u);
    numericUpDownCenterFreq->setSingleStep(1000);
    numericUpDownFreq = new FrequencyBox;
    numericUpDownFreq->setRange(0, 4000000000u);
    numericUpDownFreq->setSingleStep(100);
    addRow(frequency, "Center:", numericUpDownCenterFreq);
    addRow(frequency, "Frequency:", numericUpDownFreq);

    DropDownPanel* audio = addPanel("Audio Out", false);
    labelVolumeText = new QLabel("Volume (10%):");
    trackBarVolume = makeSlider(0, 100, 10, 1, 10, 10);
    audio->contentLayout()->addWidget(labelVolumeText);
    audio->contentLayout()->addWidget(trackBarVolume);

    DropDownPanel* device = addPanel("Device Settings", false);
    comboBoxSampleRate = new QComboBox;
    for (const SampleRateItem& item : kSampleRates)
        comboBoxSampleRate->addItem(QString::fromLatin1(item.text));
    // addItem has selected the first entry of the empty box; with no selection, the first rate
    // applied is a change whichever it is, and so reaches setSampleRate.
    comboBoxSampleRate->setCurrentIndex(-1);
    trackBarGain = makeSlider(-1, 42, 4, 1, 2, 2);
    checkBoxUseAGC = new QCheckBox("AGC");
    checkBoxUseAGC->setChecked(true);
    checkBoxIQBalance = new QCheckBox("I/Q balance");
    checkBoxIQBalance->setChecked(true);
    addRow(device, "Sample Rate:", comboBoxSampleRate);
    addRow(device, "Gain:", trackBarGain);
    addRow(device, QString(), checkBoxUseAGC);
    addRow(device, QString(), checkBoxIQBalance);

    DropDownPanel* demodulation = addPanel("Demodulation", true);
    radioButtonPaging = new QRadioButton("Paging");
    radioButtonAX25 = new QRadioButton("AX.25");
    radioButtonNone = new QRadioButton("None");
    radioButtonNFM = new QRadioButton("NFM");
    radioButtonWFM = new QRadioButton("WFM");
    // Kept exclusive by the group. No button is checked at first, so whichever mode load selects
    // raises toggled.
    m_modeButtons = new QButtonGroup(this);
    auto* modes = new QWidget;
    auto* modesLayout = new QGridLayout(modes);
    modesLayout->setContentsMargins(0, 0, 0, 0);
    int cell = 0;
    for (QRadioButton* button : {radioButtonPaging, radioButtonAX25, radioButtonNone, radioButtonNFM, radioButtonWFM}) {
        m_modeButtons->addButton(button);
        modesLayout->addWidget(button, cell / 2, cell % 2);
        ++cell;
    }
    addRow(demodulation, QString(), modes);

    DropDownPanel* bookmarks = addPanel("Bookmarks", true);
    comboBoxBookmarks = new QComboBox;
    comboBoxBookmarks->setMaxVisibleItems(100);
    buttonRemoveBookmark = new QPushButton("Remove current selection");
    buttonAddBookmark = new QPushButton("Add current setting");
    addRow(bookmarks, QString(), comboBoxBookmarks);
    addRow(bookmarks, QString(), buttonRemoveBookmark);
    addRow(bookmarks, QString(), buttonAddBookmark);

    DropDownPanel* visualization = addPanel("Visualization", true);
    comboBoxVisualizationQuality = makeList(kQualities, std::size(kQualities));
    addRow(visualization, "Visualization Quality:", comboBoxVisualizationQuality);

    DropDownPanel* debug = addPanel("Debug", true);
    button1 = new QPushButton("Save History...");
    labelHistoryBufferSize = new QLabel("0 MB");
    trackBarHistoryBufferSize = makeSlider(4, 100, 4, 4, 20, 4);
    addRow(debug, QString(), button1);
    addRow(debug, QString(), labelHistoryBufferSize);
    addRow(debug, QString(), trackBarHistoryBufferSize);

    DropDownPanel* ax25 = addPanel("AX.25 Settings", true);
    comboBoxAX25BaudRate = makeList(kAX25BitRates, std::size(kAX25BitRates));
    comboBoxAX25Modulation = makeList(kAX25Modulations, std::size(kAX25Modulations));
    labelAX25TrainingBits = new QLabel("Training length:\n64 bits");
    trackBarAX25TrainingBits = makeSlider(8, 1024, 8, 8, 64, 64);
    addRow(ax25, "Baud Rate:", comboBoxAX25BaudRate);
    addRow(ax25, "Modulation:", comboBoxAX25Modulation);
    addRow(ax25, QString(), labelAX25TrainingBits);
    addRow(ax25, QString(), trackBarAX25TrainingBits);
    columnLayout->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidget(column);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(kPanelColumnWidth_px);

    spectrumDisplay = new SpectrumDisplay;
    spectrumDisplay->setMinimumHeight(120);
    waterfallDisplay = new WaterfallDisplay;
    waterfallDisplay->setMinimumHeight(80);
    auto* displays = new QSplitter(Qt::Vertical);
    displays->addWidget(spectrumDisplay);
    displays->addWidget(waterfallDisplay);
    displays->setStretchFactor(0, 0);
    displays->setStretchFactor(1, 1);
    displays->setSizes({kSpectrumHeight_px, 400});

    auto* upper = new QSplitter(Qt::Horizontal);
    upper->addWidget(scroll);
    upper->addWidget(displays);
    upper->setStretchFactor(0, 0);
    upper->setStretchFactor(1, 1);

    messageBox = new MessageLog;
    auto* main = new QSplitter(Qt::Vertical);
    main->addWidget(upper);
    main->addWidget(messageBox);
    main->setStretchFactor(0, 1);
    main->setStretchFactor(1, 0);
    main->setSizes({600, kMessageLogHeight_px});
    setCentralWidget(main);

    labelReplayPosition = new QLabel;
    statusBar()->addPermanentWidget(labelReplayPosition);
    resize(1280, 860);
}

void MurvaneForm::connectHandlers()
{
    // The handler names this window as the sender, which is how the setter knows that the box
    // already holds the value and only the rest has to follow.
    connect(numericUpDownCenterFreq, &FrequencyBox::valueChanged, this,
            [this](uint32_t hz) { setCenterFrequency(this, hz); });
    connect(numericUpDownFreq, &FrequencyBox::valueChanged, this,
            [this](uint32_t hz) { setTuningFrequency(this, hz); });
    connect(trackBarVolume, &QSlider::valueChanged, this, &MurvaneForm::onVolumeChanged);
    connect(comboBoxSampleRate, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Without a selection the text is empty, and sampleRateOfText would turn that into the
        // fallback rate.
        if (index >= 0)
            setSampleRate(this, sampleRateOfText(comboBoxSampleRate->currentText()));
    });
    // actionTriggered comes from the user's moves and not from setValue, so code that moves this
    // slider has to call setGain itself, as load does.
    connect(trackBarGain, &QSlider::actionTriggered, this, [this](int) { onGainScrolled(); });
    connect(checkBoxUseAGC, &QCheckBox::toggled, this, [this](bool on) { setUseAGC(this, on); });
    connect(checkBoxIQBalance, &QCheckBox::toggled, this, [this](bool on) { setIQBalance(this, on); });
    const std::pair<QRadioButton*, EnumDecodeMode> modes[] = {
        {radioButtonNone, None}, {radioButtonWFM, WFM}, {radioButtonNFM, NFM},
        {radioButtonPaging, Paging}, {radioButtonAX25, AX25}};
    for (const auto& [button, mode] : modes)
        connect(button, &QRadioButton::toggled, this,
                [this, m = mode](bool checked) { onDecodeModeButton(m, checked); });
    connect(buttonRemoveBookmark, &QPushButton::clicked, this, [this] {
        if (m_bookmarkManager)
            m_bookmarkManager->RemoveCurrentBookmark();
    });
    connect(buttonAddBookmark, &QPushButton::clicked, this, &MurvaneForm::addCurrentSettingAsBookmark);
    connect(comboBoxVisualizationQuality, &QComboBox::currentIndexChanged, this,
            &MurvaneForm::onVisualizationQualityChanged);
    connect(button1, &QPushButton::clicked, this, &MurvaneForm::onSaveHistoryClicked);
    connect(trackBarHistoryBufferSize, &QSlider::valueChanged, this, &MurvaneForm::onHistorySizeChanged);
    connect(comboBoxAX25BaudRate, &QComboBox::currentIndexChanged, this, &MurvaneForm::onAX25BaudRateChanged);
    connect(comboBoxAX25Modulation, &QComboBox::currentIndexChanged, this, &MurvaneForm::onAX25ModulationChanged);
    connect(trackBarAX25TrainingBits, &QSlider::valueChanged, this, &MurvaneForm::onAX25TrainingBitsChanged);
}

void MurvaneForm::load()
{
    DebugLog("entering MurvaneForm_Load");
    m_stateTimer = new QTimer(this);
    connect(m_stateTimer, &QTimer::timeout, this, [] { ComputeSubtitleText(); });
    ComputeSubtitleText();
    m_stateTimer->start(kSubtitleInterval_ms);

    // The order here is fixed by what each step needs: init yields the device index the settings
    // are created with, and applyCommandLine needs both the settings and an opened source, since
    // it asks whether a recording is being replayed.
    const uint32_t deviceIndex = m_sdr.init(m_options.fileName, m_options.recordingHints);
    m_settings = std::make_unique<MurvaneSettings>(deviceIndex);
    applyCommandLine();

    m_bookmarkManager = new BookmarkManager(comboBoxBookmarks, this, this);
    // By now m_settings exists, so the handlers these controls trigger store the values as well as
    // passing them to the receiver.
    setControlsFromSettings();
    m_bookmarkManager->LoadBookmarks(m_settings->m_bookmarks);

    DebugLog("creating image viewer form");
    m_imageViewerForm = new ImageViewerForm(this);
    m_imageViewerForm->setWindowFlag(Qt::Window, true);
    m_imageViewerForm->hide();
    // An image that came in before the viewer existed was put aside by setImageFile; exchange
    // hands it over and empties the store.
    if (!m_pendingImage.isEmpty())
        m_imageViewerForm->SetImageFile(std::exchange(m_pendingImage, QString()));

    spectrumDisplay->setTuningInterface(this);
    waterfallDisplay->setTuningInterface(this);
    DebugLog("setting RDS text function");
    setRDSTextFunc.store(SpectrumDisplay::GetSetRDSTextFunc());

    setDecodeMode(this, m_settings->m_decodeMode);
    // A stored volume the slider cannot show is brought into its range.
    trackBarVolume->setValue(std::clamp(m_settings->m_volume, trackBarVolume->minimum(), trackBarVolume->maximum()));

    DebugLog("configuring RTL source");
    setUseAGC(nullptr, m_settings->m_useAGC);
    setIQBalance(nullptr, m_settings->m_iqBalance);
    // Sent directly: setControlsFromSettings has moved the gain slider, but setValue does not
    // raise actionTriggered, the one signal connected to it.
    m_sdr.setGain(static_cast<float>(m_settings->m_gain));
    setSampleRate(nullptr, m_settings->m_sampleRate);
    setCenterFrequency(nullptr, m_settings->m_centerFreq);
    setTuningFrequency(nullptr, m_settings->m_tuningFreq);

    DebugLog("configuring FFT display");
    // The displays are given their width and frequencies above, before they are attached to the
    // receiver.
    m_sdr.setFFTReceiver(0, SpectrumDisplay::GetFFTFunc());
    m_sdr.setFFTReceiver(1, WaterfallDisplay::GetFFTFunc());

    DebugLog("attempting to start data sinks");
    // Started last, so that the first samples already meet the chosen mode, rate and frequencies.
    m_sdr.startAllSinks();
    m_loaded = true;
    if (m_sdr.replaying()) {
        m_replayTimer = new QTimer(this);
        connect(m_replayTimer, &QTimer::timeout, this, &MurvaneForm::updateReplayPosition);
        m_replayTimer->start(kSubtitleInterval_ms);
        updateReplayPosition();
    }
    DebugLog("exiting MurvaneForm_Load");
}

void MurvaneForm::applyCommandLine()
{
    MurvaneSettings& s = *m_settings;
    const WindowOptions& o = m_options;
    // Only options that were given replace a stored value; an empty one leaves the setting as it
    // was loaded.
    if (o.mode)
        s.setForThisRun(&MurvaneSettingsValues::m_decodeMode, *o.mode);
    if (o.frequency)
        s.setForThisRun(&MurvaneSettingsValues::m_tuningFreq, *o.frequency);
    if (o.centerFrequency)
        s.setForThisRun(&MurvaneSettingsValues::m_centerFreq, *o.centerFrequency);
    if (o.sampleRate)
        s.setForThisRun(&MurvaneSettingsValues::m_sampleRate, *o.sampleRate);
    if (o.gain)
        s.setForThisRun(&MurvaneSettingsValues::m_gain, *o.gain);
    if (o.agc)
        s.setForThisRun(&MurvaneSettingsValues::m_useAGC, *o.agc);
    if (o.iqBalance)
        s.setForThisRun(&MurvaneSettingsValues::m_iqBalance, *o.iqBalance);
    if (o.ax25BitRate)
        s.setForThisRun(&MurvaneSettingsValues::m_ax25BaudRate, *o.ax25BitRate);
    if (o.ax25Modulation)
        s.setForThisRun(&MurvaneSettingsValues::m_ax25Modulation, *o.ax25Modulation);
    if (o.ax25TrainingBits)
        s.setForThisRun(&MurvaneSettingsValues::m_ax25TrainingBits, static_cast<int32_t>(*o.ax25TrainingBits));

    // A station given without a centre may lie outside the band around the stored centre, so a
    // centre is worked out for it. At 100000000 Hz and 2048000 samples/s, a quarter of the rate is
    // 512000, which puts the centre at 99488000 Hz.
    if (o.frequency && !o.centerFrequency && !m_sdr.replaying()) {
        // The rate the device gets: a stored rate not in the list falls back.
        const uint32_t rate = sampleRateOfText(textOfSampleRate(s.m_sampleRate));
        // With 2900000 stored, rate is 2048000 and the offset 512000; taken from the stored number
        // it would be 725000.
        s.setForThisRun(&MurvaneSettingsValues::m_centerFreq, centerOffStation(*o.frequency, rate));
    }

    if (m_sdr.replaying()) {
        // A replay shows the band its chunks are labelled with and plays at
        // the pace it was recorded; the device's centre and rate do not apply.
        const ReplaySource& replay = m_sdr.replaySource();
        // Set after the options above, so the recording's centre and rate win over them.
        s.setForThisRun(&MurvaneSettingsValues::m_centerFreq,
                        static_cast<uint32_t>(std::lround(replay.replayCentre())));
        s.setForThisRun(&MurvaneSettingsValues::m_sampleRate, replay.replayRate());
        m_sdr.setReplayPaced(true);
        // A station outside the recording's band is not in it: the centre instead.
        const double half = replay.replayRate() / 2.0;
        // The tuned frequency may come from the command line or from the stored settings. Both
        // edges count as inside: 2048000 samples/s around 100 MHz cover 98.976 to 101.024 MHz, so
        // 101.024 stays and 102 is moved to 100.
        const double tuned = static_cast<double>(s.m_tuningFreq);
        if (tuned < replay.replayCentre() - half || tuned > replay.replayCentre() + half) {
            Notice(DarkRed, spf("%.6f MHz is outside the recording's band, %.6f to %.6f MHz: tuned to its centre\n",
                                tuned * 1e-6, (replay.replayCentre() - half) * 1e-6,
                                (replay.replayCentre() + half) * 1e-6));
            s.setForThisRun(&MurvaneSettingsValues::m_tuningFreq,
                            static_cast<uint32_t>(std::lround(replay.replayCentre())));
        }
        numericUpDownCenterFreq->setEnabled(false);
        comboBoxSampleRate->setEnabled(false);
        const QString why = "Replaying " + m_iqFilename + ": the band is the recording's";
        numericUpDownCenterFreq->setToolTip(why);
        comboBoxSampleRate->setToolTip(why);
    }
}

void MurvaneForm::setControlsFromSettings()
{
    const MurvaneSettings& s = *m_settings;
    // The first slider to refuse its value ends the block, and the sliders after it keep what they
    // had. The window still comes up, with a line in the log to say why.
    try {
        checkBoxUseAGC->setChecked(s.m_useAGC);
        checkBoxIQBalance->setChecked(s.m_iqBalance);
        selectText(comboBoxVisualizationQuality, s.m_visualizationQuality);
        selectText(comboBoxAX25BaudRate, QString::number(s.m_ax25BaudRate));
        selectText(comboBoxAX25Modulation, s.m_ax25Modulation);
        setSliderValue(trackBarAX25TrainingBits, s.m_ax25TrainingBits, "trackBarAX25TrainingBits");
        const int historyMegabytes = m_options.historyMegabytes ? static_cast<int>(*m_options.historyMegabytes) : 8;
        setSliderValue(trackBarHistoryBufferSize, historyMegabytes, "trackBarHistoryBufferSize");
        setSliderValue(trackBarGain, s.m_gain, "trackBarGain");
    } catch (const std::exception& e) {
        Notice(DarkRed, std::string("Caught exception when setting control values: ") + e.what() + "\n");
    }
}

void MurvaneForm::setCenterFrequency(const QObject* sender, uint32_t hz)
{
    // A sender other than this window only moves the box. The box's valueChanged handler calls
    // back with this as the sender, and that second call does the work. When load passes 99488000
    // with a null sender, the box is set first; it then reports 99488000, and the lines below
    // store it and tell the receiver and both displays.
    if (sender != this) {
        numericUpDownCenterFreq->setValue(hz);
        return;
    }
    // Null until load creates the settings; a change before that goes to the receiver and the
    // displays alone.
    if (m_settings)
        m_settings->m_centerFreq = hz;
    m_sdr.setCenterFreq(hz);
    spectrumDisplay->setCenterFrequency(hz);
    waterfallDisplay->setCenterFrequency(hz);
}

void MurvaneForm::setTuningFrequency(const QObject* sender, uint32_t hz)
{
    if (sender != this) {
        numericUpDownFreq->setValue(hz);
        return;
    }
    if (m_settings)
        m_settings->m_tuningFreq = hz;
    m_sdr.setFrequency(hz);
    spectrumDisplay->setTuningFrequency(hz);
    waterfallDisplay->setTuningFrequency(hz);
}

void MurvaneForm::setSampleRate(const QObject* sender, uint32_t rate)
{
    // The list has the last word on the rate: 2900000 from outside selects "2.048 MS/s", and the
    // box's signal brings back 2048000, which is what gets stored and applied.
    if (sender != this) {
        selectText(comboBoxSampleRate, textOfSampleRate(rate));
        return;
    }
    if (m_settings)
        m_settings->m_sampleRate = rate;
    m_sdr.setSampleRate(rate);
    spectrumDisplay->setSpectrumWidth(rate);
    waterfallDisplay->setSpectrumWidth(rate);
}

void MurvaneForm::setUseAGC(const QObject* sender, bool on)
{
    if (sender != this) {
        checkBoxUseAGC->setChecked(on);
        return;
    }
    if (m_settings)
        m_settings->m_useAGC = on;
    m_sdr.tagUseAGC(on);
}

void MurvaneForm::setIQBalance(const QObject* sender, bool on)
{
    if (sender != this) {
        checkBoxIQBalance->setChecked(on);
        return;
    }
    if (m_settings)
        m_settings->m_iqBalance = on;
    m_sdr.setIQBalance(on);
}

// The sender does not matter here: the buttons' signals lead to onDecodeModeButton, not back to
// this method, so there is no second call to tell apart.
void MurvaneForm::setDecodeMode(const QObject*, EnumDecodeMode mode)
{
    QRadioButton* button = nullptr;
    switch (mode) {
    case None: button = radioButtonNone; break;
    case WFM: button = radioButtonWFM; break;
    case NFM: button = radioButtonNFM; break;
    case Paging: button = radioButtonPaging; break;
    case AX25: button = radioButtonAX25; break;
    default: return;
    }
    // Checking a button that is already checked emits nothing, so choosing the current mode again
    // does not switch the receiver.
    button->setChecked(true);
}

void MurvaneForm::setAX25BitRate(const QObject*, uint32_t bitsPerSecond)
{
    selectText(comboBoxAX25BaudRate, QString::number(bitsPerSecond));
}

void MurvaneForm::setAX25Modulation(const QObject*, const QString& modulation)
{
    selectText(comboBoxAX25Modulation, modulation);
}

EnumDecodeMode MurvaneForm::getDecodeMode() const
{
    if (radioButtonNFM->isChecked())
        return NFM;
    if (radioButtonWFM->isChecked())
        return WFM;
    if (radioButtonAX25->isChecked())
        return AX25;
    if (radioButtonPaging->isChecked())
        return Paging;
    return None;
}

void MurvaneForm::onVolumeChanged(int value)
{
    if (m_settings)
        m_settings->m_volume = value;
    // The receiver takes a linear factor: 35 % on the slider becomes 0.35.
    m_sdr.setVolume(static_cast<float>(value) * 0.01f);
    labelVolumeText->setText(QString("Volume (%1%):").arg(value));
}

void MurvaneForm::onGainScrolled()
{
    // actionTriggered comes before the new position is taken as the value.
    const int gain = trackBarGain->sliderPosition();
    if (m_settings)
        m_settings->m_gain = gain;
    m_sdr.setGain(static_cast<float>(gain));
}

void MurvaneForm::onDecodeModeButton(EnumDecodeMode mode, bool checked)
{
    // A change of mode raises two signals, one from the button going off and one from the button
    // going on. From WFM to NFM, the WFM button's signal is dropped here; otherwise it would set
    // and store WFM once more.
    if (!checked)
        return;
    if (m_settings)
        m_settings->m_decodeMode = mode;
    switch (mode) {
    case WFM: m_sdr.setWFMMode(); break;
    case NFM: m_sdr.setNFMMode(); break;
    case Paging: m_sdr.setPagingMode(); break;
    case AX25: m_sdr.setAX25Mode(); break;
    case None: m_sdr.setNoneMode(); break;
    }
}

void MurvaneForm::onVisualizationQualityChanged()
{
    const QString text = comboBoxVisualizationQuality->currentText();
    // makeList leaves the box without a selection; the text would then be empty and overwrite the
    // stored quality.
    if (comboBoxVisualizationQuality->currentIndex() < 0)
        return;
    if (m_settings)
        m_settings->m_visualizationQuality = text;
    // The enumerators double as indices into kQualities, so the text is turned back into its
    // enumerator by trying each.
    for (int quality = FFTDisplay::Low; quality <= FFTDisplay::VeryHigh; ++quality)
        if (text == QLatin1String(kQualities[quality]))
            m_sdr.setFFTVisualizationQuality(static_cast<FFTDisplay::VisualizationQuality>(quality));
}

void MurvaneForm::onAX25BaudRateChanged()
{
    if (comboBoxAX25BaudRate->currentIndex() < 0)
        return;
    const uint32_t rate = comboBoxAX25BaudRate->currentText().toUInt();
    if (m_settings)
        m_settings->m_ax25BaudRate = rate;
    m_sdr.setAX25BitRate(rate);
}

void MurvaneForm::onAX25ModulationChanged()
{
    if (comboBoxAX25Modulation->currentIndex() < 0)
        return;
    const QString text = comboBoxAX25Modulation->currentText();
    if (m_settings)
        m_settings->m_ax25Modulation = text;
    if (text == "2FSK")
        m_sdr.setAX25Modulation(AX25Decoder::FSK2);
    else if (text == "BPSK")
        m_sdr.setAX25Modulation(AX25Decoder::BPSK);
    else if (text == "AFSK")
        m_sdr.setAX25Modulation(AX25Decoder::AFSK);
}

void MurvaneForm::onAX25TrainingBitsChanged(int value)
{
    if (m_settings)
        m_settings->m_ax25TrainingBits = value;
    labelAX25TrainingBits->setText(QString::fromStdString(spf("Training Bits:\n%d bits", value)));
    m_sdr.setAX25TrainingBits(static_cast<uint32_t>(value));
}

void MurvaneForm::onHistorySizeChanged(int value)
{
    labelHistoryBufferSize->setText(QString::fromStdString(spf("%d MB", value)));
    // A value of 8 becomes 8 * 1048576 = 8388608 bytes. The slider's top of 100 gives 104857600,
    // well within 32 bits.
    m_sdr.setSampleDumperMaxSize(static_cast<uint32_t>(value) * kBytesPerMegabyte);
}

void MurvaneForm::onSaveHistoryClicked()
{
    QFileDialog dialog(this, "Select an output File", QString(), "AU Files (*.au)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("au");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    saveHistoryTo(dialog.selectedFiles().front());
}

void MurvaneForm::saveHistoryTo(const QString& fileName)
{
    m_sdr.dumpSamples(fileName.toLocal8Bit().toStdString());
}

void MurvaneForm::addCurrentSettingAsBookmark()
{
    if (!m_bookmarkManager)
        return;
    Bookmark bookmark;
    bookmark.tuningFrequency = numericUpDownFreq->value();
    bookmark.centerFrequency = numericUpDownCenterFreq->value();
    bookmark.decodeMode = getDecodeMode();
    bool ok = false;
    const uint32_t rate = comboBoxAX25BaudRate->currentText().toUInt(&ok);
    // With no bit rate selected the text is empty and toUInt reports failure; the bookmark then
    // keeps its default, as the modulation does below.
    if (ok)
        bookmark.ax25BitRate = rate;
    if (!comboBoxAX25Modulation->currentText().isEmpty())
        bookmark.ax25Modulation = comboBoxAX25Modulation->currentText();
    auto* form = new BookmarkForm(m_bookmarkManager, bookmark, this);
    // show returns at once and the form stays open beside the window, which as its parent deletes
    // it at the latest.
    form->show();
}

void MurvaneForm::updateReplayPosition()
{
    const ReplaySource& replay = m_sdr.replaySource();
    const double rate = replay.replayRate();
    const double total = static_cast<double>(replay.samplesTotal()) / rate;
    // Time used so far: at 2048000 samples/s, 20480000 in all and 5120000 left make 15360000 used,
    // so 7.5 s of 10.0 s.
    const double elapsed = static_cast<double>(replay.samplesTotal() - replay.samplesLeft()) / rate;
    const QString name = QFileInfo(m_iqFilename).fileName();
    if (replay.samplesLeft() == 0) {
        labelReplayPosition->setText(QString("Replay of %1 finished: %2 s").arg(name).arg(total, 0, 'f', 1));
        if (m_replayTimer)
            m_replayTimer->stop();
        return;
    }
    labelReplayPosition->setText(
        QString("Replay of %1: %2 s of %3 s").arg(name).arg(elapsed, 0, 'f', 1).arg(total, 0, 'f', 1));
}

void MurvaneForm::closeEvent(QCloseEvent* event)
{
    if (!m_sinksStopped) {
        // Stopping here ends the workers' deliveries while the window and its displays still
        // exist; the flag keeps the destructor from stopping the sinks again.
        m_sdr.stopAllSinks();
        m_sinksStopped = true;
    }
    event->accept();
}

void MurvaneForm::log(EnumColor colour, const std::string& text)
{
    // No change of thread is needed, because append only queues the text under its lock.
    messageBox->append(colour, text);
}

void MurvaneForm::setTitleText(const std::string& title)
{
    QString text = QString::fromLocal8Bit(title.c_str());
    // Qt widgets may be touched only on the window's thread. A worker posts the change with its
    // own copy of the text and goes on without waiting.
    if (QThread::currentThread() == thread()) {
        setWindowTitle(text);
        return;
    }
    QMetaObject::invokeMethod(this, [this, text] { setWindowTitle(text); }, Qt::QueuedConnection);
}

void MurvaneForm::setImageFile(const std::string& path)
{
    // Copies the name, since path may be gone when a posted call runs. The viewer pointer is
    // tested inside the call, on the window thread, where load also sets it, so no lock is needed.
    auto show = [this, file = QString::fromLocal8Bit(path.c_str())] {
        if (m_imageViewerForm)
            m_imageViewerForm->SetImageFile(file);
        else
            m_pendingImage = file;
    };
    if (QThread::currentThread() == thread())
        show();
    else
        QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

void MurvaneForm::showFatalError(const std::string& text)
{
    auto box = [message = QString::fromLocal8Bit(text.c_str())] {
        QMessageBox errorBox(QMessageBox::Critical, "Critical Error", message, QMessageBox::Ok);
        // Otherwise Qt could take a text with angle brackets for rich text and interpret it.
        errorBox.setTextFormat(Qt::PlainText);
        errorBox.exec();
    };
    // A worker waits until the user has dismissed the box. On the window's own thread a blocking
    // queued call would wait for itself and deadlock, so the box is opened directly.
    if (QThread::currentThread() == thread())
        box();
    else
        QMetaObject::invokeMethod(this, box, Qt::BlockingQueuedConnection);
}
