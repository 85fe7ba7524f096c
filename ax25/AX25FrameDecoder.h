#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Block.h"

// Checks, logs and reassembles AX.25 frames; received files go to the working directory.
//
// Every chunk pulled is one frame of bytes: address field (7-byte entries, the
// callsign characters shifted left by one, the SSID byte with bits 6 and 5 set
// and bit 0 on the last entry), control byte, protocol identifier, information
// field and the FCS, low byte first. Each valid frame gets a time-stamped line
// in the log; UI frames without a layer 3 protocol (control 0x03, PID 0xF0)
// also show their information field as hex and text.
//
// Files travel as numbered UI-frame segments: information field = segment
// number (16 bits, low byte first) and data. Segment 0 starts a new file,
// 0xFFFF is the last, the others count up by one. A file is created as
// file0000.jpg .. file0999.jpg (data starting with a JPEG start-of-image
// marker) or file0000.txt .. file0999.txt in the working directory, always as
// a new file under the first free number: nothing that exists is ever opened,
// and no name comes from the air. A completely received picture is shown
// through LaunchPictureViewer. The output chunks are always empty, and the
// block notifies nobody.
//
// Every frame that gets a line in the log (a good FCS and a well-formed
// address field, of whatever type) also goes to the frame listener, if one is
// set: the bytes from the address field through the information field,
// without the FCS.
class AX25FrameDecoder : public SourceSink<unsigned char, unsigned char> {
public:
    AX25FrameDecoder() = default;
    ~AX25FrameDecoder();
    AX25FrameDecoder(const AX25FrameDecoder&) = delete;
    AX25FrameDecoder& operator=(const AX25FrameDecoder&) = delete;

    // Pulls and processes one frame; *chunk is handed back without samples,
    // with count, centerFreq and sampleRate zero.
    void getChunk(Chunk<unsigned char>* chunk) override;

    // Called on the pulling thread for each such frame; it must return
    // promptly. Any thread: a call in progress finishes before this returns,
    // and none is made with the old listener afterwards. Empty: none.
    using FrameListener = std::function<void(const unsigned char* frame, size_t size)>;
    void setFrameListener(FrameListener listener);

    // The stream time at the end of the frame being processed, for the
    // decoded items (see DecodedItems.h): one for every frame the listener
    // gets (addresses, control, PID, information field) and one for every
    // received file when it is finished or abandoned for the next (name, size
    // written, complete). Called on the pulling thread; set before the first
    // pull. Empty: times 0.
    using TimeSource = std::function<double()>;
    void setTimeSource(TimeSource source) { m_timeSource = std::move(source); }

    // CRC-16/X.25, the HDLC frame check sequence: register 0xFFFF, bits least
    // significant first through the reflected polynomial 0x8408, result complemented.
    static uint16_t fcs(const unsigned char* data, size_t size);

private:
    void processFrame(const unsigned char* frame, size_t size);
    // The information field of a UI frame, n >= 2 bytes: one file segment.
    void processSegment(const unsigned char* info, size_t n);
    // Closes any open file and creates the next free file0000..file0999 with extension.
    void openNewFile(const char* extension);
    void writeToFile(const unsigned char* data, size_t size);
    // The last segment has been written: close the file and report the transfer.
    void finishFile();
    // False when the system reported an error on closing.
    bool closeFile();
    double itemTime() const;
    // control: where the control byte is; fcsStart: where the FCS is.
    void reportFrame(const unsigned char* frame, size_t control, size_t fcsStart);
    void reportFile(bool complete);

    std::mutex m_listenerMutex;   // guards m_listener and every call of it
    FrameListener m_listener;
    std::string m_fileName;       // the current file's name; empty when none could be created
    uint16_t m_lastSegment = 0;   // segment number of the last UI frame
    bool m_allSegmentsOk = false; // no missing segment and no FCS error since the file was opened
    int m_file = -1;              // descriptor of the file being received, or -1
    uint64_t m_fileBytes = 0;     // bytes written to it
    TimeSource m_timeSource;
};
