#include "Recording.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RecordingIo.h"
#include "SampleFile.h"
#include "TextEscape.h"

namespace recording {

int openRegularFile(const std::string& path, uint64_t* size, std::string* reason)
{
    // O_NONBLOCK: opening a FIFO without a writer would wait; on a regular
    // file the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        *reason = std::strerror(error);
        errno = error;
        return -1;
    }
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error) {
        *reason = error == EINVAL ? "not a regular file" : std::strerror(error);
        ::close(fd);
        errno = error;
        return -1;
    }
    *size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return fd;
}

long long readFileAt(int fd, uint64_t offset, void* buffer, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const uint64_t at = offset + got;
        if (at > uint64_t(std::numeric_limits<off_t>::max()))
            break; // past any file's end
        const ssize_t r = ::pread(fd, static_cast<char*>(buffer) + got, n - got, static_cast<off_t>(at));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<long long>(got);
}

size_t bytesPerSample(SampleType type)
{
    switch (type) {
    case SampleType::U8:
    case SampleType::S8:
        return 2;
    case SampleType::S16LE:
        return 4;
    case SampleType::F32LE:
    case SampleType::F32BE:
        return 8;
    }
    return 8;
}

std::optional<SampleType> rawTypeNamed(const std::string& name)
{
    if (name == "cu8")
        return SampleType::U8;
    if (name == "cs8")
        return SampleType::S8;
    if (name == "cs16")
        return SampleType::S16LE;
    if (name == "cf32")
        return SampleType::F32LE;
    return std::nullopt;
}

namespace {

constexpr uint32_t kMaxRate = 100000000;           // samples/s, the most a layout may say
constexpr uint64_t kMaxMetaBytes = 16ull << 20;    // the largest SigMF metadata read
constexpr unsigned kMaxWavChunks = 100000;         // chunks walked before the data chunk, at most
constexpr uint32_t kSize32Unknown = 0xFFFFFFFF;    // an RF64 size kept in the ds64 chunk

// Why a probe failed; the text is the whole message.
struct Refusal {
    std::string text;
};

// A descriptor closed when it goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

std::string_view baseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path without its name's last extension (the dot included); the path
// itself when the name has none.
std::string stemOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// The name's last extension without the dot, in lower case; "" when none.
std::string extensionOf(const std::string& path)
{
    const std::string_view name = baseName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return ext;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number of 1 to 15 digits at text[at...], moving at past it.
std::optional<uint64_t> digitsAt(std::string_view text, size_t& at)
{
    const size_t start = at;
    uint64_t v = 0;
    while (at < text.size() && isDigit(text[at]) && at - start < 15)
        v = v * 10 + uint64_t(text[at++] - '0');
    if (at == start || (at < text.size() && isDigit(text[at])))
        return std::nullopt;
    return v;
}

// The centre frequency and rate of a Gqrx name, gqrx_YYYYMMDD_HHMMSS_FREQ_RATE_fc.raw.
struct GqrxName {
    uint64_t frequency = 0; // Hz
    uint64_t rate = 0;      // samples/s
};

std::optional<GqrxName> gqrxName(std::string_view name)
{
    constexpr std::string_view prefix = "gqrx_", suffix = "_fc.raw";
    if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    size_t at = 0;
    const size_t dateEnd = 8, timeEnd = 8 + 1 + 6;
    if (!digitsAt(middle, at) || at != dateEnd || at >= middle.size() || middle[at++] != '_' ||
        !digitsAt(middle, at) || at != timeEnd || at >= middle.size() || middle[at++] != '_')
        return std::nullopt;
    const auto frequency = digitsAt(middle, at);
    if (!frequency || at >= middle.size() || middle[at++] != '_')
        return std::nullopt;
    const auto rate = digitsAt(middle, at);
    if (!rate || at != middle.size())
        return std::nullopt;
    return GqrxName{*frequency, *rate};
}

// A centre frequency in the file name: "_<digits>Hz_" (SDR++) or
// "_<digits>kHz_" (HDSDR), the token ending at an underscore or the name's
// last extension.
std::optional<double> centreInName(const std::string& path)
{
    const std::string_view name = baseName(path);
    const size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    for (size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] != '_')
            continue;
        size_t at = i + 1;
        const auto value = digitsAt(stem, at);
        if (!value)
            continue;
        for (const auto& [unit, scale] : {std::pair<std::string_view, double>{"Hz", 1.0}, {"kHz", 1e3}}) {
            const size_t end = at + unit.size();
            if (stem.substr(at, unit.size()) == unit && (end == stem.size() || stem[end] == '_'))
                return double(*value) * scale;
        }
    }
    return std::nullopt;
}

const char* typeName(SampleType type)
{
    switch (type) {
    case SampleType::U8:
        return "cu8";
    case SampleType::S8:
        return "cs8";
    case SampleType::S16LE:
        return "cs16";
    case SampleType::F32LE:
        return "cf32";
    case SampleType::F32BE:
        return "cf32 big-endian";
    }
    return "?";
}

// A value quoted from a file in a message: no control characters, not too long.
std::string inQuotes(std::string_view text)
{
    constexpr size_t kMost = 40;
    std::string shown = escapeControlCharacters(text.substr(0, kMost));
    if (text.size() > kMost)
        shown += "...";
    return "\"" + shown + "\"";
}

// A JSON value quoted in a message: a number or text as written, a
// structure by its kind only.
std::string quotedJson(const nlohmann::json& value)
{
    if (value.is_array())
        return "(a list)";
    if (value.is_object())
        return "(an object)";
    return inQuotes(value.is_string() ? value.get_ref<const std::string&>() : value.dump());
}

std::string number(double v)
{
    char text[64];
    if (std::fabs(v) < 1e18 && v == std::floor(v))
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The probe of one path: every message begins with "Cannot replay PATH: ".
class Prober {
public:
    Prober(const std::string& path, const Hints& hints) : m_path(path), m_hints(hints) {}

    Layout run();

private:
    [[noreturn]] void refuse(const std::string& what) const { throw Refusal{"Cannot replay " + m_path + ": " + what}; }

    // Reads n bytes at offset of fd; fewer only at the end of the file.
    size_t readAt(int fd, uint64_t offset, void* buffer, size_t n, const std::string& file) const
    {
        const long long got = readFileAt(fd, offset, buffer, n);
        if (got < 0)
            refuse("cannot read " + file + ": " + std::strerror(errno));
        return static_cast<size_t>(got);
    }

    Layout au(uint64_t size) const;
    Layout wav(int fd, uint64_t size, bool rf64);
    Layout sigmf(const std::string& metaPath, const std::string& dataPath, int openFd, uint64_t openSize,
                 bool openIsMeta);
    Layout raw(SampleType type, uint64_t size);

    // The metadata file's JSON, read from fd (size bytes).
    nlohmann::json readMeta(int fd, uint64_t size, const std::string& metaPath) const;

    // The centre frequency and rate of a .sigmf-meta of the same stem beside a
    // WAV or raw file, where it is one and says them; anything else of it is
    // not looked at, and a file that is not one is passed over.
    struct Beside {
        std::optional<double> centre;
        std::optional<double> rate;
    };
    Beside besideMeta() const;

    // The layout's rate from a value in samples/s, within 1..kMaxRate after
    // rounding; from says where it was found ("in the WAV header").
    uint32_t checkedRate(double rate, const std::string& from) const;

    const std::string& m_path;
    const Hints& m_hints;
};

Layout Prober::run()
{
    uint64_t size = 0;
    std::string reason;
    const FileHandle file(openRegularFile(m_path, &size, &reason));
    if (file.get() < 0)
        refuse(reason);

    unsigned char head[12] = {};
    const size_t got = readAt(file.get(), 0, head, sizeof head, m_path);
    if (got >= 4 && std::memcmp(head, ".snd", 4) == 0)
        return au(size);
    if (got == 12 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        if (std::memcmp(head, "RIFF", 4) == 0)
            return wav(file.get(), size, false);
        if (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0)
            return wav(file.get(), size, true);
    }

    const std::string ext = extensionOf(m_path);
    if (ext == "sigmf-meta")
        return sigmf(m_path, stemOf(m_path) + ".sigmf-data", file.get(), size, true);
    if (ext == "sigmf-data")
        return sigmf(stemOf(m_path) + ".sigmf-meta", m_path, file.get(), size, false);

    // The user's word on the sample type wins over the name's.
    if (m_hints.rawType)
        return raw(*m_hints.rawType, size);
    if (const auto type = rawTypeNamed(ext))
        return raw(*type, size);
    if (ext == "cfile" || gqrxName(baseName(m_path)))
        return raw(SampleType::F32LE, size);

    refuse("not a recording this program reads (the receiver's .au, WAV with I and Q, SigMF, raw "
           "cu8/cs8/cs16/cf32 by extension or --input-format)");
}

uint32_t Prober::checkedRate(double rate, const std::string& from) const
{
    if (!(rate >= 0.5 && rate < double(kMaxRate) + 0.5))
        refuse("the sample rate " + number(rate) + " samples/s " + from + " is out of range (1 to " +
               std::to_string(kMaxRate) + ")");
    return static_cast<uint32_t>(std::lround(rate));
}

Layout Prober::au(uint64_t size) const
{
    Layout layout;
    layout.container = Container::Au;
    layout.type = SampleType::F32BE;
    layout.dataPath = m_path;
    layout.dataOffset = samplefile::kHeaderSize;
    const uint64_t data = size > samplefile::kHeaderSize ? size - samplefile::kHeaderSize : 0;
    layout.samples = data / samplefile::kBytesPerSample;
    layout.sampleRate = 0;
    layout.centre = m_hints.centre;
    layout.description = "the receiver's sample file";
    return layout;
}

Layout Prober::wav(int fd, uint64_t size, bool rf64)
{
    const char* const kind = rf64 ? "RF64 WAV" : "WAV";
    // From the ds64 chunk: the data chunk's size and those of other chunks
    // whose 32-bit size is kSize32Unknown.
    bool haveDs64 = false;
    uint64_t ds64Data = 0;
    std::vector<std::pair<uint32_t, uint64_t>> ds64Table; // chunk id (as read), size

    bool haveFmt = false;
    unsigned bits = 0, channels = 0, blockAlign = 0;
    uint32_t rate = 0;
    uint32_t tag = 0;

    uint64_t at = 12;
    for (unsigned n = 0;; ++n) {
        if (n == kMaxWavChunks)
            refuse(std::string("more than ") + std::to_string(kMaxWavChunks) + " chunks before the " + kind +
                   " data chunk");
        unsigned char header[8];
        if (at > size || readAt(fd, at, header, sizeof header, m_path) < sizeof header)
            refuse(std::string("a ") + kind + " file without a data chunk");
        const uint32_t id = le32(header);
        const uint32_t size32 = le32(header + 4);
        const bool isData = std::memcmp(header, "data", 4) == 0;
        uint64_t chunkSize = size32;
        if (rf64 && size32 == kSize32Unknown) {
            if (!haveDs64)
                refuse("an RF64 chunk of unknown size and no ds64 chunk before it");
            if (isData) {
                chunkSize = ds64Data;
            } else {
                const auto entry = std::find_if(ds64Table.begin(), ds64Table.end(),
                                                [id](const auto& e) { return e.first == id; });
                if (entry == ds64Table.end())
                    refuse("an RF64 chunk whose size the ds64 chunk does not give");
                chunkSize = entry->second;
            }
        }
        const uint64_t body = at + sizeof header;

        if (rf64 && std::memcmp(header, "ds64", 4) == 0) {
            unsigned char ds64[28];
            if (chunkSize < sizeof ds64 || readAt(fd, body, ds64, sizeof ds64, m_path) < sizeof ds64)
                refuse("a ds64 chunk too short for its sizes");
            haveDs64 = true;
            ds64Data = le64(ds64 + 8);
            const uint32_t entries = le32(ds64 + 24);
            // Each entry: a chunk id and its 64-bit size.
            if (uint64_t(entries) * 12 > chunkSize - sizeof ds64 || entries > 1024)
                refuse("a ds64 chunk whose table does not fit it");
            std::vector<unsigned char> table(size_t(entries) * 12);
            if (readAt(fd, body + sizeof ds64, table.data(), table.size(), m_path) < table.size())
                refuse("a ds64 chunk cut off by the end of the file");
            for (uint32_t e = 0; e < entries; ++e)
                ds64Table.emplace_back(le32(&table[12 * e]), le64(&table[12 * e + 4]));
        } else if (std::memcmp(header, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            if (chunkSize < 16 || readAt(fd, body, fmt, size_t(std::min<uint64_t>(chunkSize, sizeof fmt)), m_path) < 16)
                refuse("a fmt chunk of " + std::to_string(chunkSize) + " bytes, too short");
            tag = le16(fmt);
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            blockAlign = le16(fmt + 12);
            bits = le16(fmt + 14);
            if (tag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the format is the first 16 bits of
                // the subformat GUID, the rest of it the fixed tail below.
                static constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                if (chunkSize < 40)
                    refuse("an extensible fmt chunk of " + std::to_string(chunkSize) + " bytes, too short");
                if (std::memcmp(fmt + 26, kGuidTail, sizeof kGuidTail) != 0)
                    refuse("a WAVE_FORMAT_EXTENSIBLE subformat that is neither PCM nor IEEE float");
                tag = le16(fmt + 24);
            }
            haveFmt = true;
        } else if (isData) {
            if (!haveFmt)
                refuse(std::string("a ") + kind + " file whose data chunk comes before any fmt chunk");
            if (channels != 2)
                refuse("a WAV recording of I/Q needs two channels, this one has " + std::to_string(channels));
            SampleType type = SampleType::S16LE;
            std::string format;
            if (tag == 1 && bits == 8) {
                type = SampleType::U8;
                format = "8-bit";
            } else if (tag == 1 && bits == 16) {
                type = SampleType::S16LE;
                format = "16-bit";
            } else if (tag == 3 && bits == 32) {
                type = SampleType::F32LE;
                format = "32-bit float";
            } else if (tag == 1 || tag == 3) {
                refuse(std::string("a ") + kind + " of " + std::to_string(bits) + "-bit " +
                       (tag == 1 ? "PCM" : "float") +
                       " samples, which this program does not read (8- and 16-bit PCM and 32-bit float it does)");
            } else {
                char code[8];
                std::snprintf(code, sizeof code, "0x%04X", unsigned(tag));
                refuse(std::string("a ") + kind + " of format " + code +
                       ", which this program does not read (PCM and IEEE float it does)");
            }
            if (blockAlign != 2 * bits / 8)
                refuse("a WAV block align of " + std::to_string(blockAlign) + " bytes, where two channels of " +
                       std::to_string(bits) + " bits take " + std::to_string(2 * bits / 8));
            const uint64_t room = size - std::min(size, body);
            // A RIFF data size of 0xFFFFFFFF is the streaming convention of a
            // writer that could not go back (a pipe): the data run to the end.
            if (!rf64 && size32 == kSize32Unknown)
                chunkSize = room;
            if (chunkSize > room)
                refuse(std::string("the ") + kind + " data chunk says " + std::to_string(chunkSize) +
                       " bytes, but the file holds only " + std::to_string(room) + " bytes after its start");
            Layout layout;
            layout.container = Container::Wav;
            layout.type = type;
            layout.dataPath = m_path;
            layout.dataOffset = body;
            layout.samples = chunkSize / bytesPerSample(type);
            layout.sampleRate = checkedRate(rate, "in the WAV header");
            layout.description = std::string(kind) + ", " + format;
            const Beside beside = besideMeta();
            layout.centre = m_hints.centre ? m_hints.centre : beside.centre ? beside.centre : centreInName(m_path);
            return layout;
        }
        // Any other chunk (LIST, auxi, fact, ...) is passed over, with the pad
        // byte that follows a chunk of odd size.
        const uint64_t next = body + chunkSize + (chunkSize & 1);
        if (next < body || next > size)
            refuse(std::string("a ") + kind + " file without a data chunk");
        at = next;
    }
}

nlohmann::json Prober::readMeta(int fd, uint64_t size, const std::string& metaPath) const
{
    if (size > kMaxMetaBytes)
        refuse("the SigMF metadata " + metaPath + " is larger than " + std::to_string(kMaxMetaBytes >> 20) + " MiB");
    std::string text(size_t(size), '\0');
    if (readAt(fd, 0, text.data(), text.size(), metaPath) != text.size())
        refuse("the SigMF metadata " + metaPath + " changed while it was read");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // The library's message without its "[json.exception...] " tag.
        std::string_view what = e.what();
        if (const size_t tag = what.find("] "); what.substr(0, 1) == "[" && tag != std::string_view::npos)
            what.remove_prefix(tag + 2);
        refuse("the SigMF metadata " + metaPath + " is not valid JSON: " + escapeControlCharacters(what));
    }
}

Layout Prober::sigmf(const std::string& metaPath, const std::string& dataPath, int openFd, uint64_t openSize,
                     bool openIsMeta)
{
    // The other file of the pair.
    const std::string& otherPath = openIsMeta ? dataPath : metaPath;
    uint64_t otherSize = 0;
    std::string reason;
    const FileHandle other(openRegularFile(otherPath, &otherSize, &reason));
    if (other.get() < 0) {
        const bool missing = errno == ENOENT;
        const std::string role = openIsMeta ? "the SigMF data file " : "the SigMF metadata file ";
        refuse(role + otherPath + (missing ? " is missing" : ": " + reason));
    }
    const int metaFd = openIsMeta ? openFd : other.get();
    const uint64_t metaSize = openIsMeta ? openSize : otherSize;
    const uint64_t dataSize = openIsMeta ? otherSize : openSize;

    const nlohmann::json meta = readMeta(metaFd, metaSize, metaPath);
    const std::string in = openIsMeta ? "its SigMF metadata" : "the SigMF metadata " + metaPath;
    // A field of the wrong kind.
    auto notA = [&](const char* name, const nlohmann::json& value, const char* kind) -> std::string {
        return in + " gives " + name + " " + quotedJson(value) + ", not " + kind;
    };
    if (!meta.is_object())
        refuse(in + " is not a JSON object");
    const auto global = meta.find("global");
    if (global == meta.end() || !global->is_object())
        refuse(in + " has no \"global\" object");

    const auto datatype = global->find("core:datatype");
    if (datatype == global->end())
        refuse(in + " has no core:datatype in \"global\"");
    if (!datatype->is_string())
        refuse(notA("core:datatype", *datatype, "a text"));
    const std::string& typeText = datatype->get_ref<const std::string&>();
    static constexpr std::pair<std::string_view, SampleType> kTypes[] = {
        {"cu8", SampleType::U8},
        {"ci8", SampleType::S8},
        {"ci16_le", SampleType::S16LE},
        {"cf32_le", SampleType::F32LE},
    };
    const auto known = std::find_if(std::begin(kTypes), std::end(kTypes),
                                    [&](const auto& t) { return t.first == typeText; });
    if (known == std::end(kTypes))
        refuse(in + " gives core:datatype " + inQuotes(typeText) +
               ", which this program does not read (cu8, ci8, ci16_le, cf32_le it does)");
    const SampleType type = known->second;

    const auto channels = global->find("core:num_channels");
    if (channels != global->end() && !(channels->is_number_unsigned() && channels->get<uint64_t>() == 1))
        refuse(in + " gives core:num_channels " + quotedJson(*channels) + ": only one channel is read");

    double rate = 0;
    std::string rateFrom = "in core:sample_rate of " + metaPath;
    const auto rateField = global->find("core:sample_rate");
    if (rateField != global->end()) {
        if (!rateField->is_number())
            refuse(notA("core:sample_rate", *rateField, "a number"));
        rate = rateField->get<double>();
    } else if (m_hints.sampleRate) {
        rate = *m_hints.sampleRate;
        rateFrom = "given with --sample-rate";
    } else {
        refuse(in + " has no core:sample_rate in \"global\"");
    }

    // Bytes of the data file that are not samples: a header (the first
    // capture's core:header_bytes) and a trailer (core:trailing_bytes). The
    // global core:offset is a sample index, not a place in the file.
    auto byteCount = [&](const nlohmann::json& object, const char* name) -> uint64_t {
        const auto it = object.find(name);
        if (it == object.end())
            return 0;
        if (!it->is_number_unsigned())
            refuse(notA(name, *it, "a count of bytes"));
        return it->get<uint64_t>();
    };
    const uint64_t trailing = byteCount(*global, "core:trailing_bytes");
    uint64_t header = 0;
    std::optional<double> centre;
    const auto captures = meta.find("captures");
    if (captures != meta.end()) {
        if (!captures->is_array())
            refuse(notA("\"captures\"", *captures, "a list"));
        for (size_t i = 0; i < captures->size(); ++i) {
            const nlohmann::json& capture = (*captures)[i];
            if (!capture.is_object())
                refuse(in + " has a capture that is not an object");
            const uint64_t bytes = byteCount(capture, "core:header_bytes");
            if (i == 0) {
                header = bytes;
                const auto frequency = capture.find("core:frequency");
                if (frequency != capture.end()) {
                    if (!frequency->is_number() || !std::isfinite(frequency->get<double>()))
                        refuse(notA("core:frequency", *frequency, "a number"));
                    centre = frequency->get<double>();
                }
            } else if (bytes != 0) {
                refuse(in + " has headers between its captures, which this program does not read");
            }
        }
    }
    if (header > dataSize || trailing > dataSize - header)
        refuse(in + " gives " + std::to_string(header) + " header and " + std::to_string(trailing) +
               " trailing bytes, more than the " + std::to_string(dataSize) + " bytes of " + dataPath);

    Layout layout;
    layout.container = Container::SigMF;
    layout.type = type;
    layout.dataPath = dataPath;
    layout.dataOffset = header;
    layout.samples = (dataSize - header - trailing) / bytesPerSample(type);
    layout.sampleRate = checkedRate(rate, rateFrom);
    layout.centre = m_hints.centre ? m_hints.centre : centre ? centre : centreInName(dataPath);
    layout.description = "SigMF " + typeText;
    return layout;
}

Prober::Beside Prober::besideMeta() const
{
    Beside beside;
    const std::string metaPath = stemOf(m_path) + ".sigmf-meta";
    if (metaPath == m_path)
        return beside;
    uint64_t size = 0;
    std::string reason;
    const FileHandle file(openRegularFile(metaPath, &size, &reason));
    if (file.get() < 0 || size > kMaxMetaBytes)
        return beside;
    std::string text(size_t(size), '\0');
    if (readFileAt(file.get(), 0, text.data(), text.size()) != static_cast<long long>(text.size()))
        return beside;
    const nlohmann::json meta = nlohmann::json::parse(text, nullptr, false);
    if (!meta.is_object())
        return beside;
    const auto global = meta.find("global");
    if (global != meta.end() && global->is_object()) {
        const auto rate = global->find("core:sample_rate");
        if (rate != global->end() && rate->is_number())
            beside.rate = rate->get<double>();
    }
    const auto captures = meta.find("captures");
    if (captures != meta.end() && captures->is_array() && !captures->empty() && captures->front().is_object()) {
        const auto frequency = captures->front().find("core:frequency");
        if (frequency != captures->front().end() && frequency->is_number() && std::isfinite(frequency->get<double>()))
            beside.centre = frequency->get<double>();
    }
    return beside;
}

Layout Prober::raw(SampleType type, uint64_t size)
{
    const auto gqrx = gqrxName(baseName(m_path));
    const Beside beside = besideMeta();
    double rate = 0;
    std::string rateFrom;
    if (m_hints.sampleRate) {
        rate = *m_hints.sampleRate;
        rateFrom = "given with --sample-rate";
    } else if (gqrx) {
        rate = double(gqrx->rate);
        rateFrom = "in the Gqrx file name";
    } else if (beside.rate) {
        rate = *beside.rate;
        rateFrom = "in core:sample_rate of " + stemOf(m_path) + ".sigmf-meta";
    } else {
        refuse("a raw recording needs --sample-rate");
    }

    Layout layout;
    layout.container = Container::Raw;
    layout.type = type;
    layout.dataPath = m_path;
    layout.dataOffset = 0;
    layout.samples = size / bytesPerSample(type);
    layout.sampleRate = checkedRate(rate, rateFrom);
    if (m_hints.centre)
        layout.centre = m_hints.centre;
    else if (beside.centre)
        layout.centre = beside.centre;
    else if (gqrx)
        layout.centre = double(gqrx->frequency);
    else
        layout.centre = centreInName(m_path);
    layout.description = std::string("raw ") + typeName(type);
    return layout;
}

} // namespace

std::optional<Layout> probe(const std::string& path, const Hints& hints, std::string* error)
{
    try {
        Prober prober(path, hints);
        return prober.run();
    } catch (const Refusal& refusal) {
        if (error)
            *error = refusal.text;
    } catch (const std::exception& e) {
        if (error)
            *error = "Cannot replay " + path + ": " + e.what();
    }
    return std::nullopt;
}

// ---- conversion -----------------------------------------------------------

namespace {

// The scales of the integer types, as the receiver's scale per unit.
constexpr float kS8Scale = 127.5f / 128.0f;
constexpr float kS16Scale = 127.5f / 32768.0f;
constexpr float kFloatScale = 127.5f;
constexpr float kU8Zero = 127.5f;

// Each converter takes `values` parts (two per sample) from in and writes
// them to out as floats; the SSE2 loops take 16 bytes at a time and leave the
// rest to the scalar loop after them, which gives the same values.

void convertU8(const unsigned char* in, size_t values, float* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128 offset = _mm_set1_ps(kU8Zero);
    for (; i + 16 <= values; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        _mm_storeu_ps(out + i, _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), offset));
        _mm_storeu_ps(out + i + 4, _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), offset));
        _mm_storeu_ps(out + i + 8, _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), offset));
        _mm_storeu_ps(out + i + 12, _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), offset));
    }
#endif
    for (; i < values; ++i)
        out[i] = float(in[i]) - kU8Zero;
}

void convertS8(const unsigned char* in, size_t values, float* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kS8Scale);
    for (; i + 16 <= values; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Each byte doubled into a 16-bit lane, then shifted down with its
        // sign: the bytes sign-extended; likewise from 16 to 32 bits.
        const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
        const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16)), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 16)), scale));
        _mm_storeu_ps(out + i + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 16)), scale));
        _mm_storeu_ps(out + i + 12, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 16)), scale));
    }
#endif
    for (; i < values; ++i)
        out[i] = float(static_cast<int8_t>(in[i])) * kS8Scale;
}

void convertS16(const unsigned char* in, size_t values, float* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kS16Scale);
    for (; i + 8 <= values; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), scale));
    }
#endif
    for (; i < values; ++i)
        out[i] = float(static_cast<int16_t>(le16(in + 2 * i))) * kS16Scale;
}

void convertF32LE(const unsigned char* in, size_t values, float* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kFloatScale);
    for (; i + 4 <= values; i += 4)
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float*>(in + 4 * i)), scale));
#endif
    for (; i < values; ++i) {
        float v;
        std::memcpy(&v, in + 4 * i, sizeof v);
        out[i] = v * kFloatScale;
    }
}

// Nearest integer of x within [lo, hi]; a NaN is zero.
template <class T>
T quantise(float x, float lo, float hi, float zero)
{
    if (std::isnan(x))
        x = zero;
    x = std::min(std::max(x, lo), hi);
    return static_cast<T>(std::lrint(x));
}

} // namespace

void convertSamples(SampleType type, const unsigned char* in, uint32_t count, Complex<float>* out)
{
    float* parts = &out->re; // re, im, re, im, ...: Complex<float> is two packed floats
    const size_t values = size_t(count) * 2;
    switch (type) {
    case SampleType::U8:
        convertU8(in, values, parts);
        break;
    case SampleType::S8:
        convertS8(in, values, parts);
        break;
    case SampleType::S16LE:
        convertS16(in, values, parts);
        break;
    case SampleType::F32LE:
        convertF32LE(in, values, parts);
        break;
    case SampleType::F32BE:
        std::memcpy(static_cast<void*>(out), in, values * sizeof(float));
        samplefile::swapSampleBytes(out, count);
        break;
    }
}

void encodeSamples(SampleType type, const Complex<float>* in, uint32_t count, unsigned char* out)
{
    const float* parts = &in->re;
    const size_t values = size_t(count) * 2;
    switch (type) {
    case SampleType::U8:
        for (size_t i = 0; i < values; ++i)
            out[i] = quantise<unsigned char>(parts[i] + kU8Zero, 0.0f, 255.0f, kU8Zero);
        break;
    case SampleType::S8:
        for (size_t i = 0; i < values; ++i)
            out[i] = static_cast<unsigned char>(quantise<int8_t>(parts[i] / kS8Scale, -128.0f, 127.0f, 0.0f));
        break;
    case SampleType::S16LE:
        for (size_t i = 0; i < values; ++i) {
            const auto v = static_cast<uint16_t>(quantise<int16_t>(parts[i] / kS16Scale, -32768.0f, 32767.0f, 0.0f));
            out[2 * i] = static_cast<unsigned char>(v);
            out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        break;
    case SampleType::F32LE:
        for (size_t i = 0; i < values; ++i) {
            const float v = parts[i] / kFloatScale;
            std::memcpy(out + 4 * i, &v, sizeof v);
        }
        break;
    case SampleType::F32BE:
        for (size_t i = 0; i < values; ++i) {
            uint32_t word;
            std::memcpy(&word, parts + i, sizeof word);
            samplefile::putBigEndian32(out + 4 * i, word);
        }
        break;
    }
}

} // namespace recording
