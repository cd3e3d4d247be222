// Seeded generator of raw (unassembled) charts for the benchmarks.
//
// The chart looks like what the SUS reader hands to the assembly: notes and events appended
// measure by measure and channel by channel rather than in bar order, taps and flicks under
// slide points, slide and guide chains with relays and curve flicks, trace and hidden taps,
// skill and fever markers, and tempo, measure-length and speed events (speed bars in ticks
// of 1920 to the bar, some tempos with fractional values).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core/score.h"

namespace tavlora::bench {

struct ChartShape {
    size_t notes = 5000;
    size_t events = 300;
    uint64_t seed = 0x7A5C0FE5EEDull;
};

namespace detail {

class Generator {
public:
    explicit Generator(const ChartShape& shape) : shape_(shape), rng_(shape.seed) {
        measures_ = static_cast<int64_t>(std::max<size_t>(8, shape.notes / 24));
    }

    Score run() {
        while (raw_.size() < shape_.notes) {
            int roll = uniform(0, 99);
            if (roll < 40) {
                add_tap();
            } else if (roll < 52) {
                add_flick();
            } else if (roll < 88) {
                add_chain(false);
            } else {
                add_chain(true);
            }
        }
        raw_.resize(shape_.notes);
        add_markers();
        Score score;
        score.notes.reserve(raw_.size());
        // Reader order: measure by measure, each measure's lines channel by channel.
        std::stable_sort(raw_.begin(), raw_.end(), [](const Raw& a, const Raw& b) {
            if (a.measure != b.measure) return a.measure < b.measure;
            return a.line < b.line;
        });
        for (const Raw& r : raw_) score.notes.push_back(r.note);
        score.events = make_events();
        return score;
    }

private:
    struct Raw {
        int64_t measure;
        int line;  // the SUS line kind the note comes from: 1 tap, 3 slide, 5 flick, 9 guide
        Note note;
    };

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // A position m + k/n on one of the usual grids.
    Fraction position() {
        static constexpr std::array<int64_t, 8> grids = {4, 8, 8, 12, 16, 16, 24, 32};
        int64_t n = grids[static_cast<size_t>(uniform(0, grids.size() - 1))];
        int64_t m = uniform(0, static_cast<int>(measures_ - 3));
        return Fraction::make(m * n + uniform(0, static_cast<int>(n) - 1), n);
    }

    int32_t lane() { return uniform(2, 12); }
    int32_t width(int32_t lane) { return uniform(1, std::min(4, 14 - lane)); }

    void push(int line, Note note) {
        int64_t m = note.bar.floor().numerator();
        raw_.push_back(Raw{m, line, note});
    }

    void add_tap() {
        static constexpr std::array<int32_t, 10> codes = {1, 1, 1, 1, 2, 1, 5, 6, 3, 4};
        Fraction bar = position();
        int32_t l = lane();
        push(1, make_tap(bar, l, width(l), codes[static_cast<size_t>(uniform(0, codes.size() - 1))]));
    }

    void add_flick() {
        Fraction bar = position();
        int32_t l = lane(), w = width(l);
        static constexpr std::array<int32_t, 4> codes = {1, 1, 3, 4};
        push(5, make_directional(bar, l, w, codes[static_cast<size_t>(uniform(0, 3))]));
        if (uniform(0, 3) != 0) push(1, make_tap(bar, l, w, uniform(0, 4) == 0 ? 2 : 1));
    }

    // A slide or guide: start, relays (ticked, invisible, curved) and an end. Each channel is
    // filled from the start of the chart onward, so chains of one channel never overlap.
    void add_chain(bool guide) {
        const int32_t channel = uniform(0, 35);
        Fraction& busy = busy_until_[guide ? 1 : 0][static_cast<size_t>(channel)];
        Fraction bar = (busy + Fraction::make(uniform(1, 32), 8)).ceil() + Fraction::make(uniform(0, 15), 16);
        if (bar.floor().numerator() > measures_ - 3) return add_tap();
        const int points = uniform(2, 7);
        int32_t l = lane(), w = width(l);
        const int line = guide ? 9 : 3;
        for (int i = 0; i < points; ++i) {
            bool first = i == 0, last = i + 1 == points;
            int32_t code = first ? 1 : last ? 2 : (uniform(0, 2) == 0 ? 5 : 3);
            push(line, make_slide(bar, l, w, code, channel, guide));
            if (!guide && (first || last)) push(1, make_tap(bar, l, w, uniform(0, 5) == 0 ? 2 : 1));
            if (guide && first && uniform(0, 2) == 0) push(1, make_tap(bar, l, w, 5));
            if (!first && !last && uniform(0, 3) == 0) {
                static constexpr std::array<int32_t, 3> curves = {2, 5, 6};
                push(5, make_directional(bar, l, w, curves[static_cast<size_t>(uniform(0, 2))]));
            }
            if (last && !guide && uniform(0, 4) == 0) push(5, make_directional(bar, l, w, 1));
            if (!last) {
                static constexpr std::array<int64_t, 4> steps = {4, 8, 12, 16};
                int64_t n = steps[static_cast<size_t>(uniform(0, 3))];
                bar = bar + Fraction::make(uniform(1, static_cast<int>(n)), n);
                l = std::clamp(l + uniform(-2, 2), 2, 12);
                w = width(l);
            }
        }
        busy = bar;
    }

    void add_markers() {
        for (int i = 0; i < 6; ++i) {
            Fraction bar = Fraction::from_int(uniform(4, static_cast<int>(measures_ - 4)));
            push(1, make_tap(bar, 0, 1, 1));
        }
        push(1, make_tap(Fraction::from_int(measures_ / 2), 15, 1, 1));
        push(1, make_tap(Fraction::from_int(measures_ * 3 / 4), 15, 1, 2));
    }

    std::vector<Event> make_events() {
        std::vector<Event> events;
        Event start;
        start.bar = Fraction();
        start.bpm = Fraction::from_int(150);
        events.push_back(start);
        Event four;
        four.bar = Fraction();
        four.bar_length = Fraction::from_int(4);
        events.push_back(four);
        static constexpr std::array<int64_t, 8> tempos = {120, 150, 291, 180, 200, 281, 96, 175};
        while (events.size() < shape_.events) {
            Event e;
            int roll = uniform(0, 9);
            int64_t m = uniform(1, static_cast<int>(measures_ - 1));
            if (roll < 4) {
                int64_t t = tempos[static_cast<size_t>(uniform(0, tempos.size() - 1))];
                e.bar = Fraction::make(m * 4 + uniform(0, 3), 4);
                e.bpm = (t == 291 || t == 281) ? Fraction::make(t, 2) : Fraction::from_int(t);
            } else if (roll < 5) {
                e.bar = Fraction::from_int(m);
                e.bar_length = Fraction::from_int(uniform(2, 7));
            } else {
                e.bar = Fraction::make(m * 1920 + uniform(0, 1919), 1920);
                e.speed = uniform(1, 40) * 0.05;
            }
            events.push_back(e);
        }
        // Reader order: measure lengths, tempo changes and speed changes come from different
        // lines, so the list is far from sorted.
        std::shuffle(events.begin() + 2, events.end(), rng_);
        return events;
    }

    ChartShape shape_;
    std::mt19937_64 rng_;
    int64_t measures_;
    std::vector<Raw> raw_;
    std::array<std::array<Fraction, 36>, 2> busy_until_{};
};

}  // namespace detail

// A raw chart: notes and events in reader order, every link absent, not yet assembled.
inline Score generate_chart(const ChartShape& shape = {}) { return detail::Generator(shape).run(); }

}  // namespace tavlora::bench
