// String, memory and number helpers. Strings are Shift-JIS: two-byte aware helpers step over
// a lead byte (0x81-0x9F, 0xE0-0xFC) and the byte after it together. Comparisons give 0 for
// equal and 1 for different, never an order.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "platform/kernel/text_rules.h"

void CopyString(char* destination, const char* source);
void AppendString(char* destination, const char* source);
char* FindSubString(const char* text, const char* pattern);
char* FindCharInString(const char* text, int c);
char* FindLastCharInString(const char* text, int c);
int CompareStrings(const char* a, const char* b);
void UpperCaseString(char* text);
int CompareStringBytes(const char* a, const char* b, int n);
void FillMemoryBytes(void* destination, int value, int n);
int CompareMemoryBytes(const void* a, const void* b, int n);
void* CopyMemoryBytes(void* destination, const void* source, int n);
void* MoveMemoryBytes(void* destination, const void* source, int n);
void ComputeSinCos(float angle, float* sine, float* cosine);
int AbsInt(int value);
float AbsFloat(float value);
// Inline: the rotated blit converts a dozen values per draw.
inline int TruncateDoubleToInt(double value)
{
    // NaN fails both comparisons and lands on INT_MIN with the out-of-range values.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int>(value);
}
inline int TruncateFloatToInt(float value) { return TruncateDoubleToInt(static_cast<double>(value)); }
// A coordinate sum worked out in 64 bits, held to int's range: a far position plus a size stays
// far (past every target) instead of wrapping round to the other side.
inline int ClampToInt(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int>(value);
}
// Toward zero, held to int's range the same way (NaN gives 0).
inline int ClampDoubleToInt(double value)
{
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return value == value ? static_cast<int>(value) : 0;
}
void TruncateDoubleRect(const double in[4], int out[4]);
float SqrtFloat(float value);
int StringToInt(const char* text);
// Writes at most 34 bytes (sign, 32 binary digits, terminator). Base 2 to 36.
char* IntToString(int value, char* buffer, int base);

struct UInt128 {
    uint32_t Word[4];  // lowest first
};
void MultiplyUInt64(const uint64_t* a, const uint64_t* b, UInt128* product);
void DivideUInt128(const UInt128* dividend, const uint64_t* divisor, uint64_t* quotient);

// The buffer-size-less formatting helpers write at most kFormatBufferSize bytes (terminator
// included) and cut longer output; every caller's buffer holds at least that many.
constexpr int kFormatBufferSize = 1024;
int FormatString(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int FormatStringArgs(char* buffer, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Bounded forms for callers that know their buffer's size.
int FormatStringBounded(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatStringArgsBounded(char* buffer, int size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The Shift-JIS lead-byte rule of the helpers.
using plat::IsShiftJisLead;
using plat::ToUpperAscii;
