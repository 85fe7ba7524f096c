#pragma once

// What the fuzz targets share: a front end that swallows what the blocks say,
// a reader that takes values off the front of an input, a source that hands
// prepared chunks to a block, and a folder of the process's own for the files
// a target writes or reads.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "Block.h"
#include "Services.h"

namespace fuzz {

// Ends the run as a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Whether MURVANE_FUZZ_LOG is set in the environment: a target then says on
// stderr what it does with an input.
inline bool showing()
{
    static const bool show = std::getenv("MURVANE_FUZZ_LOG") != nullptr;
    return show;
}

// Says text on stderr when showing.
inline void note(const std::string& text)
{
    if (showing())
        std::fprintf(stderr, "%s\n", text.c_str());
}

// Takes every service call and drops it, so that no text piles up for a
// window that never comes (when showing, the log goes to stderr). A fatal error is a crash
// here: no input may make a block end the program.
class SilentFrontEnd final : public FrontEnd {
public:
    SilentFrontEnd() { registerFrontEnd(this); }
    ~SilentFrontEnd() { registerFrontEnd(nullptr); }
    SilentFrontEnd(const SilentFrontEnd&) = delete;
    SilentFrontEnd& operator=(const SilentFrontEnd&) = delete;

    void log(EnumColor, const std::string& text) override
    {
        if (showing())
            std::fputs(text.c_str(), stderr);
    }
    void setTitleText(const std::string&) override {}
    void setImageFile(const std::string&) override {}
    void showFatalError(const std::string& text) override { fail("the program was ended: " + text); }
};

// Registers the silent front end, once for the process.
inline void silenceServices()
{
    static SilentFrontEnd frontEnd;
}

// The LLVMFuzzerInitialize of a target that needs nothing but the silent front end.
#define MURVANE_FUZZ_SILENT_INITIALIZE()                                                                             \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                                                 \
    {                                                                                                                  \
        fuzz::silenceServices();                                                                                       \
        return 0;                                                                                                      \
    }

// Reads an input from its front: whole values while bytes last, zero bytes
// after the end.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t left() const { return m_size - m_at; }
    bool empty() const { return m_at == m_size; }

    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }

    // The next sizeof(T) bytes as a T, in the host's byte order.
    template <class T>
    T value()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        const size_t n = std::min(sizeof(T), left());
        std::memcpy(&v, m_data + m_at, n);
        m_at += n;
        return v;
    }

    // Up to n of the next bytes (fewer at the end); *got says how many.
    const uint8_t* take(size_t n, size_t* got)
    {
        const uint8_t* at = m_data + m_at;
        *got = std::min(n, left());
        m_at += *got;
        return at;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Bit i of bytes, the most significant bit of each byte first.
inline bool bitAt(const uint8_t* bytes, size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; }

// Hands the queued pieces to the block that pulls it, one per pull, then
// empty chunks; a queued empty piece is an empty answer.
template <class T>
class QueueSource : public Source<T> {
public:
    ~QueueSource() = default;

    void push(std::vector<T> piece) { m_pending.push_back(std::move(piece)); }
    // The bit rate every chunk is labelled with from now on.
    void setBitRate(uint32_t bitRate) { m_bitRate = bitRate; }
    size_t pending() const { return m_pending.size(); }

    void getChunk(Chunk<T>* chunk) override
    {
        if (m_pending.empty())
            return;
        const std::vector<T> next = std::move(m_pending.front());
        m_pending.pop_front();
        if (next.empty())
            return;
        chunk->samples = allocSamples<T>(static_cast<uint32_t>(next.size()));
        std::copy(next.begin(), next.end(), chunk->samples);
        chunk->count = static_cast<uint32_t>(next.size());
        chunk->sequence = m_sequence++;
        chunk->bitRate = m_bitRate;
    }

private:
    std::deque<std::vector<T>> m_pending;
    uint32_t m_bitRate = 0;
    uint32_t m_sequence = 0;
};

// A fresh folder under the system's temporary directory (TMPDIR), made on
// first use and removed with its contents when the process exits normally.
class TempFolder {
public:
    TempFolder()
    {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            fail("no temporary directory: " + error.message());
        std::string pattern = (base / "murvane-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            fail("cannot make a folder in " + base.string());
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

    // Removes everything inside the folder.
    void empty() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_path, error))
            std::filesystem::remove_all(entry.path(), error);
    }

private:
    std::string m_path;
};

// The process's folder.
inline const TempFolder& tempFolder()
{
    static const TempFolder folder;
    return folder;
}

// While it lives, the working directory is folder; the one before comes back
// when it goes.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& folder)
        : m_previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_previous < 0 || ::chdir(folder.c_str()) != 0)
            fail("cannot change the working directory to " + folder);
    }
    ~WorkingDirectory()
    {
        if (::fchdir(m_previous) != 0)
            fail("cannot return to the working directory");
        ::close(m_previous);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    int m_previous;
};

} // namespace fuzz
