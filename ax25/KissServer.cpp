#include "KissServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <system_error>

#include "Services.h"
#include "Spf.h"

namespace {

// Reads a client gets per turn of the loop, so that one sending a flood
// cannot keep the others waiting.
constexpr int kReadsPerTurn = 4;
constexpr size_t kReadBytes = 16384;
// The longest frame taken from a client; longer ones are dropped unread.
constexpr size_t kMaxInputFrameBytes = 2048;
constexpr int kListenBacklog = 16;
// After the process ran out of descriptors, accepting waits this long.
constexpr std::chrono::milliseconds kAcceptPause{100};

std::string errorText(int error) { return std::generic_category().message(error); }

// "address" without the brackets of "[address]".
std::string withoutBrackets(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

// The address text as a socket address: IPv4 in dotted decimal, four parts
// (inet_pton's form, not inet_aton's "127.1"), or IPv6, also with a zone
// ("fe80::1%eth0"); false for anything else, host names included.
bool parseAddress(const std::string& text, uint16_t port, sockaddr_storage* out, socklen_t* length)
{
    const std::string host = withoutBrackets(text);
    *out = sockaddr_storage{};
    auto& in = reinterpret_cast<sockaddr_in&>(*out);
    if (host == text && ::inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        *length = sizeof in;
        return true;
    }
    if (host.find(':') == std::string::npos)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    if (found->ai_family == AF_INET6 && found->ai_addrlen <= sizeof(sockaddr_storage)) {
        std::memcpy(out, found->ai_addr, found->ai_addrlen);
        *length = found->ai_addrlen;
        ok = true;
    }
    ::freeaddrinfo(found);
    return ok;
}

// "1.2.3.4:5" or "[::1]:5".
std::string addressText(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
        return spf("%s:%u", host, static_cast<unsigned>(ntohs(in.sin_port)));
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
        return spf("[%s]:%u", host, static_cast<unsigned>(ntohs(in6.sin6_port)));
    }
    return "?";
}

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

KissServer::KissServer() : KissServer(Limits{}) {}

KissServer::KissServer(const Limits& limits) : m_limits(limits) {}

KissServer::~KissServer()
{
    stop();
    // Open until here: a sendFrame racing stop() may still wake the thread.
    closeDescriptor(m_wakeFd);
}

bool KissServer::isAddressLiteral(const std::string& text)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    return parseAddress(text, 0, &address, &length);
}

bool KissServer::start(const std::string& address, uint16_t port, std::string* error)
{
    const std::string host = withoutBrackets(address);
    const std::string where = host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                                                  : host + ":" + std::to_string(port);
    auto reason = [&](const std::string& why) {
        if (error)
            *error = "cannot listen for KISS clients on " + where + ": " + why;
        return false;
    };
    if (m_started)
        return reason("the server has run already");
    auto fail = [&](const std::string& why) {
        closeDescriptor(m_listenFd);
        closeDescriptor(m_wakeFd);
        return reason(why);
    };
    sockaddr_storage local{};
    socklen_t length = 0;
    if (!parseAddress(address, port, &local, &length))
        return fail("not an IPv4 or IPv6 address");

    m_listenFd = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return fail(errorText(errno));
    // A restart may bind while connections of the last run wait out their
    // close; a port another socket listens on stays refused.
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&local), length) != 0)
        return fail(errorText(errno));
    if (::listen(m_listenFd, kListenBacklog) != 0)
        return fail(errorText(errno));
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0)
        return fail(errorText(errno));
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        return fail(errorText(errno));

    m_port.store(ntohs(bound.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(bound).sin_port
                                                  : reinterpret_cast<const sockaddr_in6&>(bound).sin6_port));
    m_started = true;
    m_running.store(true);
    Notice(spf("KISS server listening on %s\n", addressText(bound).c_str()));
    m_thread = std::thread([this] { run(); });
    return true;
}

void KissServer::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopRequested.store(true);
    wake();
    m_thread.join();
}

void KissServer::wake()
{
    const uint64_t one = 1;
    // Non-blocking; a full counter already wakes the thread.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

KissServer::Stats KissServer::stats() const
{
    std::lock_guard lock(m_mutex);
    Stats s;
    s.clients = m_clients.size();
    s.framesDropped = m_framesDropped;
    s.peakQueuedFrames = m_peakQueuedFrames;
    s.peakQueuedBytes = m_peakQueuedBytes;
    s.connections = m_connections;
    return s;
}

void KissServer::sendFrame(const unsigned char* frame, size_t size)
{
    if (!m_running.load() || m_clientCount.load() == 0)
        return;
    auto encoded = std::make_shared<std::vector<unsigned char>>();
    kiss::appendDataFrame(*encoded, frame, size);
    const Frame shared = std::move(encoded);
    bool wakeUp = false;
    {
        std::lock_guard lock(m_mutex);
        for (const std::unique_ptr<Client>& client : m_clients) {
            std::deque<Frame>& queue = client->queue;
            wakeUp = wakeUp || queue.empty();
            queue.push_back(shared);
            client->queuedBytes += shared->size();
            while (queue.size() > 1 &&
                   (queue.size() > m_limits.queuedFrames || client->queuedBytes > m_limits.queuedBytes)) {
                client->queuedBytes -= queue.front()->size();
                queue.pop_front();
                ++client->dropped;
                ++m_framesDropped;
            }
            m_peakQueuedFrames = std::max(m_peakQueuedFrames, queue.size());
            m_peakQueuedBytes = std::max(m_peakQueuedBytes, client->queuedBytes);
        }
    }
    if (wakeUp)
        wake();
}

bool KissServer::hasOutput(Client& client)
{
    if (client.sending)
        return true;
    std::lock_guard lock(m_mutex);
    return !client.queue.empty();
}

int KissServer::acceptClients()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return errno;
        }
        const std::string name = addressText(peer);
        if (m_clients.size() >= m_limits.maxClients) {
            ::close(fd);
            Notice(spf("KISS client %s refused: %zu clients are connected already\n", name.c_str(), m_clients.size()));
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (m_limits.socketSendBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_limits.socketSendBuffer, sizeof m_limits.socketSendBuffer);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->peer = name;
        client->input = kiss::Decoder(kMaxInputFrameBytes);
        {
            std::lock_guard lock(m_mutex);
            m_clients.push_back(std::move(client));
            ++m_connections;
            m_clientCount.store(m_clients.size());
        }
        Notice(spf("KISS client %s connected\n", name.c_str()));
    }
}

bool KissServer::readFrom(Client& client, std::string* reason)
{
    unsigned char buffer[kReadBytes];
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            *reason = errorText(errno);
            return false;
        }
        client.input.feed(buffer, static_cast<size_t>(got), [&client](unsigned char command, const unsigned char*,
                                                                      size_t) {
            if (client.toldIgnored || (command & 0x0F) != kiss::kDataFrame)
                return;
            client.toldIgnored = true;
            Notice(spf("KISS client %s sends frames to transmit; this receiver does not transmit, they are ignored\n",
                    client.peer.c_str()));
        });
    }
    return true;
}

bool KissServer::writeTo(Client& client, std::string* reason)
{
    for (;;) {
        if (!client.sending) {
            std::lock_guard lock(m_mutex);
            if (client.queue.empty())
                return true;
            client.sending = std::move(client.queue.front());
            client.queue.pop_front();
            client.queuedBytes -= client.sending->size();
            client.sent = 0;
        }
        const std::vector<unsigned char>& bytes = *client.sending;
        const ssize_t written =
            ::send(client.fd, bytes.data() + client.sent, bytes.size() - client.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            *reason = errorText(errno);
            return false;
        }
        client.sent += static_cast<size_t>(written);
        if (client.sent == bytes.size()) {
            client.sending.reset();
            client.sent = 0;
        }
    }
}

void KissServer::removeClient(size_t index, const std::string& reason)
{
    std::unique_ptr<Client> client;
    {
        std::lock_guard lock(m_mutex);
        client = std::move(m_clients[index]);
        m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
        m_clientCount.store(m_clients.size());
    }
    ::close(client->fd);
    std::string line = "KISS client " + client->peer + " disconnected";
    if (!reason.empty())
        line += ": " + reason;
    if (client->dropped > 0)
        line += spf(" (%llu frames dropped: not read in time)", static_cast<unsigned long long>(client->dropped));
    Notice(line + "\n");
}

void KissServer::run()
{
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> fds;
    Clock::time_point acceptPausedUntil{};
    Clock::time_point flushDeadline{};
    bool stopping = false;
    bool acceptFailing = false; // said once until a turn accepts again

    for (;;) {
        if (!stopping && m_stopRequested.load()) {
            stopping = true;
            flushDeadline = Clock::now() + m_limits.flushTime;
            closeDescriptor(m_listenFd);
        }
        const Clock::time_point now = Clock::now();
        if (stopping) {
            // A client whose queue is all sent is closed, its last frames
            // followed by the end of the stream (what it sent is read first,
            // so that closing does not reset the connection and lose them).
            for (size_t i = m_clients.size(); i-- > 0;) {
                Client& client = *m_clients[i];
                if (hasOutput(client))
                    continue;
                std::string ignored;
                readFrom(client, &ignored);
                ::shutdown(client.fd, SHUT_WR);
                removeClient(i, "");
            }
            if (m_clients.empty())
                break;
            if (now >= flushDeadline) {
                while (!m_clients.empty())
                    removeClient(m_clients.size() - 1, "the server stopped");
                break;
            }
        }

        fds.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        const bool listening = m_listenFd >= 0 && now >= acceptPausedUntil;
        if (listening)
            fds.push_back({m_listenFd, POLLIN, 0});
        const size_t firstClient = fds.size();
        for (const std::unique_ptr<Client>& client : m_clients) {
            short events = POLLIN;
            if (hasOutput(*client))
                events |= POLLOUT;
            fds.push_back({client->fd, events, 0});
        }
        int timeout = -1;
        if (stopping)
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(flushDeadline - now).count());
        else if (m_listenFd >= 0 && !listening)
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now).count());
        if (timeout < -1)
            timeout = 0;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            Notice(DarkRed, spf("KISS server: poll failed: %s\n", errorText(errno).c_str()));
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        }
        if (listening && (fds[1].revents & POLLIN)) {
            if (const int error = acceptClients()) {
                // Out of descriptors or memory: the pending connection stays
                // in the backlog; try again a little later.
                if (!acceptFailing)
                    Notice(DarkRed, spf("KISS server: cannot accept a client: %s\n", errorText(error).c_str()));
                acceptFailing = true;
                acceptPausedUntil = Clock::now() + kAcceptPause;
            } else {
                acceptFailing = false;
            }
        }
        // Clients accepted just now were not polled; they come next turn.
        // Going backwards keeps the indices of those still to look at.
        const size_t polled = fds.size() - firstClient;
        for (size_t k = polled; k-- > 0;) {
            const short revents = fds[firstClient + k].revents;
            if (revents == 0)
                continue;
            Client& client = *m_clients[k];
            std::string reason;
            bool alive = true;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                alive = readFrom(client, &reason);
            if (alive && (revents & POLLOUT))
                alive = writeTo(client, &reason);
            if (alive && (revents & POLLNVAL))
                alive = false;
            if (!alive)
                removeClient(k, reason);
        }
    }

    while (!m_clients.empty())
        removeClient(m_clients.size() - 1, "");
    closeDescriptor(m_listenFd);
    m_running.store(false);
}
