#include "RecordingWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "SampleFile.h"

namespace {

using recording::Container;
using recording::SampleType;

struct Extension {
    const char* name;
    RecordingWriter::Format format;
};

constexpr Extension kExtensions[] = {
    {".au", {Container::Au, SampleType::F32BE}},
    {".wav", {Container::Wav, SampleType::F32LE}},
    {".sigmf-data", {Container::SigMF, SampleType::F32LE}},
    {".sigmf-meta", {Container::SigMF, SampleType::F32LE}},
    {".cu8", {Container::Raw, SampleType::U8}},
    {".cs8", {Container::Raw, SampleType::S8}},
    {".cs16", {Container::Raw, SampleType::S16LE}},
    {".cf32", {Container::Raw, SampleType::F32LE}},
    {".cfile", {Container::Raw, SampleType::F32LE}},
};

constexpr uint32_t kBlock = 4096; // samples converted and written at a time
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr uint32_t kDs64Bytes = 28; // riffSize, dataSize, sampleCount (64 bits each), table length
constexpr uint32_t kFmtBytes = 18;  // WAVEFORMATEX with cbSize 0
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kWavChannels = 2;
constexpr uint16_t kWavBits = 32;

void putTag(unsigned char* p, const char (&tag)[5]) { std::memcpy(p, tag, 4); }

void put16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t headerRate(double rate)
{
    if (!(rate > 0))
        return 0;
    if (rate >= 4294967295.0)
        return 0xFFFFFFFF;
    return static_cast<uint32_t>(std::llround(rate));
}

// The WAV header. Without a sample count (while recording) the sizes read
// "unknown"; with one, RIFF sizes, or RF64 with the ds64 chunk in place of
// the JUNK chunk when the RIFF size passes maxRiffSize.
std::array<unsigned char, RecordingWriter::kWavHeaderBytes> wavHeader(double rate, std::optional<uint64_t> samples,
                                                                     uint64_t maxRiffSize)
{
    std::array<unsigned char, RecordingWriter::kWavHeaderBytes> h{};
    const uint64_t dataBytes = samples.value_or(0) * 8;
    const uint64_t riffSize = RecordingWriter::kWavHeaderBytes - 8 + dataBytes;
    const bool rf64 = samples && riffSize > maxRiffSize;
    const bool small = samples && !rf64;
    putTag(&h[0], rf64 ? "RF64" : "RIFF");
    put32(&h[4], small ? static_cast<uint32_t>(riffSize) : kUnknownSize);
    putTag(&h[8], "WAVE");
    putTag(&h[12], rf64 ? "ds64" : "JUNK");
    put32(&h[16], kDs64Bytes);
    if (rf64) {
        put64(&h[20], riffSize);
        put64(&h[28], dataBytes);
        put64(&h[36], *samples);
        put32(&h[44], 0); // no table of other chunks' sizes
    }
    const uint32_t sampleRate = headerRate(rate);
    putTag(&h[48], "fmt ");
    put32(&h[52], kFmtBytes);
    put16(&h[56], kFormatFloat);
    put16(&h[58], kWavChannels);
    put32(&h[60], sampleRate);
    put32(&h[64], static_cast<uint32_t>(std::min<uint64_t>(uint64_t{sampleRate} * 8, 0xFFFFFFFF)));
    put16(&h[68], kWavChannels * kWavBits / 8);
    put16(&h[70], kWavBits);
    put16(&h[72], 0);
    putTag(&h[74], "fact");
    put32(&h[78], 4);
    put32(&h[82], small ? static_cast<uint32_t>(*samples) : kUnknownSize);
    putTag(&h[86], "data");
    put32(&h[90], small ? static_cast<uint32_t>(dataBytes) : kUnknownSize);
    return h;
}

std::string reason(int error) { return std::strerror(error ? error : EIO); }

} // namespace

const char* RecordingWriter::extensions()
{
    return ".au, .wav, .sigmf-data, .sigmf-meta, .cu8, .cs8, .cs16, .cf32 or .cfile";
}

std::optional<RecordingWriter::Format> RecordingWriter::formatOf(const std::string& path, std::string* error)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension.empty())
        return Format{};
    for (const Extension& e : kExtensions)
        if (extension == e.name)
            return e.format;
    if (error)
        *error = "\"" + extension + "\" is not an extension of a recording: give " + extensions();
    return std::nullopt;
}

RecordingWriter::Files RecordingWriter::filesOf(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::string extension = p.extension().string();
    if (extension != ".sigmf-data" && extension != ".sigmf-meta")
        return {path, {}};
    std::filesystem::path data = p, meta = p;
    data.replace_extension(".sigmf-data");
    meta.replace_extension(".sigmf-meta");
    return {data.string(), meta.string()};
}

uint64_t RecordingWriter::dataFileBytes(Format format, uint64_t samples)
{
    const uint64_t header = format.container == Container::Au    ? samplefile::kHeaderSize
                            : format.container == Container::Wav ? kWavHeaderBytes
                                                                 : 0;
    return header + samples * recording::bytesPerSample(format.type);
}

RecordingWriter::RecordingWriter(uint64_t maxRiffSize) : m_maxRiffSize(maxRiffSize) {}

RecordingWriter::~RecordingWriter()
{
    if (m_ownsFiles)
        closeOwned();
}

bool RecordingWriter::open(const std::string& path, double rate, double centreHz, const std::string& recorder,
                           std::string* error)
{
    std::string message;
    const std::optional<Format> format = formatOf(path, &message);
    if (!format) {
        if (error)
            *error = path + ": " + message;
        return false;
    }
    const Files names = filesOf(path);
    // A file this call creates goes again if the recording cannot begin.
    const auto create = [&](const std::string& name, bool* created) -> std::FILE* {
        struct stat st {};
        *created = ::stat(name.c_str(), &st) != 0;
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (!file && error)
            *error = "cannot create " + name + ": " + reason(errno);
        return file;
    };
    bool dataCreated = false, metaCreated = false;
    std::FILE* data = create(names.data, &dataCreated);
    if (!data)
        return false;
    std::FILE* meta = nullptr;
    if (!names.meta.empty()) {
        meta = create(names.meta, &metaCreated);
        if (!meta) {
            std::fclose(data);
            if (dataCreated)
                ::unlink(names.data.c_str());
            return false;
        }
    }
    if (!open(*format, data, meta, names, rate, centreHz, recorder, error)) {
        std::fclose(data);
        if (dataCreated)
            ::unlink(names.data.c_str());
        if (meta) {
            std::fclose(meta);
            if (metaCreated)
                ::unlink(names.meta.c_str());
        }
        return false;
    }
    m_ownsFiles = true;
    return true;
}

bool RecordingWriter::open(Format format, std::FILE* data, std::FILE* meta, const Files& names, double rate,
                           double centreHz, const std::string& recorder, std::string* error)
{
    if (m_data) {
        if (error)
            *error = names.data + ": the writer holds a recording already";
        return false;
    }
    if (!data || (format.container == Container::SigMF) != (meta != nullptr)) {
        if (error)
            *error = names.data + ": " + (data ? "a SigMF recording needs its metadata file, no other one"
                                               : "no file to write");
        return false;
    }
    m_format = format;
    m_names = names;
    m_data = data;
    m_meta = meta;
    m_ownsFiles = false;
    m_rate = rate;
    m_centre = centreHz;
    m_recorder = recorder;
    m_samples = 0;
    m_failed = false;
    m_error.clear();
    if (format.container == Container::Au)
        m_swap.reset(new Complex<float>[kBlock]);
    else
        m_encoded.reset(new unsigned char[size_t{kBlock} * recording::bytesPerSample(format.type)]);

    bool ok = true;
    if (format.container == Container::Au) {
        unsigned char header[samplefile::kHeaderSize];
        samplefile::writeHeader(header);
        ok = writeBytes(m_data, m_names.data, header, sizeof header);
    } else if (format.container == Container::Wav) {
        const auto header = wavHeader(m_rate, std::nullopt, m_maxRiffSize);
        ok = writeBytes(m_data, m_names.data, header.data(), header.size());
    }
    if (!ok) {
        if (error)
            *error = m_error;
        m_data = m_meta = nullptr;
        return false;
    }
    return true;
}

bool RecordingWriter::fail(const std::string& name, int error)
{
    if (!m_failed)
        m_error = name + ": " + reason(error);
    m_failed = true;
    return false;
}

bool RecordingWriter::writeBytes(std::FILE* file, const std::string& name, const void* bytes, size_t size)
{
    errno = 0;
    if (std::fwrite(bytes, 1, size, file) != size)
        return fail(name, errno);
    return true;
}

bool RecordingWriter::write(const Complex<float>* samples, uint32_t count)
{
    if (!m_data) {
        m_error = "no recording open";
        return false;
    }
    if (m_failed)
        return false;
    const size_t bytes = recording::bytesPerSample(m_format.type);
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kBlock, count - done);
        if (m_format.container == Container::Au) {
            std::memcpy(static_cast<void*>(m_swap.get()), samples + done, n * sizeof(Complex<float>));
            samplefile::swapSampleBytes(m_swap.get(), n);
            if (!writeBytes(m_data, m_names.data, m_swap.get(), n * bytes))
                return false;
        } else {
            recording::encodeSamples(m_format.type, samples + done, n, m_encoded.get());
            if (!writeBytes(m_data, m_names.data, m_encoded.get(), n * bytes))
                return false;
        }
        done += n;
        m_samples += n;
    }
    return true;
}

bool RecordingWriter::finishWav()
{
    const auto header = wavHeader(m_rate, m_samples, m_maxRiffSize);
    if (::fseeko(m_data, 0, SEEK_SET) != 0) {
        // A pipe: what was sent stays, the sizes "unknown", as a stream's.
        if (errno == ESPIPE)
            return true;
        return fail(m_names.data, errno);
    }
    return writeBytes(m_data, m_names.data, header.data(), header.size());
}

bool RecordingWriter::finishMeta()
{
    nlohmann::ordered_json global;
    global["core:datatype"] = "cf32_le";
    global["core:sample_rate"] = m_rate;
    global["core:version"] = "1.0.0";
    global["core:recorder"] = m_recorder;
    if (!m_description.empty())
        global["core:description"] = m_description;
    nlohmann::ordered_json capture;
    capture["core:sample_start"] = uint64_t{0};
    capture["core:frequency"] = m_centre;
    nlohmann::ordered_json meta;
    meta["global"] = std::move(global);
    meta["captures"] = nlohmann::ordered_json::array();
    meta["captures"].push_back(std::move(capture));
    meta["annotations"] = nlohmann::ordered_json::array();
    const std::string text = meta.dump(2) + "\n";
    return writeBytes(m_meta, m_names.meta, text.data(), text.size());
}

bool RecordingWriter::finish()
{
    if (!m_data) {
        m_error = "no recording open";
        return false;
    }
    bool ok = !m_failed;
    if (ok && m_format.container == Container::Wav)
        ok = finishWav();
    if (ok && m_meta)
        ok = finishMeta();
    errno = 0;
    if (ok && std::fflush(m_data) != 0)
        ok = fail(m_names.data, errno);
    errno = 0;
    if (ok && m_meta && std::fflush(m_meta) != 0)
        ok = fail(m_names.meta, errno);
    if (m_ownsFiles) {
        // fclose reports what the last flush could not write (a quota, NFS).
        errno = 0;
        if (std::fclose(m_data) != 0 && ok)
            ok = fail(m_names.data, errno);
        errno = 0;
        if (m_meta && std::fclose(m_meta) != 0 && ok)
            ok = fail(m_names.meta, errno);
    }
    m_data = m_meta = nullptr;
    m_ownsFiles = false;
    return ok;
}

void RecordingWriter::closeOwned()
{
    if (m_data)
        std::fclose(m_data);
    if (m_meta)
        std::fclose(m_meta);
    m_data = m_meta = nullptr;
    m_ownsFiles = false;
}
