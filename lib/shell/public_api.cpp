// The public function layer: each entry holds the API lock around the library function it serves.
#include "tarvo.h"

#include "core/api_lock.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/random.h"
#include "core/timing.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "input/input.h"
#include "network/network.h"
#include "screen/screen.h"
#include "shell/char_input.h"
#include "shell/message_loop.h"
#include "shell/screen_log.h"
#include "shell/startup.h"
#include "softrender/pixel_format.h"
#include "sound/sound.h"

namespace {

// Holds the API lock for one public call.
class ApiLockGuard {
public:
    // The constructor takes the API lock and the destructor releases it, so a public entry keeps
    // the lock from its first line to its return, whichever return path it takes.
    ApiLockGuard() { LockLibraryApi(); }
    ~ApiLockGuard() { UnlockLibraryApi(); }
    // Copying is deleted so each guard stands for exactly one lock and one unlock; a copy would
    // unlock twice.
    ApiLockGuard(const ApiLockGuard&) = delete;
    ApiLockGuard& operator=(const ApiLockGuard&) = delete;
};

}  // namespace

int ApiInitializeLibrary()
{
    ApiLockGuard lock;
    return InitializeLibrary();
}

int ApiTerminateLibrary()
{
    // The guard sits in an inner scope so the lock is released before FreeLibraryApiLock runs; the
    // lock is never freed while this thread still holds it.
    int result;
    {
        ApiLockGuard lock;
        result = TerminateLibrary();
    }
    FreeLibraryApiLock();
    return result;
}

intptr_t ApiOpenFileForRead(const char* fileName)
{
    ApiLockGuard lock;
    return OpenFileForRead(fileName, 0, 1);
}

int ApiCloseReadFile(intptr_t fileHandle)
{
    ApiLockGuard lock;
    return CloseReadFile(fileHandle);
}

int ApiProcessMessage()
{
    ApiLockGuard lock;
    // The lock is held for the whole pump, so another thread entering the public layer waits until
    // the pumped messages have been dispatched; the result is -1 once the quit flag is set, else
    // 0.
    return ShellProcessMessage();
}

int ApiChangeWindowMode(int windowMode)
{
    ApiLockGuard lock;
    // ChangeWindowMode can pump messages for up to kDisplayChangeWaitMs while waiting for the
    // display change, and the lock stays held the whole time.
    return ChangeWindowMode(windowMode);
}

int ApiGetMillisecondCount(int unused)
{
    ApiLockGuard lock;
    // The argument is passed on unchanged; the lock keeps the count from being read while another
    // thread is inside the library.
    return GetMillisecondCount(unused);
}

int ApiGetRandomInt(int max)
{
    ApiLockGuard lock;
    return GetRandomInt(max);
}

int ApiIsKeyDown(int keyCode)
{
    ApiLockGuard lock;
    return IsKeyDown(keyCode);
}

int ApiGetPadInputBits(int request)
{
    ApiLockGuard lock;
    return GetPadInputBits(request);
}

int ApiMakeKeyInput(int limit, int cancelAllowed, int singleByteOnly, int numbersOnly)
{
    ApiLockGuard lock;
    // Start-up clears the field table: a field made before it would be lost with its buffer.
    if (gLibraryState.Initialised != 1) return -1;
    // The check runs under the lock, so start-up cannot finish or begin between the test and the
    // field's creation.
    return MakeKeyInput(limit, cancelAllowed, singleByteOnly, numbersOnly);
}

int ApiDeleteKeyInput(int handle)
{
    ApiLockGuard lock;
    // The public name differs from the function it serves: removing a key input goes through
    // DeleteTextEntry.
    return DeleteTextEntry(handle);
}

int ApiSetActiveKeyInput(int handle)
{
    ApiLockGuard lock;
    return SetActiveKeyInput(handle);
}

int ApiCheckKeyInput(int handle)
{
    ApiLockGuard lock;
    return CheckKeyInput(handle);
}

int ApiGetKeyInputString(int handle, char* buffer, int size)
{
    ApiLockGuard lock;
    // The copy into the caller's buffer happens while the lock is held, so the text cannot change
    // halfway through.
    return GetKeyInputString(handle, buffer, size);
}

int ApiSetKeyInputString(int handle, const char* text)
{
    ApiLockGuard lock;
    return SetKeyInputString(handle, text);
}

int ApiSetKeyInputCursorPosition(int handle, int position)
{
    ApiLockGuard lock;
    return SetKeyInputCursorPosition(handle, position);
}

int ApiGetKeyInputCursorPosition(int handle)
{
    ApiLockGuard lock;
    return GetKeyInputCursorPosition(handle);
}

int ApiEnableIME(int flag)
{
    ApiLockGuard lock;
    return EnableIME(flag);
}

int ApiSetIMEOpenStatus(int flag)
{
    ApiLockGuard lock;
    return SetIMEOpenStatus(flag);
}

int ApiWriteLogString(const char* text)
{
    ApiLockGuard lock;
    return WriteLogString(text);
}

int ApiPrintScreenLog(const char* text)
{
    ApiLockGuard lock;
    return PrintScreenLog(text);
}

int ApiClearScreenLog()
{
    ApiLockGuard lock;
    return ClearScreenLog();
}

int ApiSetScreenLogShowFlag(int flag)
{
    ApiLockGuard lock;
    return SetScreenLogShowFlag(flag);
}

DDPIXELFORMAT* ApiGetScreenDDPixelFormat()
{
    ApiLockGuard lock;
    return GetScreenDDPixelFormat();
}

uint32_t ApiMakeScreenColor(unsigned int red, unsigned int green, unsigned int blue)
{
    ApiLockGuard lock;
    return MakeScreenColor(red, green, blue);
}

int ApiSetupPixelFormatInfoFromMasks(PixelFormatInfo* info, int bits, uint32_t redMask, uint32_t greenMask,
                                     uint32_t blueMask, uint32_t alphaMask)
{
    // This entry and the next take no API lock; they are called directly with only the caller's
    // arguments.
    return SetupPixelFormatInfoFromMasks(info, bits, redMask, greenMask, blueMask, alphaMask);
}

int ApiSetupDDPixelFormat(DDPIXELFORMAT* format, int bits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                          uint32_t alphaMask)
{
    return SetupDDPixelFormat(format, bits, redMask, greenMask, blueMask, alphaMask);
}

int ApiFlipScreen()
{
    ApiLockGuard lock;
    return FlipScreen();
}

int ApiSetScreenMode(int width, int height, int colorBits, int refreshRate)
{
    ApiLockGuard lock;
    // Changing the screen mode runs entirely under the lock, so no draw call from another thread
    // can interleave with it.
    return SetScreenMode(width, height, colorBits, refreshRate);
}

int ApiLoadImageToGraph(const char* fileName, int flag)
{
    ApiLockGuard lock;
    return LoadImageToGraph(fileName, flag);
}

int ApiLoadDividedImageToGraphs(const char* fileName, int pieceCount, int piecesAcross, int piecesDown, int pieceWidth,
                                int pieceHeight, int* handles, int flag)
{
    ApiLockGuard lock;
    return LoadDividedImageToGraphs(fileName, pieceCount, piecesAcross, piecesDown, pieceWidth, pieceHeight, handles,
                                    flag);
}

int ApiClearDrawTarget()
{
    ApiLockGuard lock;
    return ClearDrawTarget();
}

int ApiDrawGraphAtPoint(int x, int y, int graph, int transFlag)
{
    ApiLockGuard lock;
    return DrawGraphAtPoint(x, y, graph, transFlag);
}

int ApiDrawGraphRotated(int x, int y, double scale, double angle, int graph, int transFlag, int mirrorFlag)
{
    ApiLockGuard lock;
    return DrawGraphRotated(x, y, scale, angle, graph, transFlag, mirrorFlag);
}

int ApiDrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fillFlag)
{
    ApiLockGuard lock;
    return DrawRectangle(x1, y1, x2, y2, color, fillFlag);
}

int ApiSetBlendMode(int mode, int parameter)
{
    ApiLockGuard lock;
    return SetBlendMode(mode, parameter);
}

int ApiSetDrawTarget(int target)
{
    ApiLockGuard lock;
    return SetDrawTarget(target);
}

// Like the pixel-format helpers, ClipRect is called without the API lock.
int ApiClipRect(RectInt* rect, const RectInt* clip) { return ClipRect(rect, clip); }

int ApiDeriveSubGraph(int x, int y, int width, int height, int sourceGraph)
{
    ApiLockGuard lock;
    return DeriveSubGraph(x, y, width, height, sourceGraph);
}

int ApiLoadSoundFile(const char* fileName, int bufferCount, int option)
{
    ApiLockGuard lock;
    return LoadSoundFile(fileName, bufferCount, option);
}

int ApiPlaySoundHandle(int soundHandle, int playType, int option)
{
    ApiLockGuard lock;
    // The sound calls take the same lock as drawing and input, so every public entry is serialised
    // against the others.
    return PlaySoundHandle(soundHandle, playType, option);
}

int ApiPlayMusicFile(const char* fileName, int playType)
{
    ApiLockGuard lock;
    return PlayMusicFile(fileName, playType);
}
