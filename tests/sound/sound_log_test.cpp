// The sound device's log texts, byte for byte (this file is compiled to Shift-JIS like the
// library, so the literals compare with what the log receives).
#include <string>

#include "core/library_state.h"
#include "platform/kernel/debug_output.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {

class SoundLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::DsResetTestHooks();
        plat::AudioSetBackend("headless");
        saved_ = gLibraryState;
        // The log goes to a file in the start directory and is mirrored to the debugger sink.
        std::snprintf(gLibraryState.StartDirectory, sizeof gLibraryState.StartDirectory, "%s/", dir_.path().c_str());
        std::snprintf(gLibraryState.LogFileName, sizeof gLibraryState.LogFileName, "Log.txt");
        gLibraryState.UserWindowMode = 0;
        gLibraryState.NoTimeStamp = 1;
        gLibraryState.LogMidLine = 0;
        gLibraryState.LogIndent = 0;
        gLibraryState.LogOff = 0;
        plat::SetDebugOutputSink([this](const char* text) { log_ += text; });
    }
    void TearDown() override
    {
        TerminateSoundDevice();
        plat::SetDebugOutputSink({});
        plat::DsResetTestHooks();
        std::memcpy(static_cast<void*>(&gLibraryState), &saved_, sizeof saved_);
    }
    bool Has(const std::string& text) const { return log_.find(text) != std::string::npos; }
    std::string log_;
    TempDir dir_;
    LibraryState saved_;
};

}  // namespace

TEST_F(SoundLogTest, StartReportsTheDevice)
{
    plat::DsCaps caps{};
    caps.dwMaxSecondarySampleRate = 48000;
    caps.dwMinSecondarySampleRate = 8000;
    caps.dwTotalHwMemBytes = 2048;
    caps.dwFlags = plat::D_DSCAPS_PRIMARYSTEREO | plat::D_DSCAPS_PRIMARY16BIT | plat::D_DSCAPS_SECONDARYMONO;
    plat::DsSetCaps(&caps);
    ASSERT_EQ(InitializeSoundDevice(), 0);
    EXPECT_TRUE(Has("DirectSound の初期化を行います"));
    EXPECT_TRUE(Has("DirectSound インターフェースの取得を行います....  成功"));
    EXPECT_TRUE(Has("引き続きインターフェースの初期化処理...  成功"));
    EXPECT_TRUE(Has("DirectSound デバイスを列挙します"));
    EXPECT_TRUE(Has("最大サンプリングレート:48.00KHz 最小サンプリングレート:8.00KHz "));
    EXPECT_TRUE(Has("総サウンドメモリ領域:2.00KB 空きサウンドメモリ領域:0.00KB "));
    EXPECT_TRUE(Has(" プライマリ １６bit = OK  ８bit = NO "));
    EXPECT_TRUE(Has(" セカンダリ MONO = OK  STEREO = NO "));
    EXPECT_TRUE(Has("モジュール名:"));
    EXPECT_TRUE(Has("DirectSound の初期化は正常に終了しました"));
    log_.clear();
    TerminateSoundDevice();
    EXPECT_TRUE(Has("DirectSound の終了処理は正常に終了しました"));
}

TEST_F(SoundLogTest, AMissingLibraryIsLoggedAndTheIndentComesBack)
{
    plat::DsSetFailure(plat::DsFailPoint::LoadLibrary, true);
    ASSERT_EQ(InitializeSoundDevice(), 0);
    size_t fail = log_.find("DSOUND.DLL のロードに失敗しました");
    ASSERT_NE(fail, std::string::npos);
    EXPECT_EQ(log_.substr(fail - 3, 3), "\n\t\t");  // two levels in
    size_t done = log_.find("DirectSound の初期化は正常に終了しました");
    ASSERT_NE(done, std::string::npos);
    size_t start = log_.find("DirectSound の初期化を行います");
    ASSERT_NE(start, std::string::npos);
    // The closing line stands at the indent the start had.
    auto indent = [&](size_t at) {
        size_t n = 0;
        while (at > n && log_[at - n - 1] == '\t') ++n;
        return n;
    };
    EXPECT_EQ(indent(done), indent(start));
}

TEST_F(SoundLogTest, FailedStartsAreLogged)
{
    plat::DsSetFailure(plat::DsFailPoint::Initialize, true);
    EXPECT_EQ(InitializeSoundDevice(), -1);
    EXPECT_TRUE(Has("初期化に失敗しました"));
    plat::DsResetTestHooks();
    plat::DsSetFailure(plat::DsFailPoint::Create, true);
    EXPECT_EQ(InitializeSoundDevice(), -1);
    EXPECT_TRUE(Has("DirectSoundインターフェースの作成に失敗しました"));
    plat::DsResetTestHooks();
    plat::DsSetFailure(plat::DsFailPoint::Lock, true);
    EXPECT_EQ(InitializeSoundDevice(), 0);
    EXPECT_TRUE(Has("無音バッファのロックに失敗しました"));
}
