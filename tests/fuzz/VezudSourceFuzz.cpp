// The live source against the fake plug-in, driven by the input: the fake's
// devices and sample rate, then a script of operations (settings, start,
// stop, blocks called back through the plug-in or handed in at any time
// stamp, pulls). Blocks come in odd sizes (none to 2^18 samples, 2^20 in all),
// at any 4-byte alignment, with any float values (NaN, infinities, huge), or
// as a null pointer. Every block taken must come out of the queue as an exact
// copy with its labels, in order, less the oldest ones the queue's byte limit
// drops.

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakePlugin.h"
#include "FuzzSupport.h"
#include "SampleQueue.h"
#include "VEZUDSource.h"

namespace {

// The fake's own functions, from the copy of it the source loads.
struct Fake {
    fake_plugin_reset_fn reset;
    fake_plugin_config_fn config;
    fake_plugin_emit_fn emit;
    vezud_get_rx_samplerate_fn samplerate;
    vezud_get_rx_frequency_fn frequency;
};

Fake loadFake()
{
    void* library = dlopen(FAKE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        fuzz::fail(std::string("cannot load the fake plug-in: ") + dlerror());
    const auto symbol = [library](const char* name) {
        void* address = dlsym(library, name);
        if (!address)
            fuzz::fail(std::string("the fake plug-in lacks ") + name);
        return address;
    };
    Fake fake;
    fake.reset = reinterpret_cast<fake_plugin_reset_fn>(symbol("fake_plugin_reset"));
    fake.config = reinterpret_cast<fake_plugin_config_fn>(symbol("fake_plugin_config"));
    fake.emit = reinterpret_cast<fake_plugin_emit_fn>(symbol("fake_plugin_emit"));
    fake.samplerate = reinterpret_cast<vezud_get_rx_samplerate_fn>(symbol("vezud_get_rx_samplerate"));
    fake.frequency = reinterpret_cast<vezud_get_rx_frequency_fn>(symbol("vezud_get_rx_frequency"));
    return fake;
}

const Fake& fake()
{
    static const Fake loaded = loadFake();
    return loaded;
}

// Any handle the fake takes for a device (it answers for all alike).
vezud_device* anyDevice()
{
    static int device;
    return reinterpret_cast<vezud_device*>(&device);
}

uint64_t hashOf(const void* data, size_t size)
{
    uint64_t h = 14695981039346656037ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// What the queue must hold: the blocks taken, oldest first.
struct Expected {
    uint32_t sequence;
    uint32_t count;
    uint32_t sampleRate;
    double centerFreq;
    uint64_t hash;
};

class Script {
public:
    explicit Script(fuzz::Input& input) : m_input(input) {}

    void run()
    {
        FakePluginConfig& config = *fake().config();
        const uint8_t devices = m_input.byte();
        config.numDevices = 1 + devices % 4;
        const uint32_t all = (1u << config.numDevices) - 1;
        // At least one device opens and can receive: init must not end the program.
        const uint32_t usable = 1u << ((devices >> 2) % config.numDevices);
        config.openFailMask = m_input.byte() & all & ~usable;
        config.noRxMask = m_input.byte() & all & ~usable;
        const uint8_t flags = m_input.byte();
        config.nullDeviceString = flags & 1;
        config.followSetSamplerate = flags & 2;
        config.refuseSamplerate = flags & 4;
        config.refuseFrequency = flags & 8;
        config.rxSamplerate = m_input.value<uint64_t>();

        VEZUDSource source;
        source.setPluginFile(FAKE_PLUGIN);
        source.init();
        if (!source.hasDevice())
            fuzz::fail("no device opened");
        if (flags & 16) {
            const uint32_t maxSize = m_input.value<uint32_t>() >> (flags >> 5);
            source.setQueueMaxSize(maxSize);
            m_maxSize = maxSize;
        }

        while (!m_input.empty()) {
            switch (m_input.byte() % 8) {
            case 0: source.setSampleRate(m_input.value<uint64_t>()); break;
            case 1:
                source.setCenterFreq(m_input.value<uint64_t>());
                if (source.centerFreq() != (m_stopped ? 0 : fake().frequency(anyDevice())))
                    fuzz::fail("the source tells another centre frequency than the device's");
                break;
            case 2:
                source.setGain(m_input.value<float>());
                source.tagUseAGC(m_input.byte() & 1);
                break;
            case 3:
                source.start();
                m_receiving = !m_stopped;
                break;
            case 4: block(source, false); break;
            case 5: block(source, true); break;
            case 6: drain(source); break;
            default:
                source.stop();
                m_receiving = false;
                m_stopped = true;
                break;
            }
        }
        drain(source);
    }

private:
    // One block, called back through the fake or (handed) given to the source
    // with a time stamp of the input's.
    void block(VEZUDSource& source, bool handed)
    {
        const uint8_t shape = m_input.byte();
        uint32_t count = m_input.value<uint16_t>();
        if (shape & 1)
            count <<= 2; // up to 2^18
        count = std::min(count, m_budget);
        m_budget -= count;
        const unsigned misalign = (shape >> 1) & 3; // floats off the array's start
        const bool null = (shape & 0xF8) == 0xF8;
        const unsigned pattern = 1 + (shape >> 3) % 16;
        std::vector<float> values(pattern);
        for (float& v : values)
            v = m_input.value<float>();
        m_buffer.resize(misalign + 2 * size_t(count));
        for (size_t i = 0; i < 2 * size_t(count); ++i)
            m_buffer[misalign + i] = values[i % pattern];
        const auto* samples = reinterpret_cast<const vezud_iq*>(m_buffer.data() + misalign);
        if (null)
            samples = nullptr;

        const uint32_t rate = static_cast<uint32_t>(fake().samplerate(anyDevice()));
        if (samples && count && m_receiving && rate != 0) {
            const uint64_t bytes = uint64_t(count) * sizeof(vezud_iq);
            while (m_queuedBytes != 0 && m_queuedBytes + bytes > m_maxSize) {
                m_queuedBytes -= uint64_t(m_queue.front().count) * sizeof(vezud_iq);
                m_queue.pop_front();
            }
            m_queue.push_back({m_taken++, count, rate, static_cast<double>(fake().frequency(anyDevice())),
                               hashOf(samples, bytes)});
            m_queuedBytes += bytes;
        }
        if (handed) {
            double now = m_input.value<double>();
            if (m_input.byte() & 1)
                now += source.createdAt();
            source.onSamplesAt(reinterpret_cast<const Complex<float>*>(samples), count, now);
        } else if (fake().emit(samples, count) != m_receiving && !m_stopped) {
            fuzz::fail("the fake has no callback while the source receives");
        }
    }

    void drain(VEZUDSource& source)
    {
        for (;;) {
            Chunk<Complex<float>> chunk;
            source.getChunk(&chunk);
            if (!chunk.samples) {
                if (!m_queue.empty())
                    fuzz::fail("block " + std::to_string(m_queue.front().sequence) + " is missing");
                return;
            }
            if (m_queue.empty())
                fuzz::fail("a chunk came out that no block made");
            const Expected e = m_queue.front();
            m_queue.pop_front();
            m_queuedBytes -= uint64_t(e.count) * sizeof(vezud_iq);
            const bool same = chunk.sequence == e.sequence && chunk.count == e.count &&
                              chunk.sampleRate == e.sampleRate && chunk.centerFreq == e.centerFreq &&
                              chunk.bitRate == 0 && std::isfinite(chunk.clockError) &&
                              hashOf(chunk.samples, uint64_t(chunk.count) * sizeof(vezud_iq)) == e.hash;
            delete[] chunk.samples;
            if (!same)
                fuzz::fail("block " + std::to_string(e.sequence) + " came out changed");
        }
    }

    fuzz::Input& m_input;
    std::vector<float> m_buffer;
    std::deque<Expected> m_queue;
    uint64_t m_queuedBytes = 0;
    uint64_t m_maxSize = SampleQueue<Complex<float>, Complex<float>>::kDefaultMaxSize;
    uint32_t m_taken = 0;
    uint32_t m_budget = 1u << 20; // samples in all blocks of one input, so that a run stays short
    bool m_receiving = false;
    bool m_stopped = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceServices();
    (void)fake();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake().reset();
    fuzz::Input input(data, size);
    Script(input).run();
    return 0;
}
