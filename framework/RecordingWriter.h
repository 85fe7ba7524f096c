#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Recording.h"
#include "Types.h"

// Writes complex baseband on the receiver's scale (±127.5 full scale) as a
// recording in the format its file name's extension asks for:
//   .au                        the receiver's own sample file (SampleFile.h);
//                              also a name without an extension (/dev/null)
//   .wav                       WAVE, two channels I and Q of 32-bit float
//                              (format 3, ±1.0 full scale), the rate in the
//                              header; RF64 once the RIFF size passes 32 bits
//   .sigmf-data, .sigmf-meta   SigMF: either names the pair, both are written
//                              (cf32_le data; rate and centre in the meta)
//   .cu8 .cs8 .cs16 .cf32      raw interleaved I/Q of that type, nothing else
//   .cfile                     raw cf32
// A WAV file's sizes are patched when the recording finishes; until then
// they read 0xFFFFFFFF, which streaming readers take as "to the end of the
// file" (and which a pipe, where nothing can be patched, keeps).
class RecordingWriter {
public:
    struct Format {
        recording::Container container = recording::Container::Au;
        recording::SampleType type = recording::SampleType::F32BE;
    };
    // The files of a recording: the samples (with the header of ".au" and
    // WAV) and, of a SigMF pair only, the metadata.
    struct Files {
        std::string data;
        std::string meta;
    };

    // The largest RIFF size a WAV file keeps as RIFF; a larger one is RF64.
    static constexpr uint64_t kMaxRiffSize = 0xFFFFFFFE;
    // RIFF (or RF64) header, JUNK (or ds64), fmt, fact and the data chunk's header.
    static constexpr uint32_t kWavHeaderBytes = 94;

    // The extensions understood, for messages: ".au, .wav, ... or .cfile".
    static const char* extensions();
    // The format the name asks for. Another extension gives none and sets
    // *error to a message naming it and the extensions understood.
    static std::optional<Format> formatOf(const std::string& path, std::string* error);
    // The files a recording of that name consists of: for ".sigmf-data" or
    // ".sigmf-meta" both of the pair (the same stem), else path itself.
    static Files filesOf(const std::string& path);
    // The size of the data file holding that many samples.
    static uint64_t dataFileBytes(Format format, uint64_t samples);

    // maxRiffSize: below kMaxRiffSize only in tests of the RF64 layout.
    explicit RecordingWriter(uint64_t maxRiffSize = kMaxRiffSize);
    // Closes the files it opened; a recording not finished stays as written.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates the file(s) of the recording named by path (truncating any of
    // the same name) and writes the header. rate: samples/s (rounded to the
    // nearest integer in a WAV header); centreHz: the capture's centre
    // frequency (SigMF); recorder: the program, SigMF's core:recorder. On
    // failure returns false, sets *error ("cannot create NAME: reason") and
    // leaves no file it created.
    bool open(const std::string& path, double rate, double centreHz, const std::string& recorder,
              std::string* error);
    // The same into files the caller has opened (temporaries it renames, for
    // one): data, and meta for SigMF (else null), named in messages by
    // names. They stay open: finish flushes them, the caller closes them.
    bool open(Format format, std::FILE* data, std::FILE* meta, const Files& names, double rate, double centreHz,
              const std::string& recorder, std::string* error);

    // What the metadata says, until finish: the source's own report may
    // arrive after the file has been created.
    void setSampleRate(double rate) { m_rate = rate; }
    void setCentre(double hz) { m_centre = hz; }
    // SigMF's core:description; none when empty.
    void setDescription(std::string text) { m_description = std::move(text); }

    // Appends count samples. False on an I/O failure (error() says it): the
    // recording is then failed, and every later call returns false.
    bool write(const Complex<float>* samples, uint32_t count);
    // Completes the recording: the WAV sizes, the SigMF metadata; flushes,
    // and closes the files it opened itself. False with error() on failure.
    bool finish();

    bool isOpen() const { return m_data != nullptr; }
    Format format() const { return m_format; }
    uint64_t samplesWritten() const { return m_samples; }
    // The last failure: "NAME: reason".
    const std::string& error() const { return m_error; }

private:
    bool begin(double rate, double centreHz, const std::string& recorder, std::string* error);
    bool fail(const std::string& name, int error);
    bool writeBytes(std::FILE* file, const std::string& name, const void* bytes, size_t size);
    bool finishWav();
    bool finishMeta();
    void closeOwned();

    uint64_t m_maxRiffSize;
    Format m_format;
    Files m_names;
    std::FILE* m_data = nullptr;
    std::FILE* m_meta = nullptr;
    bool m_ownsFiles = false;
    double m_rate = 0;
    double m_centre = 0;
    std::string m_recorder;
    std::string m_description;
    uint64_t m_samples = 0;
    bool m_failed = false;
    std::string m_error;
    std::unique_ptr<Complex<float>[]> m_swap;   // .au: the samples byte-swapped
    std::unique_ptr<unsigned char[]> m_encoded; // the other types
};
