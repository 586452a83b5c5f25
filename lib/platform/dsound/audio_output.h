// Internal to the sound platform: opening and closing the chosen output back end.
#pragma once

namespace plat {
bool OpenAudioOutput();
void CloseAudioOutput();
bool IsHeadlessOutputOpen();
}  // namespace plat
