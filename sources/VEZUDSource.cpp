#include "VEZUDSource.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "Spf.h"

static_assert(sizeof(vezud_iq) == sizeof(Complex<float>) && offsetof(vezud_iq, q) == offsetof(Complex<float>, im),
              "a plug-in's sample block is read as Complex<float>");

namespace {

// The folder of the running program, or "" if the system does not tell.
std::string programDirectory()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

// dlerror's reason, without the file name it starts with (the caller names it).
std::string lastLoadError(const std::string& path)
{
    const char* text = dlerror();
    std::string reason = text ? text : "unknown error";
    if (reason.compare(0, path.size() + 2, path + ": ") == 0)
        reason.erase(0, path.size() + 2);
    return reason;
}

} // namespace

VEZUDSource::VEZUDSource()
    : m_lastBlockTime(monotonicSeconds()), m_clockErrorShownAt(m_lastBlockTime.load()),
      m_createdAt(m_lastBlockTime.load())
{
}

VEZUDSource::~VEZUDSource()
{
    // The plug-in's thread must not call into a destroyed source.
    stop();
}

double VEZUDSource::monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void* VEZUDSource::loadLibrary()
{
    if (!m_pluginFile.empty()) {
        // A bare name is a file in the working directory, not a search on the
        // library path: the user named a file.
        const std::string path = m_pluginFile.find('/') == std::string::npos ? "./" + m_pluginFile : m_pluginFile;
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            Notice(DarkRed, "No VEZUD plug-in, so no live signal: cannot load " + path + ": " + lastLoadError(path) + "\n");
        return library;
    }

    const std::string folder = programDirectory();
    std::string besideError;
    if (!folder.empty()) {
        const std::string beside = folder + "/" + kDefaultPluginFile;
        std::error_code error;
        if (std::filesystem::exists(beside, error)) {
            if (void* library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL))
                return library;
            besideError = lastLoadError(beside);
        }
    }
    if (void* library = dlopen(kDefaultPluginFile, RTLD_NOW | RTLD_LOCAL))
        return library;
    const std::string searchError = lastLoadError(kDefaultPluginFile);
    const std::string where = folder.empty() ? std::string("the program's folder") : folder;
    if (!besideError.empty())
        Notice(DarkRed, "No VEZUD plug-in, so no live signal: " + std::string(kDefaultPluginFile) + " in " + where +
                         " cannot be loaded: " + besideError + "\n");
    else
        Notice(DarkRed, "No VEZUD plug-in, so no live signal: " + std::string(kDefaultPluginFile) +
                         " is neither beside the program (in " + where + ") nor on the library search path (" +
                         searchError + ")\n");
    return nullptr;
}

void VEZUDSource::resolveFunctions()
{
    // dlsym answers with an object pointer; POSIX guarantees that it converts
    // to the function pointer it stands for.
    const auto resolve = [this](auto& slot, const char* name) {
        void* address = dlsym(m_library, name);
        if (!address)
            Die(std::string("GetProcAddress failed for ") + name);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    resolve(m_fn.init, "vezud_init");
    resolve(m_fn.getNumDevices, "vezud_get_num_devices");
    resolve(m_fn.openDevice, "vezud_open_device");
    resolve(m_fn.closeDevice, "vezud_close_device");
    resolve(m_fn.getDeviceString, "vezud_get_device_string");
    resolve(m_fn.setRxSamplerate, "vezud_set_rx_samplerate");
    resolve(m_fn.setRxFrequency, "vezud_set_rx_frequency");
    resolve(m_fn.startRx, "vezud_start_rx");
    resolve(m_fn.stopRx, "vezud_stop_rx");
    resolve(m_fn.getRxFrequency, "vezud_get_rx_frequency");
    resolve(m_fn.getRxSamplerate, "vezud_get_rx_samplerate");
    resolve(m_fn.setRxGainMode, "vezud_set_rx_gain_mode");
    resolve(m_fn.getRxGainRange, "vezud_get_rx_gain_range");
    resolve(m_fn.setRxGain, "vezud_set_rx_gain");
    resolve(m_fn.getSupportsRx, "vezud_get_supports_rx");
}

void VEZUDSource::init()
{
    m_library = loadLibrary();
    if (!m_library)
        return;
    resolveFunctions();

    m_fn.init();
    const int n = m_fn.getNumDevices();
    // A negative count breaks the plug-in's contract; it has no device either.
    if (n <= 0)
        Die("No VEZUD device found");
    Notice(DarkGreen, spf("%d VEZUD device%s found\n", n, n == 1 ? "" : "s"));

    vezud_device* device = nullptr;
    for (m_deviceIndex = 0; m_deviceIndex < static_cast<uint32_t>(n); ++m_deviceIndex) {
        device = m_fn.openDevice(m_deviceIndex);
        if (!device)
            continue;
        if (m_fn.getSupportsRx(device))
            break;
        m_fn.closeDevice(device);
        device = nullptr;
    }
    if (!device)
        Die("Couldn't open any VEZUD devices (are they all already in use?)");
    {
        std::lock_guard lock(m_blockMutex);
        m_device = device;
    }

    const char* name = m_fn.getDeviceString(device);
    Notice(DarkGreen, spf("Device string: %s\n", name ? name : "(none)"));
    m_estimator.reset(1.0);
}

bool VEZUDSource::listDevices(std::vector<ListedDevice>* devices)
{
    devices->clear();
    m_library = loadLibrary();
    if (!m_library)
        return false;
    resolveFunctions();
    m_fn.init();
    const int n = m_fn.getNumDevices();
    for (int index = 0; index < n; ++index) {
        ListedDevice listed;
        listed.index = static_cast<uint32_t>(index);
        if (vezud_device* device = m_fn.openDevice(listed.index)) {
            listed.opened = true;
            const char* name = m_fn.getDeviceString(device);
            listed.label = name ? name : "(none)";
            listed.canReceive = m_fn.getSupportsRx(device) != 0;
            m_fn.closeDevice(device);
        }
        devices->push_back(std::move(listed));
    }
    return true;
}

void VEZUDSource::setCenterFreq(uint64_t frequency)
{
    if (m_device && !m_fn.setRxFrequency(m_device, frequency))
        Notice(DarkRed, spf("The device refused the centre frequency %llu Hz and keeps %llu Hz\n",
                         static_cast<unsigned long long>(frequency),
                         static_cast<unsigned long long>(m_fn.getRxFrequency(m_device))));
}

uint64_t VEZUDSource::centerFreq() const { return m_device ? m_fn.getRxFrequency(m_device) : 0; }

void VEZUDSource::setSampleRate(uint64_t rate)
{
    if (m_device && !m_fn.setRxSamplerate(m_device, rate))
        Notice(DarkRed, spf("The device refused the sample rate %llu samples/s and keeps %llu samples/s\n",
                         static_cast<unsigned long long>(rate),
                         static_cast<unsigned long long>(m_fn.getRxSamplerate(m_device))));
}

void VEZUDSource::setGain(float gain)
{
    if (m_device)
        m_fn.setRxGain(m_device, gain);
}

void VEZUDSource::tagUseAGC(bool useAGC)
{
    if (m_device)
        m_fn.setRxGainMode(m_device, useAGC ? 0 : 1);
}

int VEZUDSource::rxCallback(void* user, const vezud_iq* samples, uint32_t count)
{
    static_cast<VEZUDSource*>(user)->onSamples(reinterpret_cast<const Complex<float>*>(samples), count);
    return 0;
}

void VEZUDSource::start()
{
    if (!m_device || m_started)
        return;
    m_started = true;
    {
        std::lock_guard lock(m_blockMutex);
        m_receiving = true;
    }
    m_lastDelivery.store(monotonicSeconds());
    const bool started = m_fn.startRx(m_device, &VEZUDSource::rxCallback, this) != 0;
    if (!started)
        Notice(DarkRed, "The device did not start receiving\n");
    m_watching.store(started);
}

void VEZUDSource::stop()
{
    if (!m_device)
        return;
    vezud_device* device = m_device;
    m_watching.store(false);
    m_fn.stopRx(device);
    {
        // A plug-in that calls back after stopping finds the source closed.
        std::lock_guard lock(m_blockMutex);
        m_receiving = false;
        m_device = nullptr;
    }
    m_fn.closeDevice(device);
}

void VEZUDSource::getChunk(Chunk<Complex<float>>* chunk)
{
    m_queue.getChunk(chunk);
    if (chunk->samples)
        notifySink();
    else
        checkStall(monotonicSeconds());
}

void VEZUDSource::checkStall(double now)
{
    if (!m_watching.load() || m_stalled.load() || now - m_lastDelivery.load() < kStallSeconds)
        return;
    if (!m_stalled.exchange(true))
        Notice(DarkRed, spf("No samples from the device for %.0f s: it may have been unplugged, or its driver has "
                            "stopped; reception goes on if it delivers again\n",
                            kStallSeconds));
}

void VEZUDSource::onSamples(const Complex<float>* samples, uint32_t count)
{
    onSamplesAt(samples, count, monotonicSeconds());
}

void VEZUDSource::onSamplesAt(const Complex<float>* samples, uint32_t count, double now)
{
    // Measured before the lock: a dropped block still ends the interval.
    const double dt = now - m_lastBlockTime.exchange(now);
    if (!samples || count == 0)
        return;
    m_lastDelivery.store(now);
    if (m_stalled.load() && m_watching.load() && m_stalled.exchange(false))
        Notice(DarkGreen, "The device delivers samples again\n");
    std::unique_lock lock(m_blockMutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_receiving)
        return;

    const auto frequency = static_cast<double>(m_fn.getRxFrequency(m_device));
    const auto rate = static_cast<uint32_t>(m_fn.getRxSamplerate(m_device));
    if (rate == 0) {
        // No block can be processed without its rate (every filter and mixer
        // divides by it).
        if (!m_zeroRateReported)
            Notice(DarkRed, "The VEZUD plug-in reports a sample rate of 0: its samples are dropped\n");
        m_zeroRateReported = true;
        return;
    }

    const float clockError = m_estimator.update(count, dt, static_cast<double>(rate));
    if (now - m_clockErrorShownAt > 1.0) {
        SetSubtitleText(0, spf("clock error: %.1f ppm", static_cast<double>(clockError) * 1e6), 5.0f);
        m_clockErrorShownAt = now;
    }

    Chunk<Complex<float>> chunk;
    chunk.samples = const_cast<Complex<float>*>(samples); // copied by the queue, never written
    chunk.count = count;
    chunk.centerFreq = frequency;
    chunk.sampleRate = rate;
    chunk.sequence = m_blockCount++;
    chunk.clockError = clockError;
    m_queue.writeSamples(chunk);
    notifySink();
}
