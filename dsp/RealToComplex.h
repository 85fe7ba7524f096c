#pragma once

#include <cstdint>

#include "Block.h"

// Widens a real stream to a complex one: sample x becomes (x, 0).
template <class T>
class RealToComplex : public SourceSink<Complex<T>, T> {
public:
    void getChunk(Chunk<Complex<T>>* out) override
    {
        Chunk<T> chunk;
        if (!this->pullInput(&chunk))
            return;
        Chunk<Complex<T>> newchunk(chunk);
        newchunk.samples = allocSamples<Complex<T>>(chunk.count);
        process(chunk.samples, newchunk.samples, chunk.count);
        delete[] chunk.samples;
        *out = newchunk;
        this->notifySink();
    }

    static void process(const T* in, Complex<T>* out, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            out[i].re = in[i];
            out[i].im = T(0);
        }
    }
};
