// On a machine without a sound card SDL's ALSA back end makes the ALSA library print its
// failed lookups straight to stderr. The library logs the missing sound itself, so those
// lines are dropped.
#include <alsa/asoundlib.h>

#include "platform/dsound/audio_output.h"

namespace plat {
namespace {
void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void QuietAlsaErrors() { snd_lib_error_set_handler(DropAlsaError); }

}  // namespace plat
