// URL splitting and encoding, and the short byte-size and duration texts of transfer progress.
#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "network/network.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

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

// The length of the scheme that begins text (a letter, then letters, digits, '+', '-' or '.',
// ended by ':'), 0 when it begins with none.
size_t SchemeLength(const char* text)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(text[0])) return 0;
    size_t n = 1;
    while (isLetter(text[n]) || (text[n] >= '0' && text[n] <= '9') || text[n] == '+' || text[n] == '-' ||
           text[n] == '.')
        ++n;
    return text[n] == ':' ? n : 0;
}

// Whether the first n bytes of text are the lower-case word's, letter case aside.
bool SameLetters(const char* text, const char* word, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (ToUpperAscii(text[i]) != ToUpperAscii(word[i])) return false;
    return true;
}

// A port of one to five decimal digits and the value 1-65535 up to the end of text; -1 otherwise.
int ParsePort(const char* text)
{
    int value = 0;
    size_t n = 0;
    for (; text[n] >= '0' && text[n] <= '9'; ++n) {
        if (n == 5) return -1;
        value = value * 10 + (text[n] - '0');
    }
    return n > 0 && text[n] == '\0' && value >= 1 && value <= 65535 ? value : -1;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes a request target may hold as they are: letters, digits and -._~!$&'()*+,;=:@/?
bool StandsInTarget(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr;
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
    const char* rest;
    const size_t schemeLength = SchemeLength(url);
    if (schemeLength > 0) {
        // Anything else would be fetched in the clear as if it were http.
        if (schemeLength != 4 || !SameLetters(url, "http", 4)) return -2;
        if (std::strncmp(url + 4, "://", 3) != 0) return -1;
        rest = url + 7;
    } else {
        const char* slashes = FindSubString(url, "//");
        if (slashes == nullptr) return -1;
        rest = slashes + 2;
    }
    // The authority ends where the path, the query or the fragment begins; its host and port
    // follow the last '@' (the user information before it is not used).
    const size_t authorityLength = std::strcspn(rest, "/?#");
    const char* hostStart = rest;
    for (const char* p = rest; p < rest + authorityLength; ++p)
        if (*p == '@') hostStart = p + 1;
    if (!CopyPart(host, kHttpHostSize, hostStart, size_t(rest + authorityLength - hostStart))) return -1;
    // The fragment is the client's own: it is not part of the path.
    const char* pathStart = rest + authorityLength;
    const size_t pathLength = std::strcspn(pathStart, "#");
    if (*pathStart != '/') {
        if (pathLength + 1 >= size_t(kHttpPathSize)) return -1;
        path[0] = '/';
        CopyPart(path + 1, kHttpPathSize - 1, pathStart, pathLength);
    } else if (!CopyPart(path, kHttpPathSize, pathStart, pathLength)) {
        return -1;
    }
    char* colon = FindCharInString(host, ':');
    if (colon == nullptr) {
        *port = -1;
    } else {
        *port = ParsePort(colon + 1);
        if (*port < 0) return -1;
        *colon = '\0';
    }
    const char* lastSlash = FindLastCharInString(path, '/');
    const char* name = lastSlash != nullptr ? lastSlash + 1 : path;
    if (*name == '\0') name = "index.htm";
    if (!CopyPart(file, kHttpFileNameSize, name, std::strlen(name))) return -1;
    return 0;
}

int EncodeRequestTarget(const char* path, char* out, int size)
{
    int n = 0;
    for (const char* p = path; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // An escape already there stands for its byte: escaping its '%' would name another resource.
        const bool kept = StandsInTarget(c) || (c == '%' && IsHexDigit(p[1]) && IsHexDigit(p[2]));
        if (n + (kept ? 1 : 3) >= size) return -1;
        if (kept) {
            out[n++] = char(c);
        } else {
            out[n++] = '%';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        }
    }
    out[n] = '\0';
    return n;
}

int EncodeUrl(char* text, int mode, int countOnly)
{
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
