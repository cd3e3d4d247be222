#include "core/assemble.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <unordered_map>

#include "core/note_kind.h"

namespace tavlora {

namespace {

// a == b with one branch where the defaulted comparison takes two.
bool same_bar(const Fraction& a, const Fraction& b) {
    return ((a.numerator() ^ b.numerator()) | (a.denominator() ^ b.denominator())) == 0;
}

Event marker_event(const Note& note) {
    Event e;
    e.bar = note.bar;
    e.text = std::string(marker_text(note));
    return e;
}

constexpr uint32_t kNoNote = UINT32_MAX;

uint64_t chain_key(const Slide& s) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(s.channel)) << 1) | (s.is_guide ? 1u : 0u);
}

// The last point of each chain still awaiting a successor, by channel and kind. Channels are
// small in practice (SUS channel characters, the JSON reader's chain numbers) and live in a
// flat table; any other channel goes to a map.
class OpenChains {
public:
    explicit OpenChains(const std::vector<Note>& notes) {
        uint64_t keys = 0;
        for (const Note& note : notes) {
            if (const Slide* s = note.slide()) keys = std::max(keys, chain_key(*s) + 1);
        }
        flat_.assign(std::min<uint64_t>(keys, 2 * (notes.size() + 64)), kNoNote);
    }

    // The entry of the point's chain key: kNoNote when no chain of that key is open.
    uint32_t& at(const Slide& s) {
        const uint64_t key = chain_key(s);
        if (key < flat_.size()) return flat_[key];
        return rest_.try_emplace(key, kNoNote).first->second;
    }

private:
    std::vector<uint32_t> flat_;
    std::unordered_map<uint64_t, uint32_t> rest_;
};

// Merges within one group of notes at the same bar, lane and width, given in index order:
// the first flick takes every tap (so a tap under both a flick and a slide point goes to the
// flick), then the first slide point takes the taps left and every flick, with the flick's
// tap. Later flicks and points of the group find nothing left to take.
void merge_group(std::vector<Note>& notes, std::vector<char>& consumed, const uint32_t* group, size_t size) {
    uint32_t flick = kNoNote, point = kNoNote;
    for (size_t j = 0; j < size; ++j) {
        const Note& note = notes[group[j]];
        if (flick == kNoNote && note.is_directional()) flick = group[j];
        if (point == kNoNote && note.is_slide()) point = group[j];
    }
    // Every tap not yet taken goes to `link`, which keeps the last one.
    const auto take_taps = [&](NoteIndex& link) {
        for (size_t j = 0; j < size; ++j) {
            const uint32_t t = group[j];
            if (!consumed[t] && notes[t].is_tap()) {
                consumed[t] = 1;
                link = t;
            }
        }
    };
    if (flick != kNoNote) take_taps(notes[flick].directional()->tap);
    if (point != kNoNote) {
        Slide& slide = *notes[point].slide();
        take_taps(slide.tap);
        for (size_t j = 0; j < size; ++j) {
            const uint32_t d = group[j];
            if (!consumed[d] && notes[d].is_directional()) {
                consumed[d] = 1;
                slide.directional = d;
                if (NoteIndex tap = notes[d].directional()->tap) slide.tap = tap;
            }
        }
    }
}

// Merges within one run of notes at the same bar. `run` holds the run's unconsumed notes in
// index order; it is sorted here into groups of equal lane and width, index order within
// each group, and each group of two or more is merged.
void merge_run(std::vector<Note>& notes, std::vector<char>& consumed, std::vector<uint32_t>& run) {
    const auto same_place = [&](uint32_t x, uint32_t y) {
        return ((notes[x].lane ^ notes[y].lane) | (notes[x].width ^ notes[y].width)) == 0;  // one branch
    };
    // Two notes (a point and its tap, a flick and its tap) are one group or none.
    if (run.size() == 2) {
        if (same_place(run[0], run[1])) merge_group(notes, consumed, run.data(), 2);
        return;
    }
    auto before = [&](uint32_t x, uint32_t y) {
        if (notes[x].lane != notes[y].lane) return notes[x].lane < notes[y].lane;
        if (notes[x].width != notes[y].width) return notes[x].width < notes[y].width;
        return x < y;
    };
    if (run.size() <= 16) {
        for (size_t i = 1; i < run.size(); ++i) {
            const uint32_t v = run[i];
            size_t j = i;
            for (; j > 0 && before(v, run[j - 1]); --j) run[j] = run[j - 1];
            run[j] = v;
        }
    } else {
        std::sort(run.begin(), run.end(), before);
    }
    for (size_t k = 0; k < run.size();) {
        size_t end = k + 1;
        while (end < run.size() && same_place(run[end], run[k])) ++end;
        if (end - k >= 2) merge_group(notes, consumed, run.data() + k, end - k);
        k = end;
    }
}

// Sort key of a note: its bar as a double. When numerator and denominator are exact in a
// double ("ordered"), the quotient is correctly rounded and rounding keeps order, so
// different keys order the bars as the exact values do. When besides the bar lies below
// 2^18 and its denominator is at most 2^16 ("distinct"), two different bars lie at least
// 2^-32 apart while a key is off by at most 2^-35, so equal keys mean equal bars. Everything
// else falls back to the exact comparison; equal bars keep index order, so the sort is stable.
struct BarKey {
    enum Kind : uint8_t { exact_only, ordered, distinct };
    double value;
    uint32_t index;
    Kind kind;
};

BarKey bar_key(const Fraction& bar, uint32_t index) {
    const int64_t num = bar.numerator(), den = bar.denominator();
    constexpr int64_t kExact = int64_t{1} << 53;
    if (num < -kExact || num > kExact || den > kExact) return BarKey{0.0, index, BarKey::exact_only};
    const double value = static_cast<double>(num) / static_cast<double>(den);
    const bool distinct = den <= (int64_t{1} << 16) && value > -262144.0 && value < 262144.0;
    return BarKey{value, index, distinct ? BarKey::distinct : BarKey::ordered};
}

bool bar_key_less(const BarKey& a, const BarKey& b, const std::vector<Note>& notes) {
    if (a.kind != BarKey::exact_only && b.kind != BarKey::exact_only && a.value != b.value) return a.value < b.value;
    if (a.kind == BarKey::distinct && b.kind == BarKey::distinct) return a.index < b.index;
    const Fraction& x = notes[a.index].bar;
    const Fraction& y = notes[b.index].bar;
    if (x == y) return a.index < b.index;
    return x < y;
}

// Radix sort of (key << 32 | index) words by their upper `bits` bits above bit 32; each pass
// is stable, so equal keys keep index order.
void radix_sort_keys(std::vector<uint64_t>& words, int bits) {
    constexpr int kDigit = 11;
    constexpr uint32_t kBuckets = 1u << kDigit;
    std::vector<uint64_t> other(words.size());
    std::vector<uint32_t> count(kBuckets);
    for (int shift = 32; shift < 32 + bits; shift += kDigit) {
        std::fill(count.begin(), count.end(), 0u);
        for (uint64_t w : words) ++count[(w >> shift) & (kBuckets - 1)];
        uint32_t sum = 0;
        for (uint32_t& c : count) {
            const uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (uint64_t w : words) other[count[(w >> shift) & (kBuckets - 1)]++] = w;
        words.swap(other);
    }
}

// The stable order by bar when every bar is a whole multiple of 1/scale for a modest scale (as
// in charts, where bars are steps of a measure or ticks): bar × scale is then an exact integer,
// and the integers are radix sorted. Nothing when the bars do not allow it.
bool order_by_ticks(const std::vector<Note>& notes, std::vector<uint32_t>& order) {
    constexpr int64_t kMaxScale = int64_t{1} << 24;
    constexpr int64_t kMaxNumerator = int64_t{1} << 38;  // |numerator| × scale stays below 2^62
    // Denominators up to 64 (steps of a measure) are remembered once they divide the scale,
    // and their factors once the scale is known: most notes then take no division.
    constexpr int64_t kSmallDen = 64;
    uint64_t divides = 0;  // bit d - 1: d divides the scale
    int64_t scale = 1;
    for (const Note& note : notes) {
        const int64_t den = note.bar.denominator();
        const bool small = den <= kSmallDen;
        if (small && ((divides >> (den - 1)) & 1) != 0) continue;
        if (scale % den != 0) {
            if (den > kMaxScale) return false;
            scale = scale / std::gcd(scale, den) * den;  // both factors at most 2^24
            if (scale > kMaxScale) return false;
        }
        if (small) divides |= uint64_t{1} << (den - 1);
    }
    const size_t n = notes.size();
    std::array<int64_t, kSmallDen + 1> factor{};  // scale / d, or 0 until needed
    // The ticks go into the words first and become (tick - lo) << 32 | index below.
    std::vector<uint64_t> words(n);
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t i = 0; i < n; ++i) {
        const int64_t num = notes[i].bar.numerator();
        if (num >= kMaxNumerator || num <= -kMaxNumerator) return false;
        const int64_t den = notes[i].bar.denominator();
        int64_t f;
        if (den <= kSmallDen) {
            f = factor[static_cast<size_t>(den)];
            if (f == 0) f = factor[static_cast<size_t>(den)] = scale / den;
        } else {
            f = scale / den;
        }
        const int64_t tick = num * f;
        words[i] = static_cast<uint64_t>(tick);
        lo = std::min(lo, tick);
        hi = std::max(hi, tick);
    }
    const uint64_t range = static_cast<uint64_t>(hi - lo);  // below 2^63
    if (range >> 32 != 0) return false;
    for (size_t i = 0; i < n; ++i) {
        words[i] = ((static_cast<uint64_t>(static_cast<int64_t>(words[i]) - lo)) << 32) | i;
    }
    radix_sort_keys(words, std::bit_width(range));
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(words[i]);
    return true;
}

// The stable order by bar through comparisons of the keys above.
void order_by_comparison(const std::vector<Note>& notes, std::vector<uint32_t>& order) {
    const uint32_t n = static_cast<uint32_t>(notes.size());
    std::vector<BarKey> keys;
    keys.reserve(n);
    for (uint32_t i = 0; i < n; ++i) keys.push_back(bar_key(notes[i].bar, i));
    std::sort(keys.begin(), keys.end(), [&](const BarKey& a, const BarKey& b) { return bar_key_less(a, b, notes); });
    order.resize(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = keys[i].index;
}

// a <= b, inline: readers that sort as they read (SUS) hand over sorted notes, and this check
// is then all the sorting costs. Cross products (denominators are positive, the products fit
// in 127 bits) serve equal denominators too, without a branch on them.
bool bar_not_after(const Fraction& a, const Fraction& b) {
    return static_cast<i128>(a.numerator()) * b.denominator() <= static_cast<i128>(b.numerator()) * a.denominator();
}

// Stable sort of the notes by bar: an order is found on keys, then each note is moved once.
void sort_by_bar(std::vector<Note>& notes) {
    const uint32_t n = static_cast<uint32_t>(notes.size());
    bool sorted = true;
    for (uint32_t i = 1; i < n && sorted; ++i) sorted = bar_not_after(notes[i - 1].bar, notes[i].bar);
    if (sorted) return;
    std::vector<uint32_t> order;
    if (!order_by_ticks(notes, order)) order_by_comparison(notes, order);
    // Position i takes the note at order[i]; follow each cycle of the permutation with one
    // note held aside, so every note moves once and no second list is needed.
    for (uint32_t i = 0; i < n; ++i) {
        if (order[i] == i) continue;
        Note held = std::move(notes[i]);
        uint32_t at = i;
        while (order[at] != i) {
            const uint32_t from = order[at];
            notes[at] = std::move(notes[from]);
            order[at] = at;
            at = from;
        }
        notes[at] = std::move(held);
        order[at] = at;
    }
}

// Notes at different bars never merge, so each run of equal bars is finished before the
// next: markers, merges, then links and the active list. A slide point is consumed only as
// a marker, so linking does not depend on the merges: the successor of a point is the next
// unconsumed point of its channel and kind.
void assemble_notes(Score& score, NoteOrder order) {
    std::vector<Note>& notes = score.notes;
    if (order != NoteOrder::by_bar) sort_by_bar(notes);
    const uint32_t n = static_cast<uint32_t>(notes.size());

    std::vector<char> consumed(n, 0);
    std::vector<uint32_t> run;
    OpenChains open(notes);
    score.active_notes.clear();
    score.active_notes.reserve(n);
    // Links an active slide point to the open chain of its channel and kind.
    const auto link = [&](uint32_t i) {
        Slide* slide = notes[i].slide();
        if (slide == nullptr) return;
        uint32_t& last = open.at(*slide);
        if (last != kNoNote) {
            Slide& previous = *notes[last].slide();
            previous.next = i;
            slide->head = previous.head;
        }
        if (!slide->head) slide->head = i;
        last = ends_chain(notes[i]) ? kNoNote : i;
    };
    for (uint32_t b = 0; b < n;) {
        uint32_t e = b + 1;
        while (e < n && same_bar(notes[e].bar, notes[b].bar)) ++e;
        if (e - b == 1) {
            // A note alone at its bar, the most common case: nothing to merge.
            if (is_marker(notes[b])) {
                consumed[b] = 1;
                score.events.push_back(marker_event(notes[b]));
            } else {
                score.active_notes.push_back(b);
                link(b);
            }
            b = e;
            continue;
        }
        run.clear();
        for (uint32_t i = b; i < e; ++i) {
            if (is_marker(notes[i])) {
                consumed[i] = 1;
                score.events.push_back(marker_event(notes[i]));
            } else {
                run.push_back(i);
            }
        }
        merge_run(notes, consumed, run);
        for (uint32_t i = b; i < e; ++i) {
            if (consumed[i]) continue;
            score.active_notes.push_back(i);
            link(i);
        }
        b = e;
    }
}

void assemble_events(Score& score) {
    std::vector<Event>& events = score.events;
    sort_events_by_bar(events);
    size_t kept = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (kept > 0 && events[i] == events[kept - 1]) continue;
        if (kept != i) events[kept] = std::move(events[i]);
        ++kept;
    }
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(kept), events.end());
}

}  // namespace

void sort_events_by_bar(std::vector<Event>& events) {
    auto by_bar = [](const Event& a, const Event& b) { return a.bar < b.bar; };
    if (std::is_sorted(events.begin(), events.end(), by_bar)) return;
    std::vector<std::pair<Fraction, size_t>> keys;
    keys.reserve(events.size());
    for (size_t i = 0; i < events.size(); ++i) keys.emplace_back(events[i].bar, i);
    // Ties broken by position: the same order as a stable sort by bar.
    std::sort(keys.begin(), keys.end());
    std::vector<Event> sorted;
    sorted.reserve(events.size());
    for (const auto& key : keys) sorted.push_back(std::move(events[key.second]));
    events.swap(sorted);
}

void assemble(Score& score, NoteOrder order) {
    assemble_notes(score, order);
    assemble_events(score);
}

}  // namespace tavlora
