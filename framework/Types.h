#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Assert.h"

// A complex sample. Nothing but the two parts is stored, so an array of
// Complex<float> is interleaved 32-bit floats re, im, re, im, ... (8 bytes per
// sample): the sample files and the FFT rely on that layout.
//
// Default construction does nothing, as for a float, so that an array of
// samples costs no pass over the memory before it is written: `Complex<float>
// c;` and `new Complex<float>[n]` leave the parts undetermined, while
// `Complex<float> c{}`, `Complex<float>()` and `new Complex<float>[n]()` are
// zero, as are the elements of a std::vector sized at construction or resize.
template <class T>
struct Complex {
    T re; // in-phase part; the left channel in stereo audio
    T im; // quadrature part; the right channel in stereo audio

    Complex() = default;
    Complex(T r, T i) : re(r), im(i) {}

    // Conversion between element types (float <-> double).
    template <class U>
    Complex(U r, U i) : re(static_cast<T>(r)), im(static_cast<T>(i)) {}

    Complex operator+(const Complex& b) const { return Complex(re + b.re, im + b.im); }
    Complex operator-(const Complex& b) const { return Complex(re - b.re, im - b.im); }

    Complex& operator+=(const Complex& b)
    {
        re += b.re;
        im += b.im;
        return *this;
    }

    // Complex product in place; both parts are computed from the old values.
    Complex& operator*=(const Complex& b)
    {
        const T r = re * b.re - im * b.im;
        const T i = b.im * re + im * b.re;
        re = r;
        im = i;
        return *this;
    }

    T& operator[](int x)
    {
        MURVANE_ASSERT(x < 2);
        return x == 0 ? re : im;
    }
    const T& operator[](int x) const
    {
        MURVANE_ASSERT(x < 2);
        return x == 0 ? re : im;
    }
};

static_assert(sizeof(Complex<float>) == 8, "Complex<float> must be two packed floats");
static_assert(std::is_trivially_default_constructible_v<Complex<float>> &&
                  std::is_trivially_default_constructible_v<Complex<double>>,
              "an array of samples is not initialised before it is written");

// The unit of transfer between blocks: a batch of samples and the stream
// properties that travel with it. Copying a chunk copies the pointer only; the
// holder of a filled chunk owns its array (allocated with new[] of T).
template <class T>
struct Chunk {
    T* samples = nullptr;     // count samples, or null: no data
    uint32_t count = 0;       // number of samples
    double centerFreq = 0.0;  // Hz of radio frequency at 0 Hz of the baseband
    uint32_t sampleRate = 0;  // samples per second
    uint32_t sequence = 0;    // the originating source's chunk number
    uint32_t bitRate = 0;     // bit/s of bit and symbol streams; 0 if unknown
    float clockError = 0.0f;  // measured rate / nominal rate - 1

    Chunk() = default;

    // Takes every stream property of a chunk of another sample type, but no
    // samples: the block that converts allocates its own array afterwards.
    template <class U>
    explicit Chunk(const Chunk<U>& other)
        : count(other.count), centerFreq(other.centerFreq), sampleRate(other.sampleRate),
          sequence(other.sequence), bitRate(other.bitRate), clockError(other.clockError)
    {
    }
};

// Sets the C library allocator up for the sample arrays: chunks of 64 KiB to a
// few MiB are allocated and freed at a high rate, several at a time, on every
// worker thread. With the library's adaptive defaults each such burst trims the
// heap and faults the pages in again, which costs more than the processing.
void tuneSampleAllocator();

namespace detail {
// Every sample array comes from new T[] and goes back through delete[]; the
// types are plain values, so that the array new runs no code per element.
template <class T>
void prepareSampleArray()
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T> &&
                      std::is_trivially_destructible_v<T>,
                  "sample arrays hold plain values");
    static const bool tuned = (tuneSampleAllocator(), true);
    (void)tuned;
}
} // namespace detail

// The array for `count` samples of a new chunk (new T[count]), released with
// delete[] like every sample array. The elements are left undetermined, for a
// caller that writes every one of them: the sample types construct trivially,
// so no pass over the memory precedes the caller's.
template <class T>
T* allocSamples(uint32_t count)
{
    detail::prepareSampleArray<T>();
    return new T[count];
}

// As allocSamples, with every element zero.
template <class T>
T* allocZeroedSamples(uint32_t count)
{
    detail::prepareSampleArray<T>();
    return new T[count]();
}

// The growing queue of the blocks that hold samples back across chunks (sliding
// windows, bit clocks, fixed blocks): appends count samples to the size queued
// in buffer, growing it to exactly the size needed (never shrinking it).
template <class T>
void appendToQueue(T*& buffer, uint32_t& capacity, uint32_t& size, const T* samples, uint32_t count)
{
    const uint32_t needed = size + count;
    if (needed > capacity) {
        T* grown = allocSamples<T>(needed);
        if (size)
            std::memcpy(static_cast<void*>(grown), buffer, sizeof(T) * size);
        delete[] buffer;
        buffer = grown;
        capacity = needed;
    }
    std::memcpy(static_cast<void*>(buffer + size), samples, sizeof(T) * count);
    size = needed;
}

// Drops the first n of the size samples queued in buffer (n <= size).
template <class T>
void dropQueueFront(T* buffer, uint32_t& size, uint32_t n)
{
    size -= n;
    std::memmove(static_cast<void*>(buffer), buffer + n, sizeof(T) * size);
}
