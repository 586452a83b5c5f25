// Key-input fields: lines of text the active one of which takes the characters waiting in the
// character ring, once per message pass.
#include <cstring>

#include "core/handle_table.h"
#include "core/library_state.h"
#include "core/memory.h"
#include "font/font.h"
#include "shell/char_input.h"

namespace {

CharInputState& C() { return gCharInput; }

bool IsLead(const char* byte) { return IsDoubleByteLead(byte, gLibraryState.codePageClass) != 0; }

// The width of the character that starts at `at` of a text of `length` bytes.
int CharWidthAt(const char* text, int at, int length) { return (IsLead(text + at) && at + 1 < length) ? 2 : 1; }

void RemoveBytes(TextEntryRecord& e, int at, int width)
{
    std::memmove(e.buffer + at, e.buffer + at + width, static_cast<size_t>(e.length - at - width + 1));
    e.length -= width;
}

void Insert(TextEntryRecord& e, const char* ch, int n)
{
    const unsigned char c = static_cast<unsigned char>(ch[0]);
    if (e.numbersOnly && !((c >= '0' && c <= '9') || (c == '-' && e.cursor == 0))) return;
    if (e.singleByteOnly && n == 2) return;
    // A character wider than the whole field can never fit: it is dropped.
    if (n > e.limit) return;
    while (e.length + n > e.limit) {
        int width = CharWidthBefore(e.buffer, e.length);
        int oldEnd = e.length;
        e.length -= width;
        e.buffer[e.length] = '\0';
        if (e.cursor == oldEnd) e.cursor -= width;
    }
    std::memmove(e.buffer + e.cursor + n, e.buffer + e.cursor, static_cast<size_t>(e.length - e.cursor + 1));
    std::memcpy(e.buffer + e.cursor, ch, static_cast<size_t>(n));
    e.cursor += n;
    e.length += n;
}

void Edit(TextEntryRecord& e)
{
    while (!e.finished) {
        char ch[2];
        int n = PopInputChar(ch, 1);
        if (n == 0) return;
        RestartInputCursorBlink();
        switch (static_cast<unsigned char>(ch[0])) {
            case 0x0D:
                e.finished = 1;
                break;
            case 0x1B:
                if (e.cancelAllowed) {
                    e.cancelled = 1;
                    e.finished = 1;
                }
                break;
            case 0x08:
                // Widths are found by walking the text from its start: a trail byte can look
                // like a lead byte, so the byte two places back does not tell.
                if (e.cursor > 0) {
                    int width = CharWidthBefore(e.buffer, e.cursor);
                    e.cursor -= width;
                    RemoveBytes(e, e.cursor, width);
                }
                break;
            case 0x10:
                if (e.cursor < e.length) RemoveBytes(e, e.cursor, CharWidthAt(e.buffer, e.cursor, e.length));
                break;
            case 0x1D:
                if (e.cursor > 0) e.cursor -= CharWidthBefore(e.buffer, e.cursor);
                break;
            case 0x1C:
                if (e.cursor < e.length) e.cursor += CharWidthAt(e.buffer, e.cursor, e.length);
                break;
            case 0x09:
            case 0x1E:
            case 0x1F:
                break;
            default:
                Insert(e, ch, n);
                break;
        }
    }
}

int SlotOfHandle(int handle)
{
    if (handle < 0 || (handle & 0x78000000) != (kTextEntryHandleKind << 27)) return -1;
    int slot = LibraryHandleSlot(handle);
    if (slot >= kTextEntryCount) return -1;
    const TextEntryRecord& e = C().entries[slot];
    if (!e.used || e.checkValue != LibraryHandleCheck(handle)) return -1;
    return slot;
}

}  // namespace

TextEntryRecord* FindTextEntry(int handle)
{
    int slot = SlotOfHandle(handle);
    return slot < 0 ? nullptr : &C().entries[slot];
}

int ProcessKeyInput()
{
    RunIMEResync();
    if (C().activeEntry == -1) return 0;
    TextEntryRecord* e = FindTextEntry(C().activeEntry);
    if (!e) return -1;
    Edit(*e);
    return 0;
}

int DeleteTextEntry(int handle)
{
    TextEntryRecord* e = FindTextEntry(handle);
    if (!e) return -1;
    if (e->buffer) FreeMemoryBlock(e->buffer);
    std::memset(e, 0, sizeof *e);
    if (C().activeEntry == handle) C().activeEntry = -1;
    for (const TextEntryRecord& other : C().entries)
        if (other.used) return 0;
    EnableIME(0);
    return 0;
}

int DeleteAllTextEntries()
{
    for (int slot = 0; slot < kTextEntryCount; ++slot) {
        const TextEntryRecord& e = C().entries[slot];
        if (e.used) DeleteTextEntry(MakeLibraryHandle(kTextEntryHandleKind, slot, e.checkValue));
    }
    C().activeEntry = -1;
    return 0;
}

int MakeKeyInput(int limit, int cancelAllowed, int singleByteOnly, int numbersOnly)
{
    if (limit < 0) return -1;
    int slot = 0;
    while (slot < kTextEntryCount && C().entries[slot].used) ++slot;
    if (slot == kTextEntryCount) return -1;
    char* buffer = static_cast<char*>(AllocZeroedMemoryBlock(limit + 1, __FILE__, __LINE__));
    if (!buffer) return -1;
    TextEntryRecord& e = C().entries[slot];
    std::memset(&e, 0, sizeof e);
    e.used = 1;
    e.checkValue = C().entryCheckCounter;
    C().entryCheckCounter = C().entryCheckCounter >= 2047 ? 0 : C().entryCheckCounter + 1;
    e.limit = limit;
    e.buffer = buffer;
    e.cancelAllowed = cancelAllowed;
    e.singleByteOnly = singleByteOnly;
    e.numbersOnly = numbersOnly;
    int handle = MakeLibraryHandle(kTextEntryHandleKind, slot, e.checkValue);
    C().activeEntry = handle;
    return handle;
}

int SetActiveKeyInput(int handle)
{
    if (handle != -1 && !FindTextEntry(handle)) return -1;
    C().activeEntry = handle;
    return 0;
}

int GetActiveKeyInput() { return C().activeEntry; }

int CheckKeyInput(int handle)
{
    const TextEntryRecord* e = FindTextEntry(handle);
    if (!e) return -1;
    if (!e->finished) return 0;
    return e->cancelled ? 2 : 1;
}

int GetKeyInputString(int handle, char* buffer, int size)
{
    const TextEntryRecord* e = FindTextEntry(handle);
    if (!e || !buffer || size <= 0) return -1;
    int n = 0;
    while (n < e->length) {
        int width = CharWidthAt(e->buffer, n, e->length);
        if (n + width > size - 1) break;
        n += width;
    }
    std::memcpy(buffer, e->buffer, static_cast<size_t>(n));
    buffer[n] = '\0';
    return e->length;
}

int SetKeyInputString(int handle, const char* text)
{
    TextEntryRecord* e = FindTextEntry(handle);
    if (!e || !text) return -1;
    int size = static_cast<int>(std::strlen(text));
    int n = 0;
    while (n < size) {
        int width = CharWidthAt(text, n, size);
        if (n + width > e->limit) break;
        n += width;
    }
    std::memcpy(e->buffer, text, static_cast<size_t>(n));
    e->buffer[n] = '\0';
    e->length = e->cursor = n;
    e->finished = e->cancelled = 0;
    return 0;
}

int SetKeyInputCursorPosition(int handle, int position)
{
    TextEntryRecord* e = FindTextEntry(handle);
    if (!e) return -1;
    // To the character boundary at or before the position.
    int at = 0;
    while (at < e->length && at < position) {
        int width = CharWidthAt(e->buffer, at, e->length);
        if (at + width > position) break;
        at += width;
    }
    e->cursor = at;
    return 0;
}

int GetKeyInputCursorPosition(int handle)
{
    const TextEntryRecord* e = FindTextEntry(handle);
    return e ? e->cursor : -1;
}
