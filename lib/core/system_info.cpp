/*
 * Gathers OS, timer and processor facts at start-up, writes them to the log and stores them in
 * gLibraryState. LogSystemInfo turns the OS version into a name and code and raises the multimedia
 * timer resolution. It then probes CPUID for the vendor, the brand, MMX and the time-stamp
 * counter. When the counter exists, it times it against the millisecond clock for 100 ms to get
 * its frequency. GetMicrosecondCount in timing.cpp reads the usable flag and frequency stored
 * here, so this must run before that call can use the counter.
 */
#include "core/system_info.h"

#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/timing.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sysinfo.h"

namespace {

// Fills name (the "Windows" suffix) and returns the OS code, or keeps the current one.
int ChooseOsName(const plat::OSVERSIONINFOA& version, char* name, int currentCode)
{
    CopyString(name, "Windows");
    // Only the first character of the service-pack text is checked: 'C' marks 95 OSR2 and 'A'
    // marks 98 SE.
    const char servicePack = version.szCSDVersion[0];
    switch (version.dwPlatformId) {
        case plat::D_VER_PLATFORM_WIN32s:
            AppendString(name, "3.1");
            return 0;
        case plat::D_VER_PLATFORM_WIN32_WINDOWS:
            switch (version.dwMinorVersion) {
                case 0:
                    AppendString(name, "95");
                    if (servicePack == 'C') AppendString(name, "OSR2");
                    return 1;
                case 10:
                    AppendString(name, "98");
                    if (servicePack == 'A') AppendString(name, "SE");
                    return 2;
                case 90:
                    AppendString(name, "Me");
                    return 3;
                default:
                    // An unknown 9x minor version leaves the name as plain "Windows" and keeps the
                    // caller's code.
                    return currentCode;
            }
        case plat::D_VER_PLATFORM_WIN32_NT:
            switch (version.dwMajorVersion) {
                case 3:
                    AppendString(name, "NT 3.51");
                    // NT codes run from 0x104 to 0x108 in major-version order, apart from the 9x
                    // codes 0 to 3.
                    return 0x104;
                case 4:
                    AppendString(name, "4.0");
                    return 0x105;
                case 5:
                    if (version.dwMinorVersion == 0) {
                        AppendString(name, "2000");
                        return 0x106;
                    }
                    if (version.dwMinorVersion == 1) {
                        AppendString(name, "XP");
                        return 0x107;
                    }
                    return currentCode;
                case 6:
                    AppendString(name, "Vista");
                    return 0x108;
                default:
                    return currentCode;
            }
        default:
            return currentCode;
    }
}

}  // namespace

int LogSystemInfo()
{
    LibraryState& state = gLibraryState;
    SystemInfoRecord& record = state.SystemInfo;

    WriteLogString("システムの情報を出力します\n");
    IncreaseLogIndent();

    char line[256];
    FormatStringBounded(line, sizeof line, "Ｔａｒｖｏ Ver%s\n", "2.24");
    WriteLogString(line);

    WriteLogString("ＯＳ  ");
    plat::OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    plat::GetVersionExA(&version);
    char name[64];
    // ChooseOsName fills name on every path, at least with "Windows", so the format below never
    // reads unset text.
    state.OsCode = ChooseOsName(version, name, state.OsCode);
    // Forces a terminator in case the service-pack text fills its whole array.
    version.szCSDVersion[sizeof version.szCSDVersion - 1] = '\0';
    FormatStringBounded(record.OsText, sizeof record.OsText, "%s ( Build %d %s )", name,
                        static_cast<int>(version.dwBuildNumber), version.szCSDVersion);
    WriteLogFormat("%s", record.OsText);

    // A fixed value; no DirectX probe is made here.
    state.DirectXVersion = 0x70000;

    plat::TIMECAPS caps{};
    plat::timeGetDevCaps(&caps, sizeof caps);
    // Requests the finest period the timer device reports, which sets the resolution of
    // timeGetTime, the source of the millisecond count.
    plat::timeBeginPeriod(caps.wPeriodMin);

    // The processor: 0 no CPUID, 1 CPUID without MMX, 3 with MMX.
    state.MmxFlag = 0;
    int processorState = 0;
    int timeStampCounter = 0;
    char vendor[13] = {};
    char brand[49] = {};
    plat::CpuidSource& cpu = plat::CurrentCpuid();
    if (cpu.HasCpuid()) {
        plat::CpuidRegisters leaf0 = cpu.Query(0);
        // The vendor string is leaf 0's EBX, EDX and ECX in that order, 12 bytes in all;
        // vendor[12] stays zero as its terminator.
        std::memcpy(vendor, &leaf0.ebx, 4);
        std::memcpy(vendor + 4, &leaf0.edx, 4);
        std::memcpy(vendor + 8, &leaf0.ecx, 4);
        processorState = 1;
        plat::CpuidRegisters leaf1 = cpu.Query(1);
        // Leaf 1 EDX bit 4 is the time-stamp counter feature flag.
        timeStampCounter = (leaf1.edx >> 4) & 1;
        // Leaves 0x80000002 to 0x80000004 each give 16 bytes of the 48-byte brand string, so they
        // are read only when the highest extended leaf reaches 0x80000004; brand[48] stays zero.
        if (cpu.Query(0x80000000u).eax >= 0x80000004u) {
            for (uint32_t i = 0; i < 3; ++i) {
                plat::CpuidRegisters part = cpu.Query(0x80000002u + i);
                std::memcpy(brand + i * 16, &part, 16);
            }
        }
        // Leaf 1 EDX bit 23 (0x800000) is the MMX flag.
        if (cpu.Query(1).edx & 0x800000u) processorState = 3;
    }

    state.TimeStampCounterUsable = timeStampCounter;
    if (timeStampCounter) {
        plat::Clock& clock = plat::CurrentClock();
        const uint64_t t0 = clock.ReadTimeStampCounter();
        const int m0 = GetMillisecondCount(0);
        // Busy-waits 100 ms. The unsigned subtraction keeps the elapsed time correct across a wrap
        // of the 32-bit millisecond count.
        while (static_cast<int>(static_cast<uint32_t>(GetMillisecondCount(0)) - static_cast<uint32_t>(m0)) < 100) {}
        const uint64_t t1 = clock.ReadTimeStampCounter();
        const int64_t d = static_cast<int64_t>(t1 - t0);
        // d counts ticks in 100 ms, so d × 0.00001 is megahertz. For example, 250,000,000 ticks
        // give 2500 MHz, which is logged as 2.50 GHz.
        const int megahertz = static_cast<int>(static_cast<double>(d) * 0.00001);
        // Ticks per second: ten times the 100 ms count.
        state.TimeStampCounterFrequency = static_cast<uint64_t>(d * 10);
        WriteLogFormat("ＣＰＵ動作速度：大体%.2fGHz", megahertz * 0.001);
        record.CpuClock = megahertz;
    }

    switch (processorState) {
        case 0:
            WriteLogString("ＣＰＵＩＤ命令は使えません\n");
            break;
        case 1:
            WriteLogString("ＭＭＸは使えません\n");
            break;
        default:
            WriteLogString("ＭＭＸ命令を使用します\n");
            state.MmxFlag = 1;
            break;
    }

    if (processorState != 0) {
        WriteLogString("ＣＰＵベンダ：");
        // Five bytes, so each 4-byte piece of the vendor is printed with a terminator after it.
        char piece[5] = {};
        for (int i = 0; i < 3; ++i) {
            std::memcpy(piece, vendor + i * 4, 4);
            WriteLogString(piece);
        }
        WriteLogString("\n");
        // The brand stays empty when the extended leaves are absent, and CpuName then keeps
        // whatever it held.
        if (brand[0] != '\0') {
            WriteLogFormat("ＣＰＵ名：%s", brand);
            CopyString(record.CpuName, brand);
        }
    }

    DecreaseLogIndent();
    return 0;
}
