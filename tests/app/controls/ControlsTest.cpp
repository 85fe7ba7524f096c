// The small controls: the frequency box, the collapsible panel and the
// image viewer.
#include <climits>
#include <cstdint>
#include <vector>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "DropDownPanel.h"
#include "FrequencyBox.h"
#include "ImageViewerForm.h"

namespace {

constexpr uint32_t kMax = 4000000000u;

void sendKey(QWidget* widget, int key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
}

// Types printable ASCII as key presses, so the text goes through the box's
// validator as a user's typing does.
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        sendKey(widget, c.toUpper().unicode(), QString(c));
}

void focusOut(QWidget* widget)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(widget, &event);
}

// Exposes the protected step state.
class ProbeBox : public FrequencyBox {
public:
    using FrequencyBox::stepEnabled;
};

struct BoxFixture : ::testing::Test {
    ProbeBox box;
    std::vector<uint32_t> emitted;
    QLineEdit* edit = nullptr;

    void SetUp() override
    {
        edit = box.findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        QObject::connect(&box, &FrequencyBox::valueChanged, [this](uint32_t hz) { emitted.push_back(hz); });
    }
};

// ---------------------------------------------------------------- FrequencyBox

TEST_F(BoxFixture, SetValueClampsToTheRangeAndEmitsOnlyOnChange)
{
    struct Case {
        uint32_t minimum, maximum, input, expected;
    };
    const Case cases[] = {
        {0, kMax, 104913082, 104913082},
        {0, kMax, kMax, kMax},
        {0, kMax, kMax + 1, kMax},
        {0, kMax, 4294967295u, kMax},
        {0, 4294967295u, 4294967295u, 4294967295u},
        {100, 1000, 0, 100},
        {100, 1000, 5000, 1000},
        {100, 1000, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " <- " << c.input);
        box.setRange(c.minimum, c.maximum);
        box.setValue(c.minimum);
        emitted.clear();
        box.setValue(c.input);
        EXPECT_EQ(box.value(), c.expected);
        const std::vector<uint32_t> expectedSignals =
            c.expected == c.minimum ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.expected};
        EXPECT_EQ(emitted, expectedSignals);
    }
}

TEST_F(BoxFixture, SettingTheShownValueEmitsNothing)
{
    box.setValue(104913082);
    emitted.clear();
    box.setValue(104913082);
    box.setRange(0, kMax);
    box.setValue(kMax);
    box.setValue(4294967295u); // clamps to the value it already has
    EXPECT_EQ(emitted, (std::vector<uint32_t>{kMax}));
}

TEST_F(BoxFixture, NarrowingTheRangeClampsTheValue)
{
    box.setValue(162570397);
    emitted.clear();
    box.setRange(24000000, 100000000);
    EXPECT_EQ(box.value(), 100000000u);
    EXPECT_EQ(emitted, (std::vector<uint32_t>{100000000u}));
    box.setRange(500, 100); // maximum below minimum: the range is the one value
    EXPECT_EQ(box.minimum(), 500u);
    EXPECT_EQ(box.maximum(), 500u);
    EXPECT_EQ(box.value(), 500u);
}

TEST_F(BoxFixture, StepByMovesBySingleStepAndStopsAtTheEnds)
{
    struct Case {
        uint32_t start, step;
        int steps;
        uint32_t expected;
    };
    const Case cases[] = {
        {104913082, 1000, 3, 104916082},
        {104913082, 1000, -3, 104910082},
        {3999999990u, 100, 1, kMax},
        {kMax, 1000000000, 5, kMax},
        {1000, 1000000000, INT_MAX, kMax}, // 2^31 steps of 10^9 Hz must not wrap
        {50, 100, -1, 0},
        {0, 1, -1, 0},
        {kMax, 1000000000, INT_MIN, 0},
        {kMax, 4000000000u, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.steps << " x " << c.step);
        box.setValue(c.start);
        box.setSingleStep(c.step);
        emitted.clear();
        box.stepBy(c.steps);
        EXPECT_EQ(box.value(), c.expected);
        EXPECT_EQ(emitted.size(), c.expected == c.start ? 0u : 1u);
    }
}

TEST_F(BoxFixture, StepEnabledReflectsTheEnds)
{
    using SE = QAbstractSpinBox::StepEnabled;
    box.setRange(100, 1000);
    box.setValue(100);
    EXPECT_EQ(box.stepEnabled(), SE(QAbstractSpinBox::StepUpEnabled));
    box.setValue(500);
    EXPECT_EQ(box.stepEnabled(), SE(QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled));
    box.setValue(1000);
    EXPECT_EQ(box.stepEnabled(), SE(QAbstractSpinBox::StepDownEnabled));
    box.setReadOnly(true);
    EXPECT_EQ(box.stepEnabled(), SE(QAbstractSpinBox::StepNone));
}

TEST_F(BoxFixture, ShowsThousandsSeparatorsRightAlignedInBold)
{
    struct Case {
        uint32_t hz;
        const char* text;
    };
    const Case cases[] = {
        {104913082, "104,913,082"}, {kMax, "4,000,000,000"}, {1000, "1,000"},
        {999, "999"},               {1, "1"},                {100000, "100,000"},
    };
    for (const Case& c : cases) {
        box.setValue(c.hz);
        EXPECT_EQ(box.text(), QString::fromLatin1(c.text)) << c.hz;
    }
    box.setValue(0);
    EXPECT_EQ(box.text(), QStringLiteral("0"));
    EXPECT_TRUE(box.alignment() & Qt::AlignRight);
    EXPECT_TRUE(box.font().bold());
}

TEST_F(BoxFixture, TypedTextCommitsOnEnterOrFocusOut)
{
    box.setValue(104913082);
    emitted.clear();

    box.selectAll();
    typeText(&box, QStringLiteral("162,570,397"));
    EXPECT_TRUE(emitted.empty()) << "typing alone must not commit";
    sendKey(&box, Qt::Key_Return);
    EXPECT_EQ(box.value(), 162570397u);
    EXPECT_EQ(box.text(), QStringLiteral("162,570,397"));

    box.selectAll();
    typeText(&box, QStringLiteral("88500000"));
    focusOut(&box);
    EXPECT_EQ(box.value(), 88500000u);
    EXPECT_EQ(box.text(), QStringLiteral("88,500,000")) << "committed text is shown regrouped";

    EXPECT_EQ(emitted, (std::vector<uint32_t>{162570397u, 88500000u}));
}

TEST_F(BoxFixture, TypingKeepsOnlyWhatCanBecomeAFrequency)
{
    box.selectAll();
    typeText(&box, QStringLiteral("1x2-3.4"));
    EXPECT_EQ(box.text(), QStringLiteral("1234"));
    box.selectAll();
    typeText(&box, QStringLiteral("40000000009"));
    EXPECT_EQ(box.text(), QStringLiteral("4000000000")) << "a digit that leaves the range is refused";
}

TEST_F(BoxFixture, InvalidTextRestoresTheValue)
{
    const char* const texts[] = {"", "12a4", "5,000,000,000", "99999999999", "1.5", ",,,"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        for (const bool byEnter : {true, false}) {
            box.setValue(104913082);
            emitted.clear();
            edit->setText(QString::fromLatin1(text));
            if (byEnter)
                sendKey(&box, Qt::Key_Enter);
            else
                focusOut(&box);
            EXPECT_EQ(box.value(), 104913082u);
            EXPECT_EQ(box.text(), QStringLiteral("104,913,082"));
            EXPECT_TRUE(emitted.empty());
        }
    }
}

TEST_F(BoxFixture, TextBelowMinimumIsRefusedOrClampedAsTheCorrectionModeSays)
{
    box.setRange(1000, 2000);
    box.setValue(1500);
    edit->setText(QStringLiteral("5"));
    sendKey(&box, Qt::Key_Return);
    EXPECT_EQ(box.value(), 1500u);

    box.setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    edit->setText(QStringLiteral("5"));
    sendKey(&box, Qt::Key_Return);
    EXPECT_EQ(box.value(), 1000u);
}

TEST_F(BoxFixture, ValidateAcceptsGroupedDigitsInRange)
{
    struct Case {
        const char* input;
        QValidator::State state;
    };
    const Case cases[] = {
        {"104,913,082", QValidator::Acceptable},
        {"104913082", QValidator::Acceptable},
        {"4,000,000,000", QValidator::Acceptable},
        {"4000000001", QValidator::Invalid},
        {"00000000000000104913082", QValidator::Acceptable},
        {"", QValidator::Intermediate},
        {"12a", QValidator::Invalid},
        {"-5", QValidator::Invalid},
    };
    for (const Case& c : cases) {
        QString input = QString::fromLatin1(c.input);
        int pos = 0;
        EXPECT_EQ(box.validate(input, pos), c.state) << c.input;
    }
    box.setRange(100, 1000);
    QString small = QStringLiteral("5");
    int pos = 0;
    EXPECT_EQ(box.validate(small, pos), QValidator::Intermediate) << "more digits may still reach the range";
}

// --------------------------------------------------------------- DropDownPanel

QToolButton* headerOf(DropDownPanel* panel)
{
    return panel->findChild<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
}

void rightClick(QWidget* widget)
{
    const QPoint pos(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, widget->mapToGlobal(pos));
    QCoreApplication::sendEvent(widget, &event);
}

QMenu* openMenu()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

TEST(DropDownPanel, HeaderClickTogglesTheContent)
{
    DropDownPanel panel(QStringLiteral("Audio"));
    auto* inside = new QLabel(QStringLiteral("volume"));
    panel.contentLayout()->addWidget(inside);
    panel.show();
    QToolButton* header = headerOf(&panel);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), QStringLiteral("Audio"));
    EXPECT_EQ(header->height(), 20);
    EXPECT_TRUE(header->font().bold());

    std::vector<bool> changes;
    QObject::connect(&panel, &DropDownPanel::expandedChanged, [&](bool e) { changes.push_back(e); });

    ASSERT_TRUE(panel.expanded());
    EXPECT_TRUE(inside->isVisible());
    const Qt::ArrowType expandedArrow = header->arrowType();

    header->click();
    EXPECT_FALSE(panel.expanded());
    EXPECT_FALSE(panel.content()->isVisible());
    EXPECT_FALSE(inside->isVisible());
    EXPECT_NE(header->arrowType(), expandedArrow);

    header->click();
    EXPECT_TRUE(panel.expanded());
    EXPECT_TRUE(inside->isVisible());
    EXPECT_EQ(header->arrowType(), expandedArrow);

    panel.setExpanded(true);
    EXPECT_EQ(changes, (std::vector<bool>{false, true})) << "setting the same state emits nothing";
}

TEST(DropDownPanel, HeaderMenuOnlyWhenEnabled)
{
    QWidget parent;
    auto* first = new DropDownPanel(QStringLiteral("Tuning"), &parent);
    auto* second = new DropDownPanel(QStringLiteral("Display"), &parent);
    auto* third = new DropDownPanel(QStringLiteral("Decoder"), &parent);
    QWidget elsewhere;
    auto* unrelated = new DropDownPanel(QStringLiteral("Other"), &elsewhere);
    second->setExpanded(false);
    third->setExpanded(false);
    unrelated->setExpanded(false);

    rightClick(headerOf(first));
    EXPECT_EQ(openMenu(), nullptr) << "no menu unless enabled";

    first->setEnableHeaderMenu(true);
    rightClick(headerOf(first));
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(actionNamed(menu, QStringLiteral("Collapse")), nullptr);
    QAction* expandAll = actionNamed(menu, QStringLiteral("Expand all panels"));
    ASSERT_NE(expandAll, nullptr);
    expandAll->trigger();
    menu->close();
    EXPECT_TRUE(first->expanded());
    EXPECT_TRUE(second->expanded());
    EXPECT_TRUE(third->expanded());
    EXPECT_FALSE(unrelated->expanded()) << "only the panels beside this one";

    first->setExpanded(false);
    rightClick(headerOf(first));
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* expand = actionNamed(menu, QStringLiteral("Expand"));
    ASSERT_NE(expand, nullptr);
    expand->trigger();
    menu->close();
    EXPECT_TRUE(first->expanded());
}

// ------------------------------------------------------------- ImageViewerForm

QLabel* labelOf(ImageViewerForm& form)
{
    return form.findChild<QLabel*>();
}

TEST(ImageViewerForm, StartsHiddenAsItsOwnWindow)
{
    QWidget owner;
    ImageViewerForm form(&owner);
    EXPECT_TRUE(form.isWindow());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Image Viewer"));
    EXPECT_FALSE(form.hasImage());
}

TEST(ImageViewerForm, ShowsPngAndJpegScaledToFit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* file;
        const char* format;
    };
    const Case cases[] = {{"picture.png", "PNG"}, {"picture.jpg", "JPEG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // 2:1 so that fitting into a square window shows whether the
        // proportions survive.
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(image.save(path, c.format));

        ImageViewerForm form;
        form.SetImageFile(path);
        EXPECT_TRUE(form.hasImage());
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.imageFile(), path);

        form.resize(300, 300);
        QCoreApplication::processEvents();
        QLabel* label = labelOf(form);
        ASSERT_NE(label, nullptr);
        const QPixmap shown = label->pixmap();
        ASSERT_FALSE(shown.isNull());
        EXPECT_LE(shown.width(), label->width());
        EXPECT_LE(shown.height(), label->height());
        EXPECT_TRUE(shown.width() == label->width() || shown.height() == label->height())
            << "the picture fills the label one way";
        // Rounding each side to whole pixels moves w − 2h by at most 2.
        EXPECT_NEAR(shown.width(), 2 * shown.height(), 2);
    }
}

TEST(ImageViewerForm, UnreadableFileShowsAPlainTextMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString good = dir.filePath(QStringLiteral("good.png"));
    ASSERT_TRUE(image.save(good, "PNG"));
    // Markup in the name must come out as typed, not as formatting.
    const QString garbage = dir.filePath(QStringLiteral("<b>broken&amp;.png"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a picture at all");
    }
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));

    for (const QString& bad : {garbage, missing}) {
        SCOPED_TRACE(bad.toStdString());
        ImageViewerForm form;
        form.SetImageFile(good);
        ASSERT_TRUE(form.hasImage());
        form.SetImageFile(bad);
        EXPECT_FALSE(form.hasImage());
        EXPECT_TRUE(form.isVisible());
        QLabel* label = labelOf(form);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        const QString prefix = QStringLiteral("Cannot show ") + bad + QStringLiteral(": ");
        EXPECT_TRUE(label->text().startsWith(prefix)) << label->text().toStdString();
        EXPECT_GT(label->text().size(), prefix.size()) << "the reason follows";
        EXPECT_TRUE(label->pixmap().isNull()) << "the earlier picture is gone";
    }
}

} // namespace
