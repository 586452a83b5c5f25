// URL splitting and encoding, and the short byte-size and duration texts of transfer progress.
#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "network/network.h"

namespace {

bool IsLeadByte(unsigned char c, int codePageClass) { return codePageClass == 2 ? c >= 0x80 : IsShiftJisLead(c); }

bool IsSafeByte(unsigned char c, int mode)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '.' || c == '_' || c == '-' || c == '*') return true;
    return mode == 0 && (c == '/' || c == ':' || c == '%');
}

// Copies n bytes and a terminator when they fit in size bytes.
bool CopyPart(char* out, int size, const char* from, size_t n)
{
    if (n >= size_t(size)) return false;
    std::memcpy(out, from, n);
    out[n] = '\0';
    return true;
}

}  // namespace

int SplitUrl(const char* url, char* host, char* path, char* file, int* port)
{
    char hostScratch[kHttpHostSize], pathScratch[kHttpPathSize], fileScratch[kHttpFileNameSize];
    int portScratch;
    if (host == nullptr) host = hostScratch;
    if (path == nullptr) path = pathScratch;
    if (file == nullptr) file = fileScratch;
    if (port == nullptr) port = &portScratch;
    const char* slashes = FindSubString(url, "//");
    if (slashes == nullptr) return -1;
    const char* rest = slashes + 2;
    const char* pathStart = FindCharInString(rest, '/');
    const size_t hostLength = pathStart != nullptr ? size_t(pathStart - rest) : std::strlen(rest);
    if (!CopyPart(host, kHttpHostSize, rest, hostLength)) return -1;
    if (pathStart == nullptr) {
        CopyPart(path, kHttpPathSize, "/", 1);
    } else if (!CopyPart(path, kHttpPathSize, pathStart, std::strlen(pathStart))) {
        return -1;
    }
    char* colon = FindCharInString(host, ':');
    if (colon == nullptr) {
        *port = -1;
    } else {
        const int value = StringToInt(colon + 1);
        *port = value <= 0 ? -1 : value;
        *colon = '\0';
    }
    const char* lastSlash = FindLastCharInString(path, '/');
    const char* name = lastSlash != nullptr ? lastSlash + 1 : path;
    if (*name == '\0') name = "index.htm";
    if (!CopyPart(file, kHttpFileNameSize, name, std::strlen(name))) return -1;
    return 0;
}

int EncodeUrl(char* text, int mode, int countOnly)
{
    static const char kHex[] = "0123456789ABCDEF";
    const int codePageClass = gLibraryState.CodePageClass;
    int count = 0;
    auto* p = reinterpret_cast<unsigned char*>(text);
    while (*p != '\0') {
        const unsigned char c = *p;
        if (c == ' ') {
            if (!countOnly) *p = '+';
            ++p;
            count += 1;
        } else if (IsSafeByte(c, mode)) {
            ++p;
            count += 1;
        } else if (mode == 0 && IsLeadByte(c, codePageClass) && p[1] != '\0') {
            // A lead byte at the very end stands alone: its "trail" would be the terminator.
            if (!countOnly) {
                const unsigned char trail = p[1];
                std::memmove(p + 6, p + 2, std::strlen(reinterpret_cast<char*>(p + 2)) + 1);
                p[0] = '%';
                p[1] = kHex[c >> 4];
                p[2] = kHex[c & 15];
                p[3] = '%';
                p[4] = kHex[trail >> 4];
                p[5] = kHex[trail & 15];
            }
            p += countOnly ? 2 : 6;
            count += 6;
        } else {
            if (!countOnly) {
                std::memmove(p + 3, p + 1, std::strlen(reinterpret_cast<char*>(p + 1)) + 1);
                p[0] = '%';
                p[1] = kHex[c >> 4];
                p[2] = kHex[c & 15];
            }
            p += countOnly ? 1 : 3;
            count += 3;
        }
    }
    return count;
}

int FormatByteSize(int64_t value, char* out)
{
    if (value > 858993459.2) {
        FormatStringBounded(out, 32, "%.1f", value / 1073741824.0);
        return 'G';
    }
    if (value > 838860.8) {
        FormatStringBounded(out, 32, "%.1f", value / 1048576.0);
        return 'M';
    }
    FormatStringBounded(out, 32, "%.1f", value / 1024.0);
    if (std::strcmp(out, "-0.0") == 0) CopyString(out, "0.0");
    return 'k';
}

int FormatDuration(int milliseconds, char* out)
{
    char part[64];
    int rest = milliseconds;
    bool dayWritten = false, hourWritten = false;
    out[0] = '\0';
    if (rest >= 86400000) {
        FormatStringBounded(part, sizeof part, "%d日 ", rest / 86400000);
        AppendString(out, part);
        rest %= 86400000;
        dayWritten = true;
    }
    if (rest >= 3600000) {
        FormatStringBounded(part, sizeof part, "%d時間 ", rest / 3600000);
        AppendString(out, part);
        rest %= 3600000;
        hourWritten = true;
    }
    if (!dayWritten && rest >= 60000) {
        FormatStringBounded(part, sizeof part, "%d分 ", rest / 60000);
        AppendString(out, part);
        rest %= 60000;
    }
    if (!dayWritten && !hourWritten) {
        FormatStringBounded(part, sizeof part, "%d秒", rest / 1000);
        AppendString(out, part);
    }
    return 0;
}
