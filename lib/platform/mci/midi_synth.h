// The one software synthesiser behind the sequencer and the music performance. Its output is
// mixed after the sound buffers; everything here is touched under the mixer mutex unless said.
#pragma once
#include "platform/mci/fluidsynth_calls.h"

#include <cstddef>

namespace plat {

// Creates the synthesiser with the sound font on first use. Called without the mixer mutex.
bool EnsureMidiSynth();
// For music calls on the game thread, which must not wait for the start-up preload: Ready, or
// Loading while the preload still runs and the wanted font looks usable (the call goes on and
// its play starts when the load ends), or Unavailable. Without a preload it loads the
// synthesiser itself, as EnsureMidiSynth. Called without the mixer mutex.
enum class SynthState { Ready, Loading, Unavailable };
SynthState MidiSynthWithoutWaiting();
// True while the preload thread still loads the wanted font: a play now is left to it (mixer
// mutex held).
bool MidiPlayWaitsForPreload();
// Called on the preload thread under the mixer mutex when it ends, loaded or not, so that a
// play accepted during the load starts then. Set under the mixer mutex.
using MidiSynthLoadedHook = void (*)(bool loaded);
void SetMidiSynthLoadedHook(MidiSynthLoadedHook hook);
// Null before the first successful EnsureMidiSynth.
fluid_synth_t* MidiSynth();
// When neither the sequencer nor a performance renders the synthesiser any more, cuts what
// still sounds in it at once: it would sound at the start of the next piece (mixer mutex held).
void SilenceIdleMidiSynth();
// True once the player has passed its last event.
bool MidiPlayerFinished(fluid_player_t* player);
// Called after every rendered block while set, so the performance can follow its segment and
// its clock; null when no performance is active.
using MidiSegmentHook = void (*)(size_t frames);
void SetMidiSegmentHook(MidiSegmentHook hook);

}  // namespace plat
