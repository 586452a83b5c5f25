// UTF-8 to CP932 (or CP949) for SDL text input and dropped names (the other way is the kernel's).
// Characters with no CP932 form are dropped.
#include <iconv.h>

#include <cerrno>

#include "platform/kernel/sysinfo.h"
#include "platform/kernel/text_rules.h"
#include "platform/window/ime.h"
#include "platform/window/window.h"

namespace plat {

namespace {

// Length of the character starting at p in the source encoding, used to skip one that has no
// mapping in the target.
size_t CharLength(const unsigned char* p, size_t left, bool fromUtf8)
{
    if (fromUtf8) {
        size_t n = (*p < 0x80) ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : (*p >> 3) == 30 ? 4 : 1;
        return n <= left ? n : left;
    }
    return (IsShiftJisLead(*p) && left >= 2) ? 2 : 1;
}

std::string Convert(const std::string& text, const char* to, const char* from, bool fromUtf8)
{
    if (text.empty()) return text;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            size_t skip = CharLength(reinterpret_cast<unsigned char*>(in), inLeft, fromUtf8);
            in += skip;
            inLeft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Utf8ToCp932(const std::string& text) { return Convert(text, "CP932", "UTF-8", true); }

std::string Utf8ToAnsiCodePage(const std::string& text)
{
    return GetOEMCP() == 949 ? Convert(text, "CP949", "UTF-8", true) : Utf8ToCp932(text);
}

}  // namespace plat
