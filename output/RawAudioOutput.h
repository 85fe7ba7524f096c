#pragma once

#include <string>
#include <vector>

#include "AudioOutput.h"
#include "PcmShaper.h"

// Writes the audio as raw 16-bit little-endian PCM in the shape given to a
// file descriptor (standard output, for a pipe into a decoder) in blocks of
// kBlockBytes (some readers, multimon-ng among them, lose their place on
// reads of a few samples; a block is at most 93 ms of audio at 22050 frames/s
// mono), the rest on close. Writes wait for the reader, so a slow reader
// slows the chain, as a sound card would. A write error, the reader closing the pipe
// among them (the process should ignore SIGPIPE), is said once in the log and
// kept as the failure; the audio is then dropped.
class RawAudioOutput final : public AudioOutput {
public:
    // name: how the log names the descriptor ("standard output").
    RawAudioOutput(int fd, std::string name, PcmShape shape);

    bool open() override { return failure().empty(); }
    bool stillPlaying(const AudioSample*) override { return false; }
    void submit(const AudioSample* frames, uint32_t count) override;
    void close() override;

    static constexpr size_t kBlockBytes = 4096;

private:
    void fail(const std::string& reason);
    void writeOut();

    int m_fd;
    std::string m_name;
    PcmShaper m_shaper;
    bool m_writing = true;
    std::vector<unsigned char> m_pending; // little-endian bytes not yet written
};
