#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "ReplayPacer.h"
#include "ReplaySource.h"

// Replays a sample file into the chain in chunks of 65536 samples (32 ms at
// 2048000 samples/s: the threads behind wake a few dozen times a second), as
// fast as it is pulled. The header's rate is not used: every chunk is labelled
// 2048000 samples/s at 100 MHz. The file is not rewound; once used up, every pull is empty.
class FileSource final : public ReplaySource {
public:
    static constexpr uint32_t kChunkSamples = 65536;
    // The last chunk holds the file's last samples padded with zeros to a
    // whole number of blocks of this many samples (a multiple of 8192 in all,
    // as the replay has always ended).
    static constexpr uint32_t kPadSamples = 8192;
    static constexpr uint32_t kBytesPerSample = 8;
    static constexpr uint32_t kChunkBytes = kChunkSamples * kBytesPerSample;

    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource();

    // Opens fileName for replay. A file that cannot be opened, or that is not a
    // regular file, is reported in the log and delivers nothing. Returns whether
    // there are samples to replay.
    bool open(const char* fileName);

    void getChunk(Chunk<Complex<float>>* chunk) override;

    // Paced replay: chunks are handed out no faster than the replay rate, timed
    // from the first chunk, so a sound card hears the file in real time instead
    // of the chain racing through it. Off by default (as fast as pulled).
    void setPaced(bool paced) override { m_paced.store(paced); }

    // Sample bytes not yet delivered, and all the file's sample bytes.
    uint64_t bytesLeft() const { return m_bytesLeft.load(); }
    uint64_t bytesTotal() const { return m_bytesTotal.load(); }
    uint64_t samplesLeft() const override { return bytesLeft() / kBytesPerSample; }
    uint64_t samplesTotal() const override { return bytesTotal() / kBytesPerSample; }
    // The rate every chunk is labelled with, samples/s.
    uint32_t replayRate() const override { return m_replayRate; }
    // The centre frequency every chunk is labelled with, Hz: 100 MHz unless
    // the user declares where the recording was made (before the replay).
    uint32_t replayCenterFrequency() const { return m_replayFreq; }
    double replayCentre() const override { return m_replayFreq; }
    void setReplayCentre(uint32_t hz) { m_replayFreq = hz; }
    // The rate every chunk is labelled with: 2048000 samples/s unless the
    // user declares the rate the recording was made at (before the replay).
    void setReplayRate(uint32_t rate) { m_replayRate = rate; }
    const std::string& fileName() const override { return m_fileName; }

private:
    bool dueNow();

    std::ifstream m_file;
    std::string m_fileName;
    std::atomic<uint64_t> m_bytesLeft{0};  // whole samples only
    std::atomic<uint64_t> m_bytesTotal{0}; // whole samples only
    uint32_t m_replayRate = 2048000;       // sampleRate of every chunk
    uint32_t m_replayFreq = 100000000;     // centerFreq of every chunk, Hz
    std::mutex m_mutex;                    // guards m_file and m_pacer
    std::atomic<bool> m_paced{false};
    ReplayPacer m_pacer;                   // timed from the first paced chunk, not restarted by open()
};
