// Turns a reader's raw collection of notes and events into the assembled score.
#pragma once

#include "core/score.h"

namespace tavlora {

// The order a reader hands its notes over in: `by_bar` is the stable order by bar already
// (a reader that sorts as it reads), which spares the assembly its check.
enum class NoteOrder { any, by_bar };

// Sorts the notes, turns notes outside the playable lanes into marker events, merges taps
// and flicks into the notes above them, links slide and guide points into chains, lists
// the active notes, and sorts and de-duplicates the events. A Timeline built before no
// longer matches the events. Every note link must be absent on entry. Never fails.
void assemble(Score& score, NoteOrder order = NoteOrder::any);

// Stable sort of events by bar. Events are large and often already in order (a rebase's own
// list), so the order is checked first and otherwise found on small keys, then applied with
// one move per event.
void sort_events_by_bar(std::vector<Event>& events);

}  // namespace tavlora
