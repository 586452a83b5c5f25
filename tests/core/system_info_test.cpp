/*
 * Checks the system report that LogSystemInfo writes, using a fake CPUID source, an overridden OS
 * version and a fake clock. Each test compares the log lines for the OS, processor speed, MMX,
 * vendor and brand name. It also checks what the report leaves in the library state, such as the
 * OS code, the time-stamp counter frequency and the CPU clock in MHz.
 */
#include <cstring>
#include <map>
#include <string>

#include "core/system_info.h"
#include "log_capture.h"
#include "platform/kernel/sysinfo.h"

namespace {

// A processor described by its CPUID leaves.
class FakeCpu : public plat::CpuidSource {
public:
    FakeCpu(bool tsc, bool mmx, bool brand)
    {
        Leaves[0] = Registers("GenuineTarvo");
        // CPUID leaf 1 reports the time-stamp counter in EDX bit 4 and MMX in bit 23.
        Leaves[1].edx = (tsc ? 0x10u : 0u) | (mmx ? 0x800000u : 0u);
        // The highest extended leaf reaches 0x80000004 only when a brand name is offered.
        Leaves[0x80000000u].eax = brand ? 0x80000004u : 0x80000001u;
        const char name[49] = "Tarvo Test CPU @ 2.39GHz";
        // The 48-byte brand string is split over leaves 0x80000002 to 0x80000004, 16 bytes each.
        for (uint32_t i = 0; i < 3; ++i) std::memcpy(&Leaves[0x80000002u + i], name + 16 * i, 16);
    }
    bool HasCpuid() override { return CpuidPresent; }
    // operator[] on the map gives zeroed registers for a leaf that was never set.
    plat::CpuidRegisters Query(uint32_t leaf) override { return Leaves[leaf]; }

    bool CpuidPresent = true;
    std::map<uint32_t, plat::CpuidRegisters> Leaves;

private:
    // The 12-character vendor is spread over EBX, EDX and ECX in that order, as CPUID leaf 0
    // returns it; EAX = 1 is the highest standard leaf.
    static plat::CpuidRegisters Registers(const char vendor[12])
    {
        plat::CpuidRegisters r{};
        r.eax = 1;
        std::memcpy(&r.ebx, vendor, 4);
        std::memcpy(&r.edx, vendor + 4, 4);
        std::memcpy(&r.ecx, vendor + 8, 4);
        return r;
    }
};

plat::OSVERSIONINFOA Version(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build, const char* csd)
{
    plat::OSVERSIONINFOA v{};
    v.dwPlatformId = platform;
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    v.dwBuildNumber = build;
    std::strcpy(v.szCSDVersion, csd);
    return v;
}

}  // namespace

class SystemInfoTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        // The OS code and system info are cleared so each test starts from empty values.
        gLibraryState.OsCode = 0;
        std::memset(&gLibraryState.SystemInfo, 0, sizeof gLibraryState.SystemInfo);
        // Each millisecond read moves time on by 100 ms: the 100 ms measurement spans 200 ms.
        clock_.SetAdvancePerRead(100);
        // The counter runs at 1,197,000,000 per second. Over the real 200 ms that is treated as
        // 100 ms, the reported frequency doubles to 2,394,000,000, which is the 2394 MHz and
        // 2.39GHz the report shows.
        clock_.SetTimeStampFrequency(1197000000);
    }
    void TearDown() override
    {
        // The fakes are detached before the base fixture restores the state.
        plat::SetCpuidSource(nullptr);
        plat::SetVersionOverride(nullptr);
        LogCapture::TearDown();
    }
    std::string Report(FakeCpu& cpu)
    {
        plat::SetCpuidSource(&cpu);
        EXPECT_EQ(LogSystemInfo(), 0);
        return ReadFile();
    }
};

TEST_F(SystemInfoTest, FullReportOnXpWithMmxAndTimeStampCounter)
{
    FakeCpu cpu(true, true, true);
    // With no version override set, the report shows XP build 2600 with Service Pack 3.
    EXPECT_EQ(Report(cpu),
              "システムの情報を出力します\r\n"
              "\tＴａｒｖｏ Ver2.24\r\n"
              "\tＯＳ  WindowsXP ( Build 2600 Service Pack 3 )\r\n"
              "\tＣＰＵ動作速度：大体2.39GHz\r\n"
              "\tＭＭＸ命令を使用します\r\n"
              "\tＣＰＵベンダ：GenuineTarvo\r\n"
              "\tＣＰＵ名：Tarvo Test CPU @ 2.39GHz\r\n");
    const LibraryState& state = gLibraryState;
    EXPECT_EQ(state.OsCode, 0x107);
    EXPECT_EQ(state.DirectXVersion, 0x70000);
    EXPECT_EQ(state.MmxFlag, 1);
    EXPECT_EQ(state.TimeStampCounterUsable, 1);
    EXPECT_EQ(state.TimeStampCounterFrequency, 2394000000u);
    EXPECT_EQ(state.SystemInfo.CpuClock, 2394);
    EXPECT_STREQ(state.SystemInfo.OsText, "WindowsXP ( Build 2600 Service Pack 3 )");
    EXPECT_STREQ(state.SystemInfo.CpuName, "Tarvo Test CPU @ 2.39GHz");
    // The report indents its lines with one tab and must leave the indent back at 0.
    EXPECT_EQ(state.LogIndent, 0);
}

TEST_F(SystemInfoTest, ProcessorWithoutExtrasWritesNoClockOrName)
{
    FakeCpu cpu(false, false, false);
    const std::string log = Report(cpu);
    EXPECT_NE(log.find("\tＭＭＸは使えません\r\n\tＣＰＵベンダ：GenuineTarvo\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ＣＰＵ動作速度"), std::string::npos);
    EXPECT_EQ(log.find("ＣＰＵ名"), std::string::npos);
    EXPECT_EQ(gLibraryState.MmxFlag, 0);
    EXPECT_EQ(gLibraryState.TimeStampCounterUsable, 0);
    EXPECT_EQ(gLibraryState.SystemInfo.CpuClock, 0);
    EXPECT_STREQ(gLibraryState.SystemInfo.CpuName, "");
}

TEST_F(SystemInfoTest, NoCpuidAtAll)
{
    FakeCpu cpu(true, true, true);
    cpu.CpuidPresent = false;
    const std::string log = Report(cpu);
    EXPECT_NE(log.find("\tＣＰＵＩＤ命令は使えません\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ＣＰＵベンダ"), std::string::npos);
}

TEST_F(SystemInfoTest, WindowsVersionsAndCodes)
{
    struct Case {
        plat::OSVERSIONINFOA Version;
        const char* Text;
        int Code;
    };
    // Platform 2 is the NT line: 6.x names Vista with code 0x108 even for 6.1, while 5.2 and 10.0
    // are unknown and give "Windows" and 0. Platform 1 maps minors 0, 10 and 90 to 95OSR2, 98SE
    // and Me. Its full 32-bit build prints in decimal, so 0x040003B6 is 67109814. An empty CSD
    // text leaves two spaces before ')'.
    const Case cases[] = {
        {Version(2, 6, 1, 7601, "Service Pack 1"), "WindowsVista ( Build 7601 Service Pack 1 )", 0x108},
        {Version(2, 5, 2, 3790, ""), "Windows ( Build 3790  )", 0},
        {Version(2, 10, 0, 19045, ""), "Windows ( Build 19045  )", 0},
        {Version(2, 4, 0, 1381, "Service Pack 6"), "Windows4.0 ( Build 1381 Service Pack 6 )", 0x105},
        {Version(2, 5, 0, 2195, ""), "Windows2000 ( Build 2195  )", 0x106},
        {Version(2, 3, 51, 1057, ""), "WindowsNT 3.51 ( Build 1057  )", 0x104},
        {Version(1, 4, 0, 0x040003B6, "C"), "Windows95OSR2 ( Build 67109814 C )", 1},
        {Version(1, 4, 10, 0x040A08AE, "A"), "Windows98SE ( Build 67766446 A )", 2},
        {Version(1, 4, 90, 0x045A0BB8, ""), "WindowsMe ( Build 73010104  )", 3},
        {Version(0, 3, 10, 0, ""), "Windows3.1 ( Build 0  )", 0},
    };
    // A processor without time-stamp counter or brand name, so each call writes neither the speed
    // line nor the name line.
    FakeCpu cpu(false, true, false);
    plat::SetCpuidSource(&cpu);
    for (const Case& c : cases) {
        // Reset per case, so an unknown version must itself leave the code at 0 rather than keep
        // the previous case's value.
        gLibraryState.OsCode = 0;
        plat::SetVersionOverride(&c.Version);
        LogSystemInfo();
        EXPECT_STREQ(gLibraryState.SystemInfo.OsText, c.Text);
        EXPECT_EQ(gLibraryState.OsCode, c.Code) << c.Text;
    }
}
