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
    int used;
    int checkValue;
    int finished;
    int cancelled;
    int length;    // bytes, without the terminator
    int limit;     // the largest length allowed
    int cursor;    // byte offset, always at a character boundary
    char* buffer;  // limit + 1 bytes at least, owned by the record
    int cancelAllowed;
    int singleByteOnly;
    int numbersOnly;
};

struct CharInputState {
    unsigned char ring[kCharRingSlots];
    int readIndex;
    int writeIndex;
    int composing;
    int compositionCursor;  // characters
    char compositionText[kCompositionBytes + 1];
    char savedCompositionText[kCompositionBytes + 1];
    void* candidateList;
    int imeEnabled;
    int imeOpenStatus;
    int resyncStep;  // 0 nothing to do, else the next step (1-4)
    unsigned char clauseData[kClauseDataBytes];
    int clauseCount;
    int blinkStart;  // ms
    int blinkPeriod;
    int cursorVisible;
    int activeEntry;  // handle, -1 for none
    TextEntryRecord entries[kTextEntryCount];
    int entryCheckCounter;  // the kind's counter of check values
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
