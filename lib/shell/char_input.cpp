// The character ring and the input method's composition.
#include "shell/char_input.h"

#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/timing.h"
#include "font/font.h"
#include "platform/kernel/sync.h"
#include "platform/window/ime.h"
#include "platform/window/window.h"
#include "shell/message_loop.h"

// The one shared record of ring, composition and fields; InitializeCharBuffer zeroes it and gives
// its defaults, and key_input.cpp works on the same record.
CharInputState gCharInput;

namespace {

using namespace plat;

CharInputState& C() { return gCharInput; }

// Keys with no character and the codes they leave in the ring, in the order they are matched.
constexpr unsigned char kInputControlCodes[] = {0x10, 0x1D, 0x1C, 0x1E, 0x1F};

// Whether the byte starts a two-byte character under the code page class that StartupWindow sets;
// every character width in this file rests on it.
bool IsLead(const char* byte) { return IsDoubleByteLead(byte, gLibraryState.CodePageClass) != 0; }

// Advances a ring index, wrapping from 1024 back to 0.
int NextIndex(int index) { return index >= kCharRingSlots - 1 ? 0 : index + 1; }

// The bytes that can still be pushed. One slot always stays empty so that equal indexes mean
// empty. With ReadIndex 0 and WriteIndex 0 this gives (0 - 0 - 1 + 2050) % 1025 = 1024, and with
// WriteIndex 1024 it gives 1025 % 1025 = 0.
int FreeRingBytes()
{
    const CharInputState& c = C();
    return (c.ReadIndex - c.WriteIndex - 1 + 2 * kCharRingSlots) % kCharRingSlots;
}

// The length of the text's longest prefix of at most `limit` bytes that ends on a character
// boundary: a lead byte whose trail byte would fall beyond it is left out.
int WholeCharPrefix(const char* text, int size, int limit)
{
    int at = 0;
    while (at < size && at < limit) {
        // A lead byte on the text's last byte counts as one byte. Example with limit 3 and a
        // two-byte character at offset 2: at is 2, w is 2, 4 > 3, so the prefix is 2 bytes.
        int w = (IsLead(text + at) && at + 1 < size) ? 2 : 1;
        if (at + w > limit) break;
        at += w;
    }
    return at;
}

// Reads one of the context's strings into a composition-sized buffer, cutting text that would
// not fit at a character boundary.
void ReadCompositionString(HIMC context, uint32_t index, char* out)
{
    // Zeroing all 1025 bytes keeps the result terminated even when 1024 bytes are kept, and leaves
    // it empty on every early return.
    std::memset(out, 0, kCompositionBytes + 1);
    // A call with no buffer gives the size in bytes; zero or a negative error leaves the output
    // empty.
    int32_t size = ImmGetCompositionStringA(context, index, nullptr, 0);
    if (size <= 0) return;
    char* whole = static_cast<char*>(AllocMemoryBlock(size + 1, __FILE__, __LINE__));
    if (!whole) return;
    int32_t got = ImmGetCompositionStringA(context, index, whole, static_cast<uint32_t>(size));
    if (got < 0) got = 0;
    // Cuts to at most kCompositionBytes at a character boundary, so the copy below never splits a
    // two-byte character.
    int keep = WholeCharPrefix(whole, got, kCompositionBytes);
    if (keep < got) WriteLogFormat("変換文字列が長すぎるため %d バイトのうち %d バイトだけを使います\n", got, keep);
    std::memcpy(out, whole, static_cast<size_t>(keep));
    FreeMemoryBlock(whole);
}

// Confirmed text goes into the ring a whole character at a time: a two-byte character that no
// longer fits is lost with the rest, so no lone lead byte is left to block the ring.
void PushConfirmedText(const char* text)
{
    int n = static_cast<int>(std::strlen(text));
    int at = 0;
    while (at < n) {
        int w = (IsLead(text + at) && at + 1 < n) ? 2 : 1;
        // The ring is checked for the whole character before its first byte goes in. Stopping at
        // the first misfit drops that character and all after it, even shorter ones that would
        // still fit, so the order of the text is kept.
        if (FreeRingBytes() < w) break;
        for (int i = 0; i < w; ++i) PushInputChar(static_cast<unsigned char>(text[at + i]));
        at += w;
    }
    if (at < n) WriteLogFormat("文字コードバッファが一杯のため確定文字列の %d バイトが失われました\n", n - at);
}

void FreeCandidateList()
{
    if (C().CandidateList) FreeMemoryBlock(C().CandidateList);
    C().CandidateList = nullptr;
}

void HandleComposition(HWND window, LPARAM flags)
{
    CharInputState& c = C();
    // Without a context nothing is read, and the state keeps its previous text.
    HIMC context = ImmGetContext(window);
    if (!context) return;
    if (flags & D_GCS_COMPSTR) ReadCompositionString(context, D_GCS_COMPSTR, c.CompositionText);
    if (flags & D_GCS_RESULTSTR) {
        // The confirmed string passes through CompositionText into the ring, and the unconfirmed
        // string is then read back, so afterwards CompositionText holds only the text still being
        // composed.
        ReadCompositionString(context, D_GCS_RESULTSTR, c.CompositionText);
        PushConfirmedText(c.CompositionText);
        ReadCompositionString(context, D_GCS_COMPSTR, c.CompositionText);
    }
    // The input method gives the cursor in bytes; CountCharsInBytes turns it into characters of
    // the current composition text, so this must follow the reads above.
    if (flags & D_GCS_CURSORPOS)
        c.CompositionCursor =
            CountCharsInBytes(c.CompositionText, ImmGetCompositionStringA(context, D_GCS_CURSORPOS, nullptr, 0));
    if (flags & D_GCS_COMPCLAUSE) {
        std::memset(c.ClauseData, 0, sizeof c.ClauseData);
        // ClauseCount is the number of 4-byte entries read; the array is zeroed first so that
        // entries past them read as 0.
        int32_t size = ImmGetCompositionStringA(context, D_GCS_COMPCLAUSE, c.ClauseData, sizeof c.ClauseData);
        c.ClauseCount = size > 0 ? size / 4 : 0;
    }
    ImmReleaseContext(window, context);
}

void HandleCandidateList(HWND window)
{
    CharInputState& c = C();
    HIMC context = ImmGetContext(window);
    uint32_t size = ImmGetCandidateListA(context, 0, nullptr, 0);
    if (size == 0) {
        ImmReleaseContext(window, context);
        WriteLogFormat("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(context)));
        return;
    }
    // Only the latest list is held: the old one is freed before the new one is made. A failed
    // allocation ends the program.
    FreeCandidateList();
    c.CandidateList = AllocMemoryBlock(static_cast<int>(size), __FILE__, __LINE__);
    if (!c.CandidateList) {
        ImmReleaseContext(window, context);
        ExitWithFatalErrorFormat("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                                 static_cast<int>(size));
    }
    // When the second read fails, the new block is freed again, leaving no list rather than one
    // with unread contents.
    if (ImmGetCandidateListA(context, 0, c.CandidateList, size) == 0) {
        FreeCandidateList();
        ImmReleaseContext(window, context);
        WriteLogFormat("漢字変換候補の取得に失敗しました  BufSize:%d\n", static_cast<int>(size));
        return;
    }
    ImmReleaseContext(window, context);
}

// IMN_SETOPENSTATUS: after the default handling, lets the messages it caused through for a
// moment, then reads the status the input method ended with.
void HandleOpenStatus(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    // A nested call, which the default handling or the pump below may bring, returns at once, so
    // the handling never recurses.
    static int busy = 0;
    if (busy) return;
    busy = 1;
    DefWindowProcA(window, message, wParam, lParam);
    uint64_t start = GetMicrosecondCount();
    // Pumps for at most 2000 microseconds, stopping early once ShellProcessMessage returns
    // non-zero.
    while (ShellProcessMessage() == 0 && GetMicrosecondCount() - start < 2000) {}
    busy = 0;
    HIMC context = ImmGetContext(window);
    // Read after the pump so that ImeOpenStatus is the status the messages left;
    // RequestIMEResyncOnActivation checks it.
    C().ImeOpenStatus = ImmGetOpenStatus(context);
    ImmReleaseContext(window, context);
}

}  // namespace

int InitializeCharBuffer()
{
    WriteLogString("文字コードバッファの初期化を行います... ");
    // Zeroing empties the ring (equal indexes), the composition and every field slot; the lines
    // after it set the non-zero defaults.
    std::memset(&gCharInput, 0, sizeof gCharInput);
    gCharInput.BlinkPeriod = 500;
    gCharInput.CursorVisible = 1;
    gCharInput.ActiveEntry = -1;
    WriteLogString("完了しました\n");
    return 0;
}

int PushInputChar(int byte)
{
    CharInputState& c = C();
    // The same rule as FreeRingBytes: the ring is full when the write index sits just behind the
    // read index, including the wrap from 1024 to 0.
    if (c.WriteIndex + 1 == c.ReadIndex || (c.ReadIndex == 0 && c.WriteIndex == kCharRingSlots - 1)) return -1;
    c.Ring[c.WriteIndex] = static_cast<unsigned char>(byte & 0xFF);
    c.WriteIndex = NextIndex(c.WriteIndex);
    return 0;
}

int PopInputChar(char out[2], int remove)
{
    CharInputState& c = C();
    out[0] = out[1] = 0;
    if (c.ReadIndex == c.WriteIndex) return 0;
    const int start = c.ReadIndex;
    const char first = static_cast<char>(c.Ring[start]);
    c.ReadIndex = NextIndex(start);
    int result = 1;
    out[0] = first;
    // Control codes always come out alone, even where the code page would read them as lead bytes.
    if (!IsInputControlCode(static_cast<unsigned char>(first)) && IsLead(&first)) {
        if (c.ReadIndex == c.WriteIndex) {
            // The trail byte has not arrived: the lead byte waits for a later call.
            c.ReadIndex = start;
            out[0] = 0;
            return 0;
        }
        out[1] = static_cast<char>(c.Ring[c.ReadIndex]);
        c.ReadIndex = NextIndex(c.ReadIndex);
        result = 2;
    }
    // With remove 0 the index goes back to start, so the same character comes out on the next
    // call; both bytes are still returned.
    if (!remove) c.ReadIndex = start;
    return result;
}

int IsInputControlCode(int byte)
{
    for (unsigned char code : kInputControlCodes)
        if ((byte & 0xFF) == code) return 1;
    return 0;
}

LRESULT HandleIMEMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    CharInputState& c = C();
    // Every input-method message restarts the cursor blink, so the cursor stays shown while
    // composing.
    RestartInputCursorBlink();
    switch (message) {
        case D_WM_IME_STARTCOMPOSITION:
            c.CompositionCursor = 0;
            c.Composing = 1;
            return 0;
        case D_WM_IME_ENDCOMPOSITION:
            // The text is cleared when the composition ends; any confirmed text has already gone
            // into the ring.
            std::memset(c.CompositionText, 0, sizeof c.CompositionText);
            c.Composing = 0;
            return 0;
        case D_WM_IME_COMPOSITION:
            HandleComposition(window, lParam);
            return 0;
        case D_WM_IME_SETCONTEXT:
            // lParam reaches the default handling as 0, so it gets none of the display flags the
            // message carried.
            return DefWindowProcA(window, message, wParam, 0);
        case D_WM_IME_NOTIFY:
            switch (wParam) {
                case D_IMN_OPENCANDIDATE:
                case D_IMN_CHANGECANDIDATE:
                case D_IMN_SETCANDIDATEPOS:
                    HandleCandidateList(window);
                    return 0;
                case D_IMN_CLOSECANDIDATE:
                    FreeCandidateList();
                    return 0;
                case D_IMN_SETOPENSTATUS:
                    HandleOpenStatus(window, message, wParam, lParam);
                    return 0;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

int EnableIME(int flag)
{
    CharInputState& c = C();
    // Repeating the current setting does nothing, not even the window call.
    if (flag == c.ImeEnabled) return 0;
    WINNLSEnableIME(gLibraryState.Window, flag);
    c.ImeEnabled = flag;
    // Turning it off also drops the candidate list and any composition in progress.
    if (flag == 0) {
        FreeCandidateList();
        std::memset(c.CompositionText, 0, sizeof c.CompositionText);
        c.Composing = 0;
    }
    return 0;
}

int SetIMEOpenStatus(int flag)
{
    HWND window = gLibraryState.Window;
    HIMC context = ImmGetContext(window);
    if (!context) return 0;
    // Any value other than 1 closes the input method.
    ImmSetOpenStatus(context, flag == 1 ? 1 : 0);
    ImmReleaseContext(window, context);
    return 0;
}

int CountCharsInBytes(const char* text, int n)
{
    int count = 0;
    // Stops after n bytes or at a terminator, whichever comes first; a character that starts
    // before n counts whole. Example: a two-byte character then 'a' gives 1 with n 1 and 2 with n
    // 3.
    for (int at = 0; at < n && text[at] != 0; ++count) at += (IsLead(text + at) && text[at + 1] != 0) ? 2 : 1;
    return count;
}

int CountSameLeadingChars(const char* a, const char* b)
{
    int count = 0;
    while (*a && *b) {
        // Widths come from a alone, and a two-byte character matches only when both of its bytes
        // match. Example: "ab" and "ac" give 1.
        if (IsLead(a) && a[1] != 0) {
            if (a[0] != b[0] || a[1] != b[1]) break;
            a += 2;
            b += 2;
        } else {
            if (*a != *b) break;
            ++a;
            ++b;
        }
        ++count;
    }
    return count;
}

int RestartInputCursorBlink()
{
    C().BlinkStart = GetMillisecondCount();
    C().CursorVisible = 1;
    return 0;
}

int RequestIMEResyncOnActivation()
{
    // Nothing is asked for while the input method is disabled or closed.
    if (C().ImeEnabled == 1 && C().ImeOpenStatus == 1) C().ResyncStep = 1;
    return 0;
}

int RunIMEResync()
{
    CharInputState& c = C();
    HWND window = gLibraryState.Window;
    // The input context lives on the window's thread: elsewhere the steps that read and write it
    // would be skipped and the composition lost, so the step waits for that thread's turn.
    if (c.ResyncStep == 0 || !window || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return 0;
    // Once the thread check passes, all four steps run in this one call, each if falling through
    // to the next: save and cancel the composition, close, open, then open and put the saved text
    // back.
    if (c.ResyncStep == 1) {
        c.ResyncStep = 2;
        if (HIMC context = window ? ImmGetContext(window) : nullptr) {
            // The shown composition is cleared, and the input method's own string is kept in
            // SavedCompositionText, because cancelling discards it.
            std::memset(c.CompositionText, 0, sizeof c.CompositionText);
            ReadCompositionString(context, D_GCS_COMPSTR, c.SavedCompositionText);
            ImmNotifyIME(context, D_NI_COMPOSITIONSTR, 0, D_CPS_CANCEL);
            ImmReleaseContext(window, context);
        }
    }
    if (c.ResyncStep == 2) {
        c.ResyncStep = 3;
        SetIMEOpenStatus(0);
    }
    if (c.ResyncStep == 3) {
        c.ResyncStep = 4;
        SetIMEOpenStatus(1);
    }
    if (c.ResyncStep == 4) {
        c.ResyncStep = 0;
        if (HIMC context = window ? ImmGetContext(window) : nullptr) {
            ImmSetOpenStatus(context, 1);
            // The saved text is set back as the composition string, so what was being typed
            // survives the close and re-open.
            ImmSetCompositionStringA(context, D_SCS_SETSTR, c.SavedCompositionText,
                                     static_cast<uint32_t>(std::strlen(c.SavedCompositionText)), nullptr, 0);
            ImmReleaseContext(window, context);
        }
    }
    return 0;
}

int CharWidthBefore(const char* text, int end)
{
    int at = 0, width = 0;
    while (at < end) {
        // Widths are found by walking from the start, since a trail byte can look like a lead
        // byte. Example: 'a', a lead byte and its trail with end 3 give widths 1 then 2, so 2 is
        // returned; end 0 returns 0.
        width = (IsLead(text + at) && at + 1 < end) ? 2 : 1;
        at += width;
    }
    return width;
}
