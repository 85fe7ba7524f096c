// The bookmark text, the list that retunes from it and the form that adds one.
#include <string>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Bookmark.h"
#include "BookmarkForm.h"
#include "BookmarkManager.h"
#include "TuningInterface.h"

namespace {

const QString kDefaults = QString::fromUtf8(kDefaultBookmarks);

const QString kPacketLine = QStringLiteral(
    "name=APRS|tuningFrequency=144390000|centerFrequency=144000000|decodeMode=AX25"
    "|ax25BitRate=9600|ax25Modulation=2FSK");

Bookmark packetBookmark()
{
    Bookmark b;
    b.name = QStringLiteral("APRS");
    b.tuningFrequency = 144390000;
    b.centerFrequency = 144000000;
    b.decodeMode = AX25;
    b.ax25BitRate = 9600;
    b.ax25Modulation = QStringLiteral("2FSK");
    return b;
}

Bookmark simple(const char* name, uint32_t tuning, uint32_t center, EnumDecodeMode mode = None)
{
    Bookmark b;
    b.name = QString::fromUtf8(name);
    b.tuningFrequency = tuning;
    b.centerFrequency = center;
    b.decodeMode = mode;
    return b;
}

// ------------------------------------------------------------ bookmark text

TEST(BookmarkText, DefaultListRoundTrips)
{
    const std::vector<Bookmark> parsed = parseBookmarks(kDefaults);
    const std::vector<Bookmark> expected = {
        simple("KNCL", 104913082, 105000000, WFM),
        simple("NWS", 162570397, 162000000, NFM),
    };
    EXPECT_EQ(parsed, expected);
    EXPECT_EQ(formatBookmarks(parsed), kDefaults);
}

TEST(BookmarkText, AX25FieldsComeLastAndRoundTrip)
{
    const QString text = formatBookmarks({packetBookmark(), simple("Air", 118100000, 118000000)});
    EXPECT_EQ(text, kPacketLine
                        + QStringLiteral("\nname=Air|tuningFrequency=118100000|centerFrequency=118000000"
                                         "|decodeMode=None"));
    EXPECT_EQ(parseBookmarks(text),
              (std::vector<Bookmark>{packetBookmark(), simple("Air", 118100000, 118000000)}));
    EXPECT_EQ(formatBookmarks({}), QString());
}

TEST(BookmarkText, MalformedLines)
{
    Bookmark bpsk = simple("A", 1000, 1000);
    bpsk.ax25BitRate = 1200;
    bpsk.ax25Modulation = QStringLiteral("BPSK");
    struct Case {
        const char* text;
        std::vector<Bookmark> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"\n\n", {}},
        {"name=A|centerFrequency=100", {}},
        {"name=A|tuningFrequency=", {}},
        {"name=A|tuningFrequency=abc", {}},
        {"name=A|tuningFrequency=-5", {}},
        {"name=A|tuningFrequency=+5", {}},
        {"name=A|tuningFrequency=1.5e6", {}},
        {"name=A|tuningFrequency=0x10", {}},
        {"name=A|tuningFrequency=4294967296", {}},
        {"name=A|tuningFrequency=4294967295", {simple("A", 4294967295u, 4294967295u)}},
        {"name=A|tuningFrequency=0|centerFrequency=0", {simple("A", 0, 0)}},
        {"name=A|tuningFrequency=1000|centerFrequency=nope", {simple("A", 1000, 1000)}},
        {"name=A|tuningFrequency=1000|decodeMode=FM", {simple("A", 1000, 1000)}},
        {"name=A|tuningFrequency=1000|decodeMode=Paging", {simple("A", 1000, 1000, Paging)}},
        {"name=A|tuningFrequency=1000|ax25BitRate=fast|ax25Modulation=QPSK", {simple("A", 1000, 1000)}},
        {"name=A|tuningFrequency=1000|ax25BitRate=99999999999", {simple("A", 1000, 1000)}},
        {"name=A|tuningFrequency=1000|ax25Modulation=BPSK|ax25BitRate=1200", {bpsk}},
        {"name=a=b|tuningFrequency=1000", {simple("a=b", 1000, 1000)}},
        {"tuningFrequency=1000|colour=red|junk", {simple("", 1000, 1000)}},
        {"name=A|tuningFrequency=1000\r\n\r\nbroken line\r\nname=B|tuningFrequency=2000\r\n",
         {simple("A", 1000, 1000), simple("B", 2000, 2000)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseBookmarks(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

TEST(BookmarkText, SeparatorsInANameCannotSplitTheText)
{
    const std::vector<Bookmark> list = {
        simple("a|tuningFrequency=1", 1000, 2000),
        simple("two\nlines\r\nname=X|tuningFrequency=5", 3000, 4000, NFM),
    };
    const QString text = formatBookmarks(list);
    EXPECT_EQ(text.count(u'\n'), 1);
    EXPECT_FALSE(text.contains(u'\r'));

    const std::vector<Bookmark> parsed = parseBookmarks(text);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0], simple("a tuningFrequency=1", 1000, 2000));
    EXPECT_EQ(parsed[1], simple("two lines  name=X tuningFrequency=5", 3000, 4000, NFM));
}

TEST(BookmarkText, DecodeModeNames)
{
    const std::pair<EnumDecodeMode, const char*> modes[] = {
        {None, "None"}, {WFM, "WFM"}, {NFM, "NFM"}, {Paging, "Paging"}, {AX25, "AX25"}};
    for (const auto& [mode, name] : modes) {
        EXPECT_EQ(decodeModeName(mode), QString::fromLatin1(name));
        EXPECT_EQ(decodeModeFromName(QString::fromLatin1(name)), mode);
    }
    EXPECT_EQ(decodeModeFromName(QStringLiteral("AM")), std::nullopt);
    EXPECT_EQ(decodeModeFromName(QString()), std::nullopt);
}

// ---------------------------------------------------------- BookmarkManager

struct Call {
    std::string what;
    QString value;
    const QObject* sender;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << c.what << '(' << c.value.toStdString() << ", " << c.sender << ')';
}

class RecordingTuning final : public TuningInterface {
public:
    std::vector<Call> calls;

    void setCenterFrequency(const QObject* sender, uint32_t hz) override
    {
        calls.push_back({"centre", QString::number(hz), sender});
    }
    void setTuningFrequency(const QObject* sender, uint32_t hz) override
    {
        calls.push_back({"tuning", QString::number(hz), sender});
    }
    void setDecodeMode(const QObject* sender, EnumDecodeMode mode) override
    {
        calls.push_back({"mode", QString::number(static_cast<int>(mode)), sender});
    }
    void setAX25BitRate(const QObject* sender, uint32_t bitsPerSecond) override
    {
        calls.push_back({"bitRate", QString::number(bitsPerSecond), sender});
    }
    void setAX25Modulation(const QObject* sender, const QString& modulation) override
    {
        calls.push_back({"modulation", modulation, sender});
    }
};

struct ManagerFixture : ::testing::Test {
    QComboBox combo;
    RecordingTuning tuning;
    BookmarkManager manager{&combo, &tuning};

    Call call(const char* what, const QString& value) const { return {what, value, &manager}; }
    QStringList names() const
    {
        QStringList out;
        for (const Bookmark& b : manager.bookmarks())
            out << b.name;
        return out;
    }
};

TEST_F(ManagerFixture, LoadFillsTheList)
{
    manager.LoadBookmarks(kDefaults);
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("KNCL  104.913082 MHz  WFM"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("NWS  162.570397 MHz  NFM"));
    EXPECT_EQ(combo.maxVisibleItems(), 100);
    EXPECT_EQ(manager.getBookmarkString(), kDefaults);

    manager.addBookmark(simple("Low", 1000, 0));
    EXPECT_EQ(combo.itemText(2), QStringLiteral("Low  0.001000 MHz  None"))
        << "the digits below a megahertz keep their zeros";

    manager.LoadBookmarks(QStringLiteral("not|a|bookmark"));
    EXPECT_EQ(combo.count(), 0);
    EXPECT_TRUE(manager.bookmarks().empty());
    EXPECT_EQ(manager.getBookmarkString(), QString());
    EXPECT_TRUE(tuning.calls.empty());
}

TEST_F(ManagerFixture, PickingAPacketBookmarkRetunesInOrder)
{
    manager.LoadBookmarks(kDefaults + QStringLiteral("\n") + kPacketLine);
    emit combo.activated(2);
    const std::vector<Call> expected = {
        call("centre", QStringLiteral("144000000")), call("tuning", QStringLiteral("144390000")),
        call("mode", QString::number(static_cast<int>(AX25))), call("bitRate", QStringLiteral("9600")),
        call("modulation", QStringLiteral("2FSK")),
    };
    EXPECT_EQ(tuning.calls, expected);
}

TEST_F(ManagerFixture, PickingADefaultBookmarkLeavesAX25Alone)
{
    manager.LoadBookmarks(kDefaults);
    emit combo.activated(1);
    const std::vector<Call> expected = {
        call("centre", QStringLiteral("162000000")),
        call("tuning", QStringLiteral("162570397")),
        call("mode", QString::number(static_cast<int>(NFM))),
    };
    EXPECT_EQ(tuning.calls, expected);

    tuning.calls.clear();
    manager.apply(-1);
    manager.apply(2);
    EXPECT_TRUE(tuning.calls.empty()) << "no bookmark there";
}

TEST_F(ManagerFixture, EditingTheListNeverRetunes)
{
    manager.LoadBookmarks(kDefaults);
    manager.addBookmark(packetBookmark());
    EXPECT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.currentIndex(), 2) << "the new bookmark is selected";
    EXPECT_EQ(manager.getBookmarkString(), kDefaults + QStringLiteral("\n") + kPacketLine);

    combo.setCurrentIndex(1);
    manager.RemoveCurrentBookmark();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("KNCL"), QStringLiteral("APRS")}));
    EXPECT_EQ(combo.count(), 2);

    combo.setCurrentIndex(-1);
    manager.RemoveCurrentBookmark();
    EXPECT_EQ(names().size(), 2) << "nothing selected, nothing removed";

    manager.LoadBookmarks(kDefaults);
    manager.LoadBookmarks(QString());
    manager.RemoveCurrentBookmark();
    EXPECT_TRUE(tuning.calls.empty());
}

// ------------------------------------------------------------- BookmarkForm

QPushButton* buttonNamed(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Runs the deferred deletion a closed WA_DeleteOnClose form asks for.
void deleteClosed()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ManagerFixture, FormAddsTheBookmarkWithASanitisedName)
{
    manager.LoadBookmarks(kDefaults);
    QPointer<BookmarkForm> form = new BookmarkForm(&manager, packetBookmark());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Add Bookmark"));
    EXPECT_FALSE(form->isModal());
    EXPECT_TRUE(form->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(form->nameEdit()->text().isEmpty()) << "the name starts filled in";
    form->show();

    form->nameEdit()->setText(QStringLiteral("  Packet|APRS\r\nnode  "));
    QPushButton* add = buttonNamed(form, QStringLiteral("Add"));
    ASSERT_NE(add, nullptr);
    add->click();

    ASSERT_EQ(manager.bookmarks().size(), 3u);
    Bookmark expected = packetBookmark();
    expected.name = QStringLiteral("Packet APRS  node");
    EXPECT_EQ(manager.bookmarks().back(), expected);
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_TRUE(tuning.calls.empty());
    EXPECT_EQ(manager.getBookmarkString().count(u'\n'), 2);

    deleteClosed();
    EXPECT_TRUE(form.isNull()) << "the form goes when it closes";
}

TEST_F(ManagerFixture, FormShowsTheSettingsAndCancelAddsNothing)
{
    manager.LoadBookmarks(kDefaults);
    QPointer<BookmarkForm> form = new BookmarkForm(&manager, packetBookmark());
    QStringList shown;
    for (QLineEdit* line : form->findChildren<QLineEdit*>()) {
        if (line->isReadOnly())
            shown << line->text();
    }
    const QString all = shown.join(u' ');
    EXPECT_TRUE(all.contains(QStringLiteral("144.390000"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("144.000000"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("AX25"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("9600"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("2FSK"))) << all.toStdString();

    form->show();
    QPushButton* cancel = buttonNamed(form, QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_EQ(manager.bookmarks().size(), 2u);
    deleteClosed();
    EXPECT_TRUE(form.isNull());
}

} // namespace
