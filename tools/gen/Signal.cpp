#include "Signal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Limits.h"

namespace gen::limits {

void checkRange(const std::string& field, double value, double low, double high, const std::string& range)
{
    if (!(value >= low && value <= high))
        throw std::invalid_argument(field + ": must be within " + range);
}

std::vector<uint8_t> readInputFile(const std::string& field, const std::string& path, uint64_t maxBytes)
{
    auto fail = [&](const std::string& why) -> std::invalid_argument {
        return std::invalid_argument(field + ": " + path + ": " + why);
    };
    // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat says what it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw fail("not a regular file");
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        throw fail("larger than " + std::to_string(maxBytes >> 20) + " MiB");
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(std::strerror(errno));
        if (n == 0)
            break; // shrank while we read: keep what is there
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

std::string fieldPath(const std::string& path, std::string_view key)
{
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

void checkKeys(const nlohmann::json& object, const std::string& path, std::initializer_list<Keys> known)
{
    if (!object.is_object())
        return;
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const Keys& list : known)
            found = found || std::find(list.begin(), list.end(), it.key()) != list.end();
        if (!found)
            throw std::invalid_argument(fieldPath(path, it.key()) + ": unknown key");
    }
}

} // namespace gen::limits
