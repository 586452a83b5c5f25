// trapack [-v VERSION] [-s] DIR [OUT.TRA]
// Packs DIR into a TRA archive; without OUT the archive is DIR.TRA beside DIR (DIR "." packs
// the current directory into ../NAME.TRA).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tra_writer.h"

namespace {
int Usage()
{
    std::fprintf(stderr,
                 "usage: trapack [-v VERSION] [-s] DIR [OUT.TRA]\n"
                 "  -v VERSION  archive version 0 to 3 (default 3; 0 and 1 store members)\n"
                 "  -s          store every member uncompressed\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    trapack::Options options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
        if (std::strcmp(argv[i], "-v") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || v < 0 || v > 3) return Usage();
            options.Version = static_cast<int>(v);
        } else if (std::strcmp(argv[i], "-s") == 0) {
            options.Compress = false;
        } else {
            return Usage();
        }
    }
    if (argc - i < 1 || argc - i > 2) return Usage();
    std::string dir = argv[i];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string out;
    if (argc - i == 2) {
        out = argv[i + 1];
    } else {
        // Beside the directory under its own name, whatever spelling named it ("." included):
        // an archive written inside it would be packed as a member next time.
        char* real = ::realpath(dir.c_str(), nullptr);
        if (real == nullptr) {
            std::fprintf(stderr, "trapack: %s is not a directory\n", dir.c_str());
            return 1;
        }
        out = real;
        std::free(real);
        if (out == "/") {
            std::fprintf(stderr, "trapack: the root directory has no name to give an archive\n");
            return 1;
        }
        out += ".TRA";
    }
    const std::string err = trapack::PackDirectory(dir, out, options);
    if (!err.empty()) {
        std::fprintf(stderr, "trapack: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
