// COM start and end: nothing to set up here, so both succeed.
#pragma once
#include <cstdint>

namespace plat {

constexpr int32_t D_S_OK = 0;

inline int32_t CoInitialize(void*) { return D_S_OK; }
inline void CoUninitialize() {}

}  // namespace plat
