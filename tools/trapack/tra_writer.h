// Writes TRA archives: a directory tree, scrambled, members stored or LZ-coded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace trapack {

struct Options {
    int Version = 3;       // 0 to 3; 2 and 3 may compress members
    bool Compress = true;  // versions 2 and 3: code members when that makes them smaller
};

// LZ-codes data as one compressed block (head included).
std::vector<uint8_t> EncodeLz(const uint8_t* data, size_t size);

// Packs the directory dir into the archive file out. Returns an empty string on
// success, else what went wrong.
std::string PackDirectory(const std::string& dir, const std::string& out, const Options& options);

}  // namespace trapack
