#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Block.h"
#include "StreamClock.h"

// The last stage of the RDS branch: block synchronisation, error correction
// and the groups' meaning. Input: the data bits, one per bit period, as soft
// values (the BiphaseSymbolDecoder's: the sign bit clear for a 1, the
// magnitude the log-likelihood ratio of the later of the bit's two symbols;
// NaN counts as 0, anything above kHardBitReliability as that), or as hard
// bits, each given kHardBitReliability.
//
// Synchronisation, in the manner of the RDS standard's receiver annex. While
// searching, the newest 26 bits are checked every bit against the five offset
// words (no correction); a block found is kept, and sync is found when a
// second one ends 26·k bits (k = 1..4) after it with the offset that belongs
// k places later (A, B, C or C', D, A, ...). In sync, one block per 26 bits
// is checked at its place against the offset expected there (at the third
// place C or C' as block B gives the group's version, either while B is not
// known) and counted bad when neither its syndrome nor a burst correction
// matches; sync is lost when more than 45 of the last 50 blocks were bad.
// A bad block after a bad one is also tried one bit earlier and one bit
// later, where a match (without correction) moves the grid: a bit lost or
// gained upstream costs a group instead of the run to the loss of sync. The
// block found there only moves the grid, its word is not used: one bit off,
// the window holds a shifted codeword, which with some data passes its
// syndrome (seen in testing), so a wrong move may cost a group but never
// gives a wrong word. While the last two blocks on the grid were bad, the
// search runs on beside it, and a sync it finds replaces the grid: after a
// gap in the stream the grid may lie anywhere, or the blocks at other places.
//
// Correction, only in sync and not in the group sync was found in: bursts of
// one or two bits, by a table of their 51 syndromes (one table for every
// offset: the offset is taken off the syndrome first). Two adjacent bits are
// one wrong symbol under the differential code, a single bit at the block's
// edge a wrong symbol shared with the block before or after, a single bit
// inside the block a carrier phase slip. The offset words of neighbouring
// places (A and B, B and C', C and D, D and A) differ by burst syndromes:
// after a gap of whole blocks, every block would pass for a corrupted one of
// the place expected, keep the sync and be corrected into a wrong word. So a
// block whose syndrome is another place's offset word is not counted good,
// and the soft check weighs that it is that place's block, at
// kMisplacedCost: a sure block is not corrected, a weak symbol still is.
//
// Every block taken, corrected or not, passes a soft check. An explanation
// of the block's syndrome is a set of wrong symbols, its cost the sum of
// their reliabilities (a slip costs kSlipCost, being rare and shown by no
// reliability). The odds against the explanation taken (none, the burst's
// symbol or the slip) are the sum of e^−(cost − its cost) over every other
// set of one to four symbols with that syndrome, plus, for the larger sets,
// whose syndromes are as good as random, 1/1024 of that sum over all of
// them (and the block of another place above); the block is taken when the
// odds are below e^−kAcceptMargin. Near the sensitivity limit a burst
// correction is wrong for several per cent of the blocks it fits, and a
// clean syndrome is now and then a wrong block; the check drops those and
// keeps the blocks the reliabilities bear out. Hard bits pass whenever the
// syndrome allows.
//
// A group whose four blocks were all taken is decoded, once; a group with a
// missing block is dropped whole.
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
class RDSDecoder : public SourceSink<char, float> {
public:
    RDSDecoder();

    // Consumes one chunk of soft bits from upstream; *chunk is returned untouched.
    void getChunk(Chunk<char>* chunk) override;

    // Feeds soft data bits (see above) without the pull plumbing.
    void processSoftBits(const float* bits, uint32_t count);
    // Feeds hard data bits, each certain, without the pull plumbing.
    void processBits(const bool* bits, uint32_t count);

    // One group of four information words (A is the PI code).
    void processGroup(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

    // The clock of the branch's input, for the times of the decoded items
    // (see DecodedItems.h): every group decoded is one item; it carries the
    // programme service name and the RadioText once each is complete. Null:
    // times 0. Before the first pull.
    void setStreamClock(const StreamClock* clock) { m_position.setClock(clock); }

    // Groups decoded since the last change of PI.
    int32_t groupCount() const;
    // Soft bits taken in through getChunk so far; any thread. A replay has
    // drained when this stops moving.
    uint64_t bitsTaken() const { return m_bitsTaken.load(std::memory_order_relaxed); }
    // Whether the block synchronisation holds.
    bool inSync() const { return m_inSync; }

    // The eight name characters as stored, up to the first NUL.
    std::string programmeServiceName() const { return m_name; }
    // The 64 text characters as stored, up to the first NUL.
    std::string radioText() const { return m_radioText; }
    // The station line last handed to SetRDSText; empty before the first group.
    const std::string& lastLine() const { return m_lastLine; }
    // The second display line: the station line as it stood before the last
    // RadioText reset, its first 18 characters blanked.
    const std::string& previousLine() const { return m_previousLine; }

    // The soft check's bound on the odds against a block taken, e^−9. In the
    // quality benchmark's sweeps (6 to 40 dB C/N, 16 noise seeds, over 20000
    // groups) no group was logged that was not sent; e^−7 let a few through.
    static constexpr float kAcceptMargin = 9.0f;
    // The cost of a carrier phase slip inside a block, and of a block at
    // another place than expected (a gap of whole blocks), in log-likelihood.
    static constexpr float kSlipCost = 15.0f;
    static constexpr float kMisplacedCost = 15.0f;
    // The reliability of a hard bit, and the most a soft bit is given.
    static constexpr float kHardBitReliability = 1000.0f;

private:
    // A block found while searching: where it ended, its place in the group
    // (0..3 for A, B, C or C', D) and its information word.
    struct Found {
        uint64_t end = 0;
        uint8_t place = 0;
        uint16_t info = 0;
        bool taken = false; // it passed the soft check
    };

    void pushBit(bool bit, float reliability);
    // Looks for a block ending at bit `end`; true when it found the sync.
    bool search(uint64_t end);
    // Decides the block expected at m_place, ending at bit `end`; `moved`:
    // the grid moved by a bit to find it there.
    void decideBlock(uint64_t end, bool moved);
    // The 26 bits ending at bit `end` (no more than 37 bits back), first bit sent highest.
    uint32_t blockAt(uint64_t end) const;
    // The offset words the block at m_place may carry: at the third place C
    // for a version A group, C' for version B, either while block B is not
    // known. Bursts are not corrected nor counted there while B is not known
    // (the group is lost then anyway): a block C read one bit off is a burst
    // away from C or C' for a quarter to a half of all blocks (at the other
    // places, never), which would hide a slip and correct it into a wrong
    // block; for the same reason C' is not taken on a version A group.
    int expectedOffsets() const;
    uint32_t expectedOffset(int j) const;
    bool burstsAllowed() const;
    // Whether the block ending at `end` has an offset of m_place as its
    // syndrome, or (orBurst) one that a burst would give it.
    bool matches(uint64_t end, bool orBurst) const;
    // Whether the block ending at `end` is taken for `offset` (a clean
    // syndrome or, with correction allowed, a burst), passing the soft check;
    // its information word, corrected, into *info.
    bool takeBlock(uint64_t end, uint32_t offset, bool correct, uint16_t* info) const;
    void loseSync();

    // Whether the RadioText was cleared because its A/B flag changed.
    bool handleTextFlag(uint16_t b);
    void logClockTime(const char* callLetters, uint16_t b, uint16_t c, uint16_t d);
    void logAlternateFrequencies(const char* callLetters, uint16_t c);
    void clearRadioText();
    // The group as a decoded item, after the group has been applied.
    void reportGroup(const char* callLetters, uint16_t a, uint16_t b, uint16_t c, uint16_t d);

    static constexpr double kBitRate = 1187.5; // bit/s: 57000 / 48
    StreamPosition m_position;
    uint64_t m_groupEnd = 0;     // bits received up to the end of the group being decided
    uint32_t m_nameSegments = 0; // name segments received since the PI changed, bit s for segment s
    uint32_t m_textSegments = 0; // RadioText segments received since it was cleared
    int m_textEnd = -1;          // the segment holding the RadioText's end (carriage return), or -1

    static constexpr int kTextLength = 64;
    static constexpr int kNameLength = 8;

    static constexpr uint32_t kHistory = 64; // bits whose reliability is kept, a power of 2

    uint64_t m_register = 0;  // the newest bits, the newest in bit 0
    uint64_t m_bitCount = 0;  // bits received
    float m_reliability[kHistory] = {}; // of bit n at n % kHistory

    static constexpr int kFoundKept = 8;
    Found m_found[kFoundKept];
    int m_foundCount = 0; // the oldest first

    bool m_inSync = false;
    uint64_t m_blockEnd = 0;     // the bit the expected block ends with
    bool m_deferred = false;     // its decision waits one bit, for a match one bit later
    uint8_t m_place = 0;         // 0..3: A, B, C or C', D expected
    bool m_correct = false;      // correction allowed: from the first group after sync was found
    uint64_t m_badBlocks = 0;    // the last 50 blocks in sync, the newest in bit 0, 1 for bad
    uint16_t m_words[4] = {};    // the group's information words so far
    bool m_taken[4] = {};        // which of them were taken
    uint32_t m_lastPI = 0;
    int32_t m_textFlag = 2; // A/B flag of the last RadioText group; 2 before the first
    char m_radioText[kTextLength + 1];
    std::atomic<int32_t> m_groupCount{0};
    std::atomic<uint64_t> m_bitsTaken{0};
    char m_name[kNameLength + 1];
    std::string m_lastLine;
    std::string m_previousLine;
};
