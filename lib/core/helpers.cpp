#include "core/helpers.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

void CopyString(char* destination, const char* source) { std::strcpy(destination, source); }

void AppendString(char* destination, const char* source) { std::strcat(destination, source); }

char* FindSubString(const char* text, const char* pattern)
{
    for (const char* start = text; *start != '\0'; ++start) {
        const char* t = start;
        const char* p = pattern;
        while (*p != '\0' && *t != '\0' && *t == *p) {
            ++t;
            ++p;
        }
        if (*p == '\0') return const_cast<char*>(start);
        if (*t == '\0') return nullptr;  // the rest of the text is too short
    }
    return nullptr;
}

namespace {

// The bytes of the character at p: 2 for a lead byte with its trail byte, 1 for any other byte,
// 0 for a lone lead byte before the terminator. A byte outside 0x40-0x7E and 0x80-0xFC never
// ends a two-byte character, so a line feed or a terminator after a lead byte stays itself.
int ShiftJisCharBytes(const unsigned char* p)
{
    if (!IsShiftJisLead(*p)) return 1;
    const unsigned char trail = p[1];
    if (trail == 0) return 0;
    return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC) ? 2 : 1;
}

}  // namespace

char* FindCharInString(const char* text, int c)
{
    const unsigned char wanted = static_cast<unsigned char>(c);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        const int bytes = ShiftJisCharBytes(p);
        if (bytes == 0) break;  // a lone lead byte ends the text
        if (bytes == 1 && *p == wanted) return reinterpret_cast<char*>(const_cast<unsigned char*>(p));
        p += bytes;
    }
    return nullptr;
}

char* FindLastCharInString(const char* text, int c)
{
    const unsigned char wanted = static_cast<unsigned char>(c);
    const unsigned char* found = nullptr;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        const int bytes = ShiftJisCharBytes(p);
        if (bytes == 0) break;
        if (bytes == 1 && *p == wanted) found = p;
        p += bytes;
    }
    return reinterpret_cast<char*>(const_cast<unsigned char*>(found));
}

int CompareStrings(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : 1; }

void UpperCaseString(char* text)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    while (*p != 0) {
        const int bytes = ShiftJisCharBytes(p);
        if (bytes == 0) break;
        if (bytes == 1) *p = ToUpperAscii(*p);
        p += bytes;
    }
}

int CompareStringBytes(const char* a, const char* b, int n)
{
    if (n < 0) return 1;
    if (n == 0) return 0;
    return std::memcmp(a, b, size_t(n)) == 0 ? 0 : 1;
}

void FillMemoryBytes(void* destination, int value, int n)
{
    if (n > 0) std::memset(destination, value & 0xFF, size_t(n));
}

int CompareMemoryBytes(const void* a, const void* b, int n)
{
    if (n == 0) return 0;
    if (n < 0) return 1;
    return std::memcmp(a, b, size_t(n)) == 0 ? 0 : 1;
}

void* CopyMemoryBytes(void* destination, const void* source, int n)
{
    if (n > 0) std::memcpy(destination, source, size_t(n));
    return destination;
}

void* MoveMemoryBytes(void* destination, const void* source, int n)
{
    if (n > 0 && destination != source) std::memmove(destination, source, size_t(n));
    return destination;
}

namespace {

// Whether a double result, within an ulp or two of the true value, rounds to the same float as
// the true value: true unless it lies next to a float's rounding boundary (or in the subnormals).
bool RoundsToFloatSafely(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (std::fabs(value) < 0x1p-125) return value == 0.0;
    const uint64_t below = bits & ((uint64_t(1) << 29) - 1);  // the bits a float drops
    const uint64_t half = uint64_t(1) << 28;
    return (below > half ? below - half : half - below) > 16;
}

}  // namespace

void ComputeSinCos(float angle, float* sine, float* cosine)
{
    // The double functions are many times faster than the extended ones; both round to the
    // same floats except next to a rounding boundary, where the extended result decides.
    double ds, dc;
    sincos(static_cast<double>(angle), &ds, &dc);
    if (RoundsToFloatSafely(ds) && RoundsToFloatSafely(dc)) {
        *sine = static_cast<float>(ds);
        *cosine = static_cast<float>(dc);
        return;
    }
    long double s, c;
    sincosl(static_cast<long double>(angle), &s, &c);
    *sine = static_cast<float>(s);
    *cosine = static_cast<float>(c);
}

int AbsInt(int value) { return value < 0 ? static_cast<int>(0u - static_cast<unsigned>(value)) : value; }

float AbsFloat(float value) { return value < 0 ? -value : value; }

void TruncateDoubleRect(const double in[4], int out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = TruncateDoubleToInt(in[i]);
}

float SqrtFloat(float value) { return std::sqrt(value); }

int StringToInt(const char* text)
{
    const char* p = text;
    while (*p != '\0' && *p != '-' && !(*p >= '0' && *p <= '9')) ++p;
    if (*p == '\0') return -1;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // The run's value modulo 2^32, however long the run: nothing is stored per digit.
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + uint32_t(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

char* IntToString(int value, char* buffer, int base)
{
    char* out = buffer;
    if (base < 2 || base > 36) {
        *out = '\0';
        return buffer;
    }
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[33];
    int count = 0;
    do {
        uint32_t digit = magnitude % uint32_t(base);
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 87 + digit);
        magnitude /= uint32_t(base);
    } while (magnitude != 0);
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
    return buffer;
}

void MultiplyUInt64(const uint64_t* a, const uint64_t* b, UInt128* product)
{
    const uint32_t aw[2] = {uint32_t(*a), uint32_t(*a >> 32)};
    const uint32_t bw[2] = {uint32_t(*b), uint32_t(*b >> 32)};
    for (uint32_t& w : product->Word) w = 0;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            uint64_t partial = uint64_t(aw[i]) * bw[j];
            // Add the partial product at word i + j and carry upward.
            uint64_t carry = partial;
            for (int k = i + j; k < 4 && carry != 0; ++k) {
                uint64_t sum = uint64_t(product->Word[k]) + (carry & 0xFFFFFFFFu);
                product->Word[k] = uint32_t(sum);
                carry = (carry >> 32) + (sum >> 32);
            }
        }
    }
}

void DivideUInt128(const UInt128* dividend, const uint64_t* divisor, uint64_t* quotient)
{
    using u128 = unsigned __int128;
    u128 remainder = 0;
    for (int i = 3; i >= 0; --i) remainder = (remainder << 32) | dividend->Word[i];
    if (*divisor == 0) {
        *quotient = ~uint64_t(0);  // no quotient exists; never loop or trap
        return;
    }
    // Binary long division: subtract the largest divisor * 2^(k-1) that fits, again and again.
    u128 q = 0;
    const u128 d0 = *divisor;
    while (remainder >= d0) {
        int k = 0;
        u128 d = d0;
        while (d <= remainder && !(d >> 127)) {
            d <<= 1;
            ++k;
        }
        if (d <= remainder) {  // the doubled divisor reached bit 127 and still fits
            q |= u128(1) << k;
            remainder -= d;
            continue;
        }
        q |= u128(1) << (k - 1);
        remainder -= d >> 1;
    }
    *quotient = uint64_t(q);
}

int FormatStringArgsBounded(char* buffer, int size, const char* format, va_list args)
{
    if (size <= 0) return 0;
    int n = std::vsnprintf(buffer, size_t(size), format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n < size ? n : size - 1;
}

int FormatStringBounded(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = FormatStringArgsBounded(buffer, size, format, args);
    va_end(args);
    return n;
}

int FormatStringArgs(char* buffer, const char* format, va_list args)
{
    return FormatStringArgsBounded(buffer, kFormatBufferSize, format, args);
}

int FormatString(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatStringArgsBounded(buffer, kFormatBufferSize, format, args);
    va_end(args);
    return 0;
}
