// A test-only HTTP/1.0 server on 127.0.0.1: one thread with blocking sockets, serving each
// connection in turn with the same scripted response, and recording what it was sent.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_fixture.h"

// The same script answers every connection the server accepts.
struct ScriptedResponse {
    std::vector<std::string> Chunks;  // sent in turn, each its own segment
    int DelayMs = 0;                  // between chunks
    // Close ends the connection normally, Reset makes close send a reset, and Hold keeps the
    // socket open until the server is destroyed.
    enum class End { Close, Reset, Hold } Ending = End::Close;
};

class TestHttpServer {
public:
    // The address has a zero port, so bind takes a free port, which getsockname then reads back.
    // The thread starts last, once fd_ and port_ hold their values.
    explicit TestHttpServer(ScriptedResponse response) : response_(std::move(response))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(fd_, 256);
        socklen_t length = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Run checks stop_ at least every 20 ms, but join also waits for any Serve in progress,
    // including its chunk delays. Held sockets are closed only after the join, because until then
    // only the server thread touches held_.
    ~TestHttpServer()
    {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy under the lock, so the test can read it while the server thread appends.
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Connections are served strictly one after another; later clients wait in the listen backlog
    // of 256 until Serve returns.
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Serve(c);
        }
    }
    // TCP_NODELAY sends each chunk as soon as it is written instead of merging small writes.
    void Serve(int c)
    {
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request;
        char buffer[4096];
        size_t bodyAt = std::string::npos;
        size_t wanted = 0;
        const long long end = NowMs() + kWaitMs;
        // Reading stops at 64 KiB, on stop, at the deadline, or when the peer closes or fails.
        // Whatever was read by then is still recorded.
        while (request.size() < 65536 && !stop_ && NowMs() < end) {
            // Once the headers are complete, the request is whole at bodyAt + wanted bytes. For
            // example, for POST with "Content-Length: 5", reading ends 5 bytes after the blank
            // line.
            if (bodyAt != std::string::npos && request.size() >= bodyAt + wanted) break;
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, size_t(n));
            if (bodyAt == std::string::npos) {
                // This end is the header boundary and shadows the deadline of the same name.
                const size_t end = request.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                bodyAt = end + 4;
                const size_t cl = request.find("Content-Length: ");
                // Only the exact spelling "Content-Length: " inside the headers counts; the 16
                // skipped characters are that prefix. Without it, wanted stays 0 and reading ends
                // at the blank line.
                if (cl != std::string::npos && cl < end) wanted = std::stoul(request.substr(cl + 16));
            }
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        for (size_t i = 0; i < response_.Chunks.size(); ++i) {
            // The delay comes only between chunks, never before the first. A trailing empty chunk
            // therefore just holds the connection open for DelayMs before the ending.
            if (i > 0 && response_.DelayMs > 0) SleepMs(response_.DelayMs);
            const std::string& chunk = response_.Chunks[i];
            // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE. A failed send
            // skips the remaining chunks, but the ending still applies.
            if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        }
        switch (response_.Ending) {
            case ScriptedResponse::End::Close:
                ::close(c);
                break;
            case ScriptedResponse::End::Reset: {
                // An enabled linger with zero time makes close drop unsent data and reset the
                // connection.
                linger hard{1, 0};
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(c);
                break;
            }
            case ScriptedResponse::End::Hold:
                held_.push_back(c);
                break;
        }
    }

    ScriptedResponse response_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the test thread writes it while the server thread polls it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards requests_ only.
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
};

// One string per byte: status and headers arriving one byte per segment.
inline std::vector<std::string> BytewiseChunks(const std::string& text)
{
    std::vector<std::string> out;
    // Together with TCP_NODELAY and a DelayMs, each byte tends to travel on its own.
    for (char c : text) out.emplace_back(1, c);
    return out;
}
