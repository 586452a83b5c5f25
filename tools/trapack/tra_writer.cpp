/*
 * Packs a directory tree into one archive file. PackDirectory checks the options and the root,
 * ReadDirectoryTree builds a tree of Node records, and ArchiveBuilder writes it in three steps
 * that must come in order: StartData reserves a zeroed header, WriteData appends each file's bytes
 * depth first and records their sizes and offsets in the nodes, and WriteBlock lays out the name,
 * entry and directory tables from those values and then seeks back to write the real header. Every
 * byte written passes through DescrambleArchiveBytes with the builder's key and its file position.
 * EncodeLz, with LzWriter and Hash4, is the optional compressor for file data. The output is built
 * as out + ".part" and renamed only when every step succeeded.
 */
#include "tra_writer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "file/archive_format.h"
#include "platform/kernel/file_system.h"

namespace trapack {
namespace {

constexpr uint32_t kFileAttribute = 0x20;  // archive bit, as a freshly written file has
constexpr int kHashBits = 16;
// Matches reach at most kWindow - 1 bytes back; older positions share slots of the ring in
// EncodeLz and are overwritten there.
constexpr size_t kWindow = 1u << 20;
// Candidates tried per position, trading ratio for speed on repetitive data.
constexpr int kMaxChain = 48;

// Builds the compressed stream: a literal is its byte, doubled when it equals the escape; a match
// is the escape, a code byte, an optional high length byte and zero to three distance bytes.
class LzWriter {
public:
    explicit LzWriter(uint8_t escape) : escape_(escape) {}
    void Literal(uint8_t c)
    {
        out_.push_back(c);
        if (c == escape_) out_.push_back(c);
    }
    void Match(uint32_t length, uint32_t distance)
    {
        const uint32_t l = length - kArchiveMinMatch;
        unsigned form;
        // Form 3 repeats the previous match's distance plus one with no distance bytes; forms 0 to
        // 2 store distance - 1 in 1 to 3 bytes, e.g. distance 300 gives 299, form 1, bytes 0x2B
        // 0x01.
        if (previous_ != 0 && distance == previous_ + 1)
            form = 3;
        else if (distance - 1 < 0x100)
            form = 0;
        else if (distance - 1 < 0x10000)
            form = 1;
        else
            form = 2;
        // Bits 3 to 7 hold the low five bits of the length, bit 2 says a high length byte follows,
        // bits 0 and 1 the form; l = 40 with form 1 gives 8 << 3 | 4 | 1 = 69 and a following byte
        // 1.
        unsigned code = ((l & 31) << 3) | (l >= 32 ? 4u : 0u) | form;
        // 255 only arises with l & 31 == 31, l >= 32 and form 3; shifted past the escape it would
        // no longer fit a byte, so the distance form is chosen by size instead, which keeps the
        // code at most 254.
        if (code == 255) {
            // 255 has no code byte; spell the distance out instead.
            form = distance - 1 < 0x100 ? 0 : distance - 1 < 0x10000 ? 1 : 2;
            code = ((l & 31) << 3) | 4u | form;
        }
        out_.push_back(escape_);
        // Codes 0 to 254 map onto the 255 byte values other than the escape, so an escape followed
        // by the escape always means a literal.
        out_.push_back(static_cast<uint8_t>(code >= escape_ ? code + 1 : code));
        if (l >= 32) out_.push_back(static_cast<uint8_t>(l >> 5));
        if (form != 3) {
            for (unsigned i = 0; i <= form; ++i) out_.push_back(static_cast<uint8_t>((distance - 1) >> (8 * i)));
        }
        // Kept for the next match's form 3 test; 0 means no match yet, since distances start at 1.
        previous_ = distance;
    }
    // Bytes a match would take.
    static unsigned Cost(uint32_t length, uint32_t distance)
    {
        // Counts escape, code, optional length byte and distance bytes, ignoring form 3, so a
        // 10-byte match at distance 100 is priced at 3 bytes.
        const unsigned dist = distance - 1 < 0x100 ? 1 : distance - 1 < 0x10000 ? 2 : 3;
        return 2 + (length - kArchiveMinMatch >= 32 ? 1 : 0) + dist;
    }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    uint8_t escape_;
    uint32_t previous_ = 0;
    std::vector<uint8_t> out_;
};

// Reads four bytes in native order and keeps the top kHashBits bits of a multiplicative hash; the
// caller must leave four readable bytes at p.
uint32_t Hash4(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
}

// One member of the tree: Path is where it is on disk, Name the CP932 name stored in the archive;
// sizes and offsets are filled in while writing.
struct Node {
    std::string Name;
    std::string Path;
    bool Directory = false;
    plat::FILETIME Created{}, Accessed{}, Written{};
    uint32_t Size = 0;
    uint32_t DataOffset = 0;  // file: from the data area; directory: its record from the directory table
    // Stays the stored mark unless compression made the data smaller.
    uint32_t CompressedSize = kArchiveStoredMark;
    uint32_t NameOffset = 0;
    std::vector<Node> Children;
};

// Fills node's Children from disk and recurses; returns an error text, or empty when the whole
// subtree was read.
std::string ReadDirectoryTree(Node* node)
{
    DIR* d = ::opendir(node->Path.c_str());
    if (d == nullptr) return "cannot read directory " + node->Path;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The library splits names at backslashes: such a member could never be found.
        if (std::strchr(e->d_name, '\\') != nullptr) {
            ::closedir(d);
            return "cannot pack a name containing a backslash: " + node->Path + "/" + e->d_name;
        }
        Node child;
        // Member names are CP932, as the library looks them up.
        child.Name = plat::NameFromDisk(e->d_name);
        child.Path = node->Path + "/" + e->d_name;
        struct stat st;
        if (::stat(child.Path.c_str(), &st) != 0) {
            ::closedir(d);
            return "cannot stat " + child.Path;
        }
        // stat follows links, so a link is packed as its target; sockets, pipes and devices are
        // left out without an error.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        child.Directory = S_ISDIR(st.st_mode);
        // The status change time is what goes into the entry's creation time.
        child.Created = plat::UnixTimeToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        child.Accessed = plat::UnixTimeToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        child.Written = plat::UnixTimeToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (!child.Directory) {
            // Sizes must fit a signed 32-bit field.
            if (st.st_size > 0x7FFFFFFF) {
                ::closedir(d);
                return "file too large for an archive: " + child.Path;
            }
            child.Size = static_cast<uint32_t>(st.st_size);
        }
        node->Children.push_back(std::move(child));
    }
    ::closedir(d);
    // Byte order of the CP932 names fixes the order of entries in each directory's table.
    std::sort(node->Children.begin(), node->Children.end(),
              [](const Node& a, const Node& b) { return a.Name < b.Name; });
    // Members are found without regard to case: of two names that differ only in case one
    // could never be read.
    std::vector<std::pair<std::string, const std::string*>> keys;
    for (const Node& c : node->Children) {
        std::string key = c.Name;
        for (size_t k = 0; k < key.size(); ++k) {
            const auto ch = static_cast<unsigned char>(key[k]);
            // Only ASCII a to z are raised, and the trail byte of a two-byte character is passed
            // over so it is never taken for a letter.
            if (IsShiftJisLead(ch))
                ++k;  // the second byte of a two-byte character is not a letter
            else if (ch >= 'a' && ch <= 'z')
                key[k] = static_cast<char>(ch - 32);
        }
        keys.emplace_back(std::move(key), &c.Name);
    }
    // Sorting puts equal keys next to each other, so one pass over neighbours finds every clash.
    std::sort(keys.begin(), keys.end());
    for (size_t k = 1; k < keys.size(); ++k) {
        if (keys[k].first == keys[k - 1].first)
            return "names differ only in case: " + node->Path + "/" + *keys[k - 1].second + " and " + *keys[k].second;
    }
    // Each level is checked in full before any subdirectory is read.
    for (Node& c : node->Children) {
        if (c.Directory) {
            std::string err = ReadDirectoryTree(&c);
            if (!err.empty()) return err;
        }
    }
    return std::string();
}

// Reads a file in 64 KiB chunks; false on an open or read error, with data holding what was read
// so far.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* data)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    data->clear();
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data->insert(data->end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Writes the archive to an open file; StartData, WriteData and WriteBlock must be called once each
// in that order on the same root, and the tree must not change between them because nodes are
// tracked by address.
class ArchiveBuilder {
public:
    // The key is built once here and used for every byte, header included.
    ArchiveBuilder(const Options& options, FILE* out) : options_(options), out_(out) { BuildArchiveKey(nullptr, key_); }

    // Writes every file's data after the header, depth first.
    std::string WriteData(Node* node)
    {
        for (Node& c : node->Children) {
            if (c.Directory) {
                std::string err = WriteData(&c);
                if (!err.empty()) return err;
                continue;
            }
            std::vector<uint8_t> data;
            if (!ReadWhole(c.Path, &data)) return "cannot read " + c.Path;
            // The size is taken again from the bytes read, as the file may have changed since it
            // was stat'ed.
            c.Size = static_cast<uint32_t>(data.size());
            // Offsets count from the start of the data area, which begins after the header.
            c.DataOffset = static_cast<uint32_t>(dataSize_);
            // Only version 2 and above carry a compressed size in each entry; empty files are
            // always stored.
            if (options_.Version >= 2 && options_.Compress && !data.empty()) {
                std::vector<uint8_t> packed = EncodeLz(data.data(), data.size());
                if (packed.size() < data.size()) {
                    c.CompressedSize = static_cast<uint32_t>(packed.size());
                    data.swap(packed);
                }
            }
            // Emit also fails on a write error, which is reported with the same text.
            if (!Emit(data.data(), data.size())) return "archive larger than 2 GB";
            dataSize_ += data.size();
        }
        return std::string();
    }

    // Lays out the name, entry and directory tables and writes them and the header.
    std::string WriteBlock(Node* root)
    {
        std::vector<uint8_t> names;
        // Names come first so every NameOffset is set before the entries that use it are written.
        AddNames(root, &names);
        std::vector<const Node*> dirs;
        CollectDirectories(root, &dirs);
        // Directory records in table order; a directory's entries are consecutive.
        std::vector<uint32_t> firstEntry(dirs.size());
        uint32_t entryCount = 0;
        for (size_t i = 0; i < dirs.size(); ++i) {
            // A directory's first entry as a byte offset into the entry table: a root with three
            // children whose first is a directory of two gives offsets 0 and 3 * esz.
            firstEntry[i] = entryCount * ArchiveEntrySize(options_.Version);
            entryCount += static_cast<uint32_t>(dirs[i]->Children.size());
        }
        const int esz = ArchiveEntrySize(options_.Version);
        std::vector<uint8_t> entries(static_cast<size_t>(entryCount) * esz);
        std::vector<uint8_t> records(dirs.size() * kArchiveDirectoryRecordSize);
        for (size_t i = 0; i < dirs.size(); ++i) {
            uint8_t* r = records.data() + i * kArchiveDirectoryRecordSize;
            WriteLe32(r, 0);
            // Parent links are byte offsets of the parent's record; only the root, at index 0, has
            // none.
            WriteLe32(r + 4, i == 0 ? kArchiveNoParent : parentOf_[dirs[i]] * kArchiveDirectoryRecordSize);
            WriteLe32(r + 8, static_cast<uint32_t>(dirs[i]->Children.size()));
            WriteLe32(r + 12, firstEntry[i]);
            uint8_t* e = entries.data() + firstEntry[i];
            for (const Node& c : dirs[i]->Children) {
                WriteLe32(e, c.NameOffset);
                WriteLe32(e + 4, c.Directory ? kArchiveDirectoryAttribute : kFileAttribute);
                WriteLe32(e + 8, c.Created.dwLowDateTime);
                WriteLe32(e + 12, c.Created.dwHighDateTime);
                WriteLe32(e + 16, c.Accessed.dwLowDateTime);
                WriteLe32(e + 20, c.Accessed.dwHighDateTime);
                WriteLe32(e + 24, c.Written.dwLowDateTime);
                WriteLe32(e + 28, c.Written.dwHighDateTime);
                // A directory entry points at its own record; a file entry at its data.
                WriteLe32(e + 32, c.Directory ? indexOf_[&c] * kArchiveDirectoryRecordSize : c.DataOffset);
                WriteLe32(e + 36, c.Directory ? 0 : c.Size);
                // Only entries of 44 bytes or more have room for the compressed size.
                if (esz >= 44) WriteLe32(e + 40, c.Directory ? kArchiveStoredMark : c.CompressedSize);
                e += esz;
            }
        }
        std::vector<uint8_t> block(names);
        block.insert(block.end(), entries.begin(), entries.end());
        block.insert(block.end(), records.begin(), records.end());
        // The block follows the data directly, so its offset is header plus data size.
        const uint64_t blockOffset = kArchiveHeaderSize + dataSize_;
        if (blockOffset + block.size() > 0x7FFFFFFF) return "archive larger than 2 GB";
        if (!Emit(block.data(), block.size())) return "cannot write the archive";
        ArchiveHeader h{};
        h.Signature[0] = 'T';
        h.Signature[1] = 'R';
        h.Version = static_cast<uint16_t>(options_.Version);
        h.BlockSize = static_cast<uint32_t>(block.size());
        h.DataOffset = kArchiveHeaderSize;
        h.BlockOffset = static_cast<uint32_t>(blockOffset);
        // Both table offsets are relative to the start of the block.
        h.EntryTableOffset = static_cast<uint32_t>(names.size());
        h.DirectoryTableOffset = static_cast<uint32_t>(names.size() + entries.size());
        uint8_t head[kArchiveHeaderSize];
        SerializeArchiveHeader(h, head);
        // The header is treated like any other bytes at position 0.
        DescrambleArchiveBytes(head, sizeof(head), 0, key_);
        // The header is written last because it needs the block's size and offsets.
        if (std::fseek(out_, 0, SEEK_SET) != 0 || std::fwrite(head, 1, sizeof(head), out_) != sizeof(head))
            return "cannot write the archive";
        return std::string();
    }

    // Reserves the header so data starts at kArchiveHeaderSize, and aligns position_ with the file
    // position.
    bool StartData()
    {
        uint8_t zero[kArchiveHeaderSize] = {};
        position_ = kArchiveHeaderSize;
        return std::fwrite(zero, 1, sizeof(zero), out_) == sizeof(zero);
    }

private:
    // Scrambles a copy at the current file position and appends it; fails when the archive would
    // pass 0x7FFFFFFF bytes or the write falls short.
    bool Emit(const uint8_t* data, size_t size)
    {
        if (size == 0) return true;
        if (position_ + size > 0x7FFFFFFF) return false;
        std::vector<uint8_t> copy(data, data + size);
        DescrambleArchiveBytes(copy.data(), copy.size(), position_, key_);
        position_ += size;
        return std::fwrite(copy.data(), 1, copy.size(), out_) == copy.size();
    }

    // Depth-first; each record is a 16-bit word count, a 16-bit sum, the key words, the name and a
    // NUL, padded to a multiple of four bytes so the next record stays aligned.
    void AddNames(Node* node, std::vector<uint8_t>* names)
    {
        for (Node& c : node->Children) {
            ArchiveNameKey key;
            MakeArchiveNameKey(&key, c.Name.c_str());
            c.NameOffset = static_cast<uint32_t>(names->size());
            uint8_t head[4];
            WriteLe16(head, key.Words);
            WriteLe16(head + 2, key.Sum);
            names->insert(names->end(), head, head + 4);
            names->insert(names->end(), key.Key, key.Key + key.Words * 4);
            names->insert(names->end(), c.Name.begin(), c.Name.end());
            names->push_back(0);
            while (names->size() % 4) names->push_back(0);
            if (c.Directory) AddNames(&c, names);
        }
    }

    // Breadth-first numbering of directories, root first; the loop is index-based because dirs
    // grows while it runs, and indexOf_ and parentOf_ keep each node's record index and its
    // parent's.
    void CollectDirectories(const Node* root, std::vector<const Node*>* dirs)
    {
        dirs->push_back(root);
        indexOf_[root] = 0;
        for (size_t i = 0; i < dirs->size(); ++i) {
            for (const Node& c : (*dirs)[i]->Children) {
                if (!c.Directory) continue;
                indexOf_[&c] = static_cast<uint32_t>(dirs->size());
                parentOf_[&c] = static_cast<uint32_t>(i);
                dirs->push_back(&c);
            }
        }
    }

    Options options_;
    FILE* out_;
    uint8_t key_[kArchiveKeySize];
    uint64_t position_ = 0;
    uint64_t dataSize_ = 0;
    // std::less gives a total order on pointers to unrelated nodes, which the maps need.
    struct PtrLess {
        bool operator()(const Node* a, const Node* b) const { return std::less<const Node*>()(a, b); }
    };
    std::map<const Node*, uint32_t, PtrLess> indexOf_;
    std::map<const Node*, uint32_t, PtrLess> parentOf_;
};

}  // namespace

// Compresses data into a stream that starts with a kArchiveLzHeadSize header holding the original
// size, the encoded size and, at byte 8, the escape.
std::vector<uint8_t> EncodeLz(const uint8_t* data, size_t size)
{
    size_t counts[256] = {};
    for (size_t i = 0; i < size; ++i) ++counts[data[i]];
    // The least frequent byte, the lowest one on ties, is the escape, so the fewest literals need
    // doubling.
    const uint8_t escape = static_cast<uint8_t>(std::min_element(counts, counts + 256) - counts);
    LzWriter w(escape);
    std::vector<uint8_t>& out = w.bytes();
    out.resize(kArchiveLzHeadSize);
    WriteLe32(out.data(), static_cast<uint32_t>(size));
    out[8] = escape;
    // head holds each hash's latest position; prev chains each position to the earlier one with
    // the same hash, indexed modulo kWindow.
    std::vector<int64_t> head(size_t{1} << kHashBits, -1);
    std::vector<int64_t> prev(kWindow, -1);
    auto insert = [&](size_t pos) {
        // The last three positions have no four bytes to hash and are never inserted.
        if (pos + 4 > size) return;
        const uint32_t h = Hash4(data + pos);
        prev[pos & (kWindow - 1)] = head[h];
        head[h] = static_cast<int64_t>(pos);
    };
    size_t i = 0;
    while (i < size) {
        uint32_t bestLength = 0, bestDistance = 0;
        if (i + kArchiveMinMatch <= size) {
            const size_t maxLength = std::min<size_t>(kArchiveMaxMatch, size - i);
            // Position i is inserted only after it is coded, so every candidate lies before i.
            int64_t cand = head[Hash4(data + i)];
            for (int chain = 0; cand >= 0 && chain < kMaxChain; ++chain) {
                const size_t dist = i - static_cast<size_t>(cand);
                // Past the window, prev slots may hold newer positions, so the chain ends there.
                if (dist == 0 || dist > kWindow - 1) break;
                const uint8_t* a = data + cand;
                const uint8_t* b = data + i;
                // A candidate that differs at bestLength cannot be longer than the best so far and
                // is skipped.
                if (a[bestLength] == b[bestLength] || bestLength == 0) {
                    size_t l = 0;
                    while (l < maxLength && a[l] == b[l]) ++l;
                    if (l > bestLength) {
                        bestLength = static_cast<uint32_t>(l);
                        bestDistance = static_cast<uint32_t>(dist);
                        if (l == maxLength) break;
                    }
                }
                cand = prev[static_cast<size_t>(cand) & (kWindow - 1)];
            }
        }
        // A match is taken only when it costs fewer bytes than its length: a match of length 5 at
        // distance 70000 costs 5 bytes and is written as literals instead.
        if (bestLength >= kArchiveMinMatch && LzWriter::Cost(bestLength, bestDistance) < bestLength) {
            w.Match(bestLength, bestDistance);
            // Every covered position is inserted so later matches can start inside this one.
            for (size_t k = 0; k < bestLength; ++k) insert(i + k);
            i += bestLength;
        } else {
            w.Literal(data[i]);
            insert(i);
            ++i;
        }
    }
    // The encoded size counts the header too.
    WriteLe32(out.data() + 4, static_cast<uint32_t>(out.size()));
    return std::move(out);
}

std::string PackDirectory(const std::string& dir, const std::string& out, const Options& options)
{
    // Rejected before anything is read or created.
    if (options.Version < 0 || options.Version > kArchiveMaxVersion) return "version must be 0 to 3";
    Node root;
    root.Path = dir;
    root.Directory = true;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir + " is not a directory";
    std::string err = ReadDirectoryTree(&root);
    if (!err.empty()) return err;
    // The target is only replaced by the rename at the end, so a failure leaves it as it was.
    const std::string temp = out + ".part";
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(temp.c_str(), "wb"), std::fclose);
    if (!f) return "cannot create " + temp;
    ArchiveBuilder builder(options, f.get());
    if (!builder.StartData()) err = "cannot write " + temp;
    if (err.empty()) err = builder.WriteData(&root);
    if (err.empty()) err = builder.WriteBlock(&root);
    // Closing is checked too, as buffered bytes may fail to reach the disk only there.
    if (std::fclose(f.release()) != 0 && err.empty()) err = "cannot write " + temp;
    if (err.empty() && std::rename(temp.c_str(), out.c_str()) != 0) err = "cannot rename to " + out;
    if (!err.empty()) std::remove(temp.c_str());
    return err;
}

}  // namespace trapack
