// Byte rules of the system's text, written once: the platform's file names and code-page
// conversions need them, and core/helpers.h offers them to the library above.
#pragma once

namespace plat {

// A Shift-JIS lead byte: it and the byte after it form one two-byte character.
constexpr bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Upper-cases ASCII letters only; every other byte is kept.
constexpr unsigned char ToUpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

}  // namespace plat
