// Debugger output: an injectable sink. By default the text goes to stderr, converted from
// CP932 to UTF-8, only when TARVO_DEBUG_OUTPUT is set to a non-empty value other than 0.
#pragma once
#include <functional>
#include <string>

namespace plat {

using DebugOutputSink = std::function<void(const char* text)>;

void OutputDebugStringA(const char* text);
// Installs a sink; an empty function restores the default.
void SetDebugOutputSink(DebugOutputSink sink);

// CP932 (Shift-JIS) to UTF-8; unmappable bytes become '?'.
std::string Cp932ToUtf8(const std::string& text);

}  // namespace plat
