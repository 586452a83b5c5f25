// The HTTP response parser (status line, headers, body) over arbitrary bytes from a peer on
// loopback, for GET and POST into memory and HEAD.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/library_state.h"
#include "core/memory.h"
#include "network/network.h"

namespace {

int Listener(int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) std::abort();
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    *port = ntohs(at.sin_port);
    return fd;
}

// Reads the request up to its blank line so closing the peer sends no reset.
void ReadRequest(int peer)
{
    std::string request;
    char buffer[1024];
    for (int turn = 0; turn < 200 && request.find("\r\n\r\n") == std::string::npos; ++turn) {
        StepHttpDownloads();
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, size_t(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int port = 0;
    static const int listener = [] {
        gLibraryState.LogOff = 1;
        setenv("TARVO_VIDEO", "headless", 1);  // the socket window needs no display
        plat::SetHostResolver(&plat::LoopbackHostResolver());
        StartupHttp();
        SetHttpMaxBodySize(1 << 20);
        return Listener(&port);
    }();
    if (size < 1 || size > 65536) return 0;
    const int method = data[0] % 3;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f";
    void* block = nullptr;
    const int index = StartHttpTransfer(method, url.c_str(), 0, nullptr, &block, "body", method == kHttpPost ? 4 : 0);
    if (index < 0) std::abort();
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) std::abort();
    ReadRequest(peer);
    if (::send(peer, data + 1, size - 1, MSG_NOSIGNAL) != ssize_t(size - 1)) std::abort();
    ::close(peer);
    int result = -1, received = 0, length = 0;
    for (int turn = 0; turn < 3000 && result == -1; ++turn) {
        PumpNetWorkMessages(1);
        StepHttpDownloads();
        GetDownloadSlotState(index, &result, nullptr, &length, &received);
    }
    // A finished memory body holds exactly what was received; a failed one is gone.
    if (result == 2 && block != nullptr) std::abort();
    if (result == 0 && method != kHttpHead && length >= 0 && received != length) std::abort();
    CloseDownloadSlot(index);
    if (block != nullptr) FreeMemoryBlock(block);
    return 0;
}
