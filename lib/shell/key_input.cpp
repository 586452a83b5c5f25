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

bool IsLead(const char* byte) { return IsDoubleByteLead(byte, gLibraryState.CodePageClass) != 0; }

// The width of the character that starts at `at` of a text of `length` bytes.
int CharWidthAt(const char* text, int at, int length) { return (IsLead(text + at) && at + 1 < length) ? 2 : 1; }

void RemoveBytes(TextEntryRecord& e, int at, int width)
{
    // The + 1 moves the terminator too, so the buffer stays terminated.
    std::memmove(e.Buffer + at, e.Buffer + at + width, static_cast<size_t>(e.Length - at - width + 1));
    e.Length -= width;
}

void Insert(TextEntryRecord& e, const char* ch, int n)
{
    const unsigned char c = static_cast<unsigned char>(ch[0]);
    // With NumbersOnly only digits pass, and a minus sign passes only with the cursor at the start
    // of the text.
    if (e.NumbersOnly && !((c >= '0' && c <= '9') || (c == '-' && e.Cursor == 0))) return;
    if (e.SingleByteOnly && n == 2) return;
    // A character wider than the whole field can never fit: it is dropped.
    if (n > e.Limit) return;
    // A full field makes room by dropping characters from the end of the text, pulling the cursor
    // back when it was there. Example: limit 4, "abcd", cursor 4, and typing 'x' drops 'd' to give
    // "abcx"; with cursor 1 it gives "axbc".
    while (e.Length + n > e.Limit) {
        int width = CharWidthBefore(e.Buffer, e.Length);
        int oldEnd = e.Length;
        e.Length -= width;
        e.Buffer[e.Length] = '\0';
        if (e.Cursor == oldEnd) e.Cursor -= width;
    }
    // Moves the tail and its terminator right by n to open a gap at the cursor.
    std::memmove(e.Buffer + e.Cursor + n, e.Buffer + e.Cursor, static_cast<size_t>(e.Length - e.Cursor + 1));
    std::memcpy(e.Buffer + e.Cursor, ch, static_cast<size_t>(n));
    e.Cursor += n;
    e.Length += n;
}

void Edit(TextEntryRecord& e)
{
    // Takes characters until the ring holds no whole character or the field is finished; whatever
    // follows an Enter, or an allowed Escape, stays in the ring.
    while (!e.Finished) {
        char ch[2];
        int n = PopInputChar(ch, 1);
        if (n == 0) return;
        RestartInputCursorBlink();
        switch (static_cast<unsigned char>(ch[0])) {
            // Enter finishes the field; Escape finishes it as cancelled only when the field allows
            // that, and is ignored otherwise.
            case 0x0D:
                e.Finished = 1;
                break;
            case 0x1B:
                if (e.CancelAllowed) {
                    e.Cancelled = 1;
                    e.Finished = 1;
                }
                break;
            case 0x08:
                // Widths are found by walking the text from its start: a trail byte can look
                // like a lead byte, so the byte two places back does not tell.
                if (e.Cursor > 0) {
                    int width = CharWidthBefore(e.Buffer, e.Cursor);
                    e.Cursor -= width;
                    RemoveBytes(e, e.Cursor, width);
                }
                break;
            // The codes IsInputControlCode lists: 0x10 deletes the character after the cursor,
            // 0x1D and 0x1C move the cursor left and right, and 0x1E, 0x1F and tab are ignored.
            case 0x10:
                if (e.Cursor < e.Length) RemoveBytes(e, e.Cursor, CharWidthAt(e.Buffer, e.Cursor, e.Length));
                break;
            case 0x1D:
                if (e.Cursor > 0) e.Cursor -= CharWidthBefore(e.Buffer, e.Cursor);
                break;
            case 0x1C:
                if (e.Cursor < e.Length) e.Cursor += CharWidthAt(e.Buffer, e.Cursor, e.Length);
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
    // Bits 27 to 30 must hold kind 10, that is 0x50000000 after masking; negative handles are
    // refused first.
    if (handle < 0 || (handle & 0x78000000) != (kTextEntryHandleKind << 27)) return -1;
    int slot = LibraryHandleSlot(handle);
    if (slot >= kTextEntryCount) return -1;
    const TextEntryRecord& e = C().Entries[slot];
    // A stale handle to a freed or reused slot fails here, because its check value no longer
    // matches.
    if (!e.Used || e.CheckValue != LibraryHandleCheck(handle)) return -1;
    return slot;
}

}  // namespace

TextEntryRecord* FindTextEntry(int handle)
{
    int slot = SlotOfHandle(handle);
    return slot < 0 ? nullptr : &C().Entries[slot];
}

int ProcessKeyInput()
{
    // The resync runs on every call, even when no field is active.
    RunIMEResync();
    if (C().ActiveEntry == -1) return 0;
    TextEntryRecord* e = FindTextEntry(C().ActiveEntry);
    // An active handle that no longer finds a field gives -1, and ActiveEntry is left as it is.
    if (!e) return -1;
    Edit(*e);
    return 0;
}

int DeleteTextEntry(int handle)
{
    TextEntryRecord* e = FindTextEntry(handle);
    if (!e) return -1;
    if (e->Buffer) FreeMemoryBlock(e->Buffer);
    std::memset(e, 0, sizeof *e);
    if (C().ActiveEntry == handle) C().ActiveEntry = -1;
    // Deleting the last field also turns the input method off.
    for (const TextEntryRecord& other : C().Entries)
        if (other.Used) return 0;
    EnableIME(0);
    return 0;
}

int DeleteAllTextEntries()
{
    for (int slot = 0; slot < kTextEntryCount; ++slot) {
        const TextEntryRecord& e = C().Entries[slot];
        // The handle is rebuilt from the slot and its check value so that DeleteTextEntry's checks
        // pass.
        if (e.Used) DeleteTextEntry(MakeLibraryHandle(kTextEntryHandleKind, slot, e.CheckValue));
    }
    C().ActiveEntry = -1;
    return 0;
}

int MakeKeyInput(int limit, int cancelAllowed, int singleByteOnly, int numbersOnly)
{
    if (limit < 0) return -1;
    int slot = 0;
    while (slot < kTextEntryCount && C().Entries[slot].Used) ++slot;
    if (slot == kTextEntryCount) return -1;
    // limit + 1 zeroed bytes give room for the terminator and an empty text from the start; a
    // limit of 0 makes a field that drops every character.
    char* buffer = static_cast<char*>(AllocZeroedMemoryBlock(limit + 1, __FILE__, __LINE__));
    if (!buffer) return -1;
    TextEntryRecord& e = C().Entries[slot];
    std::memset(&e, 0, sizeof e);
    e.Used = 1;
    e.CheckValue = C().EntryCheckCounter;
    // Check values cycle through 0 to 2047, so a slot's handle repeats only after 2048 new fields.
    C().EntryCheckCounter = C().EntryCheckCounter >= 2047 ? 0 : C().EntryCheckCounter + 1;
    e.Limit = limit;
    e.Buffer = buffer;
    e.CancelAllowed = cancelAllowed;
    e.SingleByteOnly = singleByteOnly;
    e.NumbersOnly = numbersOnly;
    int handle = MakeLibraryHandle(kTextEntryHandleKind, slot, e.CheckValue);
    // The new field at once becomes the one that takes typed characters.
    C().ActiveEntry = handle;
    return handle;
}

int SetActiveKeyInput(int handle)
{
    if (handle != -1 && !FindTextEntry(handle)) return -1;
    C().ActiveEntry = handle;
    return 0;
}

int GetActiveKeyInput() { return C().ActiveEntry; }

int CheckKeyInput(int handle)
{
    const TextEntryRecord* e = FindTextEntry(handle);
    if (!e) return -1;
    if (!e->Finished) return 0;
    return e->Cancelled ? 2 : 1;
}

int GetKeyInputString(int handle, char* buffer, int size)
{
    const TextEntryRecord* e = FindTextEntry(handle);
    if (!e || !buffer || size <= 0) return -1;
    int n = 0;
    while (n < e->Length) {
        int width = CharWidthAt(e->Buffer, n, e->Length);
        // Copies only the whole characters that fit before the terminator, but returns the full
        // length: size 3 with "abcd" copies "ab" and returns 4.
        if (n + width > size - 1) break;
        n += width;
    }
    std::memcpy(buffer, e->Buffer, static_cast<size_t>(n));
    buffer[n] = '\0';
    return e->Length;
}

int SetKeyInputString(int handle, const char* text)
{
    TextEntryRecord* e = FindTextEntry(handle);
    if (!e || !text) return -1;
    int size = static_cast<int>(std::strlen(text));
    int n = 0;
    while (n < size) {
        int width = CharWidthAt(text, n, size);
        // The text is cut at the limit on a character boundary.
        if (n + width > e->Limit) break;
        n += width;
    }
    std::memcpy(e->Buffer, text, static_cast<size_t>(n));
    e->Buffer[n] = '\0';
    e->Length = e->Cursor = n;
    e->Finished = e->Cancelled = 0;
    return 0;
}

int SetKeyInputCursorPosition(int handle, int position)
{
    TextEntryRecord* e = FindTextEntry(handle);
    if (!e) return -1;
    // To the character boundary at or before the position.
    int at = 0;
    // A negative position gives 0, a position past the text gives its length, and a position
    // inside a two-byte character gives that character's start.
    while (at < e->Length && at < position) {
        int width = CharWidthAt(e->Buffer, at, e->Length);
        if (at + width > position) break;
        at += width;
    }
    e->Cursor = at;
    return 0;
}

int GetKeyInputCursorPosition(int handle)
{
    const TextEntryRecord* e = FindTextEntry(handle);
    return e ? e->Cursor : -1;
}
