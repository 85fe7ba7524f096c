// AX25FrameDecoder on frames of bytes as the destuffer hands them on: FCS and
// address checks, the log line of each frame, and files received as numbered
// UI-frame segments into the working directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "AX25FrameDecoder.h"
#include "Ax25.h"
#include "CaptureFrontEnd.h"
#include "ChunkHarness.h"
#include "DecodedItemCapture.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// ---- Frames ------------------------------------------------------------------

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One address entry: the callsign padded with blanks to six characters, each
// shifted left by one, then the SSID byte 0x60 | ssid << 1 | last.
Bytes address(const std::string& call, int ssid, bool last)
{
    Bytes entry;
    for (size_t i = 0; i < 6; ++i)
        entry.push_back(static_cast<unsigned char>((i < call.size() ? call[i] : ' ') << 1));
    entry.push_back(static_cast<unsigned char>(0x60 | ssid << 1 | (last ? 1 : 0)));
    return entry;
}

// Destination APRS-3, source N0CALL-7.
Bytes twoAddresses() { return address("APRS", 3, false) + address("N0CALL", 7, true); }
// The same by way of the digipeater WIDE1-1.
Bytes threeAddresses() { return address("APRS", 3, false) + address("N0CALL", 7, false) + address("WIDE1", 1, true); }

// Appends the frame check sequence, low byte first, computed by the generator's CRC.
Bytes withFcs(Bytes body)
{
    const uint16_t fcs = gen::ax25Fcs(body.data(), body.size());
    body.push_back(static_cast<unsigned char>(fcs & 0xFF));
    body.push_back(static_cast<unsigned char>(fcs >> 8));
    return body;
}

// A UI frame without layer 3 protocol (control 0x03, PID 0xF0).
Bytes uiFrame(const Bytes& info) { return withFcs(twoAddresses() + Bytes{0x03, 0xF0} + info); }

// A file segment's information field: the number, low byte first, then the data.
Bytes segment(uint16_t number, const Bytes& data)
{
    return Bytes{static_cast<unsigned char>(number & 0xFF), static_cast<unsigned char>(number >> 8)} + data;
}

// The frames the generator sends for data cut into segments of segmentSize
// bytes: 0, 1, 2, ..., and 0xFFFF for the last (a single segment is only 0xFFFF).
std::vector<Bytes> transfer(const Bytes& data, size_t segmentSize)
{
    gen::Ax25Frame addresses;
    addresses.destination = {"APRS", 3};
    addresses.source = {"N0CALL", 7};
    std::vector<Bytes> frames;
    for (const gen::Ax25Frame& f : gen::fileSegments(data, segmentSize, addresses))
        frames.push_back(gen::ax25FrameBytes(f));
    return frames;
}

// Data that starts with a JPEG start-of-image marker.
Bytes jpegData(size_t size)
{
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    data[0] = 0xFF;
    data[1] = 0xD8;
    return data;
}

// The text every valid frame's log begins with, its UTC time stamp written "[T]".
const std::string kHeader = "[T] recv APRS  =>N0CALL: ";

const std::string kSuccess = "Successfully received all file segments\n";
const std::string kFailure = "Not all file segments successfully received\n";

bool endsWith(const std::string& text, const std::string& end) { return text.ends_with(end); }

// ---- Files in the working directory -------------------------------------------

Bytes fileContent(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& name, const std::string& content)
{
    std::ofstream out(name, std::ios::binary);
    out << content;
}

std::vector<std::string> filesHere()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator("."))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- The decoder under test ------------------------------------------------------

// A frame decoder fed by a scripted source, working in a fresh temporary
// directory for its lifetime; the log is captured.
class Receiver {
public:
    Receiver() : m_source(StreamHeader{144.8e6, 9600, 9600, 0.0f}), m_previousDirectory(fs::current_path())
    {
        fs::current_path(m_dir.path());
        m_decoder.setSource(&m_source);
    }

    ~Receiver()
    {
        m_decoder.setSource(nullptr);
        fs::current_path(m_previousDirectory);
    }

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Hands one frame to the decoder and pulls it; the chunk comes back empty.
    void feed(const Bytes& frame)
    {
        m_source.push(frame);
        Chunk<unsigned char> chunk;
        chunk.count = 5;
        chunk.centerFreq = 1.0;
        chunk.sampleRate = 7;
        m_decoder.getChunk(&chunk);
        EXPECT_EQ(chunk.samples, nullptr);
        EXPECT_EQ(chunk.count, 0u);
        EXPECT_EQ(chunk.centerFreq, 0.0);
        EXPECT_EQ(chunk.sampleRate, 0u);
        delete[] chunk.samples;
    }

    void feed(const std::vector<Bytes>& frames)
    {
        for (const Bytes& frame : frames)
            feed(frame);
    }

    // What one frame adds to the log, joined (see shown()).
    std::string shownFor(const Bytes& frame)
    {
        const size_t before = m_frontEnd.logs().size();
        feed(frame);
        return shown(before);
    }

    // The log texts from the first-th on, joined as a reader sees them, with
    // every time stamp "[hh:mm:ss.mmm]" of a frame line written "[T]". Each
    // text must be black.
    std::string shown(size_t first = 0) const
    {
        const std::vector<CaptureFrontEnd::LogLine> logs = m_frontEnd.logs();
        std::string text;
        for (size_t i = first; i < logs.size(); ++i) {
            EXPECT_EQ(logs[i].colour, Black) << logs[i].text;
            text += logs[i].text;
        }
        static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] recv )");
        return std::regex_replace(text, stamp, "[T] recv ");
    }

    // The dark red texts; the black ones joined go to *black.
    std::vector<std::string> redTexts(std::string* black) const
    {
        std::vector<std::string> red;
        black->clear();
        for (const CaptureFrontEnd::LogLine& line : m_frontEnd.logs()) {
            if (line.colour == DarkRed)
                red.push_back(line.text);
            else
                *black += line.text;
        }
        return red;
    }

    const CaptureFrontEnd& frontEnd() const { return m_frontEnd; }
    const fs::path& directory() const { return m_dir.path(); }
    void setFrameListener(AX25FrameDecoder::FrameListener listener) { m_decoder.setFrameListener(std::move(listener)); }
    void setTimeSource(AX25FrameDecoder::TimeSource source) { m_decoder.setTimeSource(std::move(source)); }

private:
    CaptureFrontEnd m_frontEnd;
    TempDir m_dir;
    HarnessSource<unsigned char> m_source;
    fs::path m_previousDirectory;
    AX25FrameDecoder m_decoder;
};

// ---- Frame check sequence and length --------------------------------------------

TEST(AX25FrameDecoderFcs, CheckValueOfTheDigitsOneToNineIs0x906E)
{
    const std::string digits = "123456789";
    EXPECT_EQ(AX25FrameDecoder::fcs(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()),
              0x906E);
}

TEST(AX25FrameDecoder, FramesShorterThan18BytesAreReportedEvenWithCorrectFcs)
{
    Receiver rx;
    // Two addresses, control and FCS.
    const Bytes seventeen = withFcs(twoAddresses() + Bytes{0x03});
    ASSERT_EQ(seventeen.size(), 17u);
    EXPECT_EQ(rx.shownFor(seventeen), "Invalid AX.25 packet: must be at least 18 bytes\n");

    // With the protocol identifier: 18 bytes and an empty information field.
    const Bytes eighteen = uiFrame({});
    ASSERT_EQ(eighteen.size(), 18u);
    EXPECT_EQ(rx.shownFor(eighteen), kHeader + " \"\"\n");
}

TEST(AX25FrameDecoder, WrongFcsIsLoggedWithTheComputedAndTheReceivedValue)
{
    Receiver rx;
    Bytes corrupted = uiFrame(bytesOf("hello"));
    corrupted[16] ^= 0x01; // 'h' becomes 'i'
    const uint16_t computed = gen::ax25Fcs(corrupted.data(), corrupted.size() - 2);
    const uint16_t received = static_cast<uint16_t>(corrupted[corrupted.size() - 2] | corrupted.back() << 8);
    char expected[100];
    std::snprintf(expected, sizeof expected, "    Invalid FCS value: expected 0x%04x, got 0x%04x\n", computed,
                  received);
    EXPECT_EQ(rx.shownFor(corrupted), expected);

    // The right FCS, but high byte first.
    Bytes swapped = uiFrame(bytesOf("hello"));
    const uint16_t right = gen::ax25Fcs(swapped.data(), swapped.size() - 2);
    ASSERT_NE(right >> 8, right & 0xFF);
    std::swap(swapped[swapped.size() - 2], swapped.back());
    std::snprintf(expected, sizeof expected, "    Invalid FCS value: expected 0x%04x, got 0x%04x\n", right,
                  static_cast<unsigned>((right & 0xFF) << 8 | right >> 8));
    EXPECT_EQ(rx.shownFor(swapped), expected);
}

// ---- Address field and frame line -------------------------------------------------

TEST(AX25FrameDecoder, FrameLineShowsTheUtcTimeOfDayAndBothCallsignsWithoutSsid)
{
    Receiver rx;
    // Local time 5:30 ahead of UTC, so that local time would show.
    const char* oldTz = std::getenv("TZ");
    const std::optional<std::string> savedTz = oldTz ? std::optional<std::string>(oldTz) : std::nullopt;
    setenv("TZ", "XST-5:30", 1);
    tzset();

    const auto msOfDay = [] {
        using namespace std::chrono;
        return floor<milliseconds>(system_clock::now().time_since_epoch()).count() % 86'400'000;
    };
    const long long before = msOfDay();
    rx.feed(uiFrame(bytesOf("A")));
    const long long after = msOfDay();

    if (savedTz)
        setenv("TZ", savedTz->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const std::vector<CaptureFrontEnd::LogLine> logs = rx.frontEnd().logs();
    ASSERT_FALSE(logs.empty());
    std::smatch m;
    const std::regex line(R"(^\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\] recv APRS  =>N0CALL: )");
    ASSERT_TRUE(std::regex_search(logs[0].text, m, line)) << logs[0].text;
    const long long logged =
        ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4]);
    if (before <= after)
        EXPECT_TRUE(before <= logged && logged <= after) << logs[0].text;
    else // midnight passed in between
        EXPECT_TRUE(logged >= before || logged <= after) << logs[0].text;
}

TEST(AX25FrameDecoder, AfterTenAddressEntriesTheNextByteIsTheControlByte)
{
    Receiver rx;
    // No entry carries the last-address bit.
    Bytes addresses = address("DEST", 1, false) + address("SRC", 2, false);
    for (int i = 0; i < 8; ++i)
        addresses = addresses + address("DIGI" + std::to_string(i), i, false);
    EXPECT_EQ(rx.shownFor(withFcs(addresses + Bytes{0x03, 0xF0, 'x'})), "[T] recv DEST  =>SRC   : [78] \"x\"\n");
}

TEST(AX25FrameDecoder, MalformedAddressFieldsAreDroppedSilently)
{
    const Bytes uiHi = {0x03, 0xF0, 'h', 'i'};
    Bytes noBit6 = twoAddresses();
    noBit6[6] &= 0xBF;
    Bytes noBit5 = twoAddresses();
    noBit5[13] &= 0xDF;
    const Bytes noEnd = address("APRS", 0, false) + address("N0CALL", 0, false);
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"destination SSID byte without bit 6", withFcs(noBit6 + uiHi)},
        {"source SSID byte without bit 5", withFcs(noBit5 + uiHi)},
        {"address running into the FCS", withFcs(noEnd + Bytes{0x03, 0xF0, 'h'})},
        {"control byte where the FCS is", withFcs(threeAddresses())},
        {"UI frame without protocol identifier", withFcs(threeAddresses() + Bytes{0x03})},
        {"destination only", withFcs(address("APRS", 0, true) + Bytes{0x03, 0xF0} + bytesOf("hello world"))},
    };
    Receiver rx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.frame.size(), 18u);
        EXPECT_EQ(rx.shownFor(c.frame), "");
    }
}

// ---- Frame types -------------------------------------------------------------------

TEST(AX25FrameDecoder, OnlyUiFramesWithoutLayer3ProtocolAreShown)
{
    const std::string onlyU = "  Only U frames are currently supported--skipping frame\n";
    const std::string onlyUI = "  Only UI (unnumbered implementation) frames are currently supported--skipping frame\n";
    const std::string noLayer3 = "  No layer 3 protocol is supported--skipping frame\n";
    // S frames and U frames other than UI carry no protocol identifier;
    // through a digipeater they are long enough.
    const struct {
        const char* name;
        Bytes frame;
        std::string message;
    } cases[] = {
        {"I frame N(S)=0 N(R)=0", withFcs(twoAddresses() + Bytes{0x00, 0xF0, 0x00, 0x00}), onlyU},
        {"I frame with poll", withFcs(twoAddresses() + Bytes{0x32, 0xF0, 'a', 'b'}), onlyU},
        {"S frame RR", withFcs(threeAddresses() + Bytes{0x01}), onlyU},
        {"S frame REJ with poll", withFcs(threeAddresses() + Bytes{0x39}), onlyU},
        {"UI frame with poll", withFcs(twoAddresses() + Bytes{0x13, 0xF0, 'a', 'b'}), onlyUI},
        {"SABM", withFcs(threeAddresses() + Bytes{0x2F}), onlyUI},
        {"DISC", withFcs(threeAddresses() + Bytes{0x43}), onlyUI},
        {"UA", withFcs(threeAddresses() + Bytes{0x63}), onlyUI},
        {"UI frame of NET/ROM (PID 0xCF)", withFcs(twoAddresses() + Bytes{0x03, 0xCF, 0x00, 0x00}), noLayer3},
        {"UI frame with PID 0x08", withFcs(twoAddresses() + Bytes{0x03, 0x08, 0x00, 0x00}), noLayer3},
    };
    Receiver rx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rx.shownFor(c.frame), kHeader + c.message);
    }
    // None of them, with their zero "segment numbers", started a file.
    EXPECT_TRUE(filesHere().empty());
}

// ---- Information field ---------------------------------------------------------------

TEST(AX25FrameDecoder, InformationFieldIsShownAsHexAndText)
{
    Bytes longInfo(380); // a frame near the longest the detector passes on
    std::string longHex;
    std::string longText;
    for (size_t i = 0; i < longInfo.size(); ++i) {
        longInfo[i] = static_cast<unsigned char>('a' + i % 26);
        char digits[8];
        std::snprintf(digits, sizeof digits, "[%02x]", longInfo[i]);
        longHex += digits;
        longText += static_cast<char>(longInfo[i]);
    }
    const struct {
        Bytes info;
        std::string line;
    } cases[] = {
        {{0x48, 0x69, 0x07}, "[48][69][07] \"Hi~\"\n"},
        {{0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xAB, 0xFF, 0x00}, "[1f][20][7e][7f][80][ab][ff][00] \"~ ~~~~~~\"\n"},
        {bytesOf("%s%n"), "[25][73][25][6e] \"%s%n\"\n"},
        {longInfo, longHex + " \"" + longText + "\"\n"},
    };
    Receiver rx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        // Two or more bytes also count as a file segment, which adds a blank line.
        EXPECT_EQ(rx.shownFor(uiFrame(c.info)), kHeader + c.line + "\n");
    }
}

TEST(AX25FrameDecoder, UiFrameWithFewerThanTwoInformationBytesIsShownButIsNoSegment)
{
    Receiver rx;
    EXPECT_EQ(rx.shownFor(uiFrame({0x00})), kHeader + "[00] \"~\"\n");
    EXPECT_EQ(rx.shownFor(uiFrame({})), kHeader + " \"\"\n");
    EXPECT_TRUE(filesHere().empty());
}

// ---- Frame listener ---------------------------------------------------------------------

TEST(AX25FrameDecoder, EveryLoggedFrameGoesToTheListenerWithoutItsFcsAndTheLogStaysAsItWas)
{
    Bytes tenAddresses = address("DEST", 1, false) + address("SRC", 2, false);
    for (int i = 0; i < 8; ++i)
        tenAddresses = tenAddresses + address("DIGI" + std::to_string(i), i, false);
    Bytes badFcs = uiFrame(bytesOf("hello"));
    badFcs[16] ^= 0x01;
    Bytes noBit6 = twoAddresses();
    noBit6[6] &= 0xBF;
    const struct {
        const char* name;
        Bytes frame;
        bool handedOn;
    } cases[] = {
        {"UI frame", uiFrame(bytesOf("hello")), true},
        {"UI frame with FEND and FESC bytes", uiFrame({0xC0, 0xDB, 0xC0}), true},
        {"the shortest: empty information field", uiFrame({}), true},
        {"file segment", uiFrame(segment(0, bytesOf("data"))), true},
        {"I frame", withFcs(twoAddresses() + Bytes{0x00, 0xF0, 0x00, 0x00}), true},
        {"S frame through a digipeater", withFcs(threeAddresses() + Bytes{0x01}), true},
        {"UI frame of NET/ROM", withFcs(twoAddresses() + Bytes{0x03, 0xCF, 0x00, 0x00}), true},
        {"ten address entries", withFcs(tenAddresses + Bytes{0x03, 0xF0, 'x'}), true},
        {"wrong FCS", badFcs, false},
        {"17 bytes", withFcs(twoAddresses() + Bytes{0x03}), false},
        {"malformed address field", withFcs(noBit6 + Bytes{0x03, 0xF0, 'h', 'i'}), false},
    };
    std::vector<std::string> logWith;
    {
        Receiver rx;
        std::vector<Bytes> heard;
        rx.setFrameListener([&heard](const unsigned char* frame, size_t size) { heard.emplace_back(frame, frame + size); });
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            heard.clear();
            logWith.push_back(rx.shownFor(c.frame));
            if (c.handedOn) {
                ASSERT_EQ(heard.size(), 1u);
                EXPECT_EQ(heard[0], Bytes(c.frame.begin(), c.frame.end() - 2));
            } else {
                EXPECT_TRUE(heard.empty());
            }
        }
        EXPECT_EQ(fileContent("file0000.txt"), bytesOf("data"));

        // Without a listener again: none is called.
        rx.setFrameListener(nullptr);
        heard.clear();
        rx.feed(uiFrame(bytesOf("hello")));
        EXPECT_TRUE(heard.empty());
    }
    // The same frames without a listener: the same log.
    Receiver rx;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(rx.shownFor(cases[i].frame), logWith[i]) << cases[i].name;
}

// ---- File reception ------------------------------------------------------------------

TEST(AX25FrameDecoder, SegmentsAreJoinedIntoOneFile)
{
    Receiver rx;
    rx.feed({uiFrame(segment(0, bytesOf("first "))), uiFrame(segment(1, bytesOf("second "))),
             uiFrame(segment(2, bytesOf("third "))), uiFrame(segment(0xFFFF, bytesOf("last")))});

    EXPECT_EQ(filesHere(), std::vector<std::string>{"file0000.txt"});
    EXPECT_EQ(fileContent("file0000.txt"), bytesOf("first second third last"));
    EXPECT_EQ(rx.shown(), kHeader + "[00][00][66][69][72][73][74][20] \"~~first \"\n" +
                              "    Opened file for write: file0000.txt\n" + "\n" + //
                              kHeader + "[01][00][73][65][63][6f][6e][64][20] \"~~second \"\n" + "\n" + //
                              kHeader + "[02][00][74][68][69][72][64][20] \"~~third \"\n" + "\n" +      //
                              kHeader + "[ff][ff][6c][61][73][74] \"~~last\"\n" + "\n" + kSuccess);
    EXPECT_TRUE(rx.frontEnd().imageFiles().empty());
}

TEST(AX25FrameDecoder, PictureIsShownOnlyWhenEverySegmentArrived)
{
    const Bytes picture = jpegData(40);
    const std::vector<Bytes> frames = transfer(picture, 10);
    ASSERT_EQ(frames.size(), 4u); // segments 0, 1, 2, 0xFFFF
    const auto part = [&](size_t k) {
        return Bytes(picture.begin() + static_cast<std::ptrdiff_t>(10 * k),
                     picture.begin() + static_cast<std::ptrdiff_t>(10 * (k + 1)));
    };
    Bytes corrupted = frames[1];
    corrupted[20] ^= 0x40;
    const Bytes iFrame = withFcs(twoAddresses() + Bytes{0x00, 0xF0, 0x05, 0x00});

    const struct {
        const char* name;
        std::vector<Bytes> frames;
        bool complete;
        Bytes written;
    } cases[] = {
        {"all segments", frames, true, picture},
        {"segment 1 missing", {frames[0], frames[2], frames[3]}, false, part(0) + part(2) + part(3)},
        {"segment 1 twice", {frames[0], frames[1], frames[1], frames[2], frames[3]}, false,
         part(0) + part(1) + part(1) + part(2) + part(3)},
        {"FCS error during the transfer", {frames[0], corrupted, frames[1], frames[2], frames[3]}, false, picture},
        {"other UI text during the transfer", {frames[0], frames[1], uiFrame(bytesOf("CQ CQ")), frames[2], frames[3]},
         false, part(0) + part(1) + bytesOf(" CQ") + part(2) + part(3)},
        {"short UI frames during the transfer",
         {frames[0], uiFrame({0x02}), frames[1], uiFrame({}), frames[2], frames[3]}, true, picture},
        {"I frame during the transfer", {frames[0], iFrame, frames[1], frames[2], frames[3]}, true, picture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver rx;
        rx.feed(c.frames);
        EXPECT_EQ(filesHere(), std::vector<std::string>{"file0000.jpg"});
        EXPECT_EQ(fileContent("file0000.jpg"), c.written);
        const std::string shown = rx.shown();
        if (c.complete) {
            EXPECT_TRUE(endsWith(shown, "\n" + kSuccess + "Launching 'file0000.jpg'\n")) << shown;
            EXPECT_EQ(rx.frontEnd().imageFiles(), std::vector<std::string>{"file0000.jpg"});
        } else {
            EXPECT_TRUE(endsWith(shown, "\n" + kFailure)) << shown;
            EXPECT_EQ(shown.find(kSuccess), std::string::npos);
            EXPECT_TRUE(rx.frontEnd().imageFiles().empty());
        }
    }
}

TEST(AX25FrameDecoder, NewFirstSegmentClosesTheOpenFileAndStartsTheNext)
{
    Receiver rx;
    const Bytes picture = jpegData(30);
    const std::vector<Bytes> frames = transfer(picture, 10);
    rx.feed({frames[0], frames[1]});
    rx.feed(frames);

    EXPECT_EQ(filesHere(), (std::vector<std::string>{"file0000.jpg", "file0001.jpg"}));
    EXPECT_EQ(fileContent("file0000.jpg"), Bytes(picture.begin(), picture.begin() + 20));
    EXPECT_EQ(fileContent("file0001.jpg"), picture);
    EXPECT_EQ(rx.frontEnd().imageFiles(), std::vector<std::string>{"file0001.jpg"});
}

TEST(AX25FrameDecoder, LastSegmentOutsideATransferIsNoSuccess)
{
    Receiver rx;
    const std::vector<Bytes> single = transfer(bytesOf("hello"), 10);
    ASSERT_EQ(single.size(), 1u); // only the last segment

    const std::string stray = kHeader + "[ff][ff][68][65][6c][6c][6f] \"~~hello\"\n\n" + kFailure;
    EXPECT_EQ(rx.shownFor(single[0]), stray); // before any transfer
    rx.feed(transfer(bytesOf("0123456789ab"), 10));
    EXPECT_TRUE(endsWith(rx.shown(), kSuccess));
    EXPECT_EQ(rx.shownFor(single[0]), stray); // after a complete one
    EXPECT_EQ(filesHere(), std::vector<std::string>{"file0000.txt"});
    EXPECT_EQ(fileContent("file0000.txt"), bytesOf("0123456789ab"));
}

TEST(AX25FrameDecoder, JpegNeedsTheStartOfImageMarkerAndTwelveInformationBytes)
{
    const struct {
        const char* name;
        Bytes firstData; // segment 0's data: two bytes fewer than its information field
        std::string file;
    } cases[] = {
        {"marker, 12 bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, "file0000.jpg"},
        {"marker, 11 bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I'}, "file0000.txt"},
        {"end-of-image marker", {0xFF, 0xD9, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, "file0000.txt"},
        {"marker bytes swapped", {0xD8, 0xFF, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, "file0000.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver rx;
        rx.feed({uiFrame(segment(0, c.firstData)), uiFrame(segment(0xFFFF, bytesOf("end")))});
        EXPECT_EQ(filesHere(), std::vector<std::string>{c.file});
        EXPECT_EQ(fileContent(c.file), c.firstData + bytesOf("end"));
        const std::string shown = rx.shown();
        EXPECT_NE(shown.find("    Opened file for write: " + c.file + "\n"), std::string::npos);
        if (c.file.ends_with(".jpg")) {
            EXPECT_TRUE(endsWith(shown, kSuccess + "Launching '" + c.file + "'\n")) << shown;
            EXPECT_EQ(rx.frontEnd().imageFiles(), std::vector<std::string>{c.file});
        } else {
            EXPECT_TRUE(endsWith(shown, kSuccess)) << shown;
            EXPECT_TRUE(rx.frontEnd().imageFiles().empty());
        }
    }
}

// ---- File names ----------------------------------------------------------------------

TEST(AX25FrameDecoder, ExistingNamesAreSkippedAndNeverOpened)
{
    const struct {
        const char* name;
        std::string taken;
        std::function<void()> prepare;
        std::optional<std::string> content; // of the regular file that is there
    } cases[] = {
        {"file0000.jpg present", "file0000.jpg", [] { writeFile("file0000.jpg", "old picture"); }, "old picture"},
        // Root reads it anyway; the content shows that it was left alone.
        {"file0000.txt unreadable", "file0000.txt",
         [] {
             writeFile("file0000.txt", "old text");
             fs::permissions("file0000.txt", fs::perms::none);
         },
         "old text"},
        {"file0000.txt a link to a missing file", "file0000.txt",
         [] { fs::create_symlink("elsewhere.txt", "file0000.txt"); }, std::nullopt},
        {"file0000.jpg a directory", "file0000.jpg", [] { fs::create_directory("file0000.jpg"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver rx;
        c.prepare();
        const fs::file_type type = fs::symlink_status(c.taken).type();
        const std::string extension = c.taken.substr(c.taken.size() - 3);
        const std::string next = "file0001." + extension;
        const Bytes data = extension == "jpg" ? jpegData(25) : bytesOf("new text, new text");

        rx.feed(transfer(data, 10));

        std::vector<std::string> expected = {c.taken, next};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesHere(), expected);
        EXPECT_EQ(fileContent(next), data);
        EXPECT_EQ(fs::symlink_status(c.taken).type(), type);
        if (c.content) {
            fs::permissions(c.taken, fs::perms::owner_read, fs::perm_options::add);
            EXPECT_EQ(fileContent(c.taken), bytesOf(*c.content));
        }
        const std::string shown = rx.shown();
        EXPECT_NE(shown.find("    Opened file for write: " + next + "\n"), std::string::npos) << shown;
        EXPECT_TRUE(shown.find(kSuccess) != std::string::npos) << shown;
    }
}

TEST(AX25FrameDecoder, WhenAllThousandNamesAreTakenNothingIsWritten)
{
    Receiver rx;
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%04d.jpg", i);
        writeFile(name, name);
    }
    const std::vector<std::string> before = filesHere();
    rx.feed(transfer(jpegData(35), 10));

    EXPECT_EQ(filesHere(), before);
    EXPECT_EQ(fileContent("file0000.jpg"), bytesOf("file0000.jpg"));
    EXPECT_EQ(fileContent("file0999.jpg"), bytesOf("file0999.jpg"));
    std::string black;
    const std::vector<std::string> red = rx.redTexts(&black);
    ASSERT_EQ(red.size(), 1u);
    EXPECT_TRUE(endsWith(red[0], "\n"));
    EXPECT_EQ(black.find("Opened file for write"), std::string::npos);
    EXPECT_EQ(black.find(kSuccess), std::string::npos);
    EXPECT_TRUE(endsWith(black, kFailure));
    EXPECT_TRUE(rx.frontEnd().imageFiles().empty());

    // Text files have names of their own.
    rx.feed(transfer(bytesOf("plain text, two segments"), 12));
    EXPECT_EQ(fileContent("file0000.txt"), bytesOf("plain text, two segments"));
}

TEST(AX25FrameDecoder, FileThatCannotBeCreatedIsReportedWithTheReason)
{
    Receiver rx;
    // The working directory is gone: nothing can be created in it, not even by root.
    fs::remove(rx.directory());
    rx.feed(transfer(jpegData(20), 10));

    std::string black;
    const std::vector<std::string> red = rx.redTexts(&black);
    ASSERT_EQ(red.size(), 1u);
    EXPECT_NE(red[0].find("file0000.jpg"), std::string::npos) << red[0];
    EXPECT_NE(red[0].find(std::strerror(ENOENT)), std::string::npos) << red[0];
    EXPECT_TRUE(endsWith(red[0], "\n"));
    EXPECT_EQ(black.find("Opened file for write"), std::string::npos);
    EXPECT_TRUE(endsWith(black, kFailure));
    EXPECT_TRUE(rx.frontEnd().imageFiles().empty());
}

// ---- Decoded items ------------------------------------------------------------------

// The entry with the H bit (bit 7 of its SSID byte) set.
Bytes repeated(Bytes entry)
{
    entry[6] |= 0x80;
    return entry;
}

struct FrameFields {
    std::string src, dst;
    std::vector<std::string> via;
    int ctl;
    std::optional<int> pid;
    std::string info; // hex
    std::string text; // UTF-8
};

// What a frame's item says but its time, as written.
std::string frameItem(const FrameFields& f)
{
    DecodedItem item;
    item["type"] = "ax25";
    item["src"] = f.src;
    item["dst"] = f.dst;
    item["via"] = f.via;
    item["ctl"] = f.ctl;
    if (f.pid)
        item["pid"] = *f.pid;
    item["info"] = f.info;
    item["text"] = f.text;
    return item.dump();
}

TEST(AX25FrameDecoder, EveryLoggedFrameIsOneItemWithItsAddressesControlAndInformation)
{
    Bytes tenAddresses = address("DEST", 1, false) + address("SRC", 2, false);
    for (int i = 0; i < 8; ++i)
        tenAddresses = tenAddresses + address("DIGI" + std::to_string(i), i, false);
    const std::vector<std::string> eightDigipeaters = {"DIGI0",   "DIGI1-1", "DIGI2-2", "DIGI3-3",
                                                       "DIGI4-4", "DIGI5-5", "DIGI6-6", "DIGI7-7"};
    const struct {
        const char* name;
        Bytes frame;
        FrameFields item;
    } cases[] = {
        {"a UI frame through a digipeater that repeated it and one that did not",
         withFcs(address("APRS", 0, false) + address("N0CALL", 7, false) + repeated(address("WIDE1", 1, false)) +
                 address("WIDE2", 2, true) + Bytes{0x03, 0xF0} + bytesOf("hi")),
         {"N0CALL-7", "APRS", {"WIDE1-1*", "WIDE2-2"}, 3, 0xF0, "6869", "hi"}},
        {"bit 7 of the destination and source is no H bit",
         withFcs(repeated(address("APRS", 3, false)) + repeated(address("N0CALL", 7, true)) + Bytes{0x03, 0xF0, 'x'}),
         {"N0CALL-7", "APRS-3", {}, 3, 0xF0, "78", "x"}},
        {"short callsigns, SSIDs 0 and 15, nothing to say",
         withFcs(address("CQ", 0, false) + address("A1", 15, true) + Bytes{0x03, 0xF0}),
         {"A1-15", "CQ", {}, 3, 0xF0, "", ""}},
        {"every kind of byte in the text",
         uiFrame({0x1B, '[', '2', 'J', 0x00, 0x07, 0x7F, 0x80, 0xE9, 0xFF, '\r', '\n'}),
         {"N0CALL-7", "APRS-3", {}, 3, 0xF0, "1b5b324a00077f80e9ff0d0a",
          std::string("\x1B[2J\0\x07\x7F\xC2\x80\xC3\xA9\xC3\xBF\r\n", 15)}},
        {"UI frame with poll, another protocol",
         withFcs(twoAddresses() + Bytes{0x13, 0xCF, 0x00, 0x01}),
         {"N0CALL-7", "APRS-3", {}, 0x13, 0xCF, "0001", std::string("\0\x01", 2)}},
        {"I frame", withFcs(twoAddresses() + Bytes{0x32, 0xF0, 'a', 'b'}),
         {"N0CALL-7", "APRS-3", {}, 0x32, 0xF0, "6162", "ab"}},
        {"S frame: no protocol identifier", withFcs(threeAddresses() + Bytes{0x01}),
         {"N0CALL-7", "APRS-3", {"WIDE1-1"}, 0x01, std::nullopt, "", ""}},
        {"SABM", withFcs(threeAddresses() + Bytes{0x2F}),
         {"N0CALL-7", "APRS-3", {"WIDE1-1"}, 0x2F, std::nullopt, "", ""}},
        {"FRMR: an information field without a protocol identifier",
         withFcs(threeAddresses() + Bytes{0x87, 0x11, 0x22, 0x33}),
         {"N0CALL-7", "APRS-3", {"WIDE1-1"}, 0x87, std::nullopt, "112233", "\x11\x22\x33"}},
        {"ten address entries", withFcs(tenAddresses + Bytes{0x03, 0xF0, 'x'}),
         {"SRC-2", "DEST-1", eightDigipeaters, 3, 0xF0, "78", "x"}},
    };
    Receiver rx;
    double now = 0.0;
    rx.setTimeSource([&now] { return now; });
    DecodedItemCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        now += 1.25;
        rx.feed(c.frame);
        const std::vector<DecodedItem> items = capture.items();
        ASSERT_EQ(items.size(), 1u);
        std::string written;
        ASSERT_NO_THROW(written = withoutTime(items[0])); // a strict dump: valid UTF-8
        EXPECT_EQ(written, frameItem(c.item));
        EXPECT_EQ(items[0]["time"], now);
    }
}

TEST(AX25FrameDecoder, FramesThatAreNotLoggedGiveNoItem)
{
    Bytes badFcs = uiFrame(bytesOf("hello"));
    badFcs[16] ^= 0x01;
    Bytes noBit6 = twoAddresses();
    noBit6[6] &= 0xBF;
    const Bytes noEnd = address("APRS", 0, false) + address("N0CALL", 0, false);
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"wrong FCS", badFcs},
        {"17 bytes", withFcs(twoAddresses() + Bytes{0x03})},
        {"SSID byte without bit 6", withFcs(noBit6 + Bytes{0x03, 0xF0, 'h', 'i'})},
        {"address running into the FCS", withFcs(noEnd + Bytes{0x03, 0xF0, 'h'})},
        {"UI frame without protocol identifier", withFcs(threeAddresses() + Bytes{0x03})},
        {"destination only", withFcs(address("APRS", 0, true) + Bytes{0x03, 0xF0} + bytesOf("hello world"))},
    };
    Receiver rx;
    DecodedItemCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rx.feed(c.frame);
        EXPECT_EQ(capture.size(), 0u);
    }
    rx.feed(uiFrame(bytesOf("hello")));
    EXPECT_EQ(capture.size(), 1u);
}

std::string fileItem(const std::string& name, uint64_t size, bool complete)
{
    DecodedItem item;
    item["type"] = "file";
    item["name"] = name;
    item["size"] = size;
    item["complete"] = complete;
    return item.dump();
}

// A received file is one item once its last segment has come, or once the
// first segment of the next file has: what was written and whether it is
// whole, timed with the frame that ended it.
TEST(AX25FrameDecoder, AReceivedFileIsOneItemWhenItEnds)
{
    const Bytes text = bytesOf("first second third last");
    const std::vector<Bytes> textFrames = transfer(text, 6); // 0, 1, 2, 0xFFFF
    ASSERT_EQ(textFrames.size(), 4u);
    const std::vector<Bytes> picture = transfer(jpegData(30), 10);
    ASSERT_EQ(picture.size(), 3u);
    struct FileAt {
        size_t frame; // the frame whose item it follows
        std::string item;
    };
    const struct {
        const char* name;
        std::vector<Bytes> frames;
        std::vector<FileAt> files;
    } cases[] = {
        {"every segment", textFrames, {{3, fileItem("file0000.txt", text.size(), true)}}},
        {"a segment missing", {textFrames[0], textFrames[2], textFrames[3]},
         {{2, fileItem("file0000.txt", text.size() - 6, false)}}},
        {"abandoned for the next",
         {picture[0], picture[1], picture[0], picture[1], picture[2]},
         {{2, fileItem("file0000.jpg", 20, false)}, {4, fileItem("file0001.jpg", 30, true)}}},
        {"the last segment again", {textFrames[0], textFrames[1], textFrames[2], textFrames[3], textFrames[3]},
         {{3, fileItem("file0000.txt", text.size(), true)}}},
        {"a last segment alone", {textFrames[3]}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver rx;
        double now = 10.0;
        rx.setTimeSource([&now] { return now; });
        DecodedItemCapture capture;
        std::vector<std::string> expected;
        std::vector<double> times;
        size_t nextFile = 0;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            now = 10.0 + static_cast<double>(i);
            rx.feed(c.frames[i]);
            expected.push_back("ax25");
            times.push_back(now);
            for (; nextFile < c.files.size() && c.files[nextFile].frame == i; ++nextFile) {
                expected.push_back(c.files[nextFile].item);
                times.push_back(now);
            }
        }
        const std::vector<DecodedItem> items = capture.items();
        ASSERT_EQ(items.size(), expected.size());
        for (size_t k = 0; k < items.size(); ++k) {
            SCOPED_TRACE(k);
            if (expected[k] == "ax25")
                EXPECT_EQ(items[k]["type"], "ax25");
            else
                EXPECT_EQ(withoutTime(items[k]), expected[k]);
            EXPECT_EQ(items[k]["time"], times[k]);
        }
    }
}

} // namespace
