#pragma once

#include <cstdint>
#include <string>

#include "Block.h"

// A source that replays a recording into the chain: the receiver's own ".au"
// sample file (FileSource) or a recording of another program
// (RecordingSource). Every chunk is labelled with the recording's rate and
// centre frequency.
class ReplaySource : public Source<Complex<float>> {
public:
    // Chunks no faster than the recording's rate (a sound card listening),
    // or as fast as they are pulled (the default).
    virtual void setPaced(bool paced) = 0;
    // Samples not yet delivered, and all the recording's samples.
    virtual uint64_t samplesLeft() const = 0;
    virtual uint64_t samplesTotal() const = 0;
    // The rate and centre frequency every chunk is labelled with.
    virtual uint32_t replayRate() const = 0;
    virtual double replayCentre() const = 0;
    virtual const std::string& fileName() const = 0;

protected:
    ~ReplaySource() = default;
};
