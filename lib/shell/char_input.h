// Typed text: the character ring the window procedure fills, the input method's composition,
// and the key-input fields that take their characters out of the ring once per message pass.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"

constexpr int kCharRingSlots = 1025;  // one slot stays free: at most 1024 bytes wait
constexpr int kCompositionBytes = 1024;
constexpr int kClauseDataBytes = 1024;
constexpr int kTextEntryCount = 20;
constexpr int kTextEntryHandleKind = 10;

struct TextEntryRecord {
    int Used;
    int CheckValue;
    int Finished;
    int Cancelled;
    int Length;    // bytes, without the terminator
    int Limit;     // the largest length allowed
    int Cursor;    // byte offset, always at a character boundary
    char* Buffer;  // limit + 1 bytes at least, owned by the record
    int CancelAllowed;
    int SingleByteOnly;
    int NumbersOnly;
};

struct CharInputState {
    unsigned char Ring[kCharRingSlots];
    int ReadIndex;
    int WriteIndex;
    int Composing;
    int CompositionCursor;  // characters
    char CompositionText[kCompositionBytes + 1];
    char SavedCompositionText[kCompositionBytes + 1];
    void* CandidateList;
    int ImeEnabled;
    int ImeOpenStatus;
    int ResyncStep;  // 0 nothing to do, else the next step (1-4)
    unsigned char ClauseData[kClauseDataBytes];
    int ClauseCount;
    int BlinkStart;  // ms
    int BlinkPeriod;
    int CursorVisible;
    int ActiveEntry;  // handle, -1 for none
    TextEntryRecord Entries[kTextEntryCount];
    int EntryCheckCounter;  // the kind's counter of check values
};
extern CharInputState gCharInput;

// ---- character ring and input method (char_input.cpp) ----
int InitializeCharBuffer();
// The low 8 bits of the argument; -1 when the ring is full.
int PushInputChar(int byte);
// One whole character (1 or 2 bytes) into out[0..1]; 0 when none is complete. remove 0 peeks.
int PopInputChar(char out[2], int remove);
int IsInputControlCode(int byte);
plat::LRESULT HandleIMEMessage(plat::HWND window, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
int EnableIME(int flag);
int SetIMEOpenStatus(int flag);
int CountCharsInBytes(const char* text, int n);
int CountSameLeadingChars(const char* a, const char* b);
int RestartInputCursorBlink();
// On activation: when the input method is enabled and open, asks for the re-synchronisation.
int RequestIMEResyncOnActivation();
// Runs what is left of the re-synchronisation (the start of ProcessKeyInput).
int RunIMEResync();
// The width in bytes of the character that ends at offset `end` of the text (0 at 0).
int CharWidthBefore(const char* text, int end);

// ---- key-input fields (key_input.cpp) ----
int ProcessKeyInput();
int DeleteTextEntry(int handle);
int DeleteAllTextEntries();
// A new field of at most `limit` bytes; -1 when all 20 are in use or memory is short.
int MakeKeyInput(int limit, int cancelAllowed, int singleByteOnly, int numbersOnly);
// Makes the field the one that takes typed characters (-1: none); -1 for an invalid handle.
int SetActiveKeyInput(int handle);
int GetActiveKeyInput();
// 0 while open, 1 finished by Enter, 2 cancelled by Escape; -1 for an invalid handle.
int CheckKeyInput(int handle);
// Copies the text (at most size - 1 bytes, whole characters) and returns its length; -1 invalid.
int GetKeyInputString(int handle, char* buffer, int size);
// Replaces the text (cut to the limit at a character boundary); cursor at its end; re-opens the field.
int SetKeyInputString(int handle, const char* text);
int SetKeyInputCursorPosition(int handle, int position);
int GetKeyInputCursorPosition(int handle);
TextEntryRecord* FindTextEntry(int handle);
