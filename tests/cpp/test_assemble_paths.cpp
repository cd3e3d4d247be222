// The assembly's fast paths (integer keys with a radix sort, rounded keys, flat chain tables,
// merging run by run) checked against a literal, slow assembly on tricky and random charts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "core/assemble.h"

using namespace tavlora;

namespace {

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// The assembly step by step as the rules state it: a stable sort by exact comparison, a map
// of positions, flicks before slide points, and a forward scan for each successor.
Score reference_assemble(Score s) {
    std::vector<Note>& notes = s.notes;
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.bar < b.bar; });
    const size_t n = notes.size();
    std::vector<bool> consumed(n, false);
    std::map<Fraction, std::vector<uint32_t>> by_bar;
    for (uint32_t i = 0; i < n; ++i) {
        const Note& note = notes[i];
        if (note.lane < 2 || note.lane > 13) {
            consumed[i] = true;
            Event e;
            e.bar = note.bar;
            e.text = note.lane == 0 ? "SKILL" : note.note_type == 1 ? "FEVER CHANCE!" : "SUPER FEVER!!";
            s.events.push_back(e);
        } else {
            by_bar[note.bar].push_back(i);
        }
    }
    auto same_place = [&](uint32_t a, uint32_t b) {
        return notes[a].bar == notes[b].bar && notes[a].lane == notes[b].lane && notes[a].width == notes[b].width;
    };
    for (uint32_t d = 0; d < n; ++d) {
        if (consumed[d] || !notes[d].is_directional()) continue;
        for (uint32_t t : by_bar[notes[d].bar]) {
            if (!consumed[t] && notes[t].is_tap() && same_place(t, d)) {
                consumed[t] = true;
                notes[d].directional()->tap = t;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (consumed[i] || !notes[i].is_slide()) continue;
        if (!notes[i].slide()->head) notes[i].slide()->head = i;
        for (uint32_t t : by_bar[notes[i].bar]) {
            if (!consumed[t] && notes[t].is_tap() && same_place(t, i)) {
                consumed[t] = true;
                notes[i].slide()->tap = t;
            }
        }
        for (uint32_t d : by_bar[notes[i].bar]) {
            if (!consumed[d] && notes[d].is_directional() && same_place(d, i)) {
                consumed[d] = true;
                notes[i].slide()->directional = d;
                if (NoteIndex tap = notes[d].directional()->tap) notes[i].slide()->tap = tap;
            }
        }
        if (notes[i].note_type == 2) continue;
        for (uint32_t k = i + 1; k < n; ++k) {
            const Slide* next = notes[k].slide();
            if (consumed[k] || next == nullptr) continue;
            if (next->channel != notes[i].slide()->channel || next->is_guide != notes[i].slide()->is_guide) continue;
            notes[i].slide()->next = k;
            notes[k].slide()->head = notes[i].slide()->head;
            break;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!consumed[i]) s.active_notes.push_back(i);
    }
    std::stable_sort(s.events.begin(), s.events.end(), [](const Event& a, const Event& b) { return a.bar < b.bar; });
    s.events.erase(std::unique(s.events.begin(), s.events.end()), s.events.end());
    return s;
}

// Notes compare by kind, fields and links; a failure names the first differing index.
void expect_same(const Score& got, const Score& want, const std::string& label) {
    ASSERT_EQ(got.notes.size(), want.notes.size()) << label;
    for (size_t i = 0; i < got.notes.size(); ++i) {
        const Note& a = got.notes[i];
        const Note& b = want.notes[i];
        ASSERT_TRUE(a.bar == b.bar && a.lane == b.lane && a.width == b.width && a.note_type == b.note_type &&
                    a.kind.index() == b.kind.index())
            << label << ": note " << i << " " << a.bar.to_string() << " vs " << b.bar.to_string();
        if (const Directional* d = a.directional()) {
            EXPECT_EQ(d->tap, b.directional()->tap) << label << " " << i;
        }
        if (const Slide* s = a.slide()) {
            const Slide* t = b.slide();
            EXPECT_EQ(s->tap, t->tap) << label << " " << i;
            EXPECT_EQ(s->directional, t->directional) << label << " " << i;
            EXPECT_EQ(s->next, t->next) << label << " " << i;
            EXPECT_EQ(s->head, t->head) << label << " " << i;
        }
    }
    EXPECT_EQ(got.active_notes, want.active_notes) << label;
    EXPECT_EQ(got.events, want.events) << label;
}

void check(const Score& raw, const std::string& label) {
    Score fast = raw;
    assemble(fast);
    expect_same(fast, reference_assemble(raw), label);
}

// Taps at the given bars, each named by its note type (its input position), in a shuffled
// order with every bar twice: the sorted order must be the stable exact one.
void check_order(std::vector<Fraction> bars, uint32_t seed, const std::string& label) {
    std::mt19937 rng(seed);
    std::vector<Fraction> twice = bars;
    twice.insert(twice.end(), bars.begin(), bars.end());
    std::shuffle(twice.begin(), twice.end(), rng);
    Score s;
    for (size_t i = 0; i < twice.size(); ++i) s.notes.push_back(make_tap(twice[i], 2, 1, static_cast<int32_t>(i)));
    check(s, label);
}

TEST(AssemblePaths, OrderNearTheLimits) {
    const int64_t p53 = int64_t{1} << 53;
    const int64_t p38 = int64_t{1} << 38;
    // Pairs that round to one double, values around the bounds of each key kind, and the
    // extremes of 64 bits.
    const std::vector<Fraction> tricky = {
        Fraction::make(p53 - 1, p53),          Fraction::make(p53 - 2, p53 - 1),     Fraction::make(p53 + 1, p53),
        Fraction::make(p53, p53 - 1),          Fraction::from_int(1),                Fraction::make(kMax, kMax - 1),
        Fraction::make(kMax - 1, kMax - 2),    Fraction::make(kMax - 2, kMax - 3),   Fraction::make(1, kMax),
        Fraction::make(1, kMax - 1),           Fraction::make(-1, kMax),             Fraction::from_int(kMax),
        Fraction::from_int(kMin),              Fraction::make(kMin, kMax),           Fraction::make(kMin + 1, kMax),
        Fraction::from_int(p53),               Fraction::from_int(p53 + 1),          Fraction::from_int(-p53 - 1),
        Fraction::from_int(p38),               Fraction::from_int(p38 + 1),          Fraction::from_int(-p38),
        Fraction::make(65535, 65536),          Fraction::make(65534, 65535),         Fraction::make(65536, 65537),
        Fraction::make(int64_t{262143} * 65536 + 65535, 65536), Fraction::make(int64_t{262144} * 65537 - 1, 65537),
        Fraction::from_int(262144),            Fraction::make(int64_t{-262144} * 65536 + 1, 65536),
        Fraction::make(1, 3),                  Fraction::make(6004799503160661, 18014398509481984),
        Fraction::make(int64_t{1} << 30, (int64_t{1} << 30) + 1), Fraction::make((int64_t{1} << 30) + 1, (int64_t{1} << 30) + 2),
        Fraction(),                            Fraction::make(-1, 2),
    };
    for (uint32_t seed = 1; seed <= 5; ++seed) check_order(tricky, seed, "tricky " + std::to_string(seed));
    // Whole bars at the numerator bound beside steps of 1/2^24: ticks of +-2^62, whose range
    // no longer fits a signed difference.
    const std::vector<Fraction> wide_ticks = {Fraction::from_int(p38), Fraction::from_int(-p38),
                                              Fraction::from_int(p38 - 1), Fraction::make(1, int64_t{1} << 24),
                                              Fraction::make(3, int64_t{1} << 23), Fraction()};
    for (uint32_t seed = 1; seed <= 3; ++seed) check_order(wide_ticks, seed, "wide ticks " + std::to_string(seed));
    // Denominators within and beyond the remembered small ones, repeated and alternating.
    std::vector<Fraction> mixed;
    for (int64_t d : {4, 2, 4, 64, 65, 63, 1, 3, 128, 2, 96, 5}) {
        for (int64_t k = -3; k < 12; ++k) mixed.push_back(Fraction::make(k, d));
    }
    for (uint32_t seed = 1; seed <= 3; ++seed) check_order(mixed, seed, "mixed denominators " + std::to_string(seed));
}

TEST(AssemblePaths, OrderOfEachKeyKind) {
    struct Family {
        const char* name;
        std::vector<int64_t> denominators;
        int64_t spread;  // bars lie within +-spread
    };
    const Family families[] = {
        {"steps of a measure", {1, 2, 3, 4, 6, 8, 12, 16, 24, 48}, 300},
        {"ticks over a wide range", {1, 8, 1920}, int64_t{1} << 22},     // three radix passes
        {"scale too large", {65521, 65519, 65497, 7, 9}, 1000},          // comparison, distinct keys
        {"range too large", {1, 2}, int64_t{1} << 34},                   // ticks range beyond 32 bits
        {"large denominators", {1000003, 999983, 3, 1 << 20}, 1 << 20},  // comparison, ordered keys
    };
    for (const Family& f : families) {
        std::mt19937_64 rng(42);
        std::vector<Fraction> bars;
        for (int i = 0; i < 300; ++i) {
            const int64_t d = f.denominators[rng() % f.denominators.size()];
            const int64_t whole = static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * f.spread)) - f.spread;
            bars.push_back(Fraction::from_int(whole) + Fraction::make(static_cast<int64_t>(rng() % 1000), d));
        }
        check_order(bars, 7, f.name);
    }
}

// Random charts with crowded positions, all note kinds, markers, end points and channels
// inside and outside the flat chain table.
Score random_chart(std::mt19937_64& rng, size_t count, const std::vector<Fraction>& places) {
    const int32_t channels[] = {0, 1, 2, 35, -1, INT32_MAX, INT32_MIN, 1 << 20};
    const int32_t lanes[] = {2, 2, 3, 3, 4, 13, 0, 15, 1};
    Score s;
    for (size_t i = 0; i < count; ++i) {
        const Fraction bar = places[rng() % places.size()];
        const int32_t lane = lanes[rng() % std::size(lanes)];
        const int32_t width = 1 + static_cast<int32_t>(rng() % 2);
        switch (rng() % 3) {
            case 0: s.notes.push_back(make_tap(bar, lane, width, 1 + static_cast<int32_t>(rng() % 8))); break;
            case 1: s.notes.push_back(make_directional(bar, lane, width, 1 + static_cast<int32_t>(rng() % 6))); break;
            default: {
                const int32_t types[] = {1, 2, 3, 5};
                s.notes.push_back(make_slide(bar, lane, width, types[rng() % 4], channels[rng() % std::size(channels)],
                                             rng() % 4 == 0));
            }
        }
    }
    return s;
}

TEST(AssemblePaths, RandomChartsMatchTheLiteralAssembly) {
    std::mt19937_64 rng(2024);
    const std::vector<std::vector<Fraction>> place_sets = {
        {Fraction(), Fraction::make(1, 4), Fraction::make(1, 2), Fraction::from_int(1), Fraction::make(5, 3)},
        {Fraction::make(1, 65521), Fraction::make(2, 65519), Fraction::from_int(-3), Fraction::make(kMax, kMax - 1)},
        {Fraction::from_int(7)},  // one crowded run: merging sorts it in one piece
    };
    for (size_t set = 0; set < place_sets.size(); ++set) {
        for (int round = 0; round < 20; ++round) {
            const size_t count = set == 2 ? 60 : 5 + rng() % 80;
            check(random_chart(rng, count, place_sets[set]),
                  "places " + std::to_string(set) + " round " + std::to_string(round));
        }
    }
}

}  // namespace
