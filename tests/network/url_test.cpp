#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/library_state.h"
#include "network/network.h"

namespace {

struct SplitCase {
    const char* Url;
    int Result;
    const char* Host;
    const char* Path;
    const char* File;
    int Port;
};

TEST(SplitUrlTest, CutsHostPathFileAndPort)
{
    const SplitCase cases[] = {
        {"http://example.test", 0, "example.test", "/", "index.htm", -1},
        {"http://example.test/dir/", 0, "example.test", "/dir/", "index.htm", -1},
        {"http://h:8080/a/b.txt?x=1", 0, "h", "/a/b.txt?x=1", "b.txt?x=1", 8080},
        {"no-slashes", -1, "", "", "", 0},
        // The scheme: http in any case, or none at all; any other is refused as such.
        {"HTTP://h/x", 0, "h", "/x", "x", -1},
        {"//h/x", 0, "h", "/x", "x", -1},
        {"https://h/x", -2, "", "", "", 0},
        {"ftp://h:21/x", -2, "", "", "", 0},
        {"ftp:x//h/x", -2, "", "", "", 0},
        {"http:h//x", -1, "", "", "", 0},
        // The port: one to five digits, 1 to 65535.
        {"http://h:1/x", 0, "h", "/x", "x", 1},
        {"http://h:65535/x", 0, "h", "/x", "x", 65535},
        {"http://h:00080/x", 0, "h", "/x", "x", 80},
        {"http://h:65536/x", -1, "", "", "", 0},
        {"http://h:4295014396/x", -1, "", "", "", 0},
        {"http://h:000080/x", -1, "", "", "", 0},
        {"http://h:x47100/x", -1, "", "", "", 0},
        {"http://h:80x/x", -1, "", "", "", 0},
        {"http://h:+80/x", -1, "", "", "", 0},
        {"http://h:-5/x", -1, "", "", "", 0},
        {"http://h:abc/x", -1, "", "", "", 0},
        {"http://h:0/x", -1, "", "", "", 0},
        {"http://h:/x", -1, "", "", "", 0},
        // User information ends at the last '@' of the authority and is not kept.
        {"http://127.0.0.1:47100@example.invalid/x", 0, "example.invalid", "/x", "x", -1},
        {"http://user:pass@host/x", 0, "host", "/x", "x", -1},
        {"http://a@b:c@h:81", 0, "h", "/", "index.htm", 81},
        {"http://h/a@b", 0, "h", "/a@b", "a@b", -1},
        // The authority also ends at a query or a fragment; the fragment is never part of the path.
        {"http://h?x=1", 0, "h", "/?x=1", "?x=1", -1},
        {"http://h?a=b@c", 0, "h", "/?a=b@c", "?a=b@c", -1},
        {"http://h#f@g", 0, "h", "/", "index.htm", -1},
        {"http://h/good?x=1&y=2#frag", 0, "h", "/good?x=1&y=2", "good?x=1&y=2", -1},
        {"http://h/a#b/c", 0, "h", "/a", "a", -1},
    };
    for (const auto& c : cases) {
        char host[128] = {}, path[256] = {}, file[128] = {};
        int port = 0;
        EXPECT_EQ(SplitUrl(c.Url, host, path, file, &port), c.Result) << c.Url;
        if (c.Result != 0) continue;
        EXPECT_STREQ(host, c.Host) << c.Url;
        EXPECT_STREQ(path, c.Path) << c.Url;
        EXPECT_STREQ(file, c.File) << c.Url;
        EXPECT_EQ(port, c.Port) << c.Url;
    }
}

// The request target is the path and query as given: only bytes that may not stand in one are
// escaped, an escape already there is kept, and the fragment is not sent.
TEST(ParseDownloadUrlTest, TheTargetIsThePathAndQueryAsGiven)
{
    gLibraryState.CodePageClass = 1;
    SetHttpProxy(nullptr, 0);
    const struct {
        const char* Url;
        const char* Target;
    } cases[] = {
        {"http://h/good?x=1&y=2", "/good?x=1&y=2"},
        {"http://h/f#frag", "/f"},
        {"http://h/go od", "/go%20od"},
        {"http://h?q", "/?q"},
        {"http://h/~a-b_c.d!$&'()*+,;=:@/x", "/~a-b_c.d!$&'()*+,;=:@/x"},
        {"http://h/%41%7e%zz%4%", "/%41%7e%25zz%254%25"},
        {"http://h/\x82\xA0\x83\x41", "/%82%A0%83A"},
        {"http://h/a\tb\x7f", "/a%09b%7F"},
        {"http://h/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
    };
    for (const auto& c : cases) {
        char host[128] = {}, path[256] = {}, file[128] = {};
        int port = 0;
        ASSERT_EQ(ParseDownloadUrl(c.Url, 0, host, path, file, &port), 0) << c.Url;
        EXPECT_STREQ(host, "h") << c.Url;
        EXPECT_STREQ(path, c.Target) << c.Url;
        EXPECT_EQ(port, 80) << c.Url;
    }
    // The escaped target must still fit its area.
    char host[128], path[256], file[128];
    int port = 0;
    EXPECT_EQ(ParseDownloadUrl(("http://h/" + std::string(84, ' ')).c_str(), 0, host, path, file, &port), 0);
    EXPECT_EQ(ParseDownloadUrl(("http://h/" + std::string(85, ' ')).c_str(), 0, host, path, file, &port), -1);
}

TEST(SplitUrlTest, PartsThatDoNotFitTheirAreasFail)
{
    char host[128], path[256], file[128];
    int port;
    EXPECT_EQ(SplitUrl(("http://" + std::string(128, 'h') + "/x").c_str(), host, path, file, &port), -1);
    EXPECT_EQ(SplitUrl(("http://h/" + std::string(255, 'p')).c_str(), host, path, file, &port), -1);
    EXPECT_EQ(SplitUrl(("http://h/" + std::string(128, 'f')).c_str(), host, path, file, &port), -1);
    EXPECT_EQ(
        SplitUrl(("http://" + std::string(127, 'h') + "/" + std::string(127, 'f')).c_str(), host, path, file, &port),
        0);
}

TEST(EncodeUrlTest, ModesZeroAndOneAndCounting)
{
    gLibraryState.CodePageClass = 1;
    const char source[] =
        "a b\x82\xA0"
        "c/%";
    char text[64];
    std::strcpy(text, source);
    EXPECT_EQ(EncodeUrl(text, 0, 1), 12);
    EXPECT_STREQ(text, source);
    EXPECT_EQ(EncodeUrl(text, 0, 0), 12);
    EXPECT_STREQ(text, "a+b%82%A0c/%");
    std::strcpy(text, source);
    EXPECT_EQ(EncodeUrl(text, 1, 1), 16);
    EXPECT_EQ(EncodeUrl(text, 1, 0), 16);
    EXPECT_STREQ(text, "a+b%82%A0c%2F%25");
}

TEST(EncodeUrlTest, ALeadByteAtTheEndDoesNotSwallowTheTerminator)
{
    gLibraryState.CodePageClass = 1;
    char text[16] = "ab\x82";
    EXPECT_EQ(EncodeUrl(text, 0, 1), 5);
    EXPECT_EQ(EncodeUrl(text, 0, 0), 5);
    EXPECT_STREQ(text, "ab%82");
}

TEST(FormatTest, ByteSizes)
{
    struct Case {
        int Value;
        const char* Text;
        int Unit;
    } cases[] = {{0, "0.0", 'k'},           {-1, "0.0", 'k'},        {512, "0.5", 'k'},
                 {838860, "819.2", 'k'},    {838861, "0.8", 'M'},    {10485760, "10.0", 'M'},
                 {858993459, "819.2", 'M'}, {858993460, "0.8", 'G'}, {2147483647, "2.0", 'G'}};
    for (const auto& c : cases) {
        char out[32];
        EXPECT_EQ(FormatByteSize(c.Value, out), c.Unit) << c.Value;
        EXPECT_STREQ(out, c.Text) << c.Value;
    }
}

TEST(FormatTest, Durations)
{
    struct Case {
        int Ms;
        const char* Text;
    } cases[] = {{0, "0秒"},
                 {999, "0秒"},
                 {125000, "2分 5秒"},
                 {3660000, "1時間 1分 "},
                 {3600000, "1時間 "},
                 {90061000, "1日 1時間 "},
                 {86400000 + 61000, "1日 "}};
    for (const auto& c : cases) {
        char out[64];
        EXPECT_EQ(FormatDuration(c.Ms, out), 0);
        EXPECT_STREQ(out, c.Text) << c.Ms;
    }
}

}  // namespace
