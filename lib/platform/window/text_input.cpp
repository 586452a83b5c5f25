// Typed text and the input method: SDL's text and editing events as window messages, and the
// input context the window procedure reads them through.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/window/backend.h"
#include "platform/window/ime.h"

namespace plat {

// What one WM_IME_COMPOSITION announced.
struct CompositionState {
    std::string composition;
    std::string result;
    int cursor = 0;  // bytes
    std::vector<uint32_t> clauses;
};

struct InputContext {
    HWND window = nullptr;
    CompositionState state;
    bool open = false;
};

namespace {

// Marks the WM_IME_COMPOSITION messages that carry a queued state (in MSG::keyState).
constexpr uint32_t kCarriesComposition = 0x80000000u;

struct ImeSystem {
    std::mutex mutex;
    InputContext context;
    bool composing = false;  // the system side: between its first editing event and the end
    uint32_t nextSequence = 1;
    std::deque<std::pair<uint32_t, CompositionState>> pending;
};

ImeSystem& Ime()
{
    static ImeSystem* s = new ImeSystem;  // lives to process exit
    return *s;
}

// A new window starts with a fresh input method state. Called with the mutex held.
void Adopt(ImeSystem& s, HWND hwnd)
{
    if (s.context.window == hwnd) return;
    s.context = InputContext{};
    s.context.window = hwnd;
    s.composing = false;
    s.pending.clear();
}

// Queues the state and posts the message that announces it. Called with the mutex held.
void Announce(ImeSystem& s, HWND hwnd, CompositionState state, LPARAM flags)
{
    uint32_t sequence = s.nextSequence++;
    if (s.nextSequence == 0) s.nextSequence = 1;
    s.pending.emplace_back(sequence, std::move(state));
    winsys::PostFromSystem(hwnd, D_WM_IME_COMPOSITION, sequence, flags, kCarriesComposition);
}

// The system's bytes of the first `chars` characters of a UTF-8 text.
int CursorBytes(const std::string& utf8, int chars)
{
    size_t end = 0;
    int seen = 0;
    while (end < utf8.size()) {
        if ((static_cast<unsigned char>(utf8[end]) & 0xC0) != 0x80) {
            if (seen == chars) break;
            ++seen;
        }
        ++end;
    }
    return static_cast<int>(Utf8ToAnsiCodePage(utf8.substr(0, end)).size());
}

// The main window on its own thread: the real window, or on a back end that opened none, a
// top-level window.
bool OwnsContext(HWND hwnd)
{
    if (!hwnd || GetWindowThreadProcessId(hwnd, nullptr) != winsys::CurrentThreadId()) return false;
    HWND pump = winsys::PumpWindow();
    return pump ? hwnd == pump : (winsys::Style(hwnd) & D_WS_CHILD) == 0;
}

int32_t CopyOut(const void* data, size_t size, void* buffer, uint32_t bufferSize)
{
    if (bufferSize == 0 || !buffer) return static_cast<int32_t>(size);
    size_t n = std::min<size_t>(size, bufferSize);
    if (n) std::memcpy(buffer, data, n);
    return static_cast<int32_t>(n);
}

}  // namespace

namespace winsys {

void TextEditing(HWND hwnd, const std::string& utf8, int cursorChars)
{
    // With the input method off the program sees only confirmed text.
    if (!ImeEnabled()) return;
    ImeSystem& s = Ime();
    std::lock_guard<std::mutex> lock(s.mutex);
    Adopt(s, hwnd);
    CompositionState state;
    state.composition = Utf8ToAnsiCodePage(utf8);
    if (state.composition.empty()) {
        if (!s.composing) return;
        s.composing = false;
        Announce(s, hwnd, std::move(state), D_GCS_COMPSTR | D_GCS_CURSORPOS);
        PostFromSystem(hwnd, D_WM_IME_ENDCOMPOSITION, 0, 0, 0);
        return;
    }
    if (!s.composing) {
        s.composing = true;
        PostFromSystem(hwnd, D_WM_IME_STARTCOMPOSITION, 0, 0, 0);
    }
    state.cursor = CursorBytes(utf8, std::max(0, cursorChars));
    // One clause over the whole text: SDL reports no clause boundaries.
    state.clauses = {0, static_cast<uint32_t>(state.composition.size())};
    Announce(s, hwnd, std::move(state), D_GCS_COMPSTR | D_GCS_CURSORPOS | D_GCS_COMPCLAUSE);
}

void TextInput(HWND hwnd, const std::string& utf8)
{
    std::string text = Utf8ToAnsiCodePage(utf8);
    if (text.empty()) return;
    {
        ImeSystem& s = Ime();
        std::lock_guard<std::mutex> lock(s.mutex);
        Adopt(s, hwnd);
        if (ImeEnabled() && s.composing) {
            s.composing = false;
            CompositionState state;
            state.result = std::move(text);
            Announce(s, hwnd, std::move(state), D_GCS_RESULTSTR | D_GCS_COMPSTR | D_GCS_CURSORPOS);
            PostFromSystem(hwnd, D_WM_IME_ENDCOMPOSITION, 0, 0, 0);
            return;
        }
    }
    // Each byte is one WM_CHAR, lead byte first.
    for (unsigned char c : text) PostFromSystem(hwnd, D_WM_CHAR, c, 1, 0);
}

void BeforeDispatch(const MSG& msg)
{
    if (msg.message != D_WM_IME_COMPOSITION || !(msg.keyState & kCarriesComposition)) return;
    ImeSystem& s = Ime();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.context.window != msg.hwnd) return;
    // States whose messages were taken without being handled are skipped.
    while (!s.pending.empty() && s.pending.front().first != static_cast<uint32_t>(msg.wParam)) s.pending.pop_front();
    if (s.pending.empty()) return;
    s.context.state = std::move(s.pending.front().second);
    s.pending.pop_front();
}

}  // namespace winsys

HIMC ImmGetContext(HWND hwnd)
{
    if (!OwnsContext(hwnd)) return nullptr;
    ImeSystem& s = Ime();
    std::lock_guard<std::mutex> lock(s.mutex);
    Adopt(s, hwnd);
    return &s.context;
}

BOOL ImmReleaseContext(HWND, HIMC context) { return context ? 1 : 0; }

int32_t ImmGetCompositionStringA(HIMC context, uint32_t index, void* buffer, uint32_t size)
{
    if (!context) return -1;
    ImeSystem& s = Ime();
    std::lock_guard<std::mutex> lock(s.mutex);
    const CompositionState& st = context->state;
    switch (index) {
        case D_GCS_COMPSTR:
            return CopyOut(st.composition.data(), st.composition.size(), buffer, size);
        case D_GCS_RESULTSTR:
            return CopyOut(st.result.data(), st.result.size(), buffer, size);
        case D_GCS_CURSORPOS:
            return st.cursor;
        case D_GCS_COMPCLAUSE:
            return CopyOut(st.clauses.data(), st.clauses.size() * 4, buffer, size);
        default:
            return -1;
    }
}

uint32_t ImmGetCandidateListA(HIMC, uint32_t, void*, uint32_t) { return 0; }

BOOL ImmNotifyIME(HIMC context, uint32_t action, uint32_t index, uint32_t value)
{
    if (!context || action != D_NI_COMPOSITIONSTR || value != D_CPS_CANCEL) return 0;
    (void)index;
    ImeSystem& s = Ime();
    std::lock_guard<std::mutex> lock(s.mutex);
    context->state = CompositionState{};
    if (s.composing) {
        s.composing = false;
        winsys::PostFromSystem(context->window, D_WM_IME_ENDCOMPOSITION, 0, 0, 0);
    }
    return 1;
}

BOOL ImmSetCompositionStringA(HIMC context, uint32_t index, const void* composition, uint32_t compositionSize,
                              const void*, uint32_t)
{
    if (!context || index != D_SCS_SETSTR) return 0;
    ImeSystem& s = Ime();
    std::lock_guard<std::mutex> lock(s.mutex);
    CompositionState state;
    if (composition && compositionSize)
        state.composition.assign(static_cast<const char*>(composition), compositionSize);
    state.cursor = static_cast<int>(state.composition.size());
    context->state = std::move(state);
    return 1;
}

BOOL ImmGetOpenStatus(HIMC context)
{
    if (!context) return 0;
    std::lock_guard<std::mutex> lock(Ime().mutex);
    return context->open ? 1 : 0;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open)
{
    if (!context) return 0;
    HWND window;
    {
        std::lock_guard<std::mutex> lock(Ime().mutex);
        if (context->open == (open != 0)) return 1;
        context->open = open != 0;
        window = context->window;
    }
    SendMessageA(window, D_WM_IME_NOTIFY, D_IMN_SETOPENSTATUS, 0);
    return 1;
}

void HeadlessInjectComposition(HWND hwnd, const std::string& utf8, int cursorChars)
{
    winsys::TextEditing(hwnd, utf8, cursorChars);
}

void HeadlessInjectTextInput(HWND hwnd, const std::string& utf8) { winsys::TextInput(hwnd, utf8); }

}  // namespace plat
