// Internal to the sound platform: opening and closing the chosen output back end.
#pragma once

namespace plat {
bool OpenAudioOutput();
void CloseAudioOutput();
bool IsHeadlessOutputOpen();
// Keeps the ALSA library's own error lines off stderr (SDL opens it behind our back).
void QuietAlsaErrors();
}  // namespace plat
