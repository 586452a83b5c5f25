// The library's one main state record. A single static instance, zero when the process starts.
// The window set-up saves the kept fields, clears the record and writes them back; the record
// is therefore plain data (trivially copyable): flags that other threads read are plain ints
// accessed through LoadSharedFlag/StoreSharedFlag.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"
#include "tarvo.h"

struct GraphImage;

// System information: the start of LibraryState (GetSystemInfoRecord returns its address).
struct SystemInfoRecord {
    char osText[256];
    char directXVersionText[256];  // nothing writes it; stays empty
    char cpuName[256];
    int cpuClock;                 // MHz
    uint32_t freePhysicalMemory;  // bytes, clamped to 32 bits
    uint32_t totalPhysicalMemory;
    char displayDriverDescription[256];
    char displayDriverName[256];
    uint32_t freeVideoMemory;
    uint32_t totalVideoMemory;
};

// Debug allocator header. On 64 bits the five fields take 40 bytes, so each half is widened
// from 32 to 48 bytes (header 96 bytes, data stays 16-byte aligned). The second half is a
// byte-for-byte copy of the first, the damage check.
struct MemoryBlockHeader {
    char name[16];  // last 15 characters of the caller's source name
    uint16_t id;
    uint16_t line;
    int32_t size;
    MemoryBlockHeader* previous;
    MemoryBlockHeader* next;
    unsigned char padding[8];  // zero, part of the checked half
    unsigned char checkCopy[48];
};
constexpr int kMemoryBlockHeaderHalf = 48;
constexpr int kMemoryBlockHeaderSize = 96;
static_assert(sizeof(MemoryBlockHeader) == kMemoryBlockHeaderSize);
static_assert(offsetof(MemoryBlockHeader, checkCopy) == kMemoryBlockHeaderHalf);

struct MemoryBlockList {
    MemoryBlockHeader head;     // never allocated; the oldest end of the list
    MemoryBlockHeader* newest;  // null before the first allocation
    uint16_t nextId;            // wraps from 65535 to 0
    int totalBytes;
    int blockCount;
    int traceAll;
    int logTotals;
    int checkOnChange;
    int traceSize;  // negative: trace all; else trace blocks of this size
};

constexpr int kApiLockQueueSize = 4096;
struct ApiLockQueuePair {
    uint32_t threadId;   // 0 in a free pair
    plat::HANDLE event;  // manual-reset, owned by the pair for the lock's life
};
struct ApiLockState {
    int depth;
    int locked;
    uint32_t owner;  // 0xFFFFFFFF after the last release
    ApiLockQueuePair queue[kApiLockQueueSize];
    int initialised;  // read across threads
    int waiters;
    plat::CRITICAL_SECTION section;
};

struct ScreenLogState {
    int started;
    int fontHandle;  // -1 when none
    int fontNeeded;
    int column;
    int currentLine;  // 0 to 79
    char text[80][255];
    int showFlag;
    int fontSize;  // 16
    int tabWidth;  // 4
    int lineWidth;
};

struct MenuItemEntry {
    plat::HMENU menu;
    int16_t position;
    uint16_t id;
    char name[128];
};

struct ToolbarButtonRecord {
    int id;
    int state;
    int type;  // 0 plain button, 3 gap
    int extra;
    int clicked;
};

struct ToolbarState {
    int exists;
    plat::HWND window;
    plat::HBITMAP bitmap;
    int buttonCount;
    ToolbarButtonRecord buttons[64];
};

using ModeChangeCallback = void (*)(void* data);
using ActivationCallback = void (*)(int active, void* data);
using MenuCallback = void (*)(uint16_t itemId);
using MenuNameCallback = void (*)(const char* itemName, uint16_t itemId);
using MessageCallback = plat::LRESULT (*)(plat::HWND window, uint32_t message, plat::WPARAM wParam,
                                          plat::LPARAM lParam);
using MessageHookSetter = plat::HHOOK (*)(plat::HWND window);

struct LibraryState {
    // System information (kept).
    SystemInfoRecord systemInfo;

    // Process, window and message loop.
    plat::HINSTANCE moduleInstance;
    plat::HWND window;  // kept
    plat::HANDLE messageThread;
    uint32_t messageThreadId;
    int messageThreadEnded;   // read across threads
    plat::HRGN windowRegion;  // kept
    int windowStyleMode;      // kept, 0-6
    int userWindowMode;       // kept
    plat::WNDPROC userWindowProc;
    uint32_t mainThreadId;
    RectInt clientRect;  // screen coordinates
    int windowMode;      // kept; 1 window, 0 full screen
    int modeChangeRunning;
    int userModeSwitchAllowed;              // kept
    ModeChangeCallback modeChangeCallback;  // kept
    void* modeChangeCallbackData;           // kept
    int quitFlag;                           // read across threads
    int closePosted;
    int displayChangeSeen;
    int active;
    int modeChangeRequested;
    int keepWindowOnClose;  // kept
    int noQuitMessage;      // kept
    int endingState;        // 0 running, 1 terminating, 4 WM_CLOSE while running
    int painting;
    int mouseDisplayFlag;
    int cursorShown;

    // Timers, desktop and start-up state.
    int perfCounterUsable;
    uint64_t perfCounterFrequency;
    int desktopWidth;
    int desktopHeight;
    int desktopColorBits;
    int comInitialised;
    int creatingWindow;
    int allowDoubleStart;  // kept
    int plainFilesOnly;    // kept
    int logIndent;
    int logMidLine;
    int noTimeStamp;  // kept
    RectInt drawClipRect;

    // Window background and activation.
    GraphImage* backgroundImage;  // non-null while an image is set (the record owns it)
    int backgroundGraph;
    int backgroundColorSet;  // kept
    int backgroundRed;       // kept, 0-255
    int backgroundGreen;     // kept
    int backgroundBlue;      // kept
    ActivationCallback activationCallback;
    void* activationCallbackData;

    // Start-up flags, paths and names.
    int initialised;
    int initialising;           // kept
    char startDirectory[260];   // kept
    char windowTitle[256];      // kept
    char windowClassName[256];  // kept
    int logOff;                 // kept
    int datedLogName;           // kept
    char logFileName[256];      // kept

    // On-screen log (not kept) and the run-in-background word (kept).
    ScreenLogState screenLog;
    int runInBackground;  // kept
    int iconResource;     // kept

    // Menu (handle, enabled, callbacks, hidden, always shown kept) and toolbar (not kept).
    plat::HACCEL acceleratorTable;      // kept
    plat::HMENU menu;                   // kept
    int menuEnabled;                    // kept
    MenuCallback menuCallback;          // kept
    MenuNameCallback menuNameCallback;  // kept
    int menuHidden;                     // kept
    int menuAlwaysShown;                // kept
    int menuShown;
    int mouseNearTop;
    uint16_t chosenItems[64];
    int chosenItemCount;
    MenuItemEntry menuItems[128];
    int menuItemCount;
    ToolbarState toolbar;

    // Window options (kept unless noted).
    int resizable;
    double zoomRate;   // values up to 0 read as 1.0
    int visibleStyle;  // not kept
    int hiddenWindow;

    // System-key lock (none kept).
    int systemKeyLock;
    plat::HHOOK keyboardHook;
    plat::HHOOK messageHook;
    char hookModulePath[260];
    int hookModuleWritten;
    plat::HMODULE hookModule;
    MessageHookSetter setMessageHook;

    // Processor and version (kept).
    int directXVersion;  // 0x70000
    int osCode;          // 0x107 Windows XP, 0x108 Vista; NT family from 0x104
    int mmxFlag;
    int timeStampCounterUsable;
    uint64_t timeStampCounterFrequency;

    // Further fields.
    MessageCallback messageCallback;  // kept
    int logStartTime;                 // kept
    plat::HWND extraWindows[100];
    int extraWindowCount;
    int presetWindowX;            // kept
    int presetWindowY;            // kept
    int presetWindowPositionSet;  // kept
    int noWindow;                 // kept
    int noGraphics;               // kept
    int noSound;                  // kept
    int noInput;                  // kept
    plat::HWND dialogWindow;
    char* droppedFiles[1000];
    int droppedFileCount;
    MemoryBlockList blockList;  // kept
    int codePageClass;          // 2 when the OEM code page is 949, else 1
    ApiLockState apiLock;       // kept
};

static_assert(std::is_trivially_copyable_v<LibraryState>);
static_assert(offsetof(LibraryState, systemInfo) == 0);

extern LibraryState gLibraryState;

// Flags read by another thread than the one that writes them.
inline int LoadSharedFlag(int& flag) { return std::atomic_ref<int>(flag).load(std::memory_order_acquire); }
inline void StoreSharedFlag(int& flag, int value)
{
    std::atomic_ref<int>(flag).store(value, std::memory_order_release);
}

// The address of the system information record (the start of the library state).
SystemInfoRecord* GetSystemInfoRecord();

// Small getters of the library state.
int GetQuitFlag();
plat::HWND GetLibraryWindow();
int IsWindowedMode();
int GetDesktopModeInfo(int* width, int* height, int* bits);
int IsLibraryWindowActive();
int GetMouseDisplayFlag();
int IsMMXUsable();
int IsClosePosted();
int HasWindowRegion();
