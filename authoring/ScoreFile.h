// ScoreFile: a small text notation for music, compiled into a MIDI file so
// that the built-in song stays readable as text and still opens in any
// sequencer. A score names its channels, defines patterns (a few bars of
// notes per channel) and arranges them in sections:
//
//   tempo 160
//   meter 4/4
//   channel bass 2
//   pattern groove 1
//     bass  :8 v100 %80 a1 a1 a2 a1 (g1 a1)*2
//   end
//   section verse 8
//     play groove
//   end
//
// Inside a pattern line, tokens run left to right and advance time:
//   c4 f#3 bb2      a note (c4 = key 60); c4+e4+g4 a chord
//   # ...           a comment, when the # begins a word
//   :4 :8. :8t :1*2 length (whole note / n, dotted, triplet, times m);
//                   sticky, and may follow a note directly (c4:8)
//   r               a rest of the current length
//   v100 %80        velocity, and gate in percent of the length; sticky
//   c2=x..xX.o.     a drum grid: one step of the current length per character,
//                   x hit, X accent, o soft, . rest
//   (...)*n         the group n times
//   cc7=100 prog=3 bend=8192   controller, program and pitch bend, taking no time
// A pattern line ending in \ carries on in the next line. Otherwise each of
// a pattern's lines starts at its beginning; in a section every pattern
// named by "play NAME [from=BAR] [times=N]" repeats until the section ends.
#pragma once

#include "authoring/MidiFile.h"

#include <string>

namespace authoring {

// Compiles score text; origin names it in messages (with line numbers).
MidiFile compileScore(const std::string& text, const std::string& origin);

} // namespace authoring
