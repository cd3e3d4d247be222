#include "core/assemble.h"

#include <algorithm>
#include <unordered_map>

namespace tavlora {

namespace {

constexpr int32_t kFirstLane = 2;
constexpr int32_t kLastLane = 13;

bool is_marker(const Note& note) { return note.lane < kFirstLane || note.lane > kLastLane; }

Event marker_event(const Note& note) {
    Event e;
    e.bar = note.bar;
    if (note.lane == 0) {
        e.text = "SKILL";
    } else if (note.note_type == 1) {
        e.text = "FEVER CHANCE!";
    } else {
        e.text = "SUPER FEVER!!";
    }
    return e;
}

// The non-marker notes sharing one bar, lane and width, in ascending index order: the
// candidates that a flick or slide point can merge. Every scan consumes all unconsumed
// taps (or all unconsumed flicks) of its group, so a group is scanned at most once for each
// kind and later scans would find nothing.
struct Group {
    uint32_t begin = 0, end = 0;  // range in `members`
    bool taps_taken = false;
    bool directionals_taken = false;
};

struct Positions {
    std::vector<uint32_t> members;   // non-marker note indexes, grouped
    std::vector<Group> groups;
    std::vector<uint32_t> group_of;  // per note; meaningful for non-markers only
};

Positions group_positions(const std::vector<Note>& notes, const std::vector<char>& consumed) {
    const uint32_t n = static_cast<uint32_t>(notes.size());
    // Notes are sorted by bar, so equal bars form runs; number them.
    std::vector<uint32_t> run(n);
    for (uint32_t i = 1; i < n; ++i) run[i] = run[i - 1] + (notes[i].bar == notes[i - 1].bar ? 0 : 1);

    Positions p;
    p.members.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (!consumed[i]) p.members.push_back(i);
    }
    std::sort(p.members.begin(), p.members.end(), [&](uint32_t a, uint32_t b) {
        if (run[a] != run[b]) return run[a] < run[b];
        if (notes[a].lane != notes[b].lane) return notes[a].lane < notes[b].lane;
        if (notes[a].width != notes[b].width) return notes[a].width < notes[b].width;
        return a < b;
    });
    p.group_of.assign(n, 0);
    const uint32_t m = static_cast<uint32_t>(p.members.size());
    for (uint32_t k = 0; k < m;) {
        const Note& first = notes[p.members[k]];
        const uint32_t r = run[p.members[k]];
        uint32_t e = k + 1;
        while (e < m && run[p.members[e]] == r && notes[p.members[e]].lane == first.lane &&
               notes[p.members[e]].width == first.width) {
            ++e;
        }
        const uint32_t id = static_cast<uint32_t>(p.groups.size());
        p.groups.push_back(Group{k, e, false, false});
        for (uint32_t j = k; j < e; ++j) p.group_of[p.members[j]] = id;
        k = e;
    }
    return p;
}

// Consumes every unconsumed note of the group that `wanted` accepts, in index order, and
// hands each to `take`.
template <typename Wanted, typename Take>
void take_all(const Positions& p, const Group& g, const std::vector<Note>& notes, std::vector<char>& consumed,
              Wanted wanted, Take take) {
    for (uint32_t j = g.begin; j < g.end; ++j) {
        const uint32_t t = p.members[j];
        if (consumed[t] || !wanted(notes[t])) continue;
        consumed[t] = 1;
        take(t);
    }
}

uint64_t chain_key(const Slide& s) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(s.channel)) << 1) | (s.is_guide ? 1u : 0u);
}

void assemble_notes(Score& score) {
    std::vector<Note>& notes = score.notes;
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.bar < b.bar; });
    const uint32_t n = static_cast<uint32_t>(notes.size());

    std::vector<char> consumed(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (is_marker(notes[i])) {
            consumed[i] = 1;
            score.events.push_back(marker_event(notes[i]));
        }
    }
    Positions p = group_positions(notes, consumed);

    // Flicks take their taps first, so a tap under both a flick and a slide point goes
    // to the flick, and the slide point then takes the flick with it.
    for (uint32_t d = 0; d < n; ++d) {
        if (consumed[d] || !notes[d].is_directional()) continue;
        Group& g = p.groups[p.group_of[d]];
        if (g.taps_taken) continue;
        g.taps_taken = true;
        take_all(p, g, notes, consumed, [](const Note& t) { return t.is_tap(); },
                 [&](uint32_t t) { notes[d].directional()->tap = t; });
    }

    // Slide and guide points: merge, then link. Slides are consumed only as markers, so the
    // successor of a point is the next unconsumed point of its channel and kind.
    std::unordered_map<uint64_t, uint32_t> open_chain;  // key -> last point still awaiting a successor
    for (uint32_t s = 0; s < n; ++s) {
        if (consumed[s] || !notes[s].is_slide()) continue;
        Group& g = p.groups[p.group_of[s]];
        if (!g.taps_taken) {
            g.taps_taken = true;
            take_all(p, g, notes, consumed, [](const Note& t) { return t.is_tap(); },
                     [&](uint32_t t) { notes[s].slide()->tap = t; });
        }
        if (!g.directionals_taken) {
            g.directionals_taken = true;
            take_all(p, g, notes, consumed, [](const Note& t) { return t.is_directional(); }, [&](uint32_t d) {
                Slide& slide = *notes[s].slide();
                slide.directional = d;
                if (NoteIndex tap = notes[d].directional()->tap) slide.tap = tap;
            });
        }

        Slide& slide = *notes[s].slide();
        const uint64_t key = chain_key(slide);
        auto open = open_chain.find(key);
        if (open != open_chain.end()) {
            Slide& previous = *notes[open->second].slide();
            previous.next = s;
            slide.head = previous.head;
        }
        if (!slide.head) slide.head = s;
        if (notes[s].note_type != 2) {
            if (open != open_chain.end()) {
                open->second = s;
            } else {
                open_chain.emplace(key, s);
            }
        } else if (open != open_chain.end()) {
            open_chain.erase(open);
        }
    }

    score.active_notes.clear();
    for (uint32_t i = 0; i < n; ++i) {
        if (!consumed[i]) score.active_notes.push_back(i);
    }
}

void assemble_events(Score& score) {
    std::vector<Event>& events = score.events;
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.bar < b.bar; });
    size_t kept = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (kept > 0 && events[i] == events[kept - 1]) continue;
        if (kept != i) events[kept] = std::move(events[i]);
        ++kept;
    }
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(kept), events.end());
    score.clear_caches();
}

}  // namespace

void assemble(Score& score) {
    assemble_notes(score);
    assemble_events(score);
}

}  // namespace tavlora
