// MIDI sequencer device: standard MIDI files played by a software synthesiser whose output
// is mixed with the sound buffers. The end of a play is posted to a window as MM_MCINOTIFY.
#pragma once
#include <cstdint>

#include "platform/window/window.h"  // D_MM_MCINOTIFY

namespace plat {

constexpr uint32_t D_MCI_NOTIFY_SUCCESSFUL = 0x1;
constexpr uint32_t D_MCI_NOTIFY_SUPERSEDED = 0x2;
constexpr uint32_t D_MCI_NOTIFY_ABORTED = 0x4;
constexpr uint32_t D_MCI_NOTIFY_FAILURE = 0x8;
constexpr uint32_t D_MIDI_MAPPER = 0xFFFF;

constexpr uint32_t D_MCIERR_INVALID_DEVICE_ID = 257;
constexpr uint32_t D_MCIERR_HARDWARE = 262;
constexpr uint32_t D_MCIERR_DEVICE_OPEN = 263;
constexpr uint32_t D_MCIERR_CANNOT_LOAD_DRIVER = 266;
constexpr uint32_t D_MCIERR_FILE_NOT_FOUND = 275;
constexpr uint32_t D_MCIERR_INVALID_FILE = 296;

// Opens the "sequencer" on a file; only a standard MIDI file ("MThd") or a RIFF RMID file
// is accepted. 0 and the device id, or an MCI error code. Fails without a sound font.
uint32_t MciOpenSequencer(const char* path, uint32_t* device_id);
// The output port of the sequencer: D_MIDI_MAPPER.
uint32_t MciStatusPort(uint32_t device_id, uint32_t* port);
// Plays from the start. With a notify window, one MM_MCINOTIFY is posted to it when the
// piece ends (wParam = reason, lParam = device id).
uint32_t MciPlay(uint32_t device_id, uintptr_t notify_window);
// Stops, silences and closes; a pending notification is posted as aborted.
uint32_t MciClose(uint32_t device_id);
// The device id of the open sequencer, 0 when none is open. Device ids are never reused,
// so a notification whose lParam is not the open device is stale.
uint32_t MciOpenDeviceId();

// Loads the synthesiser and its sound font on a background thread, so that the first open
// finds them ready. An open or play while it runs does not wait for it: the play starts when
// the load ends (a failed load posts MCI_NOTIFY_FAILURE). Started with the sound device.
void MciPreloadSynth();
// Waits for a preload started earlier (before the sound device closes).
void MciWaitForPreload();
// True when the synthesiser is loaded with the wanted sound font.
bool MciSynthLoaded();

// Sound font; default TARVO_SOUNDFONT or /usr/share/sounds/sf2/TimGM6mb.sf2.
void MciSetSoundFontPath(const char* path);

// Where notifications go (the window layer's thread-safe post). Called from the audio thread.
using MciNotifySink = void (*)(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void MciSetNotifySink(MciNotifySink sink);

enum class MciFailPoint : int { Open, StatusPort, Play, Count };
void MciSetFailure(MciFailPoint point, bool fail);
// Port value the status reports (tests of a port other than the mapper).
void MciSetReportedPort(uint32_t port);
// Holds a preload started from now on before it loads anything, until released.
void MciHoldPreload(bool hold);
void MciResetTestHooks();

}  // namespace plat
