/*
 * Answers system queries with fixed or overridable values. The reported version is a stored record
 * that can be reset to a default. CPUID goes through a replaceable source that falls back to the
 * real instruction. Memory figures come from sysinfo(2), and the OEM code page is an atomic
 * setting.
 */
#include "platform/kernel/sysinfo.h"

#include <cpuid.h>
#include <sys/sysinfo.h>
#include <atomic>
#include <cstring>

namespace plat {
namespace {

OSVERSIONINFOA DefaultVersion()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    info.dwMajorVersion = 5;
    info.dwMinorVersion = 1;
    info.dwBuildNumber = 2600;
    info.dwPlatformId = D_VER_PLATFORM_WIN32_NT;
    std::strcpy(info.szCSDVersion, "Service Pack 3");
    return info;
}

OSVERSIONINFOA g_version = DefaultVersion();

class RealCpuid : public CpuidSource {
public:
    bool HasCpuid() override { return __get_cpuid_max(0, nullptr) != 0; }
    CpuidRegisters Query(uint32_t leaf) override
    {
        CpuidRegisters r{};
        __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
        return r;
    }
};

std::atomic<CpuidSource*> g_cpuid{nullptr};
std::atomic<uint32_t> g_oemCodePage{932};

}  // namespace

bool GetVersionExA(OSVERSIONINFOA* info)
{
    // The caller must fill the size field first; any value but 148 is refused and the record is
    // left untouched.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return false;
    *info = g_version;
    return true;
}

void SetVersionOverride(const OSVERSIONINFOA* info)
{
    g_version = info ? *info : DefaultVersion();
    // Forced to 148, so later GetVersionExA copies carry a valid size whatever the override held.
    g_version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
}

CpuidSource& CurrentCpuid()
{
    static RealCpuid real;
    CpuidSource* source = g_cpuid.load();
    // With no source installed, the processor's own CPUID answers.
    return source ? *source : real;
}

void SetCpuidSource(CpuidSource* source) { g_cpuid.store(source); }

void GlobalMemoryStatus(MEMORYSTATUS* status)
{
    struct sysinfo info {};
    status->dwLength = sizeof(MEMORYSTATUS);
    if (sysinfo(&info) != 0) {
        status->dwMemoryLoad = 0;
        status->dwTotalPhys = 0;
        status->dwAvailPhys = 0;
        return;
    }
    // sysinfo counts in mem_unit bytes, and a unit of 0 is read as 1. Buffers count as available.
    // For example, 8 GiB total and 2 GiB available give a load of 100 - 25 = 75 and a clamped
    // total of 0xFFFFFFFF.
    uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    uint64_t total = uint64_t(info.totalram) * unit;
    uint64_t avail = uint64_t(info.freeram + info.bufferram) * unit;
    status->dwTotalPhys = ClampMemoryFigure(total);
    status->dwAvailPhys = ClampMemoryFigure(avail);
    status->dwMemoryLoad = total ? uint32_t(100 - avail * 100 / total) : 0;
}

uint32_t GetOEMCP() { return g_oemCodePage.load(); }
void SetOEMCP(uint32_t codePage) { g_oemCodePage.store(codePage); }

}  // namespace plat
