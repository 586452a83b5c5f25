// URL splitting and the request target made of the path, over arbitrary text: the parts fit their
// areas (each given exactly its size, so a byte beyond is caught), the host holds no mark that
// ends an authority, and the target holds only bytes a request line may carry.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "network/network.h"

namespace {

bool MayStandInTarget(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const std::string url(reinterpret_cast<const char*>(data), size);
    auto host = std::make_unique<char[]>(kHttpHostSize);
    auto path = std::make_unique<char[]>(kHttpPathSize);
    auto file = std::make_unique<char[]>(kHttpFileNameSize);
    int port = 0;
    const int result = SplitUrl(url.c_str(), host.get(), path.get(), file.get(), &port);
    if (result == -1 || result == -2) return 0;
    if (result != 0) std::abort();
    if (std::strlen(host.get()) >= size_t(kHttpHostSize) || std::strpbrk(host.get(), "/?#@") != nullptr) std::abort();
    if (path[0] != '/' || std::strchr(path.get(), '#') != nullptr) std::abort();
    if (port != -1 && (port < 1 || port > 65535)) std::abort();
    if (std::strlen(file.get()) == 0) std::abort();
    for (int room : {kHttpPathSize, 1, 8}) {
        auto target = std::make_unique<char[]>(size_t(room));
        const int length = EncodeRequestTarget(path.get(), target.get(), room);
        if (length < 0) continue;
        if (length >= room || size_t(length) != std::strlen(target.get())) std::abort();
        for (int i = 0; i < length; ++i) {
            if (!MayStandInTarget(static_cast<unsigned char>(target[i]))) std::abort();
            if (target[i] == '%' && (!std::isxdigit(static_cast<unsigned char>(target[i + 1])) ||
                                     !std::isxdigit(static_cast<unsigned char>(target[i + 2]))))
                std::abort();
        }
    }
    return 0;
}
