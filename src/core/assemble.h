// Turns a reader's raw collection of notes and events into the assembled score.
#pragma once

#include "core/score.h"

namespace tavlora {

// Sorts the notes, turns notes outside the playable lanes into marker events, merges taps
// and flicks into the notes above them, links slide and guide points into chains, lists
// the active notes, sorts and de-duplicates the events and empties the timing caches.
// Every note link must be absent on entry. Never fails.
void assemble(Score& score);

}  // namespace tavlora
