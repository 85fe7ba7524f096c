#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Block.h"

// The last stage of the RDS branch. It keeps no block synchronisation: two
// shift registers take alternate input bits (upstream gives every data bit
// twice, once per biphase half-symbol), and whenever the newest 104 bits of one
// of them check as blocks A, B, C or C', D, that group is decoded. On a clean
// signal both registers hold the same data, so every group is decoded twice; a
// group with any bit error is dropped, nothing is corrected.
//
// The groups give the programme service name and the RadioText, which it
// keeps, and alternate frequencies, clock time and the other recognised group
// types, which it logs with call letters derived from the PI code. The group
// counter goes to subtitle line 2, and the display gets the station line and
// the line as it stood before the last RadioText change. A new PI code clears
// the RadioText and the counter, a changed text A/B flag the RadioText.
//
// Every member function runs on the thread that pulls the chain, except
// groupCount, which any thread may call.
class RDSDecoder : public SourceSink<char, bool> {
public:
    RDSDecoder();

    // Consumes one chunk of bits from upstream; *chunk is returned untouched.
    void getChunk(Chunk<char>* chunk) override;

    // Feeds bits (any non-zero value is a 1) without the pull plumbing.
    void processBits(const bool* bits, uint32_t count);

    // One group of four information words (A is the PI code).
    void processGroup(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

    // Groups decoded since the last change of PI.
    int32_t groupCount() const;

    // The eight name characters as stored, up to the first NUL.
    std::string programmeServiceName() const { return m_name; }
    // The 64 text characters as stored, up to the first NUL.
    std::string radioText() const { return m_radioText; }
    // The station line last handed to SetRDSText; empty before the first group.
    const std::string& lastLine() const { return m_lastLine; }
    // The second display line: the station line as it stood before the last
    // RadioText reset, its first 18 characters blanked.
    const std::string& previousLine() const { return m_previousLine; }

private:
    __extension__ typedef unsigned __int128 Register;

    // Whether the RadioText was cleared because its A/B flag changed.
    bool handleTextFlag(uint16_t b);
    void logClockTime(const char* callLetters, uint16_t b, uint16_t c, uint16_t d);
    void logAlternateFrequencies(const char* callLetters, uint16_t c);
    void clearRadioText();

    static constexpr int kTextLength = 64;
    static constexpr int kNameLength = 8;

    bool m_registerSelect = false;
    Register m_registers[2] = {0, 0}; // newest bit in bit 0; bits 0..103 are a group
    uint32_t m_lastPI = 0;
    int32_t m_textFlag = 2; // A/B flag of the last RadioText group; 2 before the first
    char m_radioText[kTextLength + 1];
    std::atomic<int32_t> m_groupCount{0};
    char m_name[kNameLength + 1];
    std::string m_lastLine;
    std::string m_previousLine;
};
