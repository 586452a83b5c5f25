// Networking tests: a fresh log in a temporary directory, the headless window back end, host
// look-ups kept to loopback names, and waits that pump the library with a deadline.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/library_state.h"
#include "core/log.h"
#include "network/network.h"
#include "platform/net/net.h"
#include "platform/window/window.h"

// Generous for sanitizer builds on two busy cores; a passing wait ends as soon as it can.
constexpr int kWaitMs = 10000;

inline long long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The clock is monotonic, so deadlines are not moved by changes to the wall clock.
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

inline void SleepMs(int ms)
{
    // Splits milliseconds into whole seconds and nanoseconds below one second, as nanosleep
    // requires; for example, 1500 becomes {1, 500000000}.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

class NetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/tarvo_net_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Saves a full copy of the global state for TearDown to put back.
        saved_ = new LibraryState(gLibraryState);
        plat::ResetWindowSystemForTests();
        ASSERT_TRUE(plat::SelectWindowBackend("headless"));
        // snprintf cuts the path to fit the StartDirectory buffer.
        std::snprintf(gLibraryState.StartDirectory, sizeof gLibraryState.StartDirectory, "%s", dir_.c_str());
        gLibraryState.LogOff = 0;
        gLibraryState.UserWindowMode = 0;
        gLibraryState.DatedLogName = 0;
        gLibraryState.NoTimeStamp = 1;
        gLibraryState.CodePageClass = 1;
        // The log is created in the temporary directory set just above, which is where ReadLog
        // looks for it.
        CreateLogFile();
        plat::SetHostResolver(&plat::LoopbackHostResolver());
        // HTTP starts last, once the log and the loopback resolver are in place.
        StartupHttp();
    }

    void TearDown() override
    {
        // Shutdown runs in the reverse order of startup: HTTP first, then the network layer under
        // it.
        ShutdownHttp();
        ShutdownNetWork();
        plat::SetHostResolver(nullptr);
        plat::ResetWindowSystemForTests();
        LibraryState now = gLibraryState;
        gLibraryState = *saved_;
        // The saved state comes back, except that the current BlockList and ApiLock are kept in
        // place of the saved ones.
        gLibraryState.BlockList = now.BlockList;
        gLibraryState.ApiLock = now.ApiLock;
        delete saved_;
        // Setting TARVO_KEEP_TEST_DIR keeps the directory for inspection.
        if (!getenv("TARVO_KEEP_TEST_DIR")) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string ReadLog() const
    {
        // Reads the whole log again on every call, so each check sees the latest lines.
        std::ifstream in(dir_ + "/Log.txt", std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool LogHas(const std::string& text) const { return ReadLog().find(text) != std::string::npos; }

    // Runs the message loop's network part until done() holds or the deadline passes.
    template <class Done>
    bool PumpUntil(Done done, int ms = kWaitMs)
    {
        const long long end = NowMs() + ms;
        for (;;) {
            // done() is checked after each pump and before the deadline, so a condition met on the
            // last step still counts as success.
            PumpNetWorkMessages(1);
            StepHttpDownloads();
            if (done()) return true;
            if (NowMs() > end) return false;
            SleepMs(1);
        }
    }

    std::string dir_;
    LibraryState* saved_ = nullptr;
};

// A plain blocking POSIX socket of the test, the library's peer.
class RawPeer {
public:
    RawPeer() = default;
    explicit RawPeer(int fd) : fd_(fd) {}
    // Declaring the move operations removes copying, so exactly one RawPeer owns a descriptor and
    // closes it.
    RawPeer(RawPeer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawPeer& operator=(RawPeer&& other) noexcept
    {
        // The descriptor this peer already holds is closed before it takes the other's.
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
        return *this;
    }
    ~RawPeer() { Close(); }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    bool SendAll(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // Loops over partial sends. It returns false on an error or a zero-byte send, without
            // raising SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // Up to n bytes, waiting at most ms for each part.
    std::string ReceiveExactly(size_t n, int ms = kWaitMs) const
    {
        std::string out;
        // The deadline is taken once, so ms bounds the whole call. The result is shorter than n on
        // timeout, close or error.
        const long long end = NowMs() + ms;
        while (out.size() < n && NowMs() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buffer[65536];
            // Never asks for more than is still missing, so no bytes beyond n are consumed from
            // the socket.
            const size_t want = std::min(sizeof buffer, n - out.size());
            const ssize_t got = ::recv(fd_, buffer, want, 0);
            if (got <= 0) break;
            out.append(buffer, size_t(got));
        }
        return out;
    }

private:
    int fd_ = -1;
};

// A listening POSIX socket on 127.0.0.1 and a free port.
class RawListener {
public:
    // The address has a zero port, so bind takes a free port, which getsockname reads back into
    // port_.
    RawListener()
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
    }
    ~RawListener() { ::close(fd_); }
    int port() const { return port_; }
    RawPeer Accept(int ms = kWaitMs) const
    {
        pollfd p{fd_, POLLIN, 0};
        // On timeout the result holds -1; a failed accept4 likewise gives -1.
        if (::poll(&p, 1, ms) <= 0) return RawPeer();
        return RawPeer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    int port_ = 0;
};
