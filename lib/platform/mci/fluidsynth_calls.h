// The synthesiser's functions, opened on first use (the sound font preload opens them on its own
// thread). The stand-ins live in namespace plat and hide the globals.
#pragma once
#include <fluidsynth.h>

#include "platform/kernel/lazy_library.h"

namespace plat {

inline bool FluidSynthAvailable() { return LazyLibraryAvailable(TARVO_SONAME_FLUIDSYNTH); }

#define TARVO_FLUID(name) TARVO_LAZY_FUNCTION(TARVO_SONAME_FLUIDSYNTH, name)
TARVO_FLUID(delete_fluid_player)
TARVO_FLUID(delete_fluid_settings)
TARVO_FLUID(delete_fluid_synth)
TARVO_FLUID(fluid_is_soundfont)
TARVO_FLUID(fluid_player_add_mem)
TARVO_FLUID(fluid_player_get_current_tick)
TARVO_FLUID(fluid_player_get_status)
TARVO_FLUID(fluid_player_get_total_ticks)
TARVO_FLUID(fluid_player_play)
TARVO_FLUID(fluid_player_set_loop)
TARVO_FLUID(fluid_player_stop)
TARVO_FLUID(fluid_set_log_function)
TARVO_FLUID(fluid_settings_setnum)
TARVO_FLUID(fluid_settings_setstr)
TARVO_FLUID(fluid_synth_all_sounds_off)
TARVO_FLUID(fluid_synth_sfload)
TARVO_FLUID(fluid_synth_system_reset)
TARVO_FLUID(fluid_synth_write_s16)
TARVO_FLUID(new_fluid_player)
TARVO_FLUID(new_fluid_settings)
TARVO_FLUID(new_fluid_synth)
#undef TARVO_FLUID

}  // namespace plat
