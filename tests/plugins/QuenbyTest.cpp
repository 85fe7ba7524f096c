// The bladeRF plug-in, loaded as the host loads it, over the fake libbladeRF.
//
// The plug-in's stop flag is never cleared, so a process streams once: only
// QuenbyReceive.StreamsConvertedBlocksUntilStopped streams in the test's own
// process; the close-while-receiving case runs in a child process of its own.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <libbladeRF.h>

#include "PluginFunctions.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeBladeRF.h"
#include "vezud.h"

using namespace std::chrono_literals;

namespace {

// The plug-in's exports besides those vezud.h gives a type for.
using NumSampleRatesFn = int (*)();
using SampleRatesFn = int (*)(vezud_device*, uint32_t*);
using DeviceFn = int (*)(vezud_device*);
using SetU64Fn = int (*)(vezud_device*, uint64_t);
using SetFloatFn = int (*)(vezud_device*, float);
using GetU64Fn = uint64_t (*)(vezud_device*);

// Together with kOptionalExports this is the exact set of names the plug-in may export, so a new
// export has to be added to one of the two arrays.
const char* const kRequiredExports[] = {
    "vezud_init",
    "vezud_get_num_devices",
    "vezud_open_device",
    "vezud_close_device",
    "vezud_get_device_string",
    "vezud_set_rx_samplerate",
    "vezud_set_rx_frequency",
    "vezud_start_rx",
    "vezud_stop_rx",
    "vezud_get_rx_frequency",
    "vezud_get_rx_samplerate",
    "vezud_set_rx_gain_mode",
    "vezud_get_rx_gain_range",
    "vezud_set_rx_gain",
    "vezud_get_supports_rx",
};

// start_rx_routine is listed too, which lets a test run the receive routine on its own thread.
const char* const kOptionalExports[] = {
    "vezud_get_num_samplerates",
    "vezud_get_samplerates",
    "vezud_get_supports_tx",
    "vezud_set_tx_frequency",
    "vezud_set_tx_gain",
    "vezud_set_tx_samplerate",
    "vezud_get_tx_gain_range",
    "vezud_start_tx",
    "vezud_stop_tx",
    "vezud_get_tx_frequency",
    "vezud_get_tx_samplerate",
    "start_rx_routine",
};

// The static makes every caller share one handle, so the plug-in's globals last for the whole
// process and carry over from test to test. Null if loading failed.
void* pluginLibrary()
{
    // RTLD_NOW resolves all functions at load time, so a missing one fails here and not in the
    // middle of a test. RTLD_LOCAL keeps the plug-in's names out of the global lookup.
    static void* library = dlopen(QUENBY_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    return library;
}

// The plug-in's functions, looked up by name as the host does.
struct Quenby : VezudFunctions {
    Quenby() : VezudFunctions(pluginLibrary()) {}

    // The looked-up address is called through the type declared here, so that type has to agree
    // with the export's real signature.
    NumSampleRatesFn numSampleRates = PluginSymbol{pluginLibrary(), "vezud_get_num_samplerates"};
    SampleRatesFn sampleRates = PluginSymbol{pluginLibrary(), "vezud_get_samplerates"};
    DeviceFn supportsTx = PluginSymbol{pluginLibrary(), "vezud_get_supports_tx"};
    SetU64Fn setTxFrequency = PluginSymbol{pluginLibrary(), "vezud_set_tx_frequency"};
    SetFloatFn setTxGain = PluginSymbol{pluginLibrary(), "vezud_set_tx_gain"};
    SetU64Fn setTxSamplerate = PluginSymbol{pluginLibrary(), "vezud_set_tx_samplerate"};
    // The transmit range takes the same arguments as the receive range, so the receive type is
    // reused, as it is for startTx.
    vezud_get_rx_gain_range_fn getTxGainRange = PluginSymbol{pluginLibrary(), "vezud_get_tx_gain_range"};
    vezud_start_rx_fn startTx = PluginSymbol{pluginLibrary(), "vezud_start_tx"};
    DeviceFn stopTx = PluginSymbol{pluginLibrary(), "vezud_stop_tx"};
    GetU64Fn getTxFrequency = PluginSymbol{pluginLibrary(), "vezud_get_tx_frequency"};
    GetU64Fn getTxSamplerate = PluginSymbol{pluginLibrary(), "vezud_get_tx_samplerate"};
    DeviceFn startRxRoutine = PluginSymbol{pluginLibrary(), "start_rx_routine"};
};

// Asks for each entry twice: with size 0 to learn its length, then to fill a string of exactly
// that length.
std::vector<std::string> fakeLog()
{
    std::vector<std::string> log;
    // Taken once, so entries that a running stream appends during the copy are left for the next
    // call.
    const size_t size = fake_bladerf_log_size();
    for (size_t k = 0; k < size; ++k) {
        std::string entry(fake_bladerf_log_entry(k, nullptr, 0), '\0');
        // The extra byte is for the NUL, which lands on the string's own terminator: "close" has
        // length 5 and is copied with size 6.
        fake_bladerf_log_entry(k, entry.data(), entry.size() + 1);
        log.push_back(entry);
    }
    return log;
}

// The log without the stream's per-buffer entries.
std::vector<std::string> callsOf(const std::vector<std::string>& log)
{
    std::vector<std::string> calls;
    for (const auto& entry : log) {
        // rfind with position 0 can match only at the start, which makes it a prefix test. How
        // many of these entries there are depends on timing, so an exact comparison has to leave
        // them out.
        if (entry.rfind("stream returned", 0) != 0) {
            calls.push_back(entry);
        }
    }
    return calls;
}

std::vector<std::string> errorsOf(const std::vector<std::string>& log)
{
    std::vector<std::string> errors;
    for (const auto& entry : log) {
        // Picks out the misuse entries, which the fake starts with "error:".
        if (entry.rfind("error", 0) == 0) {
            errors.push_back(entry);
        }
    }
    return errors;
}

// The names of the symbols a 64-bit ELF file defines in its dynamic symbol
// table (what the dynamic loader can find in it); empty if it is not one.
std::set<std::string> exportedSymbols(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    // Copies a structure out of the bytes, since an offset in the file need not be aligned for a
    // cast, and returns false where it would reach past the end.
    const auto read = [&](auto& into, size_t offset) {
        if (offset + sizeof into > bytes.size()) {
            return false;
        }
        std::memcpy(&into, bytes.data() + offset, sizeof into);
        return true;
    };
    std::set<std::string> names;
    Elf64_Ehdr header;
    // The size check inside read comes first, so a missing or short file ends here with an empty
    // set.
    if (!read(header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        return names;
    }
    // Section header k starts at e_shoff + k * e_shentsize.
    for (size_t k = 0; k < header.e_shnum; ++k) {
        Elf64_Shdr section;
        Elf64_Shdr strings;
        // The order matters: sh_type and sh_link have values only once section has been read. For
        // a dynamic symbol table, sh_link is the index of the section holding its names.
        if (!read(section, header.e_shoff + k * header.e_shentsize) ||
            section.sh_type != SHT_DYNSYM ||
            !read(strings, header.e_shoff + section.sh_link * header.e_shentsize)) {
            continue;
        }
        // Takes whole entries only. At 24 bytes each, a section of 72 bytes gives three symbols,
        // at 0, 24 and 48.
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            // An undefined section index marks an import, such as the libbladeRF functions, and a
            // local symbol cannot be found by the loader. The table's first entry, a null symbol,
            // drops out here as well.
            if (read(symbol, section.sh_offset + at) && symbol.st_shndx != SHN_UNDEF &&
                ELF64_ST_BIND(symbol.st_info) != STB_LOCAL && symbol.st_name < strings.sh_size) {
                // st_name is a byte offset into the string table, and the name runs from there to
                // its NUL.
                names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
            }
        }
    }
    return names;
}

// The log entry expected for the plug-in's own choice: 3 buffers of 65536 samples, 2 transfers.
// The streaming test relies on the same numbers for its block sizes and buffer order.
const std::string kInitStream = "init_stream 3 65536 2 sc16_q11";

class QuenbyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a library.
        ASSERT_NE(pluginLibrary(), nullptr) << dlerror();
        fake_bladerf_reset();
    }
    // Enumerates `devices` devices and opens device 0, with an empty log after.
    vezud_device* openOne(int devices = 1)
    {
        fake_bladerf_set_device_list_result(devices);
        q.init();
        vezud_device* device = q.open(0);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns one. The caller closes the device.
        EXPECT_NE(device, nullptr);
        // Drops the enumeration and open entries, so a test compares only the calls it causes
        // itself.
        fake_bladerf_clear_log();
        return device;
    }
    Quenby q;
};

using QuenbyExports = QuenbyTest;
using QuenbyDevices = QuenbyTest;
using QuenbySettings = QuenbyTest;
using QuenbyReceive = QuenbyTest;

TEST_F(QuenbyExports, EveryRequiredAndOptionalFunctionButNoInternals)
{
    for (const char* name : kRequiredExports) {
        // dlsym also searches the libraries the plug-in depends on, so the comparison of the
        // file's own symbols below is what ties the names to the plug-in.
        EXPECT_NE(dlsym(pluginLibrary(), name), nullptr) << name;
    }
    for (const char* name : kOptionalExports) {
        EXPECT_NE(dlsym(pluginLibrary(), name), nullptr) << name;
    }
    for (const char* name : {"rx_stream_callback", "g_stop", "g_device_list", "g_num_devices"}) {
        // Null means that neither the plug-in nor a library it depends on exports the name.
        EXPECT_EQ(dlsym(pluginLibrary(), name), nullptr) << name;
    }
    // Nor anything the code pulls in, such as the type information of a
    // standard-library template instantiated for the plug-in's types.
    std::set<std::string> expected(std::begin(kRequiredExports), std::end(kRequiredExports));
    expected.insert(std::begin(kOptionalExports), std::end(kOptionalExports));
    EXPECT_EQ(exportedSymbols(QUENBY_PLUGIN), expected);
    // This file is parsed and not loaded, so its dependencies need not be present.
    EXPECT_EQ(exportedSymbols(QUENBY_SHIPPED_PLUGIN), expected) << "Quenby.so itself";
}

TEST_F(QuenbyDevices, InitCountsWhatEnumerationFound)
{
    struct Case {
        int listResult;
        int devices;
        int initResult;
    };
    const Case cases[] = {
        {2, 2, 1},
        {1, 1, 1},
        {0, 0, 0},
        {BLADERF_ERR_NODEV, 0, 0},
        {BLADERF_ERR_IO, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listResult);
        fake_bladerf_set_device_list_result(c.listResult);
        EXPECT_EQ(q.init(), c.initResult);
        EXPECT_EQ(q.getNumDevices(), c.devices);
        // The count is itself the first index past the end: index 2 with two devices, index 0 with
        // none.
        EXPECT_EQ(q.open(static_cast<uint32_t>(c.devices)), nullptr);
    }
    // Past the count (and after the failed enumerations) no device is opened.
    EXPECT_EQ(callsOf(fakeLog()), std::vector<std::string>(5, "get_device_list"));
}

TEST_F(QuenbyDevices, OpenUsesTheDevinfoOfItsIndexAndCloseReleasesIt)
{
    fake_bladerf_set_device_list_result(2);
    ASSERT_EQ(q.init(), 1);
    // Index 1 and not 0, so a plug-in that always took the first devinfo would show up as "open 0"
    // in the log.
    vezud_device* second = q.open(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(q.open(2), nullptr);
    // As a signed number this index would be -1 and would pass a plain "less than the count" test.
    EXPECT_EQ(q.open(UINT32_MAX), nullptr);
    EXPECT_STREQ(q.deviceString(second), "bladeRF");
    EXPECT_EQ(q.supportsRx(second), 1);
    EXPECT_EQ(q.supportsTx(second), 0);
    EXPECT_EQ(fake_bladerf_open_devices(), 1);
    EXPECT_EQ(q.close(second), 1);
    EXPECT_EQ(fake_bladerf_open_devices(), 0);
    // A single open entry: indexes 2 and UINT32_MAX were turned away before the library was
    // called.
    EXPECT_EQ(fakeLog(), (std::vector<std::string>{"get_device_list", "open 1", "close"}));
}

TEST_F(QuenbyDevices, FailedOpenGivesNullAndLeavesOtherDevicesUsable)
{
    fake_bladerf_set_device_list_result(2);
    // Applies to index 0 alone; device 1 has no preset and opens normally.
    fake_bladerf_set_open_result(0, BLADERF_ERR_NODEV);
    ASSERT_EQ(q.init(), 1);
    EXPECT_EQ(q.open(0), nullptr);
    vezud_device* second = q.open(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(q.close(second), 1);
    // No close between the two opens, since a failed open yields no handle to close.
    EXPECT_EQ(fakeLog(),
              (std::vector<std::string>{"get_device_list", "open 0", "open 1", "close"}));
    EXPECT_EQ(fake_bladerf_open_devices(), 0);
}

TEST_F(QuenbySettings, FrequencyKeepsAllBitsButTunesTheLowThirtyTwo)
{
    struct Case {
        uint64_t hz;
        int status;
        int result;
        uint64_t tuned; // hz mod 2^32
    };
    const Case cases[] = {
        {100000000, 0, 1, 100000000},
        {5000000000, 0, 1, 705032704},            // 5e9 - 2^32
        {4294967296 + 88000000, 0, 1, 88000000},  // 2^32 + 88 MHz
        {433920000, BLADERF_ERR_RANGE, 0, 433920000},
    };
    vezud_device* device = openOne();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        // Cleared for each case, so that the comparison below sees exactly one call.
        fake_bladerf_clear_log();
        fake_bladerf_set_frequency_result(c.status);
        EXPECT_EQ(q.setRxFrequency(device, c.hz), c.result);
        // The getter gives back the full request even when tuning used other bits or failed:
        // 5000000000 is tuned as 705032704 but read back as 5000000000, and the refused 433920000
        // is kept too.
        EXPECT_EQ(q.getRxFrequency(device), c.hz);
        EXPECT_EQ(fakeLog(),
                  std::vector<std::string>{"set_frequency 0 " + std::to_string(c.tuned)});
    }
    q.close(device);
}

TEST_F(QuenbySettings, SampleRateIsWhatTheDeviceReportsSet)
{
    struct Case {
        uint64_t requested;
        int status;
        uint32_t actual; // what the fake reports on success
        int result;
        uint64_t stored;
    };
    // The refused last case must store 0: neither the 524288 of the case before it nor the 123,
    // which the fake does not report when it fails.
    const Case cases[] = {
        {2097152, 0, 2000000, 1, 2000000},
        {524288, 0, 524288, 1, 524288},
        {8388608, BLADERF_ERR_RANGE, 123, 0, 0},
    };
    vezud_device* device = openOne();
    // Before any rate has been set the getter gives 0.
    EXPECT_EQ(q.getRxSamplerate(device), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        fake_bladerf_clear_log();
        fake_bladerf_set_sample_rate_result(c.status, c.actual);
        EXPECT_EQ(q.setRxSamplerate(device, c.requested), c.result);
        EXPECT_EQ(q.getRxSamplerate(device), c.stored);
        EXPECT_EQ(fakeLog(),
                  std::vector<std::string>{"set_sample_rate 0 " + std::to_string(c.requested)});
    }
    q.close(device);
}

TEST_F(QuenbySettings, FiveSampleRatesAscendingFromTwoToTheNineteen)
{
    EXPECT_EQ(q.numSampleRates(), 5);
    // Seven slots for five rates: the two that keep the filler 7 show that nothing is written past
    // the fifth.
    std::array<uint32_t, 7> rates;
    rates.fill(7);
    // The rate list does not depend on a device, so a null handle is accepted; only a null array
    // makes the call return 0.
    EXPECT_EQ(q.sampleRates(nullptr, rates.data()), 1);
    const std::array<uint32_t, 7> expected{1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23, 7, 7};
    EXPECT_EQ(rates, expected);
    EXPECT_EQ(q.sampleRates(nullptr, nullptr), 0);
}

TEST_F(QuenbySettings, GainControlIsAbsentAndTouchesNothing)
{
    vezud_device* device = openOne();
    // Modes 0 and 1 are accepted and all other values tried are refused, with or without a device,
    // and the empty log below shows that none of it reaches the library.
    EXPECT_EQ(q.setRxGainMode(device, 0), 1);
    EXPECT_EQ(q.setRxGainMode(device, 1), 1);
    EXPECT_EQ(q.setRxGainMode(device, 2), 0);
    EXPECT_EQ(q.setRxGainMode(device, -1), 0);
    EXPECT_EQ(q.setRxGainMode(nullptr, 0), 1);
    // Distinct starting values, so that a write to either one would show.
    float minimum = -3.5f;
    float maximum = 11.25f;
    EXPECT_EQ(q.getRxGainRange(device, &minimum, &maximum), 0);
    EXPECT_EQ(minimum, -3.5f);
    EXPECT_EQ(maximum, 11.25f);
    EXPECT_EQ(q.setRxGain(device, 20.0f), 0);
    EXPECT_EQ(fakeLog(), std::vector<std::string>{});
    q.close(device);
}

TEST_F(QuenbySettings, TransmitFunctionsDoNothing)
{
    vezud_device* device = openOne();
    float minimum = 1.0f;
    float maximum = 2.0f;
    EXPECT_EQ(q.setTxFrequency(device, 100000000), 0);
    EXPECT_EQ(q.setTxGain(device, 10.0f), 0);
    EXPECT_EQ(q.setTxSamplerate(device, 2097152), 0);
    EXPECT_EQ(q.getTxGainRange(device, &minimum, &maximum), 0);
    // A lambda without captures converts to the plain function pointer that the plug-in's C
    // interface takes.
    EXPECT_EQ(q.startTx(device, [](void*, const vezud_iq*, uint32_t) { return 0; }, nullptr), 0);
    EXPECT_EQ(q.stopTx(device), 0);
    EXPECT_EQ(q.getTxFrequency(device), 0u);
    EXPECT_EQ(q.getTxSamplerate(device), 0u);
    EXPECT_EQ(minimum, 1.0f);
    EXPECT_EQ(maximum, 2.0f);
    EXPECT_EQ(fakeLog(), std::vector<std::string>{});
    q.close(device);
}

TEST_F(QuenbyDevices, NullHandleIsHarmlessEverywhere)
{
    // A device is present, so the refusals below come from the null handle and not from an empty
    // list.
    ASSERT_EQ(q.init(), 1);
    fake_bladerf_clear_log();
    // Passed as both minimum and maximum: if it still holds 5 at the end, neither was written.
    float gain = 5.0f;
    EXPECT_EQ(q.close(nullptr), 0);
    EXPECT_EQ(q.deviceString(nullptr), nullptr);
    EXPECT_EQ(q.setRxSamplerate(nullptr, 2097152), 0);
    EXPECT_EQ(q.setRxFrequency(nullptr, 100000000), 0);
    EXPECT_EQ(q.startRx(nullptr, [](void*, const vezud_iq*, uint32_t) { return 0; }, nullptr), 0);
    EXPECT_EQ(q.stopRx(nullptr), 0);
    EXPECT_EQ(q.getRxFrequency(nullptr), 0u);
    EXPECT_EQ(q.getRxSamplerate(nullptr), 0u);
    EXPECT_EQ(q.getRxGainRange(nullptr, &gain, &gain), 0);
    EXPECT_EQ(q.setRxGain(nullptr, 1.0f), 0);
    EXPECT_EQ(q.supportsTx(nullptr), 0);
    EXPECT_EQ(q.setTxFrequency(nullptr, 1), 0);
    EXPECT_EQ(q.setTxGain(nullptr, 1.0f), 0);
    EXPECT_EQ(q.setTxSamplerate(nullptr, 1), 0);
    EXPECT_EQ(q.getTxGainRange(nullptr, &gain, &gain), 0);
    EXPECT_EQ(q.startTx(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(q.stopTx(nullptr), 0);
    EXPECT_EQ(q.getTxFrequency(nullptr), 0u);
    EXPECT_EQ(q.getTxSamplerate(nullptr), 0u);
    EXPECT_EQ(q.startRxRoutine(nullptr), 0);
    EXPECT_EQ(q.supportsRx(nullptr), 0);
    EXPECT_EQ(gain, 5.0f);
    EXPECT_EQ(fakeLog(), std::vector<std::string>{});
}

// The receive routine, run on the test's thread, when libbladeRF refuses a step:
// it undoes exactly the steps that succeeded. (No stream runs, so the stop flag
// stays clear.)
TEST_F(QuenbyReceive, RoutineUndoesWhatItSetUpWhenAStepFails)
{
    // fail is the fake's setter for the step to be refused, and calls is the whole log expected
    // from then on.
    struct Case {
        const char* name;
        void (*fail)(int);
        std::vector<std::string> calls;
    };
    // When enabling fails, the stream is released but no disable follows, as nothing was enabled.
    // When streaming fails, the stream is released first and the module disabled after it, the
    // same order as in a normal stop.
    const Case cases[] = {
        {"init_stream", fake_bladerf_set_init_stream_result, {kInitStream}},
        {"enable_module", fake_bladerf_set_enable_result,
         {kInitStream, "enable_module 0 1", "deinit_stream"}},
        {"stream", fake_bladerf_set_stream_result,
         {kInitStream, "enable_module 0 1", "stream begin", "stream end", "deinit_stream",
          "enable_module 0 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the failure set by the previous case; a leftover init_stream error would keep
        // the later steps from being reached.
        fake_bladerf_reset();
        vezud_device* device = openOne();
        c.fail(BLADERF_ERR_IO);
        // A direct call, so the routine has finished when the log is read and no waiting is
        // needed.
        EXPECT_EQ(q.startRxRoutine(device), 0);
        EXPECT_EQ(fakeLog(), c.calls);
        q.close(device);
    }
}

// SC16 Q11 words and their value in the ±127.5 scale: 12-bit value × 127.5/2048.
struct Conversion {
    uint16_t word;
    float value;
};
// Each value is a whole multiple of 127.5/2048, or 255/4096, which a float holds exactly. The
// tests can therefore compare with != and need no tolerance.
const Conversion kConversions[] = {
    {0x07FF, 127.437744140625f}, // 2047, the largest
    {0xF800, -127.5f},           // -2048, sign-extended
    {0x0800, -127.5f},           // -2048 without sign extension
    {0x0000, 0.0f},
    {0x0001, 0.062255859375f},   // 127.5 / 2048, one step
    {0xFFFF, -0.062255859375f},  // -1
    {0x0400, 63.75f},            // 1024, half scale
};
constexpr size_t kPattern = std::size(kConversions);
// Sample k of a buffer: I from conversion k, Q from conversion k + 3 (mod 7),
// so that a swap of I and Q or a shared value shows.
constexpr size_t kQOffset = 3;

// Gives 14 words for seven samples: sample 0 is 0x07FF, 0x0000, and sample 5 pairs 0xFFFF with
// conversion (5 + 3) mod 7 = 1, which is 0xF800. Recorder::callback repeats the same arithmetic,
// so both have to change together.
std::vector<uint16_t> patternWords()
{
    std::vector<uint16_t> words;
    for (size_t k = 0; k < kPattern; ++k) {
        words.push_back(kConversions[k].word);
        words.push_back(kConversions[(k + kQOffset) % kPattern].word);
    }
    return words;
}

// What the host's callback saw.
struct Recorder {
    // Guards the members below: the plug-in's receive thread writes them through callback while
    // the test's thread reads.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::thread::id> threads;
    std::vector<uint32_t> counts;
    size_t wrongSamples = 0;
    size_t nullBlocks = 0;

    // Static, so that its address fits the plug-in's callback type. user is the Recorder passed to
    // startRx, which has to outlive the stream.
    static int callback(void* user, const vezud_iq* samples, uint32_t count)
    {
        auto* self = static_cast<Recorder*>(user);
        // Counted in a local before the lock is taken, so checking up to 65536 samples does not
        // hold up a waiting test. k restarts at 0 with each block, as the fake's pattern does with
        // each buffer.
        size_t wrong = 0;
        for (uint32_t k = 0; samples != nullptr && k < count; ++k) {
            if (samples[k].i != kConversions[k % kPattern].value ||
                samples[k].q != kConversions[(k + kQOffset) % kPattern].value) {
                ++wrong;
            }
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->threads.push_back(std::this_thread::get_id());
        self->counts.push_back(count);
        self->wrongSamples += wrong;
        self->nullBlocks += samples == nullptr ? 1 : 0;
        self->arrived.notify_all();
        return 0;
    }
    bool waitFor(size_t calls)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait and after each wake-up, so calls that came
        // earlier count and a spurious wake-up does no harm. False after 60 seconds without enough
        // calls.
        return arrived.wait_for(lock, 60s, [&] { return counts.size() >= calls; });
    }
    // Takes the mutex itself, so it must not be called by code that holds it; the streaming test
    // reads counts directly once it has the lock.
    size_t calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return counts.size();
    }
};

// The first buffers: an empty one, one without samples, then sizes that make
// the plug-in grow and shrink its conversion buffer.
const int32_t kSchedule[] = {0, -1, 1000, 65536, 1000};
// The entries 0 and -1 of kSchedule, for which the host gets no block. Must be kept in step with
// the schedule.
constexpr size_t kWithoutSamples = 2;

TEST_F(QuenbyReceive, StreamsConvertedBlocksUntilStopped)
{
    const std::vector<uint16_t> words = patternWords();
    // Words and schedule have to be set before startRx, because the fake copies them when the
    // stream begins.
    fake_bladerf_set_stream_words(words.data(), words.size());
    fake_bladerf_set_stream_schedule(kSchedule, std::size(kSchedule));
    vezud_device* device = openOne();
    Recorder recorder;

    ASSERT_EQ(q.startRx(device, &Recorder::callback, &recorder), 1);
    // Covers the three scheduled blocks with samples and at least seven full ones after them.
    constexpr size_t kWanted = 10;
    ASSERT_TRUE(recorder.waitFor(kWanted)) << "no blocks from the receive thread";
    ASSERT_EQ(q.stopRx(device), 1);
    // Log and call count are taken right after the stop and compared again 50 ms later. At about
    // one buffer per millisecond, a stream still running would have added to both by then.
    const std::vector<std::string> logAtStop = fakeLog();
    const size_t callsAtStop = recorder.calls();

    // Stopped: the stream had ended and was released before vezud_stop_rx
    // returned, and nothing arrives afterwards.
    EXPECT_EQ(callsOf(logAtStop),
              (std::vector<std::string>{kInitStream, "enable_module 0 1", "stream begin",
                                        "stream end", "deinit_stream", "enable_module 0 0"}));
    EXPECT_EQ(errorsOf(logAtStop), std::vector<std::string>{});
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.calls(), callsAtStop);
    EXPECT_EQ(fakeLog(), logAtStop);

    // Every buffer with samples reached the host once, the empty and
    // sample-less ones not at all, each converted exactly.
    std::lock_guard<std::mutex> lock(recorder.mutex);
    // The fake counts before it calls the plug-in, so this also requires that the buffer of the
    // final callback, the one answered with a shutdown, reached the host.
    EXPECT_EQ(recorder.counts.size(), fake_bladerf_buffers_delivered());
    ASSERT_GE(recorder.counts.size(), kWanted);
    // The assertion above guarantees the three elements that this range needs.
    const std::vector<uint32_t> first(recorder.counts.begin(), recorder.counts.begin() + 3);
    EXPECT_EQ(first, (std::vector<uint32_t>{1000, 65536, 1000}));
    // Past the schedule the fake sends full buffers only.
    for (size_t k = 3; k < recorder.counts.size(); ++k) {
        EXPECT_EQ(recorder.counts[k], 65536u) << "block " << k;
    }
    EXPECT_EQ(recorder.nullBlocks, 0u);
    EXPECT_EQ(recorder.wrongSamples, 0u);

    // On one thread of the plug-in's own.
    for (const auto& id : recorder.threads) {
        EXPECT_EQ(id, recorder.threads.front());
    }
    // startRx must not have run the routine on the calling thread.
    EXPECT_NE(recorder.threads.front(), std::this_thread::get_id());

    // The plug-in hands the stream's buffers back in turn, 0, 1, 2, 0, ...,
    // then shuts the stream down.
    std::vector<std::string> returned;
    for (const auto& entry : logAtStop) {
        if (entry.rfind("stream returned", 0) == 0) {
            returned.push_back(entry);
        }
    }
    // One return per callback, those without samples included: ten blocks would mean twelve
    // entries, eleven buffer indexes and the final null.
    ASSERT_EQ(returned.size(), kWithoutSamples + recorder.counts.size());
    // Stops one short, as the last entry is the shutdown. The first return is buffer 0, the one
    // just delivered, so it is filled twice in a row before 1 and 2 have their turn.
    for (size_t k = 0; k + 1 < returned.size(); ++k) {
        EXPECT_EQ(returned[k], "stream returned " + std::to_string(k % 3));
    }
    EXPECT_EQ(returned.back(), "stream returned null");

    EXPECT_EQ(q.close(device), 1);
    EXPECT_EQ(fake_bladerf_open_devices(), 0);
}

// A host that closes a receiving device without stopping it: the stream ends
// and is released before the device closes. In a child process, which may
// stream once of its own; its exit code tells which check failed.
TEST_F(QuenbyReceive, CloseWhileReceivingEndsTheStreamFirst)
{
    // This style runs the test program afresh for the child and does not merely fork, so the child
    // starts with a clear stop flag whichever tests ran before it here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Every path ends in std::exit, because a failed EXPECT in the child would not reach the
    // parent. 2: no start or no blocks; 3: close refused; 4: wrong calls or a device left open; 5:
    // blocks after the close.
    const auto closeWhileReceiving = [this] {
        vezud_device* device = openOne();
        // std::exit does not destroy local objects, so the recorder still exists if a callback
        // should come late. Its wrongSamples means nothing here, as the fake sends zeros and not
        // the pattern.
        Recorder recorder;
        // Waiting for three blocks makes sure that the stream is running when the device is
        // closed.
        if (q.startRx(device, &Recorder::callback, &recorder) != 1 || !recorder.waitFor(3)) {
            std::exit(2);
        }
        if (q.close(device) != 1) {
            std::exit(3);
        }
        const size_t callsAtClose = recorder.calls();
        // The sequence of an ordinary stop with the close after it: the device must not be closed
        // while its stream exists.
        const std::vector<std::string> expected{kInitStream,      "enable_module 0 1",
                                                "stream begin",   "stream end",
                                                "deinit_stream",  "enable_module 0 0",
                                                "close"};
        if (callsOf(fakeLog()) != expected || fake_bladerf_open_devices() != 0) {
            std::exit(4);
        }
        std::this_thread::sleep_for(50ms);
        std::exit(recorder.calls() == callsAtClose ? 0 : 5);
    };
    EXPECT_EXIT(closeWhileReceiving(), ::testing::ExitedWithCode(0), "");
}

} // namespace
