// The sound layer's log texts, byte for byte (this file is compiled to Shift-JIS like the
// library, so the literals compare with what the log receives).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "platform/kernel/debug_output.h"
#include "sound/stream_sound.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {

// Points the library log at Log.txt in a temp folder and collects the debugger output in log_. The
// whole library state is saved first and put back afterwards.
class SoundLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::DsResetTestHooks();
        plat::AudioSetBackend("headless");
        // A byte copy of the state, restored in TearDown.
        saved_ = gLibraryState;
        // The log goes to a file in the start directory and is mirrored to the debugger sink.
        std::snprintf(gLibraryState.StartDirectory, sizeof gLibraryState.StartDirectory, "%s/", dir_.path().c_str());
        std::snprintf(gLibraryState.LogFileName, sizeof gLibraryState.LogFileName, "Log.txt");
        gLibraryState.UserWindowMode = 0;
        // Without time stamps the texts can be compared byte for byte.
        gLibraryState.NoTimeStamp = 1;
        gLibraryState.LogMidLine = 0;
        gLibraryState.LogIndent = 0;
        gLibraryState.LogOff = 0;
        // The sink captures this, so it must be cleared before the fixture goes away.
        plat::SetDebugOutputSink([this](const char* text) { log_ += text; });
    }
    void TearDown() override
    {
        TerminateSoundDevice();
        // Clearing the sink first means no later log line reaches a destroyed fixture.
        plat::SetDebugOutputSink({});
        plat::DsResetTestHooks();
        // Restores the state byte for byte, character arrays included.
        std::memcpy(static_cast<void*>(&gLibraryState), &saved_, sizeof saved_);
    }
    bool Has(const std::string& text) const { return log_.find(text) != std::string::npos; }
    std::string log_;
    TempDir dir_;
    LibraryState saved_;
};

}  // namespace

// Each figure in the log below comes from these caps. 48000 is shown as 48.00KHz and 2048 bytes as
// 2.00KB. The unset free memory reads 0.00KB, and the flags give 16-bit OK, 8-bit NO, mono OK and
// stereo NO.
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
    // Clears the log so that only the stop's text is searched.
    log_.clear();
    TerminateSoundDevice();
    EXPECT_TRUE(Has("DirectSound の終了処理は正常に終了しました"));
}

TEST_F(SoundLogTest, AMissingLibraryIsLoggedAndTheIndentComesBack)
{
    // The missing library is an optional part, so the start still returns 0.
    plat::DsSetFailure(plat::DsFailPoint::LoadLibrary, true);
    ASSERT_EQ(InitializeSoundDevice(), 0);
    size_t fail = log_.find("DSOUND.DLL のロードに失敗しました");
    ASSERT_NE(fail, std::string::npos);
    // The three characters before the failure text are a line feed and two tabs.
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

// Initialize and Create failures make the start return -1, while a Lock failure only logs and the
// start returns 0.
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

namespace {

// Reads the whole file, giving an empty string when it cannot be opened.
std::string ReadLogFile(const std::string& path)
{
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// A stream whose size cannot be told: reading it into memory fails.
int TellFails(intptr_t) { return -1; }
// These stubs fill the rest of the stream access used below. Only the size query fails, so the
// failure is in reading the stream into memory.
int SeekNowhere(intptr_t, int, int) { return 0; }
int ReadNothing(void*, unsigned, unsigned, intptr_t) { return 0; }
int AtEnd(intptr_t) { return -1; }
int Idle(intptr_t) { return 1; }
int CloseNothing(intptr_t) { return 0; }

}  // namespace

// Each failure of sound handles, streams and music, and what it leaves in Log.txt, byte for byte
// (CR LF line ends; a text given without a line feed runs on into the next).
TEST_F(SoundLogTest, FailureTextsInTheLogFile)
{
    // Plain files, cleared music hooks and no sound font before the start.
    SetFileAccessFunctions(GetPlainFileFunctions());
    plat::MciResetTestHooks();
    plat::MciSetSoundFontPath(nullptr);
    ASSERT_EQ(InitializeSoundDevice(), 0);
    // 4410 stereo frames. The mono copy holds the same bytes but declares one channel, which gives
    // the stream a different format.
    const std::vector<uint8_t> wav = MakeWav({}, Bytes(Ramp(4410)));
    WavLayout monoLayout;
    monoLayout.Channels = 1;
    const std::vector<uint8_t> mono = MakeWav(monoLayout, Bytes(Ramp(4410)));
    const std::vector<uint8_t> junkBytes(64, 'x');
    const std::string missing = dir_.path() + "/missing.wav";
    const std::string junk = dir_.Write("junk.wav", junkBytes);
    const std::string good = dir_.Write("good.wav", wav);
    // One note held for 96 ticks in a track that ends at 480 ticks.
    const std::string midi = dir_.Write("a.mid", OneNoteMidi(96, 480));
    const int size = static_cast<int>(wav.size());

    // A stream sound of one entry, and a normal sound.
    const int stream = AddSoundData(-1);
    // A stream with one entry, set up so that it can be played and extended.
    ASSERT_EQ(AddStreamSoundMem(wav.data(), size, 0, stream, 2, -1), 0);
    ASSERT_EQ(SetupStreamSound(stream), 0);
    const int normal = LoadSoundMemByMemImage(wav.data(), size, 1, -1);
    ASSERT_NE(normal, -1);
    const int music = LoadMusicMem(midi.c_str());
    ASSERT_NE(music, -1);

    // The suffix that a failed stream entry adds after its own text.
    const std::string setup = "ＷＡＶファイルのストリームイメージのセットアップに失敗しました \r\n";
    // Before runs ahead of the log size being measured, so anything it logs is outside the
    // comparison. After undoes what Before made.
    struct Case {
        const char* What;
        std::function<int()> Fail;  // returns what the failing call returned
        std::string Logged;
        std::function<void()> Before = [] {};  // may log what it likes
        std::function<void()> After = [] {};
    };
    // Shared by both table-full cases: Before fills it and After empties it.
    std::vector<int> filled;  // handles that fill a table
    const Case cases[] = {
        {"sound table full", [] { return AddSoundData(-1); }, "サウンドの数が許容量を越えました\r\n",
         [&filled] {
             // Takes sound handles until the table refuses one. That refusal logs too, but before
             // the measurement.
             for (int h; (h = AddSoundData(-1)) != -1;) filled.push_back(h);
         },
         [&filled] {
             for (int h : filled) DeleteSoundHandle(h);
             filled.clear();
         }},
        {"sound file missing", [&] { return LoadSoundFile(missing.c_str(), 1, -1); },
         "右記のファイルのオープンに失敗しました：" + missing + "\r\n右記の音声ファイルのロードに失敗しました_1：" +
             missing + "\r\n"},
        {"sound file not a sound", [&] { return LoadSoundFile(junk.c_str(), 1, -1); },
         "音声ファイルのＰＣＭへの変換に失敗しました右記の音声ファイルのロードに失敗しました_2：" + junk + "\r\n"},
        {"buffer lock",
         [&] {
             // The lock failure is switched on only around this load, so later cases lock
             // normally.
             plat::DsSetFailure(plat::DsFailPoint::Lock, true);
             const int r = LoadSoundFile(good.c_str(), 1, -1);
             plat::DsSetFailure(plat::DsFailPoint::Lock, false);
             return r;
         },
         "サウンドデータの転送に失敗しました_1右記の音声ファイルのロードに失敗しました_2：" + good + "\r\n"},
        {"buffer unlock",
         [&] {
             // Same for unlock, so the transfer fails at its second step instead of its first.
             plat::DsSetFailure(plat::DsFailPoint::Unlock, true);
             const int r = LoadSoundFile(good.c_str(), 1, -1);
             plat::DsSetFailure(plat::DsFailPoint::Unlock, false);
             return r;
         },
         "サウンドデータの転送に失敗しました_2右記の音声ファイルのロードに失敗しました_2：" + good + "\r\n"},
        {"stream entry of another format",
         [&] { return AddStreamSoundMem(mono.data(), static_cast<int>(mono.size()), 0, stream, 2, -1); },
         "フォーマットの違う音声データは同時に使うことは出来ません\r\n" + setup},
        {"stream entry while playing",
         [&] {
             PlaySoundHandle(stream, 3, 1);
             const int r = AddStreamSoundMem(wav.data(), size, 0, stream, 2, -1);
             StopSoundHandle(stream);
             return r;
         },
         "既に再生中のストリームサウンドデータにデータを追加しようとしました\r\n" + setup},
        {"stream entries full",
         [&] {
             // Two more entries fill the stream's entry area, so the next add fails.
             EXPECT_EQ(AddStreamSoundMem(wav.data(), size, 0, stream, 2, -1), 0);
             EXPECT_EQ(AddStreamSoundMem(wav.data(), size, 0, stream, 0, -1), 0);
             return AddStreamSoundMem(wav.data(), size, 0, stream, 2, -1);
         },
         "ストリーム風サウンドの制御データ領域がいっぱいです\r\n" + setup},
        {"stream entry for a normal sound",
         [&] {
             // EntryCount is set only for this call and put back, so the normal sound does not
             // stay altered for later cases.
             GetSoundRecord(normal)->EntryCount = 1;  // as if it had one
             const int r = AddStreamSoundMem(wav.data(), size, 0, normal, 2, -1);
             GetSoundRecord(normal)->EntryCount = 0;
             return r;
         },
         "ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\r\n" + setup},
        {"stream data that does not decode",
         [&] {
             // A fresh handle per case, deleted afterwards so the cases do not fill the table.
             const int h = AddSoundData(-1);
             const int r = AddStreamSoundMem(junkBytes.data(), 64, 0, h, 0, -1);
             DeleteSoundHandle(h);
             return r;
         },
         "音声データの変換に失敗しました\r\n" + setup},
        {"stream image that does not open",
         [&] {
             const int h = AddSoundData(-1);
             const int r = AddStreamSoundMem(junkBytes.data(), 64, 0, h, 2, -1);
             DeleteSoundHandle(h);
             return r;
         },
         "音声データのオープンに失敗しました\r\n" + setup},
        {"stream file missing",
         [&] {
             const int h = AddSoundData(-1);
             const int r = AddStreamSoundFile(missing.c_str(), 0, h, 2, -1);
             DeleteSoundHandle(h);
             return r;
         },
         "右記のＷＡＶファイルのロードに失敗しました：" + missing + " \r\n"},
        {"stream file that does not open",
         [&] {
             const int h = AddSoundData(-1);
             const int r = AddStreamSoundFile(junk.c_str(), 0, h, 3, -1);
             DeleteSoundHandle(h);
             return r;
         },
         "音声データのオープンに失敗しました\r\n右記のＷＡＶファイルのセットアップに失敗しました：" + junk + " \r\n"},
        {"stream that cannot be read into memory",
         [&] {
             const int h = AddSoundData(-1);
             // The stream access built from the stubs above.
             StreamAccess s{{TellFails, SeekNowhere, ReadNothing, AtEnd, Idle, CloseNothing}, 1};
             int closeSource = 0;
             const int r = AddSreamSound(&s, 0, h, 0, &closeSource, -1);
             DeleteSoundHandle(h);
             return r;
         },
         "ストリームの読み込みに必要なメモリの確保に失敗しました音声データの読み込みに失敗しました\r\n"},
        {"music file missing", [&] { return LoadMusicMem(missing.c_str()); },
         "ミュージックファイル " + missing + " の読み込みに失敗しました in LoadMusicMem\r\n"},
        {"music table full", [] { return LoadMusicMemByMemImage("MThd", 4); },
         "ミュージックデータの数が許容量を越えました終了します",
         [&filled] {
             // Fills the music table with 4-byte images until a load fails, again before the
             // measurement.
             for (int h; (h = LoadMusicMemByMemImage("MThd", 4)) != -1;) filled.push_back(h);
         },
         [&filled] {
             for (int h : filled) DeleteMusicHandle(h);
             filled.clear();
         }},
        {"sequencer port unreadable",
         [&] {
             // Each music case resets the sequencer hooks after its call, so the next case plays
             // normally.
             plat::MciSetFailure(plat::MciFailPoint::StatusPort, true);
             const int r = PlayMusicHandle(music, 1);
             plat::MciResetTestHooks();
             return r;
         },
         "ＭＩＤＩ演奏開始処理でエラーが起きました１\r\n"},
        {"sequencer port not the mapper",
         [&] {
             // Reports a port other than the one expected, which gives the second error text.
             plat::MciSetReportedPort(2);
             const int r = PlayMusicHandle(music, 1);
             plat::MciResetTestHooks();
             return r;
         },
         "ＭＩＤＩ演奏開始処理でエラーが起きました２\r\n"},
        {"sequencer play",
         [&] {
             plat::MciSetFailure(plat::MciFailPoint::Play, true);
             const int r = PlayMusicHandle(music, 1);
             plat::MciResetTestHooks();
             return r;
         },
         "ＭＩＤＩ演奏に失敗しました\r\n"},
    };
    // The log file that all cases append to.
    const std::string logPath = dir_.path() + "/Log.txt";
    for (const Case& c : cases) {
        c.Before();
        // Clears the mid-line flag, so each case's text starts as at the beginning of a line.
        gLibraryState.LogMidLine = 0;
        // Records the size beforehand, so only what the failing call appended is compared.
        const size_t before = ReadLogFile(logPath).size();
        EXPECT_EQ(c.Fail(), -1) << c.What;
        EXPECT_EQ(ReadLogFile(logPath).substr(before), c.Logged) << c.What;
        c.After();
    }
    // Releases the music handle loaded for the cases.
    DeleteAllMusicHandles();
}

namespace {
using SoundLogDeathTest = SoundLogTest;
}  // namespace

// A play buffer that cannot be made at all ends the program; its text is the log's last line.
TEST_F(SoundLogDeathTest, BuffersThatCannotBeMadeEndTheProgramWithTheirText)
{
    // In the thread-safe style the child runs the test again from the start, so it sets up its own
    // state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> wav = MakeWav({}, Bytes(Ramp(4410)));
    struct Case {
        const char* What;
        void (*Fail)(const std::vector<uint8_t>& wav);
        std::string Logged;
    };
    const Case cases[] = {
        {"normal sound",
         [](const std::vector<uint8_t>& wav) {
             plat::DsSetFailure(plat::DsFailPoint::SecondaryBuffer, true);
             LoadSoundMemByMemImage(wav.data(), static_cast<int>(wav.size()), 1, -1);
         },
         "DirectSoundBuffer の作成に失敗しました\r\n"},
        {"stream sound",
         [](const std::vector<uint8_t>& wav) {
             plat::DsSetFailingBufferFlags(0x180E2);
             AddStreamSoundMem(wav.data(), static_cast<int>(wav.size()), 0, AddSoundData(-1), 2, -1);
         },
         "ストリーム風サウンドバッファの作成に失敗しました\r\n"},
    };
    // The child runs the test afresh in a folder of its own: it is told where to log (and keeps
    // what it was told when it comes to this line).
    ::setenv("TARVO_SOUND_LOG_DIR", dir_.path().c_str(), 0);
    // The log is removed before each case, so its tail can only come from that child.
    for (const Case& c : cases) {
        std::remove((dir_.path() + "/Log.txt").c_str());
        EXPECT_EXIT(
            {
                std::snprintf(gLibraryState.StartDirectory, sizeof gLibraryState.StartDirectory, "%s/",
                              std::getenv("TARVO_SOUND_LOG_DIR"));
                InitializeSoundDevice();
                c.Fail(wav);
                std::exit(0);
            },
            ::testing::ExitedWithCode(255), "")
            << c.What;
        const std::string log = ReadLogFile(dir_.path() + "/Log.txt");
        // Compares the last bytes of the log. min keeps substr in range when the log is shorter
        // than the expected text.
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), c.Logged.size())), c.Logged) << c.What;
    }
    ::unsetenv("TARVO_SOUND_LOG_DIR");
}
