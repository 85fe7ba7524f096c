#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kiss.h"

// A KISS TCP server, as APRS and packet programs expect of a TNC: every frame
// handed to sendFrame goes to every connected client as a KISS data frame
// for port 0. Receive only: what a client sends is read, taken apart as KISS
// and ignored.
//
// The server runs on a thread of its own (poll over the listening socket and
// the clients, all non-blocking). sendFrame never waits for a client: it puts
// the frame into each client's queue and returns. A queue holds at most
// Limits::queuedFrames frames and Limits::queuedBytes bytes; when a frame
// would exceed either, the oldest frames not yet begun are dropped and
// counted, and the count goes into the log when the client leaves. With the
// kernel's send buffer (Limits::socketSendBuffer) that bounds what a client
// that does not read costs. A client
// leaves when it closes its end (end of stream) or the connection fails.
//
// Log lines: the address it listens on, each client connecting and leaving
// ("KISS client 127.0.0.1:40312 connected"), a client's first frame (once).
class KissServer {
public:
    struct Limits {
        size_t queuedFrames = 1000;       // frames waiting for one client, at most
        size_t queuedBytes = 1024 * 1024; // their KISS bytes, at most (at least the newest frame stays)
        size_t maxClients = 64;           // connections beyond are closed at once
        // What the kernel may hold for one client besides (SO_SNDBUF, which
        // the kernel doubles); 0: the system's, which grows up to megabytes.
        int socketSendBuffer = 64 * 1024;
        // How long stop() goes on sending what the clients' queues hold.
        std::chrono::milliseconds flushTime{2000};
    };

    struct Stats {
        size_t clients = 0;           // connected now
        uint64_t framesDropped = 0;   // over all clients, since start
        size_t peakQueuedFrames = 0;  // the longest any client's queue was after sendFrame
        size_t peakQueuedBytes = 0;   // the most bytes any client's queue held after sendFrame
        uint64_t connections = 0;     // clients accepted since start
    };

    KissServer();
    explicit KissServer(const Limits& limits);
    ~KissServer(); // stop()
    KissServer(const KissServer&) = delete;
    KissServer& operator=(const KissServer&) = delete;

    // Listens on address (an IPv4 or IPv6 literal, the latter also in
    // brackets) and port (0: one the system picks), then starts the thread.
    // False, with the reason in *error, when the address is no literal, the
    // port cannot be bound (in use, not allowed) or the server ran before.
    bool start(const std::string& address, uint16_t port, std::string* error);

    // Stops accepting, sends what the queues hold (to clients that take it,
    // for at most Limits::flushTime), closes every connection (what was sent
    // is still delivered) and the listening socket and joins the thread. Idempotent; also from the
    // destructor. Frames handed on afterwards are dropped silently.
    void stop();

    // Any thread. Queues frame[0 .. size) (an AX.25 frame without its FCS)
    // for every connected client; never blocks on a client.
    void sendFrame(const unsigned char* frame, size_t size);

    // The port listened on (the chosen one for port 0); 0 before start.
    uint16_t port() const { return m_port.load(); }
    Stats stats() const;

    // Whether text is an address start() takes.
    static bool isAddressLiteral(const std::string& text);

private:
    using Frame = std::shared_ptr<const std::vector<unsigned char>>;

    struct Client {
        int fd = -1;
        std::string peer; // "127.0.0.1:40312", "[::1]:40312"
        // Guarded by m_mutex.
        std::deque<Frame> queue;
        size_t queuedBytes = 0;
        uint64_t dropped = 0;
        // The server thread's own.
        Frame sending;     // the frame being written, taken from the queue
        size_t sent = 0;   // its bytes written so far
        kiss::Decoder input;
        bool toldIgnored = false;
    };

    void run();
    // 0, or the error that stopped accepting (out of descriptors, memory).
    int acceptClients();
    // False when the client is gone (closed its end, failed; *reason: the
    // error): the caller removes it.
    bool readFrom(Client& client, std::string* reason);
    bool writeTo(Client& client, std::string* reason);
    bool hasOutput(Client& client);
    void removeClient(size_t index, const std::string& reason);
    void wake();

    const Limits m_limits;
    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd: a queue got its first frame, or stop
    std::thread m_thread;
    std::atomic<uint16_t> m_port{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<size_t> m_clientCount{0};
    bool m_started = false; // start() was called successfully (control thread)

    mutable std::mutex m_mutex; // guards the clients' queues, the list and the counts below
    std::vector<std::unique_ptr<Client>> m_clients;
    uint64_t m_framesDropped = 0;
    size_t m_peakQueuedFrames = 0;
    size_t m_peakQueuedBytes = 0;
    uint64_t m_connections = 0;
};
