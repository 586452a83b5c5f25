#include "file/file_helpers.h"

#include <cstring>

#include "core/api_lock.h"
#include "file/archive_format.h"
#include "file/file_access.h"
#include "platform/kernel/file_system.h"
#include "platform/kernel/files.h"
#include "tarvo.h"

namespace {
constexpr size_t kFullPathSize = 260;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when the byte before `at` is a CR: an LF opening a read then ends a CR LF split across
// two reads, which reads as it always has.
bool FollowsCr(intptr_t fileHandle, int at, int resumeAt)
{
    if (at <= 0) return false;
    char c = 0;
    SeekReadFile(fileHandle, at - 1, 0);
    const bool cr = ReadFileData(&c, 1, 1, fileHandle) == 1 && c == '\r';
    SeekReadFile(fileHandle, resumeAt, 0);
    return cr;
}
}  // namespace

int ApiReadFileLine(char* buffer, int size, intptr_t fileHandle)
{
    // A failed open's handle 0 and a buffer without room for a byte and the end read nothing.
    if (fileHandle == 0 || buffer == nullptr || size < 2) return -1;
    LockLibraryApi();
    if (CheckReadFileEof(fileHandle) != 0) {
        UnlockLibraryApi();
        return -1;
    }
    const int start = TellReadFile(fileHandle);
    const int n = ReadFileData(buffer, 1, static_cast<unsigned>(size - 1), fileHandle);
    if (n <= 0) {
        UnlockLibraryApi();
        return -1;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(buffer);
    int i = 0;
    while (i < n && b[i] != 0) {
        if (IsShiftJisLead(b[i])) {
            if (i + 2 > n) {
                // Its second byte was not read: the character begins the next line read. As
                // the only byte (a lead byte at the end of the file, or size 2) it is taken
                // alone, or every later call would return the same empty line.
                if (i == 0) {
                    ++i;
                    break;
                }
                SeekReadFile(fileHandle, start + i, 0);
                break;
            }
            i += 2;
        } else if (b[i] == '\r' && i + 1 < n && b[i + 1] == '\n') {
            SeekReadFile(fileHandle, start + i + 2, 0);
            break;
        } else if (b[i] == '\n' && !(i == 0 && FollowsCr(fileHandle, start, start + n))) {
            // Files saved with bare LF line ends read line by line too.
            SeekReadFile(fileHandle, start + i + 1, 0);
            break;
        } else {
            ++i;
        }
    }
    buffer[i] = 0;
    UnlockLibraryApi();
    return i;
}

plat::HANDLE CreateTempFile(char* pathOut)
{
    char folder[256];
    const uint32_t length = plat::GetTempPathA(sizeof(folder), folder);
    if (length == 0 || length >= sizeof(folder) - 1) return nullptr;
    if (!IsSeparator(folder[length - 1])) {
        folder[length] = '/';
        folder[length + 1] = 0;
    }
    char name[kFullPathSize];
    if (plat::GetTempFileNameA(folder, "tmp", 0, name) == 0) return nullptr;
    char full[kFullPathSize];
    if (BuildFullPath(name, full, nullptr) != 0) {
        plat::DeleteFileA(name);
        return nullptr;
    }
    // The file the platform made is private and already ours: open it rather than delete and
    // re-create it, which would make it world-readable and leave its name free for a moment.
    plat::HANDLE file = plat::CreateFileA(full, plat::D_GENERIC_WRITE, plat::D_OPEN_EXISTING);
    if (file == plat::D_INVALID_HANDLE_VALUE || file == nullptr) {
        plat::DeleteFileA(full);
        return nullptr;
    }
    if (pathOut) std::strcpy(pathOut, full);
    return file;
}

int BuildFullPath(const char* name, char* output, const char* base)
{
    char current[kFullPathSize];
    if (base == nullptr) {
        current[0] = 0;
        GetFileAccessDirectory(current);
        base = current;
    }
    if (name == nullptr) {
        if (std::strlen(base) >= kFullPathSize) return -1;
        std::strcpy(output, base);
        return 0;
    }
    size_t len = 0;
    output[0] = 0;
    const char* s = name;
    if (IsSeparator(s[0])) {
        // From the root of the file system.
        ++s;
    } else {
        len = std::strlen(base);
        if (len >= kFullPathSize) return -1;
        std::memcpy(output, base, len);
        while (len > 0 && IsSeparator(output[len - 1])) --len;
        output[len] = 0;
    }
    auto append = [&](const char* text, size_t n) {
        if (len + 1 + n >= kFullPathSize) return false;
        output[len++] = '/';
        std::memcpy(output + len, text, n);
        len += n;
        output[len] = 0;
        return true;
    };
    const char* component = s;
    for (const char* p = s;; ++p) {
        const auto c = static_cast<uint8_t>(*p);
        if (IsShiftJisLead(c) && p[1]) {
            ++p;
            continue;
        }
        if (c != 0 && !IsSeparator(static_cast<char>(c))) continue;
        const size_t n = static_cast<size_t>(p - component);
        if (c == 0) {
            if (n > 0 && !append(component, n)) return -1;
            break;
        }
        if (n == 0) return -1;
        if (n == 1 && component[0] == '.') {
            // dropped
        } else if (n == 2 && component[0] == '.' && component[1] == '.') {
            while (len > 0 && !IsSeparator(output[len - 1])) --len;
            if (len > 0) --len;  // the separator; the root itself stays
            output[len] = 0;
        } else if (!append(component, n)) {
            return -1;
        }
        component = p + 1;
    }
    if (len == 0) {
        output[0] = '/';
        output[1] = 0;
    }
    return 0;
}

int SplitFilePath(const char* path, char* nameOut, char* directoryOut)
{
    const char* split = nullptr;
    for (const char* p = path; *p; ++p) {
        if (IsShiftJisLead(static_cast<uint8_t>(*p)) && p[1]) {
            ++p;
        } else if (*p == '/' || *p == ':' || *p == '\\') {
            split = p;
        }
    }
    if (nameOut) std::strcpy(nameOut, split ? split + 1 : path);
    if (directoryOut) {
        const size_t n = split ? static_cast<size_t>(split - path) : 0;
        std::memmove(directoryOut, path, n);
        directoryOut[n] = 0;
    }
    return 0;
}
