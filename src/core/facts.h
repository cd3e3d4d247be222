// The facts of a chart that its readers show (counts by kind, times, tempo, markers, peak and
// density), worked out in one pass so that every tool shows the same numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fraction.h"
#include "core/note_kind.h"
#include "core/score.h"
#include "core/timing.h"

namespace tavlora {

// One active note with what a reader of the chart asks of it.
struct NoteFacts {
    static constexpr uint32_t kNoChain = UINT32_MAX;
    uint32_t index = 0;  // into score.notes
    double time = 0;     // get_float_time of its bar: the drawing's clock
    NoteClass cls;
    // For a slide or guide point: its chain, numbered 0, 1, ... in the order of the chains'
    // first points, and its place along the chain (0 for the first point).
    uint32_t chain = kNoChain;
    uint32_t place = 0;
};

// The active notes in score order, one at a time; each call of next() gives the next note.
class NoteWalk {
public:
    NoteWalk(const Score& score, const Timeline& timeline);
    NoteWalk(const Score&, Timeline&&) = delete;  // the walk keeps a reference
    size_t size() const { return score_.active_notes.size(); }
    NoteFacts next();

private:
    struct Place {
        uint32_t chain = NoteFacts::kNoChain;
        uint32_t place = 0;
    };

    const Score& score_;
    FloatTimes times_;
    size_t position_ = 0;
    // Notes of one bar lie together: the time of the bar just looked up.
    const Fraction* last_bar_ = nullptr;
    double last_time_ = 0;
    // By note index: the place that the point before it in its chain hands on.
    std::vector<Place> handed_on_;
    uint32_t chains_ = 0;
};

// Density bins: never more than this many, whatever the chart's length.
inline constexpr size_t kMaxDensityBins = 2000;

struct ChartFacts {
    size_t note_count = 0;  // active notes; the kinds add up to it
    std::array<size_t, kNoteKindCount> kinds{};
    size_t critical = 0;
    // Notes a player hits: those with a mark on the time ruler (long or short). Peak and
    // density count these.
    size_t hit_notes = 0;
    // The earliest and the latest time of an active note (the drawing's clock); the chart's
    // duration is the latest. None without notes.
    std::optional<double> first_note, last_note;

    struct TempoChange {
        Fraction bar;
        double time;
        Fraction bpm;
    };
    std::vector<TempoChange> bpm_changes;  // events that set a tempo (0 sets none)
    // The lowest and highest tempo in force from bar 0 (or the first note, when earlier) to
    // the last note, as the timing queries time them.
    Fraction bpm_low, bpm_high;

    struct SpeedChange {
        Fraction bar;
        double time;
        double speed;  // as read: may be infinite or NaN
    };
    std::vector<SpeedChange> speed_changes;

    struct Marker {
        Fraction bar;
        double time;
        std::string text;
    };
    std::vector<Marker> markers;  // events with a text (skill and fever markers)

    // The most hit notes within one second [at, at + 1), `at` being the time of the first of
    // them (the earliest such window).
    struct Peak {
        size_t notes;
        double at;
    };
    std::optional<Peak> peak;

    // Hit notes per bin: bin k counts [density_start + k w, density_start + (k + 1) w) with
    // w = bin_seconds, the smallest of 1, 2, 5, 10, 20, 50, ... seconds that keeps the bins
    // (which reach from 0, or an earlier first note, to the last note) within kMaxDensityBins.
    double density_start = 0;
    double bin_seconds = 1;
    std::vector<uint32_t> density;
};

// Fills the timeline's caches for every note and event bar.
ChartFacts chart_facts(const Score& score, const Timeline& timeline);

}  // namespace tavlora
