// trapack [-v VERSION] [-s] DIR [OUT.TRA]
// Packs DIR into a TRA archive; without OUT the archive is DIR.TRA beside DIR.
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
    const std::string out = argc - i == 2 ? argv[i + 1] : dir + ".TRA";
    const std::string err = trapack::PackDirectory(dir, out, options);
    if (!err.empty()) {
        std::fprintf(stderr, "trapack: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
