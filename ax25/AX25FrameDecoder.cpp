#include "AX25FrameDecoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "DecodedItems.h"
#include "Services.h"
#include "Spf.h"

namespace {

constexpr size_t kMinFrameBytes = 18;      // two addresses, control, PID, FCS
constexpr size_t kFcsBytes = 2;
constexpr size_t kAddressEntryBytes = 7;   // six callsign characters and the SSID byte
constexpr size_t kMaxAddressEntries = 10;  // destination, source and eight digipeaters
constexpr unsigned char kSsidReservedBits = 0x60;
constexpr unsigned char kLastAddressBit = 0x01;
constexpr unsigned char kControlUI = 0x03;
constexpr unsigned char kPidNoLayer3 = 0xF0;
constexpr uint16_t kLastSegment = 0xFFFF;
constexpr int kFileNumbers = 1000;         // file0000 .. file0999
constexpr size_t kJpegMinInfoBytes = 12;

// The six characters of an address entry, up to the first zero character.
std::string callsign(const unsigned char* entry)
{
    std::string call;
    for (size_t i = 0; i < 6; ++i) {
        const char c = static_cast<char>(entry[i] >> 1);
        if (c == '\0')
            break;
        call += c;
    }
    return call;
}

// An address entry as it is written: the callsign without its padding, "-SSID"
// when the SSID is not 0.
std::string addressText(const unsigned char* entry)
{
    std::string call = callsign(entry);
    call.erase(call.find_last_not_of(' ') + 1);
    const int ssid = (entry[6] >> 1) & 0x0F;
    return ssid ? spf("%s-%d", call.c_str(), ssid) : call;
}

// "[hh:mm:ss.mmm] " of the current UTC time of day.
std::string utcTimeStamp()
{
    using namespace std::chrono;
    constexpr long long kMsPerDay = 24LL * 60 * 60 * 1000;
    const long long sinceEpoch = floor<milliseconds>(system_clock::now().time_since_epoch()).count();
    const long long ms = (sinceEpoch % kMsPerDay + kMsPerDay) % kMsPerDay;
    return spf("[%02d:%02d:%02d.%03d]", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
               static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

// Every byte as "[hh]", then the bytes as text in double quotes (printable
// ASCII as it is, anything else as '~'), then the line end.
std::string infoLine(const unsigned char* info, size_t n)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string line;
    line.reserve(5 * n + 4);
    for (size_t i = 0; i < n; ++i) {
        line += '[';
        line += kHexDigits[info[i] >> 4];
        line += kHexDigits[info[i] & 0x0F];
        line += ']';
    }
    line += " \"";
    for (size_t i = 0; i < n; ++i)
        line += info[i] >= 0x20 && info[i] <= 0x7E ? static_cast<char>(info[i]) : '~';
    line += "\"\n";
    return line;
}

// strerror's text, without its shared buffer.
std::string errorText(int error)
{
    return std::generic_category().message(error);
}

} // namespace

AX25FrameDecoder::~AX25FrameDecoder()
{
    closeFile();
}

uint16_t AX25FrameDecoder::fcs(const unsigned char* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return static_cast<uint16_t>(~crc);
}

void AX25FrameDecoder::setFrameListener(FrameListener listener)
{
    std::lock_guard lock(m_listenerMutex);
    m_listener = std::move(listener);
}

void AX25FrameDecoder::getChunk(Chunk<unsigned char>* chunk)
{
    chunk->samples = nullptr;
    chunk->count = 0;
    chunk->centerFreq = 0.0;
    chunk->sampleRate = 0;
    Chunk<unsigned char> in;
    if (!pullInput(&in))
        return;
    processFrame(in.samples, in.count);
    delete[] in.samples;
}

void AX25FrameDecoder::processFrame(const unsigned char* frame, size_t size)
{
    if (size < kMinFrameBytes) {
        Log("Invalid AX.25 packet: must be at least 18 bytes\n");
        return;
    }
    const size_t fcsStart = size - kFcsBytes;
    const uint16_t expected = fcs(frame, fcsStart);
    const auto received = static_cast<uint16_t>(frame[fcsStart] | frame[fcsStart + 1] << 8);
    if (expected != received) {
        Log(spf("    Invalid FCS value: expected 0x%04x, got 0x%04x\n", expected, received));
        m_allSegmentsOk = false;
        return;
    }

    // Address field. A malformed one (reserved SSID bits clear, fewer than
    // the destination and source, an entry or the control byte inside the
    // FCS) is no frame worth a line: it is dropped without a word.
    std::string destination;
    std::string source;
    size_t pos = 0;
    size_t entries = 0;
    for (;;) {
        if (pos + kAddressEntryBytes > fcsStart)
            return;
        const unsigned char ssid = frame[pos + 6];
        if ((ssid & kSsidReservedBits) != kSsidReservedBits)
            return;
        if (entries == 0)
            destination = callsign(frame + pos);
        else if (entries == 1)
            source = callsign(frame + pos);
        pos += kAddressEntryBytes;
        ++entries;
        if ((ssid & kLastAddressBit) || entries == kMaxAddressEntries)
            break;
    }
    if (entries < 2 || pos >= fcsStart)
        return;
    const unsigned char control = frame[pos];
    // A UI frame carries a protocol identifier; without one it is malformed too.
    if (control == kControlUI && pos + 1 >= fcsStart)
        return;

    Log(spf("%s recv %s=>%s: ", utcTimeStamp().c_str(), destination.c_str(), source.c_str()));
    if (decodedItemsWanted())
        reportFrame(frame, pos, fcsStart);
    {
        std::lock_guard lock(m_listenerMutex);
        if (m_listener)
            m_listener(frame, fcsStart);
    }

    if ((control & 0x1) == 0 || (control & 0x3) == 0x1) {
        // I frame or S frame
        Log("  Only U frames are currently supported--skipping frame\n");
        return;
    }
    MURVANE_ASSERT((control & 0x3) == 0x3);
    if (control & 0xFC) {
        Log("  Only UI (unnumbered implementation) frames are currently supported--skipping frame\n");
        return;
    }
    if (frame[pos + 1] != kPidNoLayer3) {
        Log("  No layer 3 protocol is supported--skipping frame\n");
        return;
    }

    const unsigned char* info = frame + pos + 2;
    const size_t n = fcsStart - (pos + 2);
    Log(infoLine(info, n));
    if (n >= 2)
        processSegment(info, n);
}

double AX25FrameDecoder::itemTime() const { return m_timeSource ? m_timeSource() : 0.0; }

void AX25FrameDecoder::reportFrame(const unsigned char* frame, size_t control, size_t fcsStart)
{
    DecodedItem item;
    item["time"] = itemTime();
    item["type"] = "ax25";
    item["src"] = addressText(frame + kAddressEntryBytes);
    item["dst"] = addressText(frame);
    nlohmann::json via = nlohmann::json::array();
    // A digipeater that has repeated the frame has bit 7 of its SSID byte set.
    for (size_t entry = 2 * kAddressEntryBytes; entry < control; entry += kAddressEntryBytes)
        via.push_back(addressText(frame + entry) + ((frame[entry + 6] & 0x80) ? "*" : ""));
    item["via"] = via;
    item["ctl"] = frame[control];
    const bool hasPid = control + 1 < fcsStart && ((frame[control] & 0xEF) == kControlUI || (frame[control] & 1) == 0);
    const size_t infoStart = hasPid ? control + 2 : control + 1;
    if (hasPid)
        item["pid"] = frame[control + 1];
    const unsigned char* info = frame + infoStart;
    const size_t n = fcsStart > infoStart ? fcsStart - infoStart : 0;
    item["info"] = hexText(info, n);
    item["text"] = airText(info, n);
    reportDecodedItem(item);
}

void AX25FrameDecoder::reportFile(bool complete)
{
    if (!decodedItemsWanted() || m_fileName.empty())
        return;
    DecodedItem item;
    item["time"] = itemTime();
    item["type"] = "file";
    item["name"] = m_fileName;
    item["size"] = m_fileBytes;
    item["complete"] = complete;
    reportDecodedItem(item);
}

void AX25FrameDecoder::processSegment(const unsigned char* info, size_t n)
{
    const auto segment = static_cast<uint16_t>(info[0] | info[1] << 8);
    const uint16_t previous = m_lastSegment;
    m_lastSegment = segment;
    const unsigned char* data = info + 2;
    const size_t dataBytes = n - 2;

    if (segment == 0) {
        const bool jpeg = n >= kJpegMinInfoBytes && data[0] == 0xFF && data[1] == 0xD8;
        openNewFile(jpeg ? "jpg" : "txt");
    } else if (segment != kLastSegment && segment != previous + 1) {
        m_allSegmentsOk = false;
    }
    Log("\n");
    writeToFile(data, dataBytes);
    if (segment == kLastSegment)
        finishFile();
}

void AX25FrameDecoder::openNewFile(const char* extension)
{
    // A file whose last segment never came is reported as it stands.
    if (m_file >= 0)
        reportFile(false);
    closeFile();
    m_fileBytes = 0;
    m_allSegmentsOk = false;
    for (int i = 0; i < kFileNumbers; ++i) {
        m_fileName = spf("file%04d.%s", i, extension);
        // Exclusive creation: an existing name, whatever it is (a file we may
        // not read, a link, a directory), is never opened, only skipped.
        int file;
        do
            file = ::open(m_fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (file < 0 && errno == EINTR);
        if (file >= 0) {
            m_file = file;
            m_allSegmentsOk = true;
            Notice(spf("    Opened file for write: %s\n", m_fileName.c_str()));
            return;
        }
        if (errno != EEXIST) {
            Notice(DarkRed, spf("    Cannot create file %s: %s\n", m_fileName.c_str(), errorText(errno).c_str()));
            m_fileName.clear();
            return;
        }
    }
    m_fileName.clear();
    Notice(DarkRed, spf("    Cannot save the received file: file0000.%s to file%04d.%s all exist\n", extension,
                     kFileNumbers - 1, extension));
}

void AX25FrameDecoder::writeToFile(const unsigned char* data, size_t size)
{
    while (m_file >= 0 && size > 0) {
        const ssize_t written = ::write(m_file, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            Notice(DarkRed, spf("    Cannot write file %s: %s\n", m_fileName.c_str(), errorText(error).c_str()));
            closeFile();
            m_allSegmentsOk = false;
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
        m_fileBytes += static_cast<uint64_t>(written);
    }
}

void AX25FrameDecoder::finishFile()
{
    // Without an open file nothing of this transfer was kept: its first
    // segment was never seen or its file could not be created or written,
    // or this is a repeated last segment after the file was closed.
    const bool open = m_file >= 0;
    bool complete = open && m_allSegmentsOk;
    if (open && !closeFile()) {
        Notice(DarkRed, spf("    Cannot write file %s: %s\n", m_fileName.c_str(), errorText(errno).c_str()));
        complete = false;
    }
    if (open)
        reportFile(complete);
    if (!complete) {
        Log("Not all file segments successfully received\n");
        return;
    }
    Log("Successfully received all file segments\n");
    if (m_fileName.ends_with(".jpg")) {
        Log("Launching '" + m_fileName + "'\n");
        LaunchPictureViewer(m_fileName);
    }
}

bool AX25FrameDecoder::closeFile()
{
    if (m_file < 0)
        return true;
    const int file = m_file;
    m_file = -1;
    return ::close(file) == 0;
}
