/*
 * Checks the core helper routines against fixed cases: number parsing and printing, Shift JIS
 * aware character search and upper-casing, substring and byte comparison, overlapping memory
 * moves, and truncation of floating values to int. It also tests sine and cosine against extended
 * precision, 128-bit multiply and divide, and formatting that is cut at its buffer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/helpers.h"

TEST(StringToIntTest, ReadsTheFirstNumber)
{
    struct Case {
        const char* Text;
        int Value;
    };
    // The digits are read after skipping other bytes, and a '-' just before them makes the value
    // negative. A '-' that is not followed by a digit gives 0, as "-", "Content-Length: 42" and
    // "--5" show. Text with no digit and no '-' gives -1. The value wraps modulo 2^32, so
    // 4294967297 = 2^32 + 1 reads as 1.
    const Case cases[] = {
        {"abc", -1},
        {"", -1},
        {"-", 0},
        {"x-5", -5},
        {"12-3", 12},
        {"+7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", INT_MIN},
        {"-2147483648", INT_MIN},
        {"4294967296", 0},
        {"4294967297", 1},
        {"Length: 42\r\n", 42},
        {"Content-Length: 42", 0},
        {"size 42", 42},
        {"--5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(StringToInt(c.Text), c.Value) << '"' << c.Text << '"';
}

TEST(StringToIntTest, VeryLongDigitRunsWrapAndStayInBounds)
{
    // Outside text: a run far beyond 32 digits must not write anywhere.
    std::string digits(5000, '9');
    const int value = StringToInt(digits.c_str());
    uint32_t expected = 0;
    // The expected value repeats the parse in unsigned 32-bit arithmetic, where each multiply and
    // add wraps modulo 2^32, the same overflow the cases above pin.
    for (size_t i = 0; i < digits.size(); ++i) expected = expected * 10 + 9;
    EXPECT_EQ(value, static_cast<int>(expected));
}

TEST(IntToStringTest, BasesAndSigns)
{
    struct Case {
        int Value, Base;
        const char* Text;
    };
    const Case cases[] = {
        {0, 10, "0"},     {255, 16, "ff"},
        {-10, 10, "-10"}, {INT_MIN, 10, "-2147483648"},
        {35, 36, "z"},    {2147483647, 10, "2147483647"},
        {5, 2, "101"},    {INT_MIN, 2, "-10000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        // 40 bytes hold the longest case: INT_MIN in base 2 is a sign, 32 digits and a terminator,
        // 34 bytes.
        char buffer[40];
        EXPECT_STREQ(IntToString(c.Value, buffer, c.Base), c.Text);
    }
    // The buffer starts as "xx", so an empty result shows that a terminator was written at its
    // first byte.
    char buffer[4] = "xx";
    EXPECT_STREQ(IntToString(5, buffer, 1), "");  // no valid base: no digits, no endless loop
}

TEST(ShiftJisSearchTest, TrailBytesAreNeverMatched)
{
    const char hyou[] =
        "\x95\x5C"
        "A";  // a two-byte character whose trail byte is '\'
    // The only 0x5C is the second half of the pair, so neither search finds it; the 'A' after the
    // pair is found at offset 2.
    EXPECT_EQ(FindCharInString(hyou, 0x5C), nullptr);
    EXPECT_EQ(FindLastCharInString(hyou, 0x5C), nullptr);
    EXPECT_EQ(FindCharInString(hyou, 'A'), hyou + 2);

    // Bytes: 'a', '\' at 1, the pair at 2 and 3, '\' at 4, 'b'. The last '\' found is at 4, not
    // the trail byte at 3.
    const char path[] = "a\\\x95\x5C\\b";
    EXPECT_EQ(FindCharInString(path, '\\'), path + 1);
    EXPECT_EQ(FindLastCharInString(path, '\\'), path + 4);
    EXPECT_EQ(FindCharInString(path, 0x15C), path + 1);  // only the low 8 bits count
}

TEST(ShiftJisSearchTest, LoneLeadByteStopsAtTheTerminator)
{
    // A lead byte 0x81 sits just before the terminator, followed by an 'a' that no routine may
    // reach.
    char text[] = {'a', '\x81', 0, 'a', 0};
    EXPECT_EQ(FindCharInString(text, 'b'), nullptr);
    // Starting at the lead byte, the search must not pair it with the terminator and run on to the
    // 'a' at offset 3.
    EXPECT_EQ(FindLastCharInString(text + 1, 'a'), nullptr);
    UpperCaseString(text);
    EXPECT_EQ(text[3], 'a');  // nothing past the terminator was touched
}

// Only 0x40-0x7E and 0x80-0xFC follow a lead byte as its second byte; any other byte after a
// lead byte is a character of its own and can be found.
TEST(ShiftJisSearchTest, ALeadByteHidesOnlyATrailByte)
{
    for (int b = 1; b <= 0xFF; ++b) {
        const bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
        const char text[] = {'\x82', char(b), 0};
        const char* expected = trail ? nullptr : text + 1;
        EXPECT_EQ(FindCharInString(text, b), expected) << b;
        EXPECT_EQ(FindLastCharInString(text, b), expected) << b;
    }
    // 0x0A is outside both trail ranges, so the line feed after a lead byte is found at offset 2.
    const char lineEnd[] = "x\x82\n";
    EXPECT_EQ(FindCharInString(lineEnd, '\n'), lineEnd + 2);
    // '/' (0x2F) after the lead byte 0xE0 is no trail byte, so it is found at offset 5.
    const char url[] = "host\xE0/path";
    EXPECT_EQ(FindCharInString(url, '/'), url + 5);
}

TEST(ShiftJisSearchTest, UpperCaseLeavesTrailBytes)
{
    char text[] = "ab\x83\x61z\xE0\x7A";  // trail bytes 'a' and 'z'
    UpperCaseString(text);
    // Only the single-byte letters a, b and z change; 0x61 and 0x7A keep their case because each
    // follows a lead byte.
    EXPECT_STREQ(text, "AB\x83\x61Z\xE0\x7A");
}

TEST(FindSubStringTest, Cases)
{
    const char text[] = "abcabd";
    // The first "ab" at offset 0 fails at 'd' against 'c', so the match is at offset 3.
    EXPECT_EQ(FindSubString(text, "abd"), text + 3);
    // An empty needle matches at the start of a non-empty text, but an empty text yields null even
    // for an empty needle.
    EXPECT_EQ(FindSubString(text, ""), text);
    EXPECT_EQ(FindSubString("", ""), nullptr);
    EXPECT_EQ(FindSubString(text, "abdx"), nullptr);
    EXPECT_EQ(FindSubString(text, "x"), nullptr);
}

TEST(CompareTest, ZeroForEqualOneOtherwise)
{
    // The result is 1 for any difference, whatever its order, not a signed ordering.
    EXPECT_EQ(CompareStrings("abc", "abcd"), 1);
    EXPECT_EQ(CompareStrings("", ""), 0);
    EXPECT_EQ(CompareStrings("b", "a"), 1);
    // The count reaches past the embedded terminator: 3 bytes agree, but the fourth differs ('x'
    // against 'y').
    EXPECT_EQ(CompareStringBytes("ab\0x", "ab\0y", 3), 0);
    EXPECT_EQ(CompareStringBytes("ab\0x", "ab\0y", 4), 1);
    // A count of 0 compares nothing and gives 0, while a negative count gives 1 even for equal
    // text.
    EXPECT_EQ(CompareStringBytes("a", "b", 0), 0);
    EXPECT_EQ(CompareStringBytes("a", "a", -1), 1);
    EXPECT_EQ(CompareMemoryBytes("ab", "ac", 2), 1);
    EXPECT_EQ(CompareMemoryBytes("ab", "ac", 0), 0);
}

TEST(MemoryBytesTest, MoveHandlesOverlapBothWays)
{
    char up[8] = "abcdef";
    // The move runs backward for an upward overlap: "abcdef" and its terminator land at 1 to 6,
    // and up[7] ends the string.
    MoveMemoryBytes(up + 1, up, 6);
    EXPECT_STREQ(up, "aabcdef");
    char down[8] = "abcdef";
    // Downward, 5 bytes shift left, down[5] keeps its 'f' and down[6] still ends the string; the
    // destination is returned.
    EXPECT_EQ(MoveMemoryBytes(down, down + 1, 5), down);
    EXPECT_STREQ(down, "bcdeff");
    char fill[4] = "xyz";
    // Only the low 8 bits of the fill value count: 0x141 writes 0x41, 'A'.
    FillMemoryBytes(fill, 0x141, 2);
    EXPECT_STREQ(fill, "AAz");
    // "abc" plus its terminator fills the 4-byte buffer exactly.
    CopyString(fill, "ab");
    AppendString(fill, "c");
    EXPECT_STREQ(fill, "abc");
}

TEST(NumberTest, TruncationTowardZeroWithOutOfRangeAsIntMin)
{
    struct Case {
        double Value;
        int Result;
    };
    // Truncation goes toward zero. Any result outside int, NaN and infinity all give INT_MIN, so
    // 2147483648.0 fails while 2147483647.9 gives INT_MAX.
    const Case cases[] = {
        {-2.9, -2},
        {2.9, 2},
        {3e9, INT_MIN},
        {-3e9, INT_MIN},
        {2147483647.9, 2147483647},
        {-2147483648.9, INT_MIN},
        {2147483648.0, INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT_MIN},
        {std::numeric_limits<double>::infinity(), INT_MIN},
        {-0.5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TruncateDoubleToInt(c.Value), c.Result) << c.Value;
    EXPECT_EQ(TruncateFloatToInt(-7.99f), -7);
    EXPECT_EQ(TruncateFloatToInt(std::nanf("")), INT_MIN);
    EXPECT_EQ(TruncateFloatToInt(2147483648.0f), INT_MIN);
    const double rect[4] = {1.5, -1.5, 3e10, 4.0};
    int out[4];
    // Each of the four values is truncated alone; 3e10 is out of range and becomes INT_MIN.
    TruncateDoubleRect(rect, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], INT_MIN);
    EXPECT_EQ(out[3], 4);
}

TEST(NumberTest, AbsAndRoots)
{
    // +2147483648 has no int form, so AbsInt returns INT_MIN unchanged.
    EXPECT_EQ(AbsInt(INT_MIN), INT_MIN);
    EXPECT_EQ(AbsInt(-5), 5);
    // Negative zero comes back with its sign bit still set.
    EXPECT_TRUE(std::signbit(AbsFloat(-0.0f)));
    EXPECT_EQ(AbsFloat(-2.5f), 2.5f);
    EXPECT_EQ(SqrtFloat(2.25f), 1.5f);
    float s, c;
    // The float results must equal the long double sine and cosine of 0.5 rounded to float.
    ComputeSinCos(0.5f, &s, &c);
    EXPECT_EQ(s, static_cast<float>(std::sin(0.5L)));
    EXPECT_EQ(c, static_cast<float>(std::cos(0.5L)));
}

// The fast double road must give the floats of the extended-precision sine and cosine: a sweep
// of angles of every size, small and huge, and whole-degree steps as the game turns sprites.
TEST(NumberTest, SinCosMatchesTheExtendedPrecisionResult)
{
    // A fixed seed makes each run test the same angles.
    std::mt19937 random(99);
    std::uniform_int_distribution<uint32_t> bits;
    auto check = [](float angle) {
        float s, c;
        ComputeSinCos(angle, &s, &c);
        long double ls, lc;
        sincosl(static_cast<long double>(angle), &ls, &lc);
        float es = static_cast<float>(ls), ec = static_cast<float>(lc);
        // memcmp compares bit patterns, so a differing sign of zero or a one-ulp rounding
        // difference fails.
        ASSERT_EQ(std::memcmp(&s, &es, 4), 0) << angle;
        ASSERT_EQ(std::memcmp(&c, &ec, 4), 0) << angle;
    };
    for (int i = 0; i < 400000; ++i) {
        uint32_t b = bits(random);
        float angle;
        // Random 32-bit patterns read as floats cover every exponent, tiny and huge; infinities
        // and NaNs are skipped.
        std::memcpy(&angle, &b, 4);
        if (!std::isfinite(angle)) continue;
        ASSERT_NO_FATAL_FAILURE(check(angle));
    }
    // The angle is d/1000 degrees in radians, from -720 to 720 degrees in thousandth-degree steps;
    // d = 180000 gives 3.14159265.
    for (int d = -720000; d <= 720000; ++d) ASSERT_NO_FATAL_FAILURE(check(float(d) * 3.14159265f / 180000.0f));
}

TEST(WideArithmeticTest, MultiplyAndDivideAreExact)
{
    std::mt19937_64 random(7);
    const uint64_t edges[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, ~0ull};
    for (int i = 0; i < 2000; ++i) {
        // The first 25 rounds pair every edge value with every edge value (a = edges[i % 5], b =
        // edges[i / 5]). Later rounds take random a and a random b shifted right by a random
        // amount, to vary its size.
        uint64_t a = i < 25 ? edges[i % 5] : random();
        uint64_t b = i < 25 ? edges[i / 5] : random() >> (random() % 64);
        UInt128 product;
        MultiplyUInt64(&a, &b, &product);
        unsigned __int128 expected = (unsigned __int128)a * b;
        // Word[w] holds bits 32w to 32w+31 of the product, checked against the compiler's 128-bit
        // multiply.
        for (int w = 0; w < 4; ++w) ASSERT_EQ(product.Word[w], uint32_t(expected >> (32 * w))) << a << " " << b;
        if (b == 0) continue;
        uint64_t divisor = b;
        uint64_t quotient;
        // Dividing the exact product by b must return a.
        DivideUInt128(&product, &divisor, &quotient);
        ASSERT_EQ(quotient, a);
    }
    // The clock's case: a counter near 2^64 times a million, over its frequency.
    UInt128 big;
    // (2^64 - 1) * 10^6 overflows 64 bits; over 10^9 it equals (2^64 - 1) / 1000 once rounded
    // down.
    uint64_t count = ~0ull, million = 1000000, frequency = 1000000000;
    MultiplyUInt64(&count, &million, &big);
    uint64_t microseconds;
    DivideUInt128(&big, &frequency, &microseconds);
    EXPECT_EQ(microseconds, ~0ull / 1000);
}

TEST(FormatTest, OutputIsCutAtTheBuffer)
{
    char buffer[kFormatBufferSize + 16];
    std::memset(buffer, '#', sizeof buffer);
    std::string huge(5000, 'w');
    // FormatString returns 0 here and writes at most kFormatBufferSize - 1 characters and a
    // terminator. The '#' bytes past that stay untouched.
    EXPECT_EQ(FormatString(buffer, "%s%d", huge.c_str(), 1), 0);
    EXPECT_EQ(std::strlen(buffer), size_t(kFormatBufferSize - 1));
    for (size_t i = kFormatBufferSize; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#');

    char small[8];
    // Cut at 8 bytes, "42-abcdefgh" keeps 7 characters and a terminator, and the return value is
    // those 7.
    EXPECT_EQ(FormatStringBounded(small, sizeof small, "%d-%s", 42, "abcdefgh"), 7);
    EXPECT_STREQ(small, "42-abcd");
    EXPECT_EQ(FormatString(buffer, "%c%.1f", 'v', 2.25), 0);
    // The exact binary tie 2.25 prints to one place as 2.2.
    EXPECT_STREQ(buffer, "v2.2");
}

static int FormatArgs(char* buffer, const char* format, ...)
{
    // Packs the variable arguments into a va_list to reach FormatStringArgs.
    va_list args;
    va_start(args, format);
    int n = FormatStringArgs(buffer, format, args);
    va_end(args);
    return n;
}

TEST(FormatTest, ArgsFormReturnsCharactersWritten)
{
    char buffer[kFormatBufferSize];
    EXPECT_EQ(FormatArgs(buffer, "%s=%d", "n", 12), 4);
    EXPECT_STREQ(buffer, "n=12");
    std::string huge(3000, 'w');
    // The return value counts the characters actually written, kFormatBufferSize - 1, not the 3000
    // asked for.
    EXPECT_EQ(FormatArgs(buffer, "%s", huge.c_str()), kFormatBufferSize - 1);
}
