// The character ring and the key-input fields, fed byte by byte as the window procedure feeds
// them.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/handle_table.h"
#include "core/library_state.h"
#include "font/font.h"
#include "library_fixture.h"
#include "shell/char_input.h"
#include "tarvo.h"

namespace {

class CharRing : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // Every CharRing test, and each edit case built on it, starts under code-page class 1
        // unless it sets another class itself.
        gLibraryState.CodePageClass = 1;
        // Empties the ring, so no byte left by an earlier test can pair with this test's first
        // byte.
        InitializeCharBuffer();
    }
    void TearDown() override
    {
        // The field table is global, so fields made in one test are deleted before the next test
        // makes its own.
        DeleteAllTextEntries();
        LibraryFixture::TearDown();
    }
    static void Type(const std::string& bytes)
    {
        // Bytes go in as unsigned char so that values from 0x80 up reach PushInputChar unchanged;
        // a push that does not return 0 fails the test.
        for (unsigned char c : bytes) ASSERT_EQ(PushInputChar(c), 0);
    }
    static std::string Pop(int remove = 1)
    {
        char out[2];
        // PopInputChar copies one whole character of one or two bytes and returns its length, or 0
        // when only a lead byte waits; the copy has no terminator, so the string is built from
        // that count. A remove of 0 leaves the bytes in the ring.
        int n = PopInputChar(out, remove);
        return std::string(out, static_cast<size_t>(n));
    }
};

TEST_F(CharRing, HoldsAtMost1024BytesAndKeepsThemWhenFull)
{
    // Fills all 1024 slots with the alphabet repeating, so each pop below can be checked against i
    // % 26.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(PushInputChar('a' + i % 26), 0) << i;
    // A push into a full ring returns -1 and leaves the 1024 bytes as they were.
    EXPECT_EQ(PushInputChar('!'), -1);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(Pop(), std::string(1, char('a' + i % 26))) << i;
    EXPECT_EQ(Pop(), "");
    // Indices wrap past slot 1024.
    for (int round = 0; round < 3; ++round) {
        // After 1024 pushes and 1024 pops both positions sit at the end of the storage, so these
        // three bytes cross the wrap point each round.
        Type("xyz");
        EXPECT_EQ(Pop(), "x");
        EXPECT_EQ(Pop(), "y");
        EXPECT_EQ(Pop(), "z");
    }
}

TEST_F(CharRing, TwoByteCharactersWaitForTheirTrailByte)
{
    Type("\x82");
    // A lead byte with nothing behind it yields an empty pop and is not removed.
    EXPECT_EQ(Pop(), "");
    EXPECT_EQ(Pop(), "") << "the lead byte stays for later";
    Type("\xA0");
    EXPECT_EQ(Pop(0), "\x82\xA0") << "a peek";
    EXPECT_EQ(Pop(0), "\x82\xA0") << "the peek consumed nothing";
    EXPECT_EQ(Pop(), "\x82\xA0");
    EXPECT_EQ(Pop(), "");
}

TEST_F(CharRing, ByteRulesFollowTheCodePageClass)
{
    // 0x80 followed by 'A' (0x41).
    Type("\x80\x41");
    EXPECT_EQ(Pop(0), "\x80") << "0x80 is a character of its own under Shift-JIS";
    // Changing the class after the bytes are queued shows that the lead-byte rule is applied when
    // a character is popped, not when its bytes are pushed.
    gLibraryState.CodePageClass = 2;
    EXPECT_EQ(Pop(), "\x80\x41") << "every byte from 0x80 leads under the Korean rule";
    // Control codes never lead.
    for (int code : {0x10, 0x1D, 0x1C, 0x1E, 0x1F}) EXPECT_EQ(IsInputControlCode(code), 1);
    EXPECT_EQ(IsInputControlCode(0x0D), 0);
}

TEST_F(CharRing, CountsCharacters)
{
    // Two two-byte characters and one single byte.
    EXPECT_EQ(CountCharsInBytes("\x82\xA0\x82\xA2z", 4), 2);
    // Five bytes: two two-byte characters plus 'z' give 3.
    EXPECT_EQ(CountCharsInBytes("\x82\xA0\x82\xA2z", 5), 3);
    // With a length of 1 the lead byte 0x82 is counted alone as one character.
    EXPECT_EQ(CountCharsInBytes("\x82\xA0\x82\xA2z", 1), 1);
    EXPECT_EQ(CountCharsInBytes("ab", 10), 2);
    EXPECT_EQ(CountCharsInBytes("a\x82", 10), 2) << "a lead byte at the end stands alone";
    // The comparison goes by whole characters: the two-byte character and 'x' match, then 'y' and
    // 'z' differ, giving 2.
    EXPECT_EQ(CountSameLeadingChars("\x82\xA0xy", "\x82\xA0xz"), 2);
    // The lead bytes agree but the trail bytes differ, so even the first character does not count.
    EXPECT_EQ(CountSameLeadingChars("\x82\xA0", "\x82\xA2"), 0);
    // The count stops where the shorter string ends.
    EXPECT_EQ(CountSameLeadingChars("abc", "ab"), 2);
}

// One editing case: a field, its text and cursor, the bytes typed, and what it must end as.
struct EditCase {
    const char* Name;
    // Limit is the field's size in bytes; the three flags are 0 or 1; CodePageClass is stored in
    // the library state before the field is made.
    int Limit, CancelAllowed, SingleByteOnly, NumbersOnly, CodePageClass;
    const char* Text;
    // Cursor and ExpectCursor are byte offsets into the text.
    int Cursor;
    const char* Typed;
    const char* ExpectText;
    int ExpectCursor;
    // 0 while still editing, 1 once Enter finished the field, 2 once Escape cancelled it.
    int ExpectState;  // CheckKeyInput
};

// A full field makes room by dropping bytes from its end: with limit 5, "abcde" and the cursor at
// 2, typing 'Z' gives "abZcd"; with limit 4, "ab" plus a two-byte character and the cursor at 1,
// 'Z' would leave a lone 0x82 at the end, so the whole character goes and "aZb" remains. At the
// end of a full field the last character is replaced and the cursor stays.
const EditCase kEditCases[] = {
    {"insert into full field", 5, 0, 0, 0, 1, "abcde", 2, "Z", "abZcd", 3, 0},
    {"insert at end of full field", 5, 0, 0, 0, 1, "abcde", 5, "Z", "abcdZ", 5, 0},
    {"insert into room", 8, 0, 0, 0, 1, "abc", 1, "XY", "aXYbc", 3, 0},
    {"backspace at start", 8, 0, 0, 0, 1, "abc", 0, "\x08", "abc", 0, 0},
    {"delete at end", 8, 0, 0, 0, 1, "abc", 3, "\x10", "abc", 3, 0},
    {"backspace", 8, 0, 0, 0, 1, "abc", 2, "\x08", "ac", 1, 0},
    {"delete", 8, 0, 0, 0, 1, "abc", 1, "\x10", "ac", 1, 0},
    {"backspace over two-byte", 8, 0, 0, 0, 1, "a\x82\xA0", 3, "\x08", "a", 1, 0},
    {"delete two-byte", 8, 0, 0, 0, 1,
     "\x82\xA0"
     "b",
     0, "\x10", "b", 0, 0},
    {"left and right over two-byte", 8, 0, 0, 0, 1,
     "\x82\xA0"
     "b",
     0, "\x1C\x1C\x1D",
     "\x82\xA0"
     "b",
     2, 0},
    {"left at start, right at end", 8, 0, 0, 0, 1, "ab", 0, "\x1D\x1C\x1C\x1C", "ab", 2, 0},
    {"tab up down dropped", 8, 0, 0, 0, 1, "ab", 1, "\x09\x1E\x1F", "ab", 1, 0},
    // A trail byte in the lead range: 0x81 0x81 is one character, then 'a'.
    {"backspace after lead-range trail", 8, 0, 0, 0, 1,
     "\x81\x81"
     "a",
     3, "\x08", "\x81\x81", 2, 0},
    {"left after lead-range trail", 8, 0, 0, 0, 1,
     "\x81\x81"
     "a",
     3, "\x1D",
     "\x81\x81"
     "a",
     2, 0},
    {"korean backspace", 8, 0, 0, 0, 2,
     "\xB0\xA1"
     "a",
     3, "\x08", "\xB0\xA1", 2, 0},
    {"korean two backspaces", 8, 0, 0, 0, 2, "\xB0\xA1\xB0\xA1", 4, "\x08\x08", "", 0, 0},
    {"full field pushes two-byte off the end", 4, 0, 0, 0, 1, "ab\x82\xA0", 1, "Z", "aZb", 2, 0},
    {"two-byte at end of full field", 4, 0, 0, 0, 1, "abcd", 4, "\x82\xA0", "ab\x82\xA0", 4, 0},
    {"two-byte wider than the field", 1, 0, 0, 0, 1, "", 0, "\x82\xA0z", "z", 1, 0},
    {"numbers: digits only", 8, 0, 0, 1, 1, "", 0,
     "1a2\x82\xA0"
     "3",
     "123", 3, 0},
    {"numbers: minus at start", 8, 0, 0, 1, 1, "12", 0, "-", "-12", 1, 0},
    {"numbers: minus elsewhere", 8, 0, 0, 1, 1, "12", 1, "-", "12", 1, 0},
    {"numbers: minus before minus", 8, 0, 0, 1, 1, "-1", 0, "-", "--1", 1, 0},
    {"single-byte only", 8, 0, 1, 0, 1, "", 0,
     "a\x82\xA0"
     "b",
     "ab", 2, 0},
    {"enter finishes", 8, 0, 0, 0, 1, "", 0, "ab\rcd", "ab", 2, 1},
    {"escape cancels where allowed", 8, 1, 0, 0, 1, "", 0,
     "ab\x1B"
     "cd",
     "ab", 2, 2},
    {"escape ignored otherwise", 8, 0, 0, 0, 1, "", 0,
     "ab\x1B"
     "cd",
     "abcd", 4, 0},
};

// Built on CharRing, so each case gets an empty ring and a clean field table.
class KeyInputEdits : public CharRing, public ::testing::WithParamInterface<EditCase> {};

TEST_P(KeyInputEdits, EditTheActiveField)
{
    const EditCase& c = GetParam();
    // Set before any typed byte is processed, since the byte rules are read at that point.
    gLibraryState.CodePageClass = c.CodePageClass;
    int h = MakeKeyInput(c.Limit, c.CancelAllowed, c.SingleByteOnly, c.NumbersOnly);
    ASSERT_NE(h, -1);
    // A new field becomes the active one, and ProcessKeyInput feeds the ring's bytes only to the
    // active field.
    EXPECT_EQ(GetActiveKeyInput(), h);
    ASSERT_EQ(SetKeyInputString(h, c.Text), 0);
    ASSERT_EQ(SetKeyInputCursorPosition(h, c.Cursor), 0);
    ASSERT_EQ(GetKeyInputCursorPosition(h), c.Cursor);
    Type(c.Typed);
    // Drains the ring into the active field, applying each edit code in the order typed.
    ASSERT_EQ(ProcessKeyInput(), 0);
    char text[64];
    // 64 bytes is more than any case's limit of at most 8.
    GetKeyInputString(h, text, sizeof text);
    EXPECT_EQ(std::string(text), std::string(c.ExpectText));
    EXPECT_EQ(GetKeyInputCursorPosition(h), c.ExpectCursor);
    EXPECT_EQ(CheckKeyInput(h), c.ExpectState);
    const TextEntryRecord* e = FindTextEntry(h);
    // Length must match the bytes before the terminator after every edit.
    EXPECT_EQ(e->Length, static_cast<int>(std::strlen(c.ExpectText)));
    EXPECT_LE(e->Length, e->Limit);
}

// Test names may hold only letters, digits and underscores, so every other character of a case's
// name becomes '_'; the names in kEditCases stay distinct after this.
INSTANTIATE_TEST_SUITE_P(Cases, KeyInputEdits, ::testing::ValuesIn(kEditCases),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                             std::string n;
                             for (const char* p = info.param.Name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST_F(CharRing, AFinishedFieldLeavesLaterCharactersInTheRing)
{
    int h = MakeKeyInput(8, 0, 0, 0);
    // Enter after "ab" finishes the field, and processing stops there.
    Type("ab\rcd");
    ASSERT_EQ(ProcessKeyInput(), 0);
    EXPECT_EQ(CheckKeyInput(h), 1);
    // The bytes typed after Enter are still queued for whatever reads the ring next.
    EXPECT_EQ(Pop(), "c");
    EXPECT_EQ(Pop(), "d");
}

TEST_F(CharRing, InvalidHandlesAreRefused)
{
    int h = MakeKeyInput(8, 0, 0, 0);
    ASSERT_EQ(h & 0x78000000, 0x50000000);
    const int slot = LibraryHandleSlot(h), check = LibraryHandleCheck(h);
    // Each bad value changes one part of the real handle: the first argument, the slot (20 lies
    // past the last of the twenty slots), the neighbouring slot, or the check value; -1 stands for
    // no field.
    for (int bad : {MakeLibraryHandle(4, slot, check), MakeLibraryHandle(10, 20, check),
                    MakeLibraryHandle(10, slot + 1, check), MakeLibraryHandle(10, slot, check + 1), -1}) {
        EXPECT_EQ(DeleteTextEntry(bad), -1) << std::hex << bad;
        // SetActiveKeyInput accepts -1 and refuses the other bad handles.
        ASSERT_EQ(SetActiveKeyInput(bad), bad == -1 ? 0 : -1);
        // Written directly, past SetActiveKeyInput, so that ProcessKeyInput's own handle check is
        // what is tested; with -1 it has no field to feed and returns 0.
        gCharInput.ActiveEntry = bad;
        EXPECT_EQ(ProcessKeyInput(), bad == -1 ? 0 : -1) << std::hex << bad;
    }
    // A stale handle does not reach a field made again in the same slot.
    ASSERT_EQ(DeleteTextEntry(h), 0);
    // The freed slot is reused, but the new handle carries a different check value, so the old
    // handle h is refused.
    int again = MakeKeyInput(8, 0, 0, 0);
    EXPECT_EQ(LibraryHandleSlot(again), slot);
    EXPECT_EQ(CheckKeyInput(h), -1);
    EXPECT_EQ(CheckKeyInput(again), 0);
}

TEST_F(CharRing, TwentyFieldsAtMostAndTheLastDeletionTurnsTheInputMethodOff)
{
    std::vector<int> handles;
    // Fills every slot, so the next MakeKeyInput has no room and returns -1.
    for (int i = 0; i < kTextEntryCount; ++i) handles.push_back(MakeKeyInput(4, 0, 0, 0));
    for (int h : handles) ASSERT_NE(h, -1);
    EXPECT_EQ(MakeKeyInput(4, 0, 0, 0), -1);
    gCharInput.ImeEnabled = 1;
    ASSERT_EQ(DeleteTextEntry(handles[3]), 0);
    // Deleting one of several fields leaves the input method on; only emptying the table turns it
    // off.
    EXPECT_EQ(gCharInput.ImeEnabled, 1);
    ASSERT_EQ(DeleteAllTextEntries(), 0);
    EXPECT_EQ(gCharInput.ImeEnabled, 0);
    EXPECT_EQ(gCharInput.ActiveEntry, -1);
    for (const TextEntryRecord& e : gCharInput.Entries) EXPECT_EQ(e.Used, 0);
}

// Random typing into fields of two-byte text, under both byte rules: the cursor always stands
// at a character boundary, the text never exceeds the limit, and no lone lead byte is left.
TEST_F(CharRing, RandomEditingKeepsWholeCharacters)
{
    // A fixed seed makes a failing trial and step repeat on every run.
    std::mt19937 rng(20261214);
    // Letters, a digit and a minus for the numbers-only rule, bytes from 0x80 up that can lead or
    // trail under either class, and the edit codes for backspace, delete and the two cursor moves.
    const unsigned char pool[] = {'a', '1', '-', 0x81, 0x82, 0x9F, 0xA0, 0xB0, 0xE0, 0x40, 0x08, 0x10, 0x1C, 0x1D};
    for (int trial = 0; trial < 400; ++trial) {
        // Odd trials use class 2, even trials class 1.
        gLibraryState.CodePageClass = 1 + trial % 2;
        // Clears the ring, so a lead byte left over from the last trial cannot pair with this
        // trial's first byte.
        InitializeCharBuffer();
        // Limits from 1 to 9 bytes.
        int limit = 1 + static_cast<int>(rng() % 9);
        // About one field in four is single-byte only, and one in five numbers only.
        int h = MakeKeyInput(limit, 0, static_cast<int>(rng() % 4 == 0), static_cast<int>(rng() % 5 == 0));
        for (int step = 0; step < 60; ++step) {
            // The result is not checked because each step drains the ring before the next push, so
            // it never fills.
            PushInputChar(pool[rng() % sizeof pool]);
            ASSERT_EQ(ProcessKeyInput(), 0);
            const TextEntryRecord* e = FindTextEntry(h);
            ASSERT_LE(e->Length, limit);
            ASSERT_EQ(static_cast<int>(std::strlen(e->Buffer)), e->Length) << "terminator moved";
            // Walk the text in whole characters: the cursor is met on the way and the walk ends
            // exactly at the end.
            int at = 0;
            bool cursorMet = e->Cursor == 0;
            while (at < e->Length) {
                // Uses the same lead-byte test as the field, so a character is stepped over as 2
                // bytes when it starts with a lead byte.
                int w = IsDoubleByteLead(e->Buffer + at, gLibraryState.CodePageClass) ? 2 : 1;
                at += w;
                cursorMet = cursorMet || at == e->Cursor;
            }
            // A walk that passes Length means the last character was cut after its lead byte.
            ASSERT_EQ(at, e->Length) << "a lone lead byte at the end, trial " << trial << " step " << step;
            ASSERT_TRUE(cursorMet) << "cursor " << e->Cursor << " inside a character, trial " << trial;
        }
        DeleteAllTextEntries();
    }
}

// Start-up clears the field table, so a field cannot be made before it (nor after the end).
TEST_F(LibraryFixture, KeyInputFieldsAreRefusedOutsideARunningLibrary)
{
    gLibraryState.WindowMode = 1;
    // Before the library has started, the field is refused and no slot is taken.
    EXPECT_EQ(ApiMakeKeyInput(8, 0, 0, 0), -1);
    for (const TextEntryRecord& e : gCharInput.Entries) EXPECT_EQ(e.Used, 0);
    ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    int h = ApiMakeKeyInput(8, 0, 0, 0);
    ASSERT_NE(h, -1);
    ASSERT_EQ(ApiSetKeyInputString(h, "ab"), 0);
    char text[16] = {};
    // The string's length in bytes is returned.
    ASSERT_EQ(ApiGetKeyInputString(h, text, sizeof text), 2);
    EXPECT_EQ(std::string(text), "ab");
    ApiTerminateLibrary();
    // After termination fields are refused again, and the table was emptied by it.
    EXPECT_EQ(ApiMakeKeyInput(8, 0, 0, 0), -1);
    for (const TextEntryRecord& e : gCharInput.Entries) EXPECT_EQ(e.Used, 0);
}

}  // namespace
