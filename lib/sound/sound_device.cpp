/*
 * Starts and stops sound output through the single global g_SoundDevice, whose non-null
 * DirectSound pointer is the running flag that the other sound functions check.
 * InitializeSoundDevice creates and initializes the device, sets its cooperative level, creates a
 * primary buffer formatted from the device capabilities, and starts a looping silent buffer. It
 * then prepares the stream list and the MIDI notification, logs the device and clears the sound
 * table. TerminateSoundDevice ends any capture and deletes sound and music handles while the
 * device still runs, then releases the buffers and the device.
 */
#include "sound/sound_device.h"

#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/file_helpers.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"
#include "platform/mci/mci.h"
#include "sound/music.h"
#include "sound/sound_decoder.h"
#include "sound/sound_handle.h"

// Zero-initialized at program start, so DirectSound stays null until InitializeSoundDevice
// succeeds; every failure path and TerminateSoundDevice set it back to null.
SoundDeviceState g_SoundDevice;

namespace {

// Undoes a partial initialization. It is only reached after DirectSound has been stored, so
// DirectSound is released without a null check. Nulling both pointers lets a later initialization
// start again.
void ReleaseDevice()
{
    if (g_SoundDevice.PrimaryBuffer) {
        g_SoundDevice.PrimaryBuffer->Release();
        g_SoundDevice.PrimaryBuffer = nullptr;
    }
    g_SoundDevice.DirectSound->Release();
    g_SoundDevice.DirectSound = nullptr;
}

const char* OkNo(uint32_t flags, uint32_t bit) { return (flags & bit) ? "OK" : "NO"; }

// Fills 400 bytes of 16-bit stereo 44.1 kHz sound (100 frames of 4 bytes) with zeros and plays it
// looping until TerminateSoundDevice stops it. A failure is only logged and leaves SilentBuffer
// null; initialization goes on without it.
void MakeSilentBuffer()
{
    plat::WaveFormatEx format{plat::D_WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    plat::DsBufferDesc desc{plat::D_DSBUFFERDESC_SIZE, 0x8002, 4 * 100, 0, &format};
    plat::DirectSoundBuffer* silent = nullptr;
    if (g_SoundDevice.DirectSound->CreateSoundBuffer(&desc, &silent, nullptr) != plat::D_DS_OK) {
        WriteLogString("無音バッファの作成に失敗しました");
        g_SoundDevice.SilentBuffer = nullptr;
        return;
    }
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // The lock may return the span in two regions, so both are zeroed.
    if (silent->Lock(0, 400, &p1, &n1, &p2, &n2, 0) != plat::D_DS_OK) {
        WriteLogString("無音バッファのロックに失敗しました");
        silent->Release();
        g_SoundDevice.SilentBuffer = nullptr;
        return;
    }
    std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
    silent->Unlock(p1, n1, p2, n2);
    silent->Play(0, 0, plat::D_DSBPLAY_LOOPING);
    g_SoundDevice.SilentBuffer = silent;
}

// Loads the library only to get its enumeration function. Each early return undoes both log indent
// levels, so the indent balances on every path.
void ReportDevice()
{
    IncreaseLogIndent();
    plat::DsCaps caps{};
    caps.dwSize = plat::D_DSCAPS_SIZE;
    g_SoundDevice.DirectSound->GetCaps(&caps);
    WriteLogString("DirectSound デバイスを列挙します\n");
    IncreaseLogIndent();
    void* library = plat::DsLoadLibrary();
    if (!library) {
        WriteLogString("DSOUND.DLL のロードに失敗しました\n");
        DecreaseLogIndent();
        DecreaseLogIndent();
        return;
    }
    plat::DsEnumerateFn enumerate = plat::DsGetEnumerateProc(library);
    if (!enumerate) {
        plat::DsFreeLibrary(library);
        WriteLogString("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        DecreaseLogIndent();
        DecreaseLogIndent();
        return;
    }
    enumerate(LogSoundDeviceEntry, nullptr);
    DecreaseLogIndent();
    WriteLogFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                   caps.dwMaxSecondarySampleRate * 0.001, caps.dwMinSecondarySampleRate * 0.001);
    WriteLogFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
                   caps.dwFreeHwMemBytes / 1024.0);
    WriteLogString("利用可能サンプリング精度\n");
    WriteLogFormat(" プライマリ １６bit = %s  ８bit = %s ", OkNo(caps.dwFlags, plat::D_DSCAPS_PRIMARY16BIT),
                   OkNo(caps.dwFlags, plat::D_DSCAPS_PRIMARY8BIT));
    WriteLogFormat(" セカンダリ １６bit = %s  ８bit = %s \n", OkNo(caps.dwFlags, plat::D_DSCAPS_SECONDARY16BIT),
                   OkNo(caps.dwFlags, plat::D_DSCAPS_SECONDARY8BIT));
    WriteLogString("利用可能チャンネル\n");
    WriteLogFormat(" プライマリ MONO = %s  STEREO = %s ", OkNo(caps.dwFlags, plat::D_DSCAPS_PRIMARYMONO),
                   OkNo(caps.dwFlags, plat::D_DSCAPS_PRIMARYSTEREO));
    WriteLogFormat(" セカンダリ MONO = %s  STEREO = %s \n", OkNo(caps.dwFlags, plat::D_DSCAPS_SECONDARYMONO),
                   OkNo(caps.dwFlags, plat::D_DSCAPS_SECONDARYSTEREO));
    DecreaseLogIndent();
    plat::DsFreeLibrary(library);
}

}  // namespace

// Called by the enumeration in ReportDevice for each device; a null description or module is
// logged as an empty string.
int LogSoundDeviceEntry(void*, const char* description, const char* module, void*)
{
    WriteLogFormat("モジュール名:%15s  ドライバ記述:%s ", module ? module : "", description ? description : "");
    return 1;
}

// Returns -1 when the device already runs. The device object, its Initialize, the cooperative
// level and the primary buffer come in that order. Any failure after the object exists goes
// through ReleaseDevice, so DirectSound ends up null.
int InitializeSoundDevice()
{
    if (g_SoundDevice.DirectSound) return -1;
    WriteLogString("DirectSound の初期化を行います\n");
    WriteLogString("DirectSound インターフェースの取得を行います....  ");
    plat::DirectSound* ds = nullptr;
    if (plat::DirectSound::Create(&ds) != plat::D_DS_OK) {
        g_SoundDevice.DirectSound = nullptr;
        WriteLogString("DirectSoundインターフェースの作成に失敗しました\n");
        return -1;
    }
    g_SoundDevice.DirectSound = ds;
    WriteLogString("成功\n");
    WriteLogString("引き続きインターフェースの初期化処理...  ");
    if (ds->Initialize(nullptr) != plat::D_DS_OK) {
        WriteLogString("初期化に失敗しました\n");
        ReleaseDevice();
        return -1;
    }
    WriteLogString("成功\n");
    if (ds->SetCooperativeLevel(nullptr, plat::D_DSSCL_PRIORITY) != plat::D_DS_OK) {
        WriteLogString("DirectSoundの協調レベルの設定に失敗しました\n");
        ReleaseDevice();
        return -1;
    }
    plat::DsBufferDesc primary_desc{plat::D_DSBUFFERDESC_SIZE, plat::D_DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
    if (ds->CreateSoundBuffer(&primary_desc, &g_SoundDevice.PrimaryBuffer, nullptr) != plat::D_DS_OK) {
        WriteLogString("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        ReleaseDevice();
        return -1;
    }
    plat::DsCaps caps{};
    caps.dwSize = plat::D_DSCAPS_SIZE;
    ds->GetCaps(&caps);
    plat::WaveFormatEx primary{};
    primary.wFormatTag = plat::D_WAVE_FORMAT_PCM;
    // The primary format follows the capabilities. With both flags and a maximum rate of 48000 Hz
    // it becomes 2 channels, 16 bits and 44100 Hz, with a block of 16 / 8 * 2 = 4 bytes and 176400
    // bytes a second. A maximum of 22050 keeps 22050.
    primary.nChannels = (caps.dwFlags & plat::D_DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    primary.wBitsPerSample = (caps.dwFlags & plat::D_DSCAPS_PRIMARY16BIT) ? 16 : 8;
    primary.nSamplesPerSec = caps.dwMaxSecondarySampleRate >= 44100 ? 44100 : caps.dwMaxSecondarySampleRate;
    primary.nBlockAlign = static_cast<uint16_t>(primary.wBitsPerSample / 8 * primary.nChannels);
    primary.nAvgBytesPerSec = primary.nBlockAlign * primary.nSamplesPerSec;
    // A refused format is only logged; the device still counts as started.
    if (g_SoundDevice.PrimaryBuffer->SetFormat(&primary) != plat::D_DS_OK) {
        WriteLogString("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    }

    MakeSilentBuffer();
    // With CreateSoundDataType 0, LoadSoundFileToHandle decodes whole files into memory instead of
    // streaming them.
    g_SoundDevice.CreateSoundDataType = 0;
    g_SoundDevice.OggBytesPerSample = 2;
    InitStreamSoundList();
    plat::MciSetNotifySink(PostMidiNotification);
    if (g_SoundDevice.DirectSound) ReportDevice();
    WriteLogString("DirectSound の初期化は正常に終了しました\n");
    // Comes after DirectSound is set, since DeleteAllSoundHandles does nothing while the device is
    // not started.
    DeleteAllSoundHandles();
    return 0;
}

// Returns -1 when the device is not running. Handles are deleted first, while DirectSound is still
// non-null, because DeleteSoundHandle refuses to run once it is null.
int TerminateSoundDevice()
{
    if (!g_SoundDevice.DirectSound) return -1;
    EndSoundCapture();
    DeleteAllSoundHandles();
    DeleteAllMusicHandles();
    DeleteMidiTempFile();
    if (g_SoundDevice.PrimaryBuffer) {
        g_SoundDevice.PrimaryBuffer->Stop();
        g_SoundDevice.PrimaryBuffer->Release();
        g_SoundDevice.PrimaryBuffer = nullptr;
    }
    if (g_SoundDevice.SilentBuffer) {
        g_SoundDevice.SilentBuffer->Stop();
        g_SoundDevice.SilentBuffer->Release();
        g_SoundDevice.SilentBuffer = nullptr;
    }
    g_SoundDevice.DirectSound->Release();
    g_SoundDevice.DirectSound = nullptr;
    WriteLogString("DirectSound の終了処理は正常に終了しました\n");
    return 0;
}

// Returns -1 when no capture runs. The header goes to the start of the file only now that the data
// length is known: 4 bytes per captured 16-bit stereo frame, so 44100 frames give 176400 data
// bytes.
int EndSoundCapture()
{
    if (!g_SoundDevice.Capturing) return -1;
    uint8_t header[46];
    plat::WaveFormatEx format{plat::D_WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    uint32_t data_bytes = 4u * static_cast<uint32_t>(g_SoundDevice.CapturedFrames);
    WriteWaveHeader(header, &format, sizeof format, data_bytes);
    plat::SetFilePointer(g_SoundDevice.CaptureFile, 0, plat::D_FILE_BEGIN);
    uint32_t written = 0;
    plat::WriteFile(g_SoundDevice.CaptureFile, header, sizeof header, &written);
    plat::CloseHandle(g_SoundDevice.CaptureFile);
    g_SoundDevice.CaptureFile = nullptr;
    g_SoundDevice.Capturing = 0;
    return 0;
}
