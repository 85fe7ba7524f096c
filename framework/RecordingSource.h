#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Recording.h"
#include "ReplayPacer.h"
#include "ReplaySource.h"

// Replays a recording of another program (a recording::Layout, as
// recording::probe finds it) into the chain, at the receiver's scale, in
// chunks of 65536 samples as fast as they are pulled; the last chunk holds
// what is left, fewer samples. Every chunk is labelled with the layout's rate
// and centre; a layout without a centre is labelled 0 Hz (the caller knows
// whether to ask the user, or passes hints.centre to the probe). The file is
// not rewound; once used up, every pull is empty.
class RecordingSource final : public ReplaySource {
public:
    static constexpr uint32_t kChunkSamples = 65536;

    RecordingSource() = default;
    RecordingSource(const RecordingSource&) = delete;
    RecordingSource& operator=(const RecordingSource&) = delete;
    ~RecordingSource();

    // Opens layout.dataPath for replay from layout.dataOffset, layout.samples
    // samples of layout.type. A file that cannot be opened or is not a regular
    // file, and a layout without a rate (the receiver's ".au" file, which
    // FileSource replays), are reported in the log and deliver nothing.
    // Returns whether there are samples to replay. A replay in progress ends.
    bool open(const recording::Layout& layout);

    void getChunk(Chunk<Complex<float>>* chunk) override;

    // As FileSource: chunks no faster than the layout's rate, timed from the
    // first chunk after open(). Off by default.
    void setPaced(bool paced) override { m_paced.store(paced); }

    uint64_t samplesLeft() const override { return m_samplesLeft.load(); }
    uint64_t samplesTotal() const override { return m_samplesTotal.load(); }
    uint32_t replayRate() const override { return m_rate.load(); }
    double replayCentre() const override { return m_centre.load(); }
    // The file the samples come from (for SigMF the ".sigmf-data"); set by
    // open(), not to be read while it runs.
    const std::string& fileName() const override { return m_fileName; }
    // What the file holds, as the probe said ("WAV, 16-bit"); as fileName().
    const std::string& description() const { return m_description; }

private:
    void closeFile(); // with m_mutex held

    std::mutex m_mutex;                 // guards everything below up to m_pacer
    int m_fd = -1;
    uint64_t m_offset = 0;              // of the next sample in the file
    recording::SampleType m_type = recording::SampleType::U8;
    size_t m_bytesPerSample = 2;
    std::vector<unsigned char> m_bytes; // one chunk as stored, reused
    uint32_t m_sequence = 0;            // of the next chunk
    ReplayPacer m_pacer;

    std::string m_fileName;
    std::string m_description;
    std::atomic<uint64_t> m_samplesLeft{0};
    std::atomic<uint64_t> m_samplesTotal{0};
    std::atomic<uint32_t> m_rate{0};    // sampleRate of every chunk
    std::atomic<double> m_centre{0.0};  // centerFreq of every chunk, Hz
    std::atomic<bool> m_paced{false};
};
