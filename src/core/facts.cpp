#include "core/facts.h"

#include <algorithm>
#include <cmath>

namespace tavlora {

NoteWalk::NoteWalk(const Score& score, const Timeline& timeline) : score_(score), times_(timeline) {}

NoteFacts NoteWalk::next() {
    const std::vector<Note>& notes = score_.notes;
    NoteFacts f;
    f.index = score_.active_notes.at(position_++);
    const Note& note = notes.at(f.index);
    if (last_bar_ == nullptr || !(*last_bar_ == note.bar)) {
        last_time_ = times_.at(note.bar);
        last_bar_ = &note.bar;
    }
    f.time = last_time_;
    f.cls = classify(notes, f.index);
    if (const Slide* s = note.slide()) {
        if (handed_on_.empty()) handed_on_.resize(notes.size());
        Place here = handed_on_[f.index];
        // A chain's first point is its own head; the assembly links every later point from
        // the one before it, which comes earlier in score order.
        if (here.chain == NoteFacts::kNoChain || (s->head && *s->head == f.index)) here = Place{chains_++, 0};
        f.chain = here.chain;
        f.place = here.place;
        if (s->next && *s->next < notes.size()) handed_on_[*s->next] = Place{here.chain, here.place + 1};
    }
    return f;
}

namespace {

Fraction bpm_of(const Event& state) { return state.bpm.value_or(Fraction::from_int(120)); }

// Tempos in force over [lo, hi]: the one at lo, and that of every later bar in the range at
// which events set the state (the last of several at one bar holds).
void tempo_range(const Timeline& timeline, const Fraction& lo, const Fraction& hi, ChartFacts& facts) {
    facts.bpm_low = facts.bpm_high = bpm_of(event_at(timeline, lo));
    const std::vector<Timeline::Entry>& entries = timeline.entries();
    for (size_t k = 0; k < entries.size(); ++k) {
        const Event& state = entries[k].second;
        if (!(lo < state.bar) || hi < state.bar) continue;
        if (k + 1 < entries.size() && entries[k + 1].second.bar == state.bar) continue;
        const Fraction bpm = bpm_of(state);
        if (bpm < facts.bpm_low) facts.bpm_low = bpm;
        if (facts.bpm_high < bpm) facts.bpm_high = bpm;
    }
}

void list_events(const Score& score, const Timeline& timeline, ChartFacts& facts) {
    for (const Event& e : score.events) {
        if (e.bpm && !e.bpm->is_zero()) {
            facts.bpm_changes.push_back({e.bar, get_float_time(timeline, e.bar), *e.bpm});
        }
        if (e.speed) facts.speed_changes.push_back({e.bar, get_float_time(timeline, e.bar), *e.speed});
        if (e.text && !e.text->empty()) facts.markers.push_back({e.bar, get_float_time(timeline, e.bar), *e.text});
    }
}

// Float times of one exact gap may come out a hair below or above it; a gap within a
// nanosecond of a second counts as a second. (Exact times a nanosecond apart have
// denominators far beyond those of real tempos.)
constexpr double kSecond = 1.0 - 1e-9;

void find_peak(std::vector<double>& times, ChartFacts& facts) {
    if (times.empty()) return;
    // Times follow the bars except under a negative tempo or measure length.
    if (!std::is_sorted(times.begin(), times.end())) std::sort(times.begin(), times.end());
    size_t best = 0, at = 0, j = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        j = std::max(j, i + 1);
        while (j < times.size() && times[j] - times[i] < kSecond) ++j;
        if (j - i > best) {
            best = j - i;
            at = i;
        }
    }
    facts.peak = ChartFacts::Peak{best, times[at]};
}

void fill_density(const std::vector<double>& times, ChartFacts& facts) {
    if (!facts.first_note) return;
    const double lo = std::min(0.0, *facts.first_note);
    const double hi = std::max(0.0, *facts.last_note);
    if (!std::isfinite(hi - lo)) return;
    // The first bin starts at lo rounded down to the width, which may add one bin.
    const double limit = static_cast<double>(kMaxDensityBins) - 2;
    double w = 1;
    for (int step = 0; (hi - lo) / w > limit; ++step) w *= step % 3 == 1 ? 2.5 : 2;  // 1, 2, 5, 10, 20, 50, ...
    const double start = std::floor(lo / w) * w;
    const size_t bins = std::min(static_cast<size_t>(std::floor((hi - start) / w)) + 1, kMaxDensityBins);
    facts.density_start = start;
    facts.bin_seconds = w;
    facts.density.assign(bins, 0);
    for (const double t : times) {
        const double k = std::floor((t - start) / w);
        facts.density[std::min(static_cast<size_t>(std::max(k, 0.0)), bins - 1)] += 1;
    }
}

}  // namespace

ChartFacts chart_facts(const Score& score, const Timeline& timeline) {
    ChartFacts facts;
    NoteWalk walk(score, timeline);
    facts.note_count = walk.size();
    std::vector<double> hit_times;
    hit_times.reserve(walk.size());
    for (size_t k = 0; k < walk.size(); ++k) {
        const NoteFacts note = walk.next();
        ++facts.kinds[static_cast<size_t>(note.cls.kind)];
        facts.critical += note.cls.critical ? 1 : 0;
        facts.hit_notes += note.cls.mark != MarkClass::no_mark ? 1 : 0;
        // Times of 64-bit bars and tempos are finite; the bins' arithmetic relies on it.
        if (!std::isfinite(note.time)) continue;
        facts.first_note = std::min(facts.first_note.value_or(note.time), note.time);
        facts.last_note = std::max(facts.last_note.value_or(note.time), note.time);
        if (note.cls.mark != MarkClass::no_mark) hit_times.push_back(note.time);
    }

    const std::vector<uint32_t>& active = score.active_notes;
    Fraction lo, hi;
    if (!active.empty()) {
        lo = std::min(lo, score.notes[active.front()].bar);
        hi = std::max(lo, score.notes[active.back()].bar);
    }
    tempo_range(timeline, lo, hi, facts);
    list_events(score, timeline, facts);
    fill_density(hit_times, facts);
    find_peak(hit_times, facts);
    return facts;
}

}  // namespace tavlora
