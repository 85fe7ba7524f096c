#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Types.h"

// Recordings of complex baseband made by other programs, beside the
// receiver's own ".au" sample file: what a file holds (container, sample
// type, where its samples lie, rate and centre), the conversion of its
// samples to the receiver's scale (±127.5 full scale, the scale of an 8-bit
// converter), and the file names and extensions by which each is known.
namespace recording {

enum class Container {
    Au,    // the receiver's own sample file (FileSource)
    Wav,   // RIFF or RF64 WAVE, two channels I and Q
    SigMF, // a .sigmf-meta and its .sigmf-data
    Raw,   // interleaved I/Q without a header
};

enum class SampleType {
    F32BE, // big-endian IEEE single, the ".au" file's
    U8,    // unsigned 8-bit, 127.5 the zero (rtl_sdr's cu8, 8-bit WAV)
    S8,    // signed 8-bit (HackRF's cs8, SigMF ci8)
    S16LE, // signed 16-bit little-endian (cs16, SigMF ci16_le, 16-bit WAV)
    F32LE, // little-endian IEEE single, ±1.0 full scale (cf32, SigMF cf32_le, float WAV)
};

// Bytes of one complex sample (I and Q) of the type.
size_t bytesPerSample(SampleType type);

// The names of the command line's --input-format and of the raw extensions:
// "cu8", "cs8", "cs16", "cf32"; none for another text.
std::optional<SampleType> rawTypeNamed(const std::string& name);

// What the command line knows of a recording that may not say it itself.
struct Hints {
    std::optional<SampleType> rawType;   // --input-format: a raw file of this type, whatever its name
    std::optional<uint32_t> sampleRate;  // --sample-rate: samples/s (required for raw files)
    std::optional<double> centre;        // --center: Hz; wins over what the recording says
};

// Where and how a recording keeps its samples.
struct Layout {
    Container container = Container::Au;
    SampleType type = SampleType::F32BE;
    std::string dataPath;      // the file the samples are read from (the .sigmf-data for SigMF)
    uint64_t dataOffset = 0;   // bytes before the first sample in dataPath
    uint64_t samples = 0;      // whole samples (a cut-off last sample is not counted)
    uint32_t sampleRate = 0;   // samples/s, 1..100000000; 0 for the ".au" file (FileSource labels it)
    std::optional<double> centre; // Hz, where the recording (or --center) says it
    std::string description;   // for the log: "WAV, 16-bit", "RF64 WAV, 32-bit float", "SigMF ci16_le", "raw cu8"
};

// Recognises the recording at path, from its header first (".snd", RIFF,
// RF64 or BW64 WAVE), then its name (".sigmf-meta" or ".sigmf-data", the
// raw extensions and the Gqrx name pattern), then hints.rawType; a
// hints.rawType wins over a raw extension (a ".cu8" read as cs16 when the
// user says so), not over a header or a SigMF name. A centre in the file name
// (SDR++ "..._100000000Hz_...", HDSDR "..._100000kHz_...", Gqrx
// "gqrx_DATE_TIME_FREQ_RATE_fc.raw") is taken where the format has none of
// its own; a ".sigmf-meta" beside a WAV or raw file (same name up to the last
// dot) wins over the name; hints.centre wins over all. The rate: a WAV's
// header, a SigMF core:sample_rate (hints.sampleRate only where the metadata
// has none); for a raw file hints.sampleRate, else the Gqrx name, else the
// core:sample_rate of a ".sigmf-meta" beside it. Of SigMF, the first
// capture's core:frequency and core:header_bytes (bytes before the samples)
// and the global core:trailing_bytes are used; core:offset is a sample index,
// not a place in the file, and changes nothing. Only regular files are read.
// On failure returns none and sets *error (when not null) to a message
// "Cannot replay PATH: ..." naming what is wrong (not recognised: with the
// formats understood; a header that contradicts the file; a SigMF datatype
// not listed; a raw file without a rate; a rate outside 1..100000000; ...).
std::optional<Layout> probe(const std::string& path, const Hints& hints, std::string* error);

// Converts count samples of type from in (bytesPerSample(type) · count
// bytes, any alignment) to the receiver's scale: U8 − 127.5; S8 · 127.5/128;
// S16LE · 127.5/32768; F32LE · 127.5; F32BE as stored (already at scale).
// SSE2 where the target has it; the values are the same either way.
void convertSamples(SampleType type, const unsigned char* in, uint32_t count, Complex<float>* out);

// The reverse for the writers: from the receiver's scale to type, rounded to
// the nearest (ties to even) and clamped to the type's range for the integer
// types; a NaN becomes the type's zero.
void encodeSamples(SampleType type, const Complex<float>* in, uint32_t count, unsigned char* out);

} // namespace recording
