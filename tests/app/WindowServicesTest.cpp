// The window side of the services: the message log, the title, the image
// viewer and the fatal error box.
#include <future>
#include <thread>

#include <QImage>
#include <QMessageBox>
#include <QApplication>
#include <QTextBlock>
#include <QTimer>

#include "ImageViewerForm.h"
#include "LogText.h"
#include "Spf.h"
#include "WindowTestSupport.h"

namespace {

TEST_F(WindowTest, LogsFromAWorkerArriveInOrderWithoutBlockingIt)
{
    openWindow();
    const auto before = static_cast<int>(logLines().size());
    // The worker must finish while this thread, the window's, does not run
    // its event loop: a Log that waited for the window would never return.
    auto worker = std::async(std::launch::async, [] {
        for (int i = 0; i < 1000; ++i)
            Log(DarkGreen, "message " + std::to_string(i) + "\n");
    });
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), before + 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(lines[before - 1 + i], QString("message %1").arg(i)) << i;
    // Block numbers count from 0 like the split lines, so the same index finds the last message;
    // its first fragment carries the colour.
    const QTextBlock last = m_form->messageBox->document()->findBlockByNumber(before - 1 + 999);
    EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), MessageLog::colourOf(DarkGreen));
}

TEST_F(WindowTest, LogTextIsShownAsPlainTextWithControlCharactersVisible)
{
    struct Case {
        std::string logged;
        QString shown;
    };
    // A control byte shows as the symbol at U+2400 plus its code, so 0x1b becomes U+241B, while
    // 0x7f becomes U+2421. A carriage return vanishes before a newline but shows when alone.
    // Invalid UTF-8 and the C1 control U+009B both become U+FFFD. The explicit length 8 keeps the
    // text behind the embedded NUL.
    const Case cases[] = {
        {"<b>bold</b> &amp;\n", "<b>bold</b> &amp;\n"},
        {"page\r\nnext\n", "page\nnext\n"},
        {"esc\x1b[31mred\x07\n", QString::fromUtf8("esc\u241b[31mred\u2407\n")},
        {std::string("nul\0fill", 8), QString::fromUtf8("nul\u2400fill")},
        {"lone\rcr\x7f", QString::fromUtf8("lone\u240dcr\u2421")},
        {"caf\xc3\xa9 \xff\n", QString::fromUtf8("caf\u00e9 \ufffd\n")},
        {"c1 \xc2\x9b\n", QString::fromUtf8("c1 \ufffd\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logDisplayText(c.logged), c.shown) << c.logged;

    openWindow();
    // Had the widget read this as rich text, the tags would be missing from its plain text.
    Log(Black, "<i>not italic</i>\n");
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("<i>not italic</i>"));
}

TEST_F(WindowTest, ColoursOutsideTheEnumerationShowInBlack)
{
    EXPECT_EQ(MessageLog::colourOf(static_cast<EnumColor>(12)), QColor(Qt::black));
    EXPECT_EQ(MessageLog::colourOf(DarkSeaGreen), QColor(0x8F, 0xBC, 0x8F));
}

TEST_F(WindowTest, TheLogKeepsTheNewestLinesOnly)
{
    openWindow();
    // The six-digit padding gives every line the same length, which the character count below
    // relies on.
    for (int i = 0; i < 200000; ++i)
        Log(spf("line %06d\n", i));
    processEvents();
    MessageLog& log = *m_form->messageBox;
    log.flush();
    // The extra block is the empty one after the final newline.
    EXPECT_LE(log.document()->blockCount(), MessageLog::kMaxLines + 1);
    // Each line is 11 characters and its end; the document holds no more than the kept lines.
    EXPECT_LE(log.document()->characterCount(), (MessageLog::kMaxLines + 1) * 12);
    const QStringList lines = log.toPlainText().split('\n');
    ASSERT_GE(lines.size(), 2);
    // The split leaves an empty last element, so the newest line is the one before it.
    EXPECT_EQ(lines[lines.size() - 2], "line 199999");
    // Skipping the five characters of "line " leaves the number. A first line of 99999 or later
    // means at most 100001 numbered lines remain.
    EXPECT_GE(lines.front().mid(5).toInt(), 100000 - 1);
    // The view follows the newest line.
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1);
}

TEST_F(WindowTest, TheTitleShowsTheLiveSubtitles)
{
    openWindow();
    SetSubtitleText(0, "A", 5.0f);
    SetSubtitleText(2, "B", 1.0f);
    SetSubtitleText(8, "ignored", 5.0f);
    // From a timer thread, as the subtitle timer does.
    std::thread([] { ComputeSubtitleText(); }).join();
    processEvents();
    EXPECT_EQ(m_form->windowTitle(), "Murvane by Ostrane [A][B]");
    // Outlasts the 1 second of B but not the 5 seconds of A, so the next computation drops just B.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    ComputeSubtitleText();
    processEvents();
    EXPECT_EQ(m_form->windowTitle(), "Murvane by Ostrane [A]");
}

TEST_F(WindowTest, ReceivedPicturesOpenTheViewer)
{
    openWindow();
    ASSERT_NE(m_form->imageViewerForm(), nullptr);
    EXPECT_FALSE(m_form->imageViewerForm()->isVisible());
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = m_store.filePath("file0001.jpg");
    ASSERT_TRUE(picture.save(path, "JPG"));
    // Joining before the events are processed keeps the captured path alive for the thread's whole
    // run.
    std::thread([&path] { LaunchPictureViewer(path.toStdString()); }).join();
    processEvents();
    EXPECT_TRUE(m_form->imageViewerForm()->isVisible());
    EXPECT_EQ(m_form->imageViewerForm()->imageFile(), path);
    EXPECT_TRUE(m_form->imageViewerForm()->hasImage());
}

TEST_F(WindowTest, SavingTheHistoryReportsInTheLog)
{
    openWindow();
    // A folder cannot be written as a file: the history's error goes to the log.
    m_form->saveHistoryTo(m_store.path());
    const QStringList lines = logLines();
    bool reported = false;
    // Matches the start alone, since the rest of the message may vary.
    for (const QString& line : lines)
        reported |= line.startsWith("Cannot create " + m_store.path());
    EXPECT_TRUE(reported) << m_form->messageBox->toPlainText().toStdString();
}

using WindowDeathTest = WindowTest;

TEST_F(WindowDeathTest, DieShowsTheCriticalErrorBoxAndExitsWith255)
{
    // This style starts the test program afresh for the child process instead of continuing from a
    // fork, so the window is opened inside the statement and lives in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            openWindow();
            // Dismisses the box once it is up, saying what it showed.
            auto* poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, [] {
                // The cast gives null until a message box is up, so earlier ticks do nothing.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    // The death test matches its pattern against the child's stderr.
                    std::fprintf(stderr, "box [%s] [%s]\n", box->windowTitle().toUtf8().constData(),
                                 box->text().toUtf8().constData());
                    // Closing the box lets Die carry on to the exit.
                    box->accept();
                }
            });
            poll->start(20);
            Die("No VEZUD device found");
        },
        testing::ExitedWithCode(255), "box \\[Critical Error\\] \\[No VEZUD device found\\]");
}

} // namespace
