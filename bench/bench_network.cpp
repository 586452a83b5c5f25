// Loopback throughput of the library's framed receive and HTTP stepping, each against the
// same bytes read by a plain blocking recv loop in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/library_state.h"
#include "core/memory.h"
#include "network/network.h"
#include "platform/window/window.h"

namespace {

// 8 MiB of message bytes per round; the four-byte headers come on top.
constexpr size_t kFramedBytesPerRound = 8 << 20;
// A 64 MiB response body.
constexpr int kHttpBodySize = 64 << 20;

int ListenOnLoopback(int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the system picks a free one; getsockname reads it back.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd, 16);
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    *port = ntohs(at.sin_port);
    return fd;
}

int ConnectBlocking(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns -1 when the connect fails.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
    return fd;
}

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; any
        // return of 0 or less stops with false.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool ReceiveAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        // Stops with false on an error or when the peer closes before size bytes have come.
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void StartLibraryNetwork()
{
    // A static set by a lambda runs the set-up only on the first call, even across threads;
    // logging goes off and names resolve to loopback before HTTP starts.
    static bool once = [] {
        gLibraryState.LogOff = 1;
        plat::SelectWindowBackend("headless");
        plat::SetHostResolver(&plat::LoopbackHostResolver());
        StartupHttp();
        return true;
    }();
    (void)once;
}

// A frame stream of messages of one size: what a framed peer sends in one round.
std::string FrameRound(size_t messageSize)
{
    std::string body(messageSize, 'm');
    const uint32_t n = uint32_t(messageSize);
    // A four-byte little-endian length before each body: for 1024 the bytes are 00 04 00 00.
    const std::string header{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    std::string round;
    // Room for the bodies plus four header bytes per message: 8192 messages of 1024 bytes, or 8 of
    // 1 MiB.
    round.reserve(kFramedBytesPerRound + kFramedBytesPerRound / messageSize * 4);
    for (size_t sent = 0; sent < kFramedBytesPerRound; sent += messageSize) round += header + body;
    return round;
}

void BM_FramedReceiveLibrary(benchmark::State& state)
{
    StartLibraryNetwork();
    const size_t messageSize = size_t(state.range(0));
    const std::string round = FrameRound(messageSize);
    int port = 0;
    const int listener = ListenOnLoopback(&port);
    // The library's connection is made first and accepted afterwards; the listen backlog holds it
    // until accept.
    const int handle = ConnectNetWork(htonl(INADDR_LOOPBACK), port);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (handle == -1 || peer < 0) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<char> message(messageSize);
    for (auto _ : state) {
        // Sending on its own thread lets the receiver drain the socket while the round goes out; 8
        // MiB does not fit in the socket buffers, so a send from this thread would block before
        // anything was read.
        std::thread sender([&] { SendAll(peer, round.data(), round.size()); });
        for (size_t got = 0; got < kFramedBytesPerRound;) {
            // Spins without sleeping and takes a message only once a whole one is waiting,
            // counting body bytes until the round's 8 MiB are in.
            if (GetNetWorkDataLength(handle) >= int(messageSize)) {
                NetWorkRecv(handle, message.data(), int(messageSize));
                got += messageSize;
            }
        }
        sender.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFramedBytesPerRound));
    CloseNetWork(handle);
    ::close(peer);
    ::close(listener);
}

void BM_FramedReceivePlainRecv(benchmark::State& state)
{
    const size_t messageSize = size_t(state.range(0));
    const std::string round = FrameRound(messageSize);
    int port = 0;
    const int listener = ListenOnLoopback(&port);
    const int client = ConnectBlocking(port);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<char> message(messageSize);
    for (auto _ : state) {
        std::thread sender([&] { SendAll(peer, round.data(), round.size()); });
        // Every message has the same size, so the header is read and dropped without decoding its
        // length.
        for (size_t got = 0; got < kFramedBytesPerRound; got += messageSize) {
            unsigned char header[4];
            ReceiveAll(client, reinterpret_cast<char*>(header), 4);
            ReceiveAll(client, message.data(), messageSize);
        }
        sender.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFramedBytesPerRound));
    ::close(client);
    ::close(peer);
    ::close(listener);
}

// Serves the same 64 MB response to every connection until stopped.
class BulkHttpServer {
public:
    // The header is built first and the body appended, so response_ is complete before the thread
    // starts reading it.
    BulkHttpServer() : response_("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kHttpBodySize) + "\r\n\r\n")
    {
        response_.append(size_t(kHttpBodySize), 'h');
        fd_ = ListenOnLoopback(&port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 20 ms poll timeout lets the loop see stop_ soon after the destructor sets
                // it, even when no client comes.
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                std::string request;
                char buffer[1024];
                // Reads until the blank line that ends the request headers, or until the client
                // closes or the read fails.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    request.append(buffer, size_t(n));
                }
                // Closing after the whole response marks its end, as HTTP/1.0 allows.
                SendAll(c, response_.data(), response_.size());
                ::close(c);
            }
        });
    }
    ~BulkHttpServer()
    {
        // Stop first, then join, and only then close the listener the thread polls.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Length of the status line and headers alone.
    size_t headerSize() const { return response_.size() - size_t(kHttpBodySize); }

private:
    std::string response_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_HttpGetLibrary(benchmark::State& state)
{
    StartLibraryNetwork();
    // A fresh server for each run of the function.
    BulkHttpServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big";
    for (auto _ : state) {
        void* block = nullptr;
        const int index = StartHttpTransfer(kHttpGet, url.c_str(), 0, nullptr, &block, nullptr, 0);
        if (index < 0) {
            state.SkipWithError("no transfer");
            break;
        }
        int result = -1;
        // Each pass pumps messages, advances the downloads and reads the slot state; the loop ends
        // when the state leaves -1, and any value but 0 counts as a failure.
        while (result == -1) {
            PumpNetWorkMessages(1);
            StepHttpDownloads();
            GetDownloadSlotState(index, &result, nullptr, nullptr, nullptr);
        }
        if (result != 0) state.SkipWithError("transfer failed");
        // The slot is closed and the downloaded block freed in every iteration.
        CloseDownloadSlot(index);
        FreeMemoryBlock(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kHttpBodySize);
}

void BM_HttpGetPlainRecv(benchmark::State& state)
{
    BulkHttpServer server;
    // Sized for headers plus body, so ReceiveAll returns once the whole response has come.
    std::vector<char> body(size_t(kHttpBodySize) + server.headerSize());
    const std::string request = "GET /big HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        const int fd = ConnectBlocking(server.port());
        SendAll(fd, request.data(), request.size());
        if (!ReceiveAll(fd, body.data(), body.size())) state.SkipWithError("transfer failed");
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kHttpBodySize);
}

}  // namespace

// Message sizes of 1 KiB and 1 MiB, timed in real time since sending and receiving run on
// different threads.
BENCHMARK(BM_FramedReceiveLibrary)->Arg(1024)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedReceivePlainRecv)->Arg(1024)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpGetLibrary)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpGetPlainRecv)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
