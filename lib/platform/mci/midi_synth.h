// The one software synthesiser behind the sequencer and the music performance. Its output is
// mixed after the sound buffers; everything here is touched under the mixer mutex unless said.
#pragma once
#include "platform/mci/fluidsynth_calls.h"

#include <cstddef>

namespace plat {

// Creates the synthesiser with the sound font on first use. Called without the mixer mutex.
bool EnsureMidiSynth();
// Null before the first successful EnsureMidiSynth.
fluid_synth_t* MidiSynth();
// True once the player has passed its last event.
bool MidiPlayerFinished(fluid_player_t* player);
// Called after every rendered block while set, so the performance can follow its segment and
// its clock; null when no performance is active.
using MidiSegmentHook = void (*)(size_t frames);
void SetMidiSegmentHook(MidiSegmentHook hook);

}  // namespace plat
