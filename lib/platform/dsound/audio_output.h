// Internal to the sound platform: opening and closing the chosen output back end.
#pragma once

namespace plat {
bool OpenAudioOutput();
void CloseAudioOutput();
bool IsHeadlessOutputOpen();
// Some output (a device or the headless one) consumes the mixer's frames.
bool IsAudioOutputOpen();
// Keeps the ALSA library's own error lines off stderr (SDL opens it behind our back).
void QuietAlsaErrors();
}  // namespace plat
