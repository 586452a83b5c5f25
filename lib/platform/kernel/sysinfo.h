// What the system reports about itself: version, processor, memory, code page.
#pragma once
#include <cstdint>

namespace plat {

constexpr uint32_t D_VER_PLATFORM_WIN32s = 0;
constexpr uint32_t D_VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t D_VER_PLATFORM_WIN32_NT = 2;

// Same layout as the system's 148-byte version record.
struct OSVERSIONINFOA {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Reports Windows NT 5.1 build 2600 "Service Pack 3" unless a test overrides it.
// Fails (returns false) when the size field is not 148.
bool GetVersionExA(OSVERSIONINFOA* info);
void SetVersionOverride(const OSVERSIONINFOA* info);  // null restores the default

// CPUID. The processor can be replaced for tests by a table of leaves.
struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};
class CpuidSource {
public:
    virtual ~CpuidSource() = default;
    virtual bool HasCpuid() = 0;  // bit 21 of the flags register can be toggled
    virtual CpuidRegisters Query(uint32_t leaf) = 0;
};
CpuidSource& CurrentCpuid();
void SetCpuidSource(CpuidSource* source);  // null restores the real processor

// Physical memory in bytes, each figure clamped to 32 bits.
struct MEMORYSTATUS {
    uint32_t dwLength;
    uint32_t dwMemoryLoad;
    uint32_t dwTotalPhys;
    uint32_t dwAvailPhys;
};
void GlobalMemoryStatus(MEMORYSTATUS* status);
// Clamps a byte count to what the 32-bit fields can hold.
inline uint32_t ClampMemoryFigure(uint64_t bytes) { return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes); }

// OEM code page: 932, switchable (e.g. to 949) for tests.
uint32_t GetOEMCP();
void SetOEMCP(uint32_t codePage);

}  // namespace plat
