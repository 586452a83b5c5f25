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
    char OsText[256];
    char DirectXVersionText[256];  // nothing writes it; stays empty
    char CpuName[256];
    int CpuClock;                 // MHz
    uint32_t FreePhysicalMemory;  // bytes, clamped to 32 bits
    uint32_t TotalPhysicalMemory;
    char DisplayDriverDescription[256];
    char DisplayDriverName[256];
    uint32_t FreeVideoMemory;
    uint32_t TotalVideoMemory;
};

// Debug allocator header. On 64 bits the five fields take 40 bytes, so each half is widened
// from 32 to 48 bytes (header 96 bytes, data stays 16-byte aligned). The second half is a
// byte-for-byte copy of the first, the damage check.
struct MemoryBlockHeader {
    char Name[16];  // last 15 characters of the caller's source name
    uint16_t Id;
    uint16_t Line;
    int32_t Size;
    MemoryBlockHeader* Previous;
    MemoryBlockHeader* Next;
    unsigned char Padding[8];  // zero, part of the checked half
    unsigned char CheckCopy[48];
};
constexpr int kMemoryBlockHeaderHalf = 48;
constexpr int kMemoryBlockHeaderSize = 96;
static_assert(sizeof(MemoryBlockHeader) == kMemoryBlockHeaderSize);
static_assert(offsetof(MemoryBlockHeader, CheckCopy) == kMemoryBlockHeaderHalf);

struct MemoryBlockList {
    MemoryBlockHeader Head;     // never allocated; the oldest end of the list
    MemoryBlockHeader* Newest;  // null before the first allocation
    uint16_t NextId;            // wraps from 65535 to 0
    int TotalBytes;
    int BlockCount;
    int TraceAll;
    int LogTotals;
    int CheckOnChange;
    int TraceSize;  // negative: trace all; else trace blocks of this size
};

constexpr int kApiLockQueueSize = 4096;
struct ApiLockQueuePair {
    uint32_t ThreadId;   // 0 in a free pair
    plat::HANDLE Event;  // manual-reset, owned by the pair for the lock's life
};
struct ApiLockState {
    int Depth;
    int Locked;
    uint32_t Owner;  // 0xFFFFFFFF after the last release
    ApiLockQueuePair Queue[kApiLockQueueSize];
    int Initialised;  // read across threads
    int Waiters;
    plat::CRITICAL_SECTION Section;
};

struct ScreenLogState {
    int Started;
    int FontHandle;  // -1 when none
    int FontNeeded;
    int Column;
    int CurrentLine;  // 0 to 79
    char Text[80][255];
    int ShowFlag;
    int FontSize;  // 16
    int TabWidth;  // 4
    int LineWidth;
};

struct MenuItemEntry {
    plat::HMENU Menu;
    int16_t Position;
    uint16_t Id;
    char Name[128];
};

struct ToolbarButtonRecord {
    int Id;
    int State;
    int Type;  // 0 plain button, 3 gap
    int Extra;
    int Clicked;
};

struct ToolbarState {
    int Exists;
    plat::HWND Window;
    plat::HBITMAP Bitmap;
    int ButtonCount;
    ToolbarButtonRecord Buttons[64];
};

using ModeChangeCallbackFn = void (*)(void* data);
using ActivationCallbackFn = void (*)(int active, void* data);
using MenuCallbackFn = void (*)(uint16_t itemId);
using MenuNameCallbackFn = void (*)(const char* itemName, uint16_t itemId);
using MessageCallbackFn = plat::LRESULT (*)(plat::HWND window, uint32_t message, plat::WPARAM wParam,
                                            plat::LPARAM lParam);
using MessageHookSetter = plat::HHOOK (*)(plat::HWND window);

struct LibraryState {
    // System information (kept).
    SystemInfoRecord SystemInfo;

    // Process, window and message loop.
    plat::HINSTANCE ModuleInstance;
    plat::HWND Window;  // kept
    plat::HANDLE MessageThread;
    uint32_t MessageThreadId;
    int MessageThreadEnded;   // read across threads
    plat::HRGN WindowRegion;  // kept
    int WindowStyleMode;      // kept, 0-6
    int UserWindowMode;       // kept
    plat::WNDPROC UserWindowProc;
    uint32_t MainThreadId;
    RectInt ClientRect;  // screen coordinates
    int WindowMode;      // kept; 1 window, 0 full screen
    int ModeChangeRunning;
    int UserModeSwitchAllowed;                // kept
    ModeChangeCallbackFn ModeChangeCallback;  // kept
    void* ModeChangeCallbackData;             // kept
    int QuitFlag;                             // read across threads
    int ClosePosted;
    int DisplayChangeSeen;
    int Active;
    int ModeChangeRequested;
    int KeepWindowOnClose;  // kept
    int NoQuitMessage;      // kept
    int EndingState;        // 0 running, 1 terminating, 4 WM_CLOSE while running
    int Painting;
    int MouseDisplayFlag;
    int CursorShown;

    // Timers, desktop and start-up state.
    int PerfCounterUsable;
    uint64_t PerfCounterFrequency;
    int DesktopWidth;
    int DesktopHeight;
    int DesktopColorBits;
    int ComInitialised;
    int CreatingWindow;
    int AllowDoubleStart;  // kept
    int PlainFilesOnly;    // kept
    int LogIndent;
    int LogMidLine;
    int NoTimeStamp;  // kept
    RectInt DrawClipRect;

    // Window background and activation.
    GraphImage* BackgroundImage;  // non-null while an image is set (the record owns it)
    int BackgroundGraph;
    int BackgroundColorSet;  // kept
    int BackgroundRed;       // kept, 0-255
    int BackgroundGreen;     // kept
    int BackgroundBlue;      // kept
    ActivationCallbackFn ActivationCallback;
    void* ActivationCallbackData;

    // Start-up flags, paths and names.
    int Initialised;
    int Initialising;           // kept
    char StartDirectory[260];   // kept
    char WindowTitle[256];      // kept
    char WindowClassName[256];  // kept
    int LogOff;                 // kept
    int DatedLogName;           // kept
    char LogFileName[256];      // kept

    // On-screen log (not kept) and the run-in-background word (kept).
    ScreenLogState ScreenLog;
    int RunInBackground;  // kept
    int IconResource;     // kept

    // Menu (handle, enabled, callbacks, hidden, always shown kept) and toolbar (not kept).
    plat::HACCEL AcceleratorTable;        // kept
    plat::HMENU Menu;                     // kept
    int MenuEnabled;                      // kept
    MenuCallbackFn MenuCallback;          // kept
    MenuNameCallbackFn MenuNameCallback;  // kept
    int MenuHidden;                       // kept
    int MenuAlwaysShown;                  // kept
    int MenuShown;
    int MouseNearTop;
    uint16_t ChosenItems[64];
    int ChosenItemCount;
    MenuItemEntry MenuItems[128];
    int MenuItemCount;
    ToolbarState Toolbar;

    // Window options (kept unless noted).
    int Resizable;
    double ZoomRate;   // values up to 0 read as 1.0
    int VisibleStyle;  // not kept
    int HiddenWindow;

    // System-key lock (none kept).
    int SystemKeyLock;
    plat::HHOOK KeyboardHook;
    plat::HHOOK MessageHook;
    char HookModulePath[260];
    int HookModuleWritten;
    plat::HMODULE HookModule;
    MessageHookSetter SetMessageHook;

    // Processor and version (kept).
    int DirectXVersion;  // 0x70000
    int OsCode;          // 0x107 Windows XP, 0x108 Vista; NT family from 0x104
    int MmxFlag;
    int TimeStampCounterUsable;
    uint64_t TimeStampCounterFrequency;

    // Further fields.
    MessageCallbackFn MessageCallback;  // kept
    int LogStartTime;                   // kept
    plat::HWND ExtraWindows[100];
    int ExtraWindowCount;
    int PresetWindowX;            // kept
    int PresetWindowY;            // kept
    int PresetWindowPositionSet;  // kept
    int NoWindow;                 // kept
    int NoGraphics;               // kept
    int NoSound;                  // kept
    int NoInput;                  // kept
    plat::HWND DialogWindow;
    char* DroppedFiles[1000];
    int DroppedFileCount;
    MemoryBlockList BlockList;  // kept
    int CodePageClass;          // 2 when the OEM code page is 949, else 1
    ApiLockState ApiLock;       // kept
};

static_assert(std::is_trivially_copyable_v<LibraryState>);
static_assert(offsetof(LibraryState, SystemInfo) == 0);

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
