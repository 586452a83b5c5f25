// Typed text through the window: the window procedure's keys and characters, and the input
// method's composition as the headless back end delivers SDL's editing and text events.
#include <string>
#include <thread>

#include "core/api_lock.h"
#include "core/library_state.h"
#include "library_fixture.h"
#include "platform/kernel/sysinfo.h"
#include "platform/window/ime.h"
#include "shell/char_input.h"
#include "tarvo.h"

using namespace plat;

namespace {

// "かな", "仮名", "あ" in CP932.
const std::string kKanaSjis = "\x82\xA9\x82\xC8";
const std::string kKanjiSjis = "\x89\xBC\x96\xBC";
const std::string kA = "\xE3\x81\x82";  // "あ" in UTF-8

// Starts the library in a window at 640 x 480 x 16 and keeps its main window. TearDown sets code
// page 932 again because KoreanTypedText changes it.
class TypedText : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        gLibraryState.WindowMode = 1;
        ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        window_ = gLibraryState.Window;
    }
    void TearDown() override
    {
        ApiTerminateLibrary();
        SetOEMCP(932);
        LibraryFixture::TearDown();
    }
    // Pops the input character ring one byte at a time until it is empty and returns the bytes in
    // order.
    static std::string RingText()
    {
        std::string s;
        char out[2];
        while (int n = PopInputChar(out, 1)) s.append(out, static_cast<size_t>(n));
        return s;
    }
    HWND window_ = nullptr;
};

TEST_F(TypedText, TheWindowProcedureStoresCharactersAndEditingKeys)
{
    LockLibraryApi();
    for (WPARAM key : {D_VK_DELETE, D_VK_LEFT, D_VK_RIGHT, D_VK_UP, D_VK_DOWN, WPARAM('A'), D_VK_RETURN})
        SendMessageA(window_, D_WM_KEYDOWN, key, 0);
    for (WPARAM ch : {WPARAM(10), WPARAM(7), WPARAM('x'), WPARAM(0x82), WPARAM(0xA0), WPARAM(27), WPARAM(1)})
        SendMessageA(window_, D_WM_CHAR, ch, 0);
    // Delete, left, right, up and down give 0x10, 0x1D, 0x1C, 0x1E and 0x1F. The 'A' key gives
    // nothing and Return gives \r. Of the characters, 10, 7 and 1 are dropped, while 'x', both
    // bytes 0x82 and 0xA0, and 27 are kept.
    EXPECT_EQ(RingText(), "\x10\x1D\x1C\x1E\x1F\rx\x82\xA0\x1B");
    UnlockLibraryApi();
}

TEST_F(TypedText, WithTheInputMethodOffTextArrivesAsCharacters)
{
    int h = ApiMakeKeyInput(16, 0, 0, 0);
    HeadlessInjectComposition(window_, kA, 1);  // ignored while the input method is off
    HeadlessInjectTextInput(window_, "ok" + kA);
    ASSERT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(gCharInput.Composing, 0);
    char text[32];
    ApiGetKeyInputString(h, text, sizeof text);
    // The UTF-8 text reaches the key input converted to the code page.
    EXPECT_EQ(std::string(text), "ok\x82\xA0");
}

TEST_F(TypedText, ACompositionIsKeptAndItsResultTyped)
{
    int h = ApiMakeKeyInput(16, 0, 0, 0);
    ASSERT_EQ(ApiEnableIME(1), 0);
    HeadlessInjectComposition(window_, "\xE3\x81\x8B\xE3\x81\xAA", 1);  // "かな", cursor after one
    ASSERT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(gCharInput.Composing, 1);
    EXPECT_EQ(std::string(gCharInput.CompositionText), kKanaSjis);
    EXPECT_EQ(gCharInput.CompositionCursor, 1);
    EXPECT_EQ(gCharInput.ClauseCount, 2);
    HeadlessInjectTextInput(window_, "\xE4\xBB\xAE\xE5\x90\x8D");  // "仮名" confirmed
    ASSERT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(gCharInput.Composing, 0);
    EXPECT_EQ(std::string(gCharInput.CompositionText), "");
    char text[32];
    ApiGetKeyInputString(h, text, sizeof text);
    EXPECT_EQ(std::string(text), kKanjiSjis);
    // An emptied composition ends without typing anything.
    HeadlessInjectComposition(window_, kA, 1);
    HeadlessInjectComposition(window_, "", 0);
    ASSERT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(gCharInput.Composing, 0);
    ApiGetKeyInputString(h, text, sizeof text);
    EXPECT_EQ(std::string(text), kKanjiSjis);
}

TEST_F(TypedText, EachCompositionMessageSeesTheStateItAnnounced)
{
    ASSERT_EQ(ApiEnableIME(1), 0);
    // Two compositions confirmed within one pump: both results reach the ring, in order.
    HeadlessInjectComposition(window_, kA, 1);
    HeadlessInjectTextInput(window_, kA);
    HeadlessInjectComposition(window_, "\xE3\x81\x8B", 1);
    HeadlessInjectTextInput(window_, "\xE3\x81\x8B");
    LockLibraryApi();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, D_PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_EQ(RingText(), "\x82\xA0\x82\xA9");
    UnlockLibraryApi();
}

TEST_F(TypedText, LongTextIsCutNeverOverrun)
{
    ASSERT_EQ(ApiEnableIME(1), 0);
    std::string many;
    for (int i = 0; i < 600; ++i) many += kA;  // 1200 bytes in CP932
    // 600 characters of 2 CP932 bytes each make 1200 bytes. These are cut to 1024 bytes, or 512
    // characters, and the cursor of 600 is held to 512.
    HeadlessInjectComposition(window_, many, 600);
    ASSERT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(std::string(gCharInput.CompositionText).size(), 1024u) << "cut at a character boundary";
    EXPECT_EQ(gCharInput.CompositionCursor, 512);
    // Confirmed text that does not fit the ring is cut at a whole character.
    LockLibraryApi();
    // Leaves one free byte in the ring. A two-byte character cannot go in whole, so none of the
    // 1024 confirmed bytes fit and the log reports them lost.
    for (int i = 0; i < 1023; ++i) PushInputChar('x');
    UnlockLibraryApi();
    HeadlessInjectTextInput(window_, many);
    ASSERT_EQ(ApiProcessMessage(), 0);
    LockLibraryApi();
    std::string ring = RingText();
    EXPECT_EQ(ring, std::string(1023, 'x')) << "the one free byte takes no lone lead byte";
    EXPECT_EQ(gCharInput.ReadIndex, gCharInput.WriteIndex);
    UnlockLibraryApi();
    EXPECT_TRUE(LogHasInOrder({"変換文字列が長すぎるため 1200 バイトのうち 1024 バイトだけを使います\n",
                               "文字コードバッファが一杯のため確定文字列の 1024 バイトが失われました\n"}));
}

TEST_F(TypedText, ActivationBringsAnOpenInputMethodBackIntoStep)
{
    // The open-status step waits 2000 us by the clock: let the fake one move with every read.
    gLibraryState.PerfCounterUsable = 0;
    ASSERT_EQ(ApiEnableIME(1), 0);
    ASSERT_EQ(ApiSetIMEOpenStatus(1), 0);
    EXPECT_EQ(gCharInput.ImeOpenStatus, 1);
    HeadlessInjectComposition(window_, "\xE3\x81\x8B\xE3\x81\xAA", 2);
    ASSERT_EQ(ApiProcessMessage(), 0);
    // Gaining focus starts the resync that the pump carries out. Afterwards the step is 0 and the
    // composition has been saved.
    HeadlessSetFocus(window_, true);
    ASSERT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(gCharInput.ResyncStep, 0);
    EXPECT_EQ(std::string(gCharInput.SavedCompositionText), kKanaSjis);
    EXPECT_EQ(gCharInput.ImeOpenStatus, 1);
    LockLibraryApi();
    HIMC context = ImmGetContext(window_);
    ASSERT_NE(context, nullptr);
    char back[16] = {};
    EXPECT_EQ(ImmGetCompositionStringA(context, D_GCS_COMPSTR, back, sizeof back), 4);
    EXPECT_EQ(std::string(back), kKanaSjis) << "the saved text is the composition again";
    ImmReleaseContext(window_, context);
    UnlockLibraryApi();
}

// The 17 ms message thread may pass first after the activation: the re-sync waits for the
// window's thread, where the input context is, and then saves and restores the composition.
TEST_F(TypedText, TheResyncAfterActivationWaitsForTheWindowsThread)
{
    gLibraryState.PerfCounterUsable = 0;
    ASSERT_EQ(ApiEnableIME(1), 0);
    ASSERT_EQ(ApiSetIMEOpenStatus(1), 0);
    HeadlessInjectComposition(window_, "\xE3\x81\x8B\xE3\x81\xAA", 2);
    ASSERT_EQ(ApiProcessMessage(), 0);
    // Cleared so the final check shows that the resync on the window's thread saved it.
    gCharInput.SavedCompositionText[0] = '\0';
    ASSERT_EQ(RequestIMEResyncOnActivation(), 0);
    ASSERT_EQ(gCharInput.ResyncStep, 1);
    // Runs the resync under the lock on another thread, where it does nothing.
    std::thread([] {
        LockLibraryApi();
        RunIMEResync();
        UnlockLibraryApi();
    }).join();
    EXPECT_EQ(gCharInput.ResyncStep, 1) << "nothing done off the window's thread";
    ASSERT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(gCharInput.ResyncStep, 0);
    EXPECT_EQ(std::string(gCharInput.SavedCompositionText), kKanaSjis);
    EXPECT_EQ(gCharInput.ImeOpenStatus, 1);
}

TEST_F(TypedText, TheContextBelongsToTheMainWindowOnItsThread)
{
    LockLibraryApi();
    EXPECT_NE(ImmGetContext(window_), nullptr);
    EXPECT_EQ(ImmGetContext(nullptr), nullptr);
    UnlockLibraryApi();
    // Set to a non-null value first, so a null result shows that the call on the other thread
    // returned null.
    HIMC other = reinterpret_cast<HIMC>(1);
    std::thread([&] { other = ImmGetContext(window_); }).join();
    EXPECT_EQ(other, nullptr);
}

class KoreanTypedText : public TypedText {
protected:
    void SetUp() override
    {
        // Set before the base SetUp so that the library starts with code page 949, which puts it
        // in code page class 2.
        SetOEMCP(949);
        TypedText::SetUp();
    }
};

TEST_F(KoreanTypedText, TextArrivesInCodePage949)
{
    EXPECT_EQ(gLibraryState.CodePageClass, 2);
    int h = ApiMakeKeyInput(16, 0, 0, 0);
    HeadlessInjectTextInput(window_,
                            "\xED\x95\x9C"
                            "a");  // "한" and 'a'
    ASSERT_EQ(ApiProcessMessage(), 0);
    char text[16];
    ApiGetKeyInputString(h, text, sizeof text);
    // The confirmed text arrives converted to code page 949, with 'a' unchanged.
    EXPECT_EQ(std::string(text),
              "\xC7\xD1"
              "a");
}

}  // namespace
