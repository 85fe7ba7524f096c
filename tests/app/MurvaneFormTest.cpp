// The main window's load sequence, its settings and the setters' sender rule,
// on a receiver with the fake plug-in (which records every device call).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QStringList>
#include <QTextBlock>
#include <QVBoxLayout>

#include "BookmarkManager.h"
#include "DropDownPanel.h"
#include "FrequencyBox.h"
#include "Headless.h"
#include "MurvaneSettings.h"
#include "SpectrumDisplay.h"
#include "Spf.h"
#include "WaterfallDisplay.h"
#include "WindowTestSupport.h"

namespace {

TEST_F(WindowTest, FirstRunShowsAndAppliesTheDefaults)
{
    openWindow();
    MurvaneForm& form = *m_form;
    EXPECT_EQ(form.numericUpDownCenterFreq->value(), 100000000u);
    EXPECT_EQ(form.numericUpDownFreq->value(), 100000000u);
    EXPECT_EQ(form.comboBoxSampleRate->currentText(), "2.048 MS/s");
    EXPECT_TRUE(form.radioButtonNone->isChecked());
    EXPECT_EQ(form.getDecodeMode(), None);
    EXPECT_EQ(form.trackBarVolume->value(), 20);
    EXPECT_EQ(form.labelVolumeText->text(), "Volume (20%):");
    EXPECT_FLOAT_EQ(m_sdr->waveOutSink().volume(), 0.2f);
    EXPECT_EQ(form.comboBoxAX25BaudRate->currentText(), "57600");
    EXPECT_EQ(form.comboBoxAX25Modulation->currentText(), "BPSK");
    EXPECT_EQ(form.trackBarAX25TrainingBits->value(), 1024);
    EXPECT_EQ(form.labelAX25TrainingBits->text(), "Training Bits:\n1024 bits");
    EXPECT_EQ(m_sdr->ax25Decoder().bitRate(), 57600u);
    EXPECT_EQ(m_sdr->ax25Decoder().modulation(), AX25Decoder::BPSK);
    EXPECT_EQ(m_sdr->ax25Decoder().trainingBits(), 1024u);
    EXPECT_TRUE(form.checkBoxUseAGC->isChecked());
    EXPECT_TRUE(form.checkBoxIQBalance->isChecked());
    EXPECT_TRUE(m_sdr->iqBalance());
    EXPECT_EQ(form.trackBarGain->value(), 25);
    EXPECT_EQ(form.comboBoxVisualizationQuality->currentText(), "Medium");
    EXPECT_EQ(form.trackBarHistoryBufferSize->value(), 8);
    EXPECT_EQ(form.labelHistoryBufferSize->text(), "8 MB");
    ASSERT_EQ(form.bookmarkManager()->bookmarks().size(), 2u);
    EXPECT_EQ(form.bookmarkManager()->bookmarks()[0].name, "KNCL");
    EXPECT_EQ(form.bookmarkManager()->bookmarks()[1].name, "NWS");
    EXPECT_EQ(form.spectrumDisplay->spectrumWidth(), 2048000u);
    EXPECT_EQ(form.waterfallDisplay->centerFrequency(), 100000000u);
    EXPECT_EQ(form.windowTitle().toStdString().rfind("Murvane by Ostrane ", 0), 0u);

    EXPECT_EQ(m_plugin.count("set_samplerate 2048000;"), 1);
    EXPECT_EQ(m_plugin.count("set_frequency 100000000;"), 1);
    EXPECT_EQ(m_plugin.count("gain 25;"), 1);
    EXPECT_EQ(m_plugin.count("gain_mode"), 0) << m_plugin.calls();
    EXPECT_EQ(m_plugin.count("start 0;"), 1);
}

// Stored values the window must read as their defaults, or convert.
struct StoredCase {
    const char* what;
    const char* name;
    QVariant value;
    std::function<void(const MurvaneForm&, const FakePluginCalls&)> check;
};

TEST_F(WindowTest, StoredValuesAreReadOrFallBackToTheirDefaults)
{
    const StoredCase cases[] = {
        {"a rate not in the list", "SampleRate", 1234567,
         [](const MurvaneForm& form, const FakePluginCalls& plugin) {
             EXPECT_EQ(form.comboBoxSampleRate->currentText(), "2.048 MS/s");
             EXPECT_EQ(plugin.count("set_samplerate 2048000;"), 1);
             EXPECT_EQ(form.settings()->m_sampleRate, 2048000u);
         }},
        {"a listed rate", "SampleRate", 250000,
         [](const MurvaneForm& form, const FakePluginCalls& plugin) {
             EXPECT_EQ(form.comboBoxSampleRate->currentText(), "250 kS/s");
             EXPECT_EQ(plugin.count("set_samplerate 250000;"), 1);
         }},
        {"the first listed rate", "SampleRate", 3200000,
         [](const MurvaneForm& form, const FakePluginCalls& plugin) {
             EXPECT_EQ(form.comboBoxSampleRate->currentText(), "3.2 MS/s");
             EXPECT_EQ(plugin.count("set_samplerate 3200000;"), 1);
         }},
        {"text in an integer value", "CenterFrequency", QString("abc"),
         [](const MurvaneForm& form, const FakePluginCalls& plugin) {
             EXPECT_EQ(form.numericUpDownCenterFreq->value(), 100000000u);
             EXPECT_EQ(plugin.count("set_frequency 100000000;"), 1);
         }},
        {"an unsigned frequency in 32 signed bits", "CenterFrequency", static_cast<int32_t>(-1294967296),
         [](const MurvaneForm& form, const FakePluginCalls& plugin) {
             EXPECT_EQ(form.numericUpDownCenterFreq->value(), 3000000000u);
             EXPECT_EQ(plugin.count("set_frequency 3000000000;"), 1);
         }},
        {"a list in a text value", "AX25Modulation", QStringList{"2FSK", "BPSK"},
         [](const MurvaneForm& form, const FakePluginCalls&) {
             EXPECT_EQ(form.comboBoxAX25Modulation->currentText(), "BPSK");
         }},
        {"a mode outside 1..5", "DecodeMode", 9,
         [](const MurvaneForm& form, const FakePluginCalls&) {
             EXPECT_EQ(form.getDecodeMode(), None);
             EXPECT_FALSE(form.radioButtonNone->isChecked());
         }},
        {"paging", "DecodeMode", 4,
         [](const MurvaneForm& form, const FakePluginCalls&) { EXPECT_TRUE(form.radioButtonPaging->isChecked()); }},
        {"a volume beyond the slider", "Volume", 250,
         [](const MurvaneForm& form, const FakePluginCalls&) { EXPECT_EQ(form.trackBarVolume->value(), 100); }},
        {"AGC off", "UseAGC", 0,
         [](const MurvaneForm& form, const FakePluginCalls& plugin) {
             EXPECT_FALSE(form.checkBoxUseAGC->isChecked());
             EXPECT_EQ(plugin.count("gain_mode 1;"), 1) << plugin.calls();
             EXPECT_EQ(plugin.count("gain_mode"), 1);
         }},
        {"AGC on", "UseAGC", 1,
         [](const MurvaneForm&, const FakePluginCalls& plugin) { EXPECT_EQ(plugin.count("gain_mode"), 0); }},
        {"I/Q balance off", "IQBalance", 0,
         [](const MurvaneForm& form, const FakePluginCalls&) {
             EXPECT_FALSE(form.checkBoxIQBalance->isChecked());
             EXPECT_FALSE(form.settings()->m_iqBalance);
         }},
        {"a quality not in the list", "VisualizationQuality", QString("Ultra"),
         [](const MurvaneForm& form, const FakePluginCalls&) {
             EXPECT_EQ(form.comboBoxVisualizationQuality->currentIndex(), -1);
         }},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.what);
        QSettings("Ostrane", "Murvane").clear();
        m_plugin.reset();
        store(0, c.name, c.value);
        openWindow();
        c.check(*m_form, m_plugin);
        closeWindow();
    }
}

TEST_F(WindowTest, ATrainingLengthBelowTheSliderStopsTheGroupWithARedLine)
{
    store(0, "AX25TrainingBits", 4);
    store(0, "Gain", 30);
    openWindow();
    const QStringList lines = logLines();
    int found = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("Caught exception when setting control values: "))
            found = i;
    ASSERT_GE(found, 0) << m_form->messageBox->toPlainText().toStdString();
    const QTextBlock block = m_form->messageBox->document()->findBlockByNumber(found);
    EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), MessageLog::colourOf(DarkRed));
    // The controls after the training length keep their first values.
    EXPECT_EQ(m_form->trackBarHistoryBufferSize->value(), 4);
    EXPECT_EQ(m_form->labelHistoryBufferSize->text(), "0 MB");
    EXPECT_EQ(m_form->trackBarGain->value(), 4);
    // Those before it were applied.
    EXPECT_EQ(m_form->comboBoxAX25Modulation->currentText(), "BPSK");
}

TEST_F(WindowTest, DeviceIndexesKeepTheirSettingsApart)
{
    {
        MurvaneSettings zero(0);
        zero.m_tuningFreq = 144800000;
    }
    {
        MurvaneSettings one(1);
        EXPECT_EQ(one.m_tuningFreq, 100000000u);
        one.m_tuningFreq = 433920000;
        one.m_ax25Modulation = "2FSK";
    }
    MurvaneSettings zero(0), one(1);
    EXPECT_EQ(zero.m_tuningFreq, 144800000u);
    EXPECT_EQ(zero.m_ax25Modulation, "BPSK");
    EXPECT_EQ(one.m_tuningFreq, 433920000u);
    EXPECT_EQ(one.m_ax25Modulation, "2FSK");
    EXPECT_EQ(stored(1, "TuningFrequency").toLongLong(), 433920000);
}

TEST_F(WindowTest, SettingsWrittenOnDisposalReadBackIdentically)
{
    openWindow();
    MurvaneForm& form = *m_form;
    form.numericUpDownCenterFreq->setValue(3900000000u);
    form.numericUpDownFreq->setValue(3900250000u);
    form.comboBoxSampleRate->setCurrentText("1.024 MS/s");
    form.radioButtonAX25->setChecked(true);
    form.trackBarVolume->setValue(55);
    form.comboBoxAX25BaudRate->setCurrentText("9600");
    form.comboBoxAX25Modulation->setCurrentText("2FSK");
    form.trackBarAX25TrainingBits->setValue(512);
    form.checkBoxUseAGC->setChecked(false);
    form.checkBoxIQBalance->setChecked(false);
    form.trackBarGain->setSliderPosition(-1);
    form.trackBarGain->triggerAction(QAbstractSlider::SliderMove);
    form.comboBoxVisualizationQuality->setCurrentText("Very High");
    Bookmark bookmark;
    bookmark.name = "Club, net = Thursday";
    bookmark.tuningFrequency = 144800000;
    bookmark.centerFrequency = 145000000;
    bookmark.decodeMode = AX25;
    bookmark.ax25BitRate = 9600;
    bookmark.ax25Modulation = QString("2FSK");
    form.bookmarkManager()->addBookmark(bookmark);
    const QString bookmarks = form.bookmarkManager()->getBookmarkString();
    closeWindow();

    MurvaneSettings read(0);
    EXPECT_EQ(read.m_centerFreq, 3900000000u);
    EXPECT_EQ(read.m_tuningFreq, 3900250000u);
    EXPECT_EQ(read.m_sampleRate, 1024000u);
    EXPECT_EQ(read.m_decodeMode, AX25);
    EXPECT_EQ(read.m_bookmarks, bookmarks);
    EXPECT_EQ(read.m_volume, 55);
    EXPECT_EQ(read.m_ax25BaudRate, 9600u);
    EXPECT_EQ(read.m_ax25Modulation, "2FSK");
    EXPECT_EQ(read.m_ax25TrainingBits, 512);
    EXPECT_FALSE(read.m_useAGC);
    EXPECT_FALSE(read.m_iqBalance);
    EXPECT_EQ(read.m_gain, -1);
    EXPECT_EQ(read.m_visualizationQuality, "Very High");
    ASSERT_EQ(parseBookmarks(read.m_bookmarks).size(), 3u);
    EXPECT_EQ(parseBookmarks(read.m_bookmarks)[2], bookmark);
}

TEST_F(WindowTest, CommandLineValuesWinForTheRunOnly)
{
    store(0, "TuningFrequency", 101000000);
    store(0, "CenterFrequency", 101000000);
    store(0, "DecodeMode", 2);
    store(0, "IQBalance", 1);
    WindowOptions options;
    options.frequency = 99700000;
    options.centerFrequency = 99500000;
    options.mode = Paging;
    options.iqBalance = false;
    openWindow(options);
    EXPECT_EQ(m_form->numericUpDownFreq->value(), 99700000u);
    EXPECT_EQ(m_form->numericUpDownCenterFreq->value(), 99500000u);
    EXPECT_TRUE(m_form->radioButtonPaging->isChecked());
    EXPECT_EQ(m_sdr->decodeMode(), Paging);
    EXPECT_FALSE(m_form->checkBoxIQBalance->isChecked());
    EXPECT_FALSE(m_sdr->iqBalance());
    // The user retunes the centre during the run; that change is kept.
    m_form->numericUpDownCenterFreq->setValue(98000000);
    closeWindow();
    EXPECT_EQ(stored(0, "TuningFrequency").toLongLong(), 101000000);
    EXPECT_EQ(stored(0, "DecodeMode").toInt(), 2);
    EXPECT_EQ(stored(0, "CenterFrequency").toLongLong(), 98000000);
    EXPECT_EQ(stored(0, "IQBalance").toInt(), 1);
}

TEST(CenterOffStation, AQuarterOfTheRateBelowTheStationOrAboveItNearZero)
{
    struct Case {
        uint32_t frequency, rate, centre;
    };
    const Case cases[] = {
        {99700000, 2048000, 99188000}, {99700000, 1024000, 99444000}, {50000, 250000, 112500},
        {511999, 2048000, 1023999},    {512000, 2048000, 0},          {0, 3200000, 800000},
        {4294967295u, 3200000, 4294167295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(centerOffStation(c.frequency, c.rate), c.centre) << c.frequency << " Hz at " << c.rate << "/s";
}

// Frequencies of the command line as people write them.
TEST(CommandLine, FrequenciesTakeSuffixesAndExponents)
{
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"99500000", 99500000u},   {"99.5M", 99500000u},     {"433.92e6", 433920000u},
        {"145800k", 145800000u},   {"145.8K", 145800u},   {"2.048M", 2048000u},
        {"1.2G", 1200000000u},     {"4294967295", 4294967295u}, {"0", 0u},
        {"99.5", 100u},            // rounded to whole hertz
        {"", std::nullopt},        {"M", std::nullopt},      {"99.5Q", std::nullopt},
        {"99.5MM", std::nullopt},  {"-1", std::nullopt},     {"4.3G", std::nullopt},
        {" 99", std::nullopt},     {"nan", std::nullopt},    {"inf", std::nullopt},
        {"1e400", std::nullopt},   {"99 M", std::nullopt},
    };
    for (const auto& [text, hz] : cases)
        EXPECT_EQ(parseFrequency(text), hz) << '"' << text << '"';
}

// A frequency without a centre frequency on the command line centres the
// device a quarter of the run's sample rate off the station, for this run; the
// stored centre stays. Without a frequency the stored centre is used.
TEST_F(WindowTest, CommandLineFrequencyWithoutACentrePutsTheCentreOffTheStation)
{
    struct Case {
        const char* what;
        QVariant storedRate; // invalid: none stored
        std::optional<uint32_t> sampleRate, frequency;
        uint32_t centre;
    };
    const Case cases[] = {
        {"the default rate", QVariant(), std::nullopt, 99700000u, 99188000},
        {"a stored rate", 1024000, std::nullopt, 99700000u, 99444000},
        {"a stored rate the list falls back from", 1234567, std::nullopt, 99700000u, 99188000},
        {"the command line's rate", 1024000, 250000u, 99700000u, 99637500},
        {"a station below a quarter of the rate", 250000, std::nullopt, 50000u, 112500},
        {"no frequency", 1024000, std::nullopt, std::nullopt, 101000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSettings("Ostrane", "Murvane").clear();
        store(0, "CenterFrequency", 101000000);
        if (c.storedRate.isValid())
            store(0, "SampleRate", c.storedRate);
        m_plugin.reset();
        WindowOptions options;
        options.sampleRate = c.sampleRate;
        options.frequency = c.frequency;
        openWindow(options);
        EXPECT_EQ(m_form->numericUpDownCenterFreq->value(), c.centre);
        EXPECT_EQ(m_plugin.count(spf("set_frequency %u;", c.centre)), 1) << m_plugin.calls();
        EXPECT_EQ(m_plugin.count("set_frequency"), 1) << m_plugin.calls();
        closeWindow();
        EXPECT_EQ(stored(0, "CenterFrequency").toLongLong(), 101000000);
    }
}

// The "I/Q balance" box sits in "Device Settings" below "AGC". Unticked while
// the receiver runs, the next block passes the balancer untouched (the title
// says so instead of showing its estimates); the choice is stored and comes
// back with the window, and ticked again the balancer estimates again.
// The modulation list in its order; each entry reaches the decoder and is
// stored under its text, AFSK (APRS) included.
TEST_F(WindowTest, EveryAX25ModulationReachesTheDecoderAndIsStored)
{
    openWindow();
    QStringList listed;
    for (int i = 0; i < m_form->comboBoxAX25Modulation->count(); ++i)
        listed << m_form->comboBoxAX25Modulation->itemText(i);
    EXPECT_EQ(listed, (QStringList{"2FSK", "BPSK", "AFSK"}));
    const std::pair<const char*, AX25Decoder::Modulation> rows[] = {
        {"AFSK", AX25Decoder::AFSK}, {"2FSK", AX25Decoder::FSK2}, {"BPSK", AX25Decoder::BPSK}, {"AFSK", AX25Decoder::AFSK}};
    for (const auto& [text, modulation] : rows) {
        SCOPED_TRACE(text);
        m_form->comboBoxAX25Modulation->setCurrentText(text);
        EXPECT_EQ(m_sdr->ax25Decoder().modulation(), modulation);
    }
    EXPECT_EQ(m_sdr->ax25Decoder().decodedBitRate(), AX25Decoder::kAFSKBitRate);
    closeWindow();
    EXPECT_EQ(stored(0, "AX25Modulation").toString(), "AFSK");
    openWindow();
    EXPECT_EQ(m_form->comboBoxAX25Modulation->currentText(), "AFSK");
    EXPECT_EQ(m_sdr->ax25Decoder().modulation(), AX25Decoder::AFSK);
    closeWindow();
}

TEST_F(WindowTest, IQBalanceBoxSwitchesTheRunningBalancerAndIsStored)
{
    openWindow();
    DropDownPanel* panel = nullptr;
    for (QWidget* w = m_form->checkBoxIQBalance->parentWidget(); w && !panel; w = w->parentWidget())
        panel = qobject_cast<DropDownPanel*>(w);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->headerText(), "Device Settings");
    EXPECT_EQ(m_form->checkBoxIQBalance->text(), "I/Q balance");
    const int agcRow = panel->contentLayout()->indexOf(m_form->checkBoxUseAGC);
    ASSERT_GE(agcRow, 0);
    EXPECT_EQ(panel->contentLayout()->indexOf(m_form->checkBoxIQBalance), agcRow + 1);

    // A block with a DC offset, delivered until the title shows text.
    const std::vector<Complex<float>> block(16384, Complex<float>(3.0f, -2.0f));
    const auto titleShows = [this, &block](const char* text) {
        return processUntil(
            [&] {
                m_plugin.deliver(block);
                return m_form->windowTitle().contains(text);
            },
            std::chrono::seconds(20));
    };
    EXPECT_TRUE(titleShows("[dc bias: ")) << m_form->windowTitle().toStdString();
    m_form->checkBoxIQBalance->setChecked(false);
    EXPECT_FALSE(m_sdr->iqBalance());
    EXPECT_TRUE(titleShows("[I/Q balance off]")) << m_form->windowTitle().toStdString();
    EXPECT_FALSE(m_form->windowTitle().contains("dc bias"));
    closeWindow();
    EXPECT_EQ(stored(0, "IQBalance").toInt(), 0);

    openWindow();
    EXPECT_FALSE(m_form->checkBoxIQBalance->isChecked());
    EXPECT_FALSE(m_sdr->iqBalance());
    m_form->checkBoxIQBalance->setChecked(true);
    EXPECT_TRUE(m_sdr->iqBalance());
    EXPECT_TRUE(titleShows("[dc bias: ")) << m_form->windowTitle().toStdString();
    closeWindow();
    EXPECT_EQ(stored(0, "IQBalance").toInt(), 1);
}

TEST_F(WindowTest, PickingABookmarkWithAnAX25RateSelectsAndAppliesIt)
{
    openWindow();
    m_form->bookmarkManager()->LoadBookmarks(
        "name=Packet|tuningFrequency=144800000|centerFrequency=145000000|decodeMode=AX25|ax25BitRate=9600|"
        "ax25Modulation=2FSK");
    m_plugin.reset();
    m_form->bookmarkManager()->apply(0);
    processEvents();
    EXPECT_EQ(m_form->comboBoxAX25BaudRate->currentText(), "9600");
    EXPECT_EQ(m_sdr->ax25Decoder().bitRate(), 9600u);
    EXPECT_EQ(m_form->settings()->m_ax25BaudRate, 9600u);
    EXPECT_EQ(m_form->comboBoxAX25Modulation->currentText(), "2FSK");
    EXPECT_EQ(m_sdr->ax25Decoder().modulation(), AX25Decoder::FSK2);
    EXPECT_TRUE(m_form->radioButtonAX25->isChecked());
    EXPECT_EQ(m_sdr->decodeMode(), AX25);
    EXPECT_EQ(m_form->numericUpDownFreq->value(), 144800000u);
    EXPECT_EQ(m_form->spectrumDisplay->tuningFrequency(), 144800000u);
    EXPECT_EQ(m_plugin.count("set_frequency 145000000;"), 1);
}

// The window as sender applies a value and leaves the control alone; any
// other sender moves the control, whose change applies the value.
struct SenderCase {
    const char* what;
    std::function<void(MurvaneForm&, const QObject* sender)> call;
    std::function<bool(const MurvaneForm&)> controlMoved;
    std::function<bool(const MurvaneForm&, const FakePluginCalls&)> applied;
};

TEST_F(WindowTest, TheWindowAsSenderAppliesAnotherSenderOnlySetsTheControl)
{
    const SenderCase cases[] = {
        {"centre frequency", [](MurvaneForm& f, const QObject* s) { f.setCenterFrequency(s, 145000000); },
         [](const MurvaneForm& f) { return f.numericUpDownCenterFreq->value() == 145000000u; },
         [](const MurvaneForm& f, const FakePluginCalls& p) {
             return p.count("set_frequency 145000000;") == 1 && f.settings()->m_centerFreq == 145000000u &&
                    f.waterfallDisplay->centerFrequency() == 145000000u;
         }},
        {"tuning frequency", [](MurvaneForm& f, const QObject* s) { f.setTuningFrequency(s, 100250000); },
         [](const MurvaneForm& f) { return f.numericUpDownFreq->value() == 100250000u; },
         [](const MurvaneForm& f, const FakePluginCalls&) {
             return f.settings()->m_tuningFreq == 100250000u && f.spectrumDisplay->tuningFrequency() == 100250000u;
         }},
        {"sample rate", [](MurvaneForm& f, const QObject* s) { f.setSampleRate(s, 250000); },
         [](const MurvaneForm& f) { return f.comboBoxSampleRate->currentText() == "250 kS/s"; },
         [](const MurvaneForm& f, const FakePluginCalls& p) {
             return p.count("set_samplerate 250000;") == 1 && f.spectrumDisplay->spectrumWidth() == 250000u;
         }},
        {"AGC", [](MurvaneForm& f, const QObject* s) { f.setUseAGC(s, false); },
         [](const MurvaneForm& f) { return !f.checkBoxUseAGC->isChecked(); },
         [](const MurvaneForm& f, const FakePluginCalls& p) {
             return p.count("gain_mode 1;") == 1 && !f.settings()->m_useAGC;
         }},
        {"I/Q balance", [](MurvaneForm& f, const QObject* s) { f.setIQBalance(s, false); },
         [](const MurvaneForm& f) { return !f.checkBoxIQBalance->isChecked(); },
         [this](const MurvaneForm& f, const FakePluginCalls&) {
             return !f.settings()->m_iqBalance && !m_sdr->iqBalance();
         }},
    };
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.what);
        QObject stranger;
        for (const bool fromWindow : {true, false}) {
            SCOPED_TRACE(fromWindow ? "window as sender" : "another sender");
            QSettings("Ostrane", "Murvane").clear();
            openWindow();
            m_plugin.reset();
            c.call(*m_form, fromWindow ? static_cast<const QObject*>(m_form.get()) : &stranger);
            processEvents();
            EXPECT_EQ(c.controlMoved(*m_form), !fromWindow);
            EXPECT_TRUE(c.applied(*m_form, m_plugin)) << m_plugin.calls();
            closeWindow();
        }
    }
}

TEST_F(WindowTest, TheModeAndAX25SettersSelectTheirControlsWhoeverCalls)
{
    openWindow();
    const std::pair<EnumDecodeMode, QRadioButton*> modes[] = {{WFM, m_form->radioButtonWFM},
                                                              {NFM, m_form->radioButtonNFM},
                                                              {Paging, m_form->radioButtonPaging},
                                                              {AX25, m_form->radioButtonAX25},
                                                              {None, m_form->radioButtonNone}};
    for (const auto& [mode, button] : modes) {
        m_form->setDecodeMode(m_form.get(), mode);
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(m_form->getDecodeMode(), mode);
        EXPECT_EQ(m_sdr->decodeMode(), mode);
        EXPECT_EQ(m_form->settings()->m_decodeMode, mode);
    }
    m_form->setDecodeMode(nullptr, static_cast<EnumDecodeMode>(7));
    EXPECT_EQ(m_form->getDecodeMode(), None);
    m_form->setAX25BitRate(nullptr, 1200);
    EXPECT_EQ(m_sdr->ax25Decoder().bitRate(), 1200u);
    m_form->setAX25BitRate(nullptr, 1234);
    EXPECT_EQ(m_form->comboBoxAX25BaudRate->currentText(), "1200");
    m_form->setAX25Modulation(nullptr, "2FSK");
    EXPECT_EQ(m_sdr->ax25Decoder().modulation(), AX25Decoder::FSK2);
    m_form->setAX25Modulation(nullptr, "QPSK");
    EXPECT_EQ(m_form->comboBoxAX25Modulation->currentText(), "2FSK");
}

TEST_F(WindowTest, SampleRateTextsMapBothWays)
{
    EXPECT_EQ(MurvaneForm::sampleRateOfText("1.92 MS/s"), 1920000u);
    EXPECT_EQ(MurvaneForm::sampleRateOfText("7 MS/s"), 2048000u);
    EXPECT_EQ(MurvaneForm::textOfSampleRate(1000000), "1.0 MS/s");
    EXPECT_EQ(MurvaneForm::textOfSampleRate(999), "2.048 MS/s");
}

} // namespace
