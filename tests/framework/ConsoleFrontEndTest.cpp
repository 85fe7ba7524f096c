#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ConsoleFrontEnd.h"
#include "TextEscape.h"

namespace {

TEST(EscapeControlCharacters, KeepsTextAndEscapesWhatATerminalWouldObey)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"POCSAG: 1234567 Alpha: Hello\n", "POCSAG: 1234567 Alpha: Hello\n"},
        {"tab\tkept", "tab\tkept"},
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"cr\rbs\bdel\x7f", "cr\\x0dbs\\x08del\\x7f"},
        {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xbb", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xbb"},
        // C1 controls: the single-byte CSI 0x9b and its UTF-8 form U+009B.
        {"a\x9b" "31mb", "a\\x9b31mb"},
        {"a\xc2\x9b" "31mb", "a\\u009b31mb"},
        // Not UTF-8: an overlong ESC, a lone continuation, a cut sequence, a surrogate.
        {"\xc0\x9b", "\\xc0\\x9b"},
        {"\x80", "\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeControlCharacters(c.in), c.out) << c.in;
}

// What a console front end wrote to its two streams.
struct Streams {
    char* outText = nullptr;
    size_t outSize = 0;
    char* statusText = nullptr;
    size_t statusSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* status = open_memstream(&statusText, &statusSize);

    ~Streams()
    {
        std::fclose(out);
        std::fclose(status);
        std::free(outText);
        std::free(statusText);
    }
    std::string outString()
    {
        std::fflush(out);
        return std::string(outText, outSize);
    }
    std::string statusString()
    {
        std::fflush(status);
        return std::string(statusText, statusSize);
    }
};

TEST(ConsoleFrontEnd, PrintsTheLogEscapedAndColouredOnlyWhenAsked)
{
    Streams streams;
    {
        ConsoleFrontEnd console(streams.out, streams.status);
        console.setColour(false);
        Log(DarkGreen, "1 VEZUD device found\n");
        Log("RDS: \x1b]0;x\x07\n");
        console.setColour(true);
        Log(DarkRed, "lost\n");
        Log(Black, "plain\n");
    }
    EXPECT_EQ(streams.outString(), "1 VEZUD device found\nRDS: \\x1b]0;x\\x07\n\x1b[31mlost\x1b[0m\nplain\n");
}

TEST(ConsoleFrontEnd, EndsLinesAtCrLfAndStartsEachColouredEntryOnALineOfItsOwn)
{
    Streams streams;
    {
        ConsoleFrontEnd console(streams.out, streams.status);
        console.setColour(false);
        // A pager's header, its text in two pieces, a lone CR from the air,
        // then another decoder's entry while the line is still open; the
        // last line is ended when the console closes.
        Log(DarkRed, "\r\n[POCSAG1200 1234567:3]: ");
        Log("first ");
        Log("piece\rover");
        Log(DarkBlue, "[FLEX16 0054321]: ");
        Log("text\r\n");
        Log(DarkRed, "\r\n[POCSAG512 0000008:0]: ");
        Log("open");
    }
    EXPECT_EQ(streams.outString(), "\n[POCSAG1200 1234567:3]: first piece\\x0dover\n[FLEX16 0054321]: text\n"
                                   "\n[POCSAG512 0000008:0]: open\n");
}

TEST(ConsoleFrontEnd, KeepsNoticesOffTheDecodedDataUnlessBothShareAStream)
{
    // Notices go to the status stream, escaped, each on a line of its own,
    // while a decoded line stays open on stdout.
    Streams streams;
    {
        ConsoleFrontEnd console(streams.out, streams.status);
        console.setColour(false);
        Log(DarkRed, "\r\n[POCSAG1200 1234567:3]: ");
        Notice(DarkRed, "Cannot open sample file \x1b[2Jx.au: No such file or directory");
        Log("page\r\n");
        Notice("KISS client 127.0.0.1:4000 connected\n");
    }
    EXPECT_EQ(streams.outString(), "\n[POCSAG1200 1234567:3]: page\n");
    EXPECT_EQ(streams.statusString(), "Cannot open sample file \\x1b[2Jx.au: No such file or directory\n"
                                      "KISS client 127.0.0.1:4000 connected\n");

    // One stream for both (the log on stderr beside audio or JSON lines on
    // stdout): a notice is a log entry there, in order.
    Streams shared;
    {
        ConsoleFrontEnd console(shared.status, shared.status);
        console.setColour(false);
        Log(DarkRed, "\r\n[POCSAG1200 1234567:3]: ");
        Log("page\r\n");
        Notice(DarkGreen, "Saved 10 samples to x.au\n");
    }
    EXPECT_EQ(shared.statusString(), "\n[POCSAG1200 1234567:3]: page\nSaved 10 samples to x.au\n");
}

TEST(ConsoleFrontEnd, ShowsTheStatusAtMostOnceASecondAndFatalErrorsOnStderr)
{
    Streams streams;
    {
        ConsoleFrontEnd console(streams.out, streams.status);
        // The RDS group count carries its own line end; the status line is one line.
        console.setTitleText(std::string(kWindowTitlePrefix) + "[clock error: 1.0 ppm][rds count: 7\n]");
        console.setTitleText(std::string(kWindowTitlePrefix) + "[clock error: 1.1 ppm]");
        console.setTitleText(std::string(kWindowTitlePrefix));
        console.showFatalError("No VEZUD device found");
    }
    EXPECT_EQ(streams.statusString(), "[clock error: 1.0 ppm][rds count: 7]\nNo VEZUD device found\n");
    EXPECT_EQ(streams.outString(), "");
}

// What a terminal receives from a console front end writing both streams to it.
template <class Write>
std::string throughTerminal(Write&& write)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    std::FILE* terminal = fdopen(slave, "w");
    {
        ConsoleFrontEnd console(terminal, terminal);
        write(console);
    }
    std::fclose(terminal);
    std::string seen;
    char buffer[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        seen.append(buffer, size_t(n));
    close(master);
    return seen;
}

// The progress line on a terminal: drawn in place at the foot, taken away
// for every log and status line and drawn again below it; not on a pipe.
TEST(ConsoleFrontEnd, KeepsTheProgressLineBelowOtherOutputOnATerminalOnly)
{
    const std::string seen = throughTerminal([](ConsoleFrontEnd& console) {
        console.setColour(false);
        console.showProgress("1.0 s of 9.0 s");
        console.showProgress("2.0 s of 9.0 s");
        Log("a line\n");
        console.setTitleText("[rds count: 3]");
        console.showProgress({});
    });
    const std::string hide = "\r\x1b[K";
    EXPECT_EQ(seen, "1.0 s of 9.0 s" + hide + "2.0 s of 9.0 s" + hide + "a line\r\n2.0 s of 9.0 s" + hide +
                        "[rds count: 3]\r\n2.0 s of 9.0 s" + hide);

    Streams streams;
    {
        ConsoleFrontEnd console(streams.out, streams.status);
        console.showProgress("1.0 s of 9.0 s");
        Log("a line\n");
    }
    EXPECT_EQ(streams.statusString(), "");
    EXPECT_EQ(streams.outString(), "a line\n");
}

// NO_COLOR set to anything but empty turns the colours off, even on a terminal.
TEST(ConsoleFrontEnd, NoColourOnATerminalWhenNoColorIsSet)
{
    for (const char* value : {"1", ""}) {
        SCOPED_TRACE(std::string("NO_COLOR=") + value);
        setenv("NO_COLOR", value, 1);
        const std::string seen = throughTerminal([](ConsoleFrontEnd&) { Log(DarkRed, "lost\n"); });
        unsetenv("NO_COLOR");
        EXPECT_EQ(seen, value[0] ? "lost\r\n" : "\x1b[31mlost\x1b[0m\r\n");
    }
}

} // namespace
