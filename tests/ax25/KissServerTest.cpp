// The KISS TCP server on the loopback interface, with real clients: every
// client gets every frame byte for byte, a client that does not read costs
// the producer nothing and the server a bounded queue, what clients send
// changes nothing, clients come and go during the stream, stop() delivers
// what is queued and closes every connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFrontEnd.h"
#include "KissServer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// Every wait of these tests: far beyond what any of them needs.
constexpr auto kPatience = 60s;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Takes the server's byte stream apart, strictly: every frame must be FEND,
// command 0x00, data in which FEND and FESC appear only escaped, FEND.
class StrictKissReader {
public:
    void feed(const unsigned char* bytes, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            take(bytes[i]);
    }
    std::vector<Bytes>& frames() { return m_frames; }
    const std::string& error() const { return m_error; }
    bool midFrame() const { return m_state != Between; }

private:
    enum State { Between, Command, Data, Escaped };

    void take(unsigned char b)
    {
        if (!m_error.empty())
            return;
        switch (m_state) {
        case Between:
            if (b != 0xC0)
                m_error = "byte between frames";
            m_state = Command;
            return;
        case Command:
            if (b != 0x00)
                m_error = "command byte not 0x00";
            m_state = Data;
            m_frame.clear();
            return;
        case Data:
            if (b == 0xC0) {
                m_frames.push_back(m_frame);
                m_state = Between;
            } else if (b == 0xDB) {
                m_state = Escaped;
            } else {
                m_frame.push_back(b);
            }
            return;
        case Escaped:
            if (b == 0xDC)
                m_frame.push_back(0xC0);
            else if (b == 0xDD)
                m_frame.push_back(0xDB);
            else
                m_error = "FESC followed by neither TFEND nor TFESC";
            m_state = Data;
            return;
        }
    }

    State m_state = Between;
    Bytes m_frame;
    std::vector<Bytes> m_frames;
    std::string m_error;
};

// A TCP client of the server on 127.0.0.1.
class Client {
public:
    // receiveBuffer: SO_RCVBUF before connecting (0: the system's).
    explicit Client(uint16_t port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_name = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_connected; }
    // As the server names this client: "127.0.0.1:port".
    const std::string& name() const { return m_name; }

    // Reads what arrives until count frames are complete, the stream ends or
    // patience runs out; returns false on the two latter or a framing error.
    bool readFrames(size_t count, std::chrono::milliseconds patience = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (m_reader.frames().size() < count) {
            if (!m_reader.error().empty() || std::chrono::steady_clock::now() > deadline)
                return false;
            if (!readSome(100))
                return false;
        }
        return m_reader.error().empty();
    }

    // Reads until the server closes the connection; false after patience.
    bool readToEnd(std::chrono::milliseconds patience = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!readSome(100))
                return m_ended;
        }
        return false;
    }

    // Blocks until every byte went out (the server read them) or the
    // connection failed.
    bool sendAll(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Leaves with a reset instead of an orderly close.
    void abort()
    {
        const linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close();
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    std::vector<Bytes>& frames() { return m_reader.frames(); }
    const StrictKissReader& reader() const { return m_reader; }
    bool ended() const { return m_ended; }

private:
    // One wait of at most ms for data; false when the stream ended or failed.
    bool readSome(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true;
        unsigned char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_ended = n == 0;
            return false;
        }
        m_reader.feed(buffer, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_ended = false;
    std::string m_name;
    StrictKissReader m_reader;
};

// A client read on a thread of its own, so that its progress can pace a producer.
class ReadingClient {
public:
    explicit ReadingClient(uint16_t port) : m_client(port)
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const size_t have = m_client.frames().size();
                if (!m_client.readFrames(have + 1, 50ms) && (m_client.ended() || !m_client.reader().error().empty()))
                    break;
                m_count.store(m_client.frames().size());
            }
            m_count.store(m_client.frames().size());
        });
    }
    ~ReadingClient() { join(); }
    ReadingClient(const ReadingClient&) = delete;
    ReadingClient& operator=(const ReadingClient&) = delete;

    size_t count() const { return m_count.load(); }
    // Stops the reading; then the frames may be looked at.
    Client& join()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_client;
    }
    Client& client() { return m_client; }

private:
    Client m_client;
    std::atomic<size_t> m_count{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Frames of AX.25 sizes whose bytes include FEND and FESC, whole and in runs,
// and their escape codes.
std::vector<Bytes> frameTable()
{
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<unsigned char>(i);
    return {
        {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0, 'h', 'i'},
        {0xC0},
        {0xDB},
        {0xC0, 0xDB, 0xC0, 0xDB},
        {0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xDD},
        Bytes(330, 0xC0),
        Bytes(330, 0xDB),
        all,
        {},
        {0x00},
    };
}

// Frame i of a long run: 1000 bytes, numbered, with FEND and FESC inside.
Bytes numberedFrame(uint32_t i)
{
    Bytes frame(1000);
    for (size_t k = 0; k < frame.size(); ++k)
        frame[k] = static_cast<unsigned char>(k * 31 + i);
    std::memcpy(frame.data(), &i, sizeof i);
    frame[10] = 0xC0;
    frame[11] = 0xDB;
    return frame;
}

void send(KissServer& server, const Bytes& frame) { server.sendFrame(frame.data(), frame.size()); }

// Sends numberedFrame(0 .. frames), keeping within 50 frames of what reader
// has, as a decoder far slower than the network would (so that the reader's
// queue never overflows); false when the reader stopped.
bool produceAlong(KissServer& server, const ReadingClient& reader, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        if (!waitFor([&] { return reader.count() + 50 >= i; }))
            return false;
        send(server, numberedFrame(i));
    }
    return true;
}

bool logged(const CaptureFrontEnd& log, const std::string& line)
{
    return waitFor([&] { return log.logContains(line); });
}

size_t countLogged(const CaptureFrontEnd& log, const std::string& needle)
{
    size_t n = 0;
    for (const CaptureFrontEnd::LogLine& line : log.logs())
        n += line.text.find(needle) != std::string::npos;
    return n;
}

class KissServerTest : public ::testing::Test {
protected:
    void startServer(const KissServer::Limits& limits = {})
    {
        server = std::make_unique<KissServer>(limits);
        std::string error;
        ASSERT_TRUE(server->start("127.0.0.1", 0, &error)) << error;
        ASSERT_NE(server->port(), 0);
    }
    void waitForClients(size_t n)
    {
        ASSERT_TRUE(waitFor([&] { return server->stats().clients == n; }))
            << server->stats().clients << " clients, not " << n;
    }

    // Sends numberedFrame(0 .. frames) along the reading client from a
    // thread of its own; the producer must finish within the patience,
    // whatever the other clients do.
    void produceAlongWithin(const ReadingClient& reader, uint32_t frames)
    {
        auto producer = std::async(std::launch::async, [&] { return produceAlong(*server, reader, frames); });
        ASSERT_EQ(producer.wait_for(kPatience), std::future_status::ready) << "the producer is stuck";
        ASSERT_TRUE(producer.get()) << "the reading client fell behind: " << reader.count();
    }

    CaptureFrontEnd log;
    std::unique_ptr<KissServer> server;
};

TEST_F(KissServerTest, TwoClientsBothReceiveEveryFrameByteForByte)
{
    startServer();
    EXPECT_TRUE(log.logContains("KISS server listening on 127.0.0.1:" + std::to_string(server->port()) + "\n"));
    Client a(server->port());
    Client b(server->port());
    ASSERT_TRUE(a.connected() && b.connected());
    waitForClients(2);
    EXPECT_TRUE(logged(log, "KISS client " + a.name() + " connected\n"));
    EXPECT_TRUE(logged(log, "KISS client " + b.name() + " connected\n"));

    std::vector<Bytes> sent;
    for (int round = 0; round < 20; ++round)
        for (const Bytes& frame : frameTable()) {
            send(*server, frame);
            sent.push_back(frame);
        }
    for (Client* c : {&a, &b}) {
        SCOPED_TRACE(c->name());
        ASSERT_TRUE(c->readFrames(sent.size())) << c->reader().error();
        EXPECT_EQ(c->frames(), sent);
    }
    a.close();
    EXPECT_TRUE(logged(log, "KISS client " + a.name() + " disconnected\n"));
    waitForClients(1);
    EXPECT_EQ(server->stats().framesDropped, 0u);
}

TEST_F(KissServerTest, ClientThatNeverReadsCostsTheProducerNothingAndTheServerABoundedQueue)
{
    KissServer::Limits limits;
    limits.queuedFrames = 100;
    limits.queuedBytes = 64 * 1024;
    limits.flushTime = 200ms;
    limits.socketSendBuffer = 4096;
    startServer(limits);
    // Small kernel buffers on both ends, so that the kernel holds little for it.
    Client stalled(server->port(), 4096);
    ReadingClient reader(server->port());
    waitForClients(2);

    constexpr uint32_t kFrames = 10000;
    ASSERT_NO_FATAL_FAILURE(produceAlongWithin(reader, kFrames));

    ASSERT_TRUE(waitFor([&] { return reader.count() == kFrames; })) << reader.count();
    Client& fast = reader.join();
    ASSERT_EQ(fast.frames().size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(fast.frames()[i], numberedFrame(i)) << "frame " << i;

    const KissServer::Stats stats = server->stats();
    EXPECT_LE(stats.peakQueuedFrames, limits.queuedFrames);
    EXPECT_LE(stats.peakQueuedBytes, limits.queuedBytes);
    // 10 MB cannot all have gone into the kernel's few kilobytes.
    ASSERT_GT(stats.framesDropped, 0u);

    // What the stalled client gets is whole frames in order, those dropped left out.
    const size_t kept = kFrames - stats.framesDropped;
    ASSERT_TRUE(stalled.readFrames(kept)) << stalled.frames().size() << " of " << kept << " "
                                          << stalled.reader().error();
    uint32_t next = 0;
    for (const Bytes& frame : stalled.frames()) {
        uint32_t number;
        ASSERT_EQ(frame.size(), 1000u);
        std::memcpy(&number, frame.data(), sizeof number);
        ASSERT_GE(number, next);
        ASSERT_LT(number, kFrames);
        ASSERT_EQ(frame, numberedFrame(number));
        next = number + 1;
    }
    EXPECT_EQ(next, kFrames) << "the newest frame is never dropped";

    stalled.close();
    EXPECT_TRUE(logged(log, "KISS client " + stalled.name() + " disconnected (" +
                                std::to_string(stats.framesDropped) + " frames dropped: not read in time)\n"));
    EXPECT_FALSE(log.logContains("KISS client " + fast.name() + " disconnected ("));
}

TEST_F(KissServerTest, StopDeliversTheRestToReadersAndGivesUpOnOneThatDoesNotRead)
{
    KissServer::Limits limits;
    limits.flushTime = 300ms;
    limits.socketSendBuffer = 4096;
    startServer(limits);
    Client stalled(server->port(), 4096);
    ReadingClient reader(server->port());
    waitForClients(2);
    constexpr uint32_t kFrames = 10000;
    ASSERT_NO_FATAL_FAILURE(produceAlongWithin(reader, kFrames));

    // The reader is up to 50 frames behind: it gets them, then the end.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(waitFor([&] { return reader.count() == kFrames; })) << reader.count();
    Client& fast = reader.join();
    EXPECT_TRUE(fast.ended());
    EXPECT_TRUE(log.logContains("KISS client " + fast.name() + " disconnected\n"));
    ASSERT_GT(server->stats().framesDropped, 0u);
    EXPECT_TRUE(log.logContains("KISS client " + stalled.name() + " disconnected: the server stopped (" +
                                std::to_string(server->stats().framesDropped) + " frames dropped: not read in time)\n"));
    // What reached the stalled one is whole frames, then the end (the frame
    // being written when the server gave up has no closing FEND: no frame).
    EXPECT_TRUE(stalled.readToEnd());
    EXPECT_TRUE(stalled.reader().error().empty()) << stalled.reader().error();
    EXPECT_EQ(server->stats().clients, 0u);
}

TEST_F(KissServerTest, WhatClientsSendChangesNothing)
{
    startServer();
    ReadingClient talker(server->port());
    ReadingClient listener(server->port());
    waitForClients(2);

    std::mt19937 rng(5);
    Bytes noise(4 << 20);
    for (unsigned char& b : noise)
        b = rng() % 4 == 0 ? (rng() % 2 ? 0xC0 : 0xDB) : static_cast<unsigned char>(rng());
    Bytes endless = {0xC0, 0x00};
    endless.resize(1 << 20, 'x'); // one frame of a megabyte, never closed
    const std::vector<Bytes> streams = {
        noise,
        Bytes(1 << 20, 0xC0),
        Bytes(1 << 20, 0xDB),
        endless,
        {0xC0, 0x00, 'f', 'o', 'r', ' ', 'a', 'i', 'r', 0xC0}, // a frame to transmit
        {0xC0, 0x01, 0x32, 0xC0, 0xC0, 0x06, 0x01, 0xC0},     // TX delay, return
        {0xC0, 0xFF, 0xC0, 0xDB},                              // leave KISS mode, a dangling escape
    };
    auto talk = std::async(std::launch::async, [&] {
        for (int round = 0; round < 2; ++round)
            for (const Bytes& s : streams)
                if (!talker.client().sendAll(s))
                    return false;
        return true;
    });

    std::vector<Bytes> sent;
    for (int round = 0; round < 50; ++round) {
        for (const Bytes& frame : frameTable()) {
            ASSERT_TRUE(waitFor([&] { return std::min(talker.count(), listener.count()) + 100 >= sent.size(); }));
            send(*server, frame);
            sent.push_back(frame);
        }
    }
    // The server read every byte (otherwise the sender would block), and
    // the stream went on meanwhile.
    ASSERT_EQ(talk.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(talk.get());
    for (const Bytes& frame : frameTable()) {
        send(*server, frame);
        sent.push_back(frame);
    }
    for (ReadingClient* c : {&talker, &listener}) {
        ASSERT_TRUE(waitFor([&] { return c->count() == sent.size(); })) << c->count();
        Client& done = c->join();
        SCOPED_TRACE(done.name());
        EXPECT_EQ(done.frames(), sent);
    }
    EXPECT_EQ(server->stats().clients, 2u);
    EXPECT_EQ(server->stats().framesDropped, 0u);
    EXPECT_EQ(countLogged(log, "sends frames to transmit"), 1u);
    EXPECT_TRUE(log.logContains("KISS client " + talker.client().name() +
                                " sends frames to transmit; this receiver does not transmit, they are ignored\n"));
}

TEST_F(KissServerTest, ClientsJoinAndLeaveDuringTheStreamAndStopDeliversTheRest)
{
    startServer();
    enum Leaving { Stays, Closes, Resets, ClosesUnread };
    struct Member {
        std::unique_ptr<Client> client;
        std::string name;
        size_t first;    // index of the first frame it must get: the one after it joined
        Leaving leaving;
        size_t leavesAt; // index of the frame before which it goes
    };
    // Joining at frame joinsAt; the ones that do not read have a small window.
    const struct {
        size_t joinsAt;
        Leaving leaving;
        size_t leavesAt;
    } plan[] = {
        {0, Stays, 0},           {100, Closes, 1500}, {200, Resets, 900}, {300, ClosesUnread, 2000},
        {1000, Stays, 0},        {1500, Closes, 2999}, {2500, Stays, 0},
    };
    constexpr size_t kFrames = 3000;
    const std::vector<Bytes> table = frameTable();
    std::vector<Member> members;
    std::vector<Bytes> sent;
    size_t connected = 0;
    auto expected = [&sent](size_t first, size_t end) {
        return std::vector<Bytes>(sent.begin() + static_cast<std::ptrdiff_t>(first),
                                  sent.begin() + static_cast<std::ptrdiff_t>(end));
    };

    for (size_t i = 0; i < kFrames; ++i) {
        for (const auto& p : plan) {
            if (p.joinsAt != i)
                continue;
            auto client = std::make_unique<Client>(server->port(), p.leaving == ClosesUnread ? 4096 : 0);
            ASSERT_TRUE(client->connected());
            const std::string name = client->name();
            members.push_back({std::move(client), name, i, p.leaving, p.leavesAt});
            waitForClients(++connected);
        }
        for (Member& m : members) {
            if (!m.client || m.leaving == Stays || m.leavesAt != i)
                continue;
            SCOPED_TRACE(m.name);
            if (m.leaving != ClosesUnread) {
                ASSERT_TRUE(m.client->readFrames(i - m.first)) << m.client->reader().error();
                EXPECT_EQ(m.client->frames(), expected(m.first, i));
            }
            if (m.leaving == Resets)
                m.client->abort();
            else
                m.client->close();
            m.client.reset();
            waitForClients(--connected);
        }
        send(*server, table[i % table.size()]);
        sent.push_back(table[i % table.size()]);
        // Those that read keep up with the stream.
        if (i % 100 == 99) {
            for (Member& m : members) {
                if (m.client && m.leaving != ClosesUnread) {
                    ASSERT_TRUE(m.client->readFrames(sent.size() - m.first)) << m.client->reader().error();
                }
            }
        }
    }
    EXPECT_EQ(server->stats().connections, std::size(plan));
    EXPECT_TRUE(waitFor([&] { return countLogged(log, " disconnected") == 4; })) << countLogged(log, " disconnected");
    for (const Member& m : members) {
        if (m.leaving == Closes) {
            EXPECT_TRUE(log.logContains("KISS client " + m.name + " disconnected\n")) << m.name;
        }
        if (m.leaving == Resets) {
            EXPECT_TRUE(log.logContains("KISS client " + m.name + " disconnected: Connection reset by peer\n"))
                << m.name;
        }
    }

    // Stop: every client still there gets the rest, then the end of the stream.
    server->stop();
    EXPECT_EQ(countLogged(log, " disconnected"), std::size(plan));
    for (Member& m : members) {
        if (!m.client)
            continue;
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(log.logContains("KISS client " + m.name + " disconnected\n"));
        ASSERT_TRUE(m.client->readToEnd());
        EXPECT_TRUE(m.client->reader().error().empty()) << m.client->reader().error();
        EXPECT_FALSE(m.client->reader().midFrame());
        EXPECT_EQ(m.client->frames(), expected(m.first, sent.size()));
    }
    // Frames after the stop go nowhere, and nothing breaks.
    send(*server, table[0]);
    server->stop();
    EXPECT_EQ(server->stats().clients, 0u);
}

TEST(KissServerListen, FailsWithTheReasonWhenItCannot)
{
    CaptureFrontEnd log;
    KissServer first;
    std::string error;
    ASSERT_TRUE(first.start("127.0.0.1", 0, &error)) << error;
    const uint16_t taken = first.port();
    const struct {
        const char* address;
        uint16_t port;
        std::string error;
    } cases[] = {
        {"127.0.0.1", taken, "cannot listen for KISS clients on 127.0.0.1:" + std::to_string(taken) +
                                 ": Address already in use"},
        {"localhost", 0, "cannot listen for KISS clients on localhost:0: not an IPv4 or IPv6 address"},
        {"127.1", 0, "cannot listen for KISS clients on 127.1:0: not an IPv4 or IPv6 address"},
        {"256.0.0.1", 0, "cannot listen for KISS clients on 256.0.0.1:0: not an IPv4 or IPv6 address"},
        {"", 0, "cannot listen for KISS clients on :0: not an IPv4 or IPv6 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        KissServer second;
        std::string reason;
        EXPECT_FALSE(second.start(c.address, c.port, &reason));
        EXPECT_EQ(reason, c.error);
        EXPECT_EQ(second.port(), 0);
    }
    // Once only; the one running goes on serving.
    EXPECT_FALSE(first.start("127.0.0.1", 0, &error));
    EXPECT_EQ(error, "cannot listen for KISS clients on 127.0.0.1:0: the server has run already");
    Client client(taken);
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(waitFor([&] { return first.stats().clients == 1; }));
    first.stop();
    EXPECT_FALSE(first.start("127.0.0.1", 0, &error));
}

TEST(KissServerListen, AddressLiterals)
{
    const struct {
        const char* text;
        bool literal;
    } cases[] = {
        {"127.0.0.1", true}, {"0.0.0.0", true},  {"::1", true},       {"[::1]", true},   {"::", true},
        {"fe80::1", true},   {"", false},        {"localhost", false}, {"127.1", false}, {"1.2.3.4.5", false},
        {"[127.0.0.1]", false}, {"::1]", false}, {"12345::", false},   {"0x7f000001", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KissServer::isAddressLiteral(c.text), c.literal) << c.text;
}

TEST(KissServerListen, ServesOnTheIpv6Loopback)
{
    CaptureFrontEnd log;
    KissServer server;
    std::string error;
    if (!server.start("::1", 0, &error))
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    EXPECT_TRUE(log.logContains("KISS server listening on [::1]:" + std::to_string(server.port()) + "\n"));
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(server.port());
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_TRUE(logged(log, "KISS client [::1]:" + std::to_string(ntohs(local.sin6_port)) + " connected\n"));
    ASSERT_TRUE(waitFor([&] { return server.stats().clients == 1; }));
    send(server, {0xC0, 'v', '6'});
    const Bytes wire = {0xC0, 0x00, 0xDB, 0xDC, 'v', '6', 0xC0};
    Bytes got(wire.size());
    size_t have = 0;
    while (have < got.size()) {
        const ssize_t n = ::recv(fd, got.data() + have, got.size() - have, 0);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, wire);
    ::close(fd);
}

} // namespace
