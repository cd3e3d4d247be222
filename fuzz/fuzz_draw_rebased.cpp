// Charts built from bytes (notes of every kind, tempo, measure length, speed, section and
// marker events), rebased with random offsets and tempos, then drawn with skill highlights on
// and off, with and without lyrics, and laid out. A score that was assembled or rebased
// without error always draws: the only failure allowed while drawing is a refused bound.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/checked.h"
#include "byte_input.h"
#include "core/assemble.h"
#include "core/timing.h"
#include "documents/lyric.h"
#include "documents/rebase.h"
#include "drawing/layout.h"
#include "drawing/options.h"
#include "drawing/page.h"
#include "invariants.h"

namespace {

using tavlora::Event;
using tavlora::Fraction;
using tavlora::Score;
using tavlora::fuzz::Input;

constexpr const char* kDoesNotFit = "fraction overflow: value does not fit in 64 bits";

// Mostly on a grid of the first bars, where a chart can be drawn within the budget; else any
// fraction, before bar 0 and with long denominators included.
Fraction position(Input& in) {
    const uint8_t kind = in.byte();
    if (kind % 4 != 0) return Fraction::make(in.byte() % 64, 1 + kind / 4 % 24);
    return tavlora::fuzz::fraction(in);
}

// Tempos and measure lengths: plain ones, decimals, negative and wide ones.
std::optional<Fraction> rate(Input& in) {
    const uint8_t kind = in.byte();
    switch (kind % 5) {
        case 0:
            return std::nullopt;
        case 1:
            return Fraction::from_int(60 + in.byte());
        case 2:
            return Fraction::from_float(static_cast<double>(1 + in.byte() % 12) +
                                        static_cast<double>(in.word() % 1000) / 997);
        default:
            return tavlora::fuzz::fraction(in);
    }
}

Event event(Input& in) {
    Event e;
    e.bar = position(in);
    const uint8_t what = in.byte();
    if (what & 1) e.bpm = rate(in);
    if (what & 2) e.bar_length = rate(in);
    if (what & 4) e.speed = static_cast<double>(static_cast<int8_t>(in.byte())) / 16;
    if (what & 8) e.section = std::string(1, static_cast<char>('a' + in.byte() % 3));
    if (what & 16) {
        static const char* const kTexts[] = {"SKILL", "SUPER FEVER!!", "FEVER CHANCE!", "label"};
        e.text = kTexts[in.byte() % 4];
    }
    return e;
}

// Taps, flicks and slide and guide points of every code, markers (lanes outside 2..13)
// included; the assembly links them.
void add_notes(Input& in, Score& score) {
    const int count = in.byte() % 48;
    for (int i = 0; i < count; ++i) {
        const uint8_t kind = in.byte();
        const uint8_t place = in.byte();
        const Fraction bar = position(in);
        const int32_t lane = place % 8 == 0 ? place / 8 % 16 : 2 + place % 12;
        const int32_t width = 1 + in.byte() % 6;
        const int32_t code = in.byte() % 9;
        switch (kind % 4) {
            case 0:
                score.notes.push_back(tavlora::make_tap(bar, lane, width, code));
                break;
            case 1:
                score.notes.push_back(tavlora::make_directional(bar, lane, width, code));
                break;
            default:
                score.notes.push_back(tavlora::make_slide(bar, lane, width, code, kind / 4 % 3, kind % 4 == 3));
                break;
        }
    }
}

tavlora::Lyric lyric(Input& in) {
    tavlora::Lyric out;
    const int count = in.byte() % 6;
    for (int i = 0; i < count; ++i) out.words.push_back(tavlora::LyricWord{"la", position(in)});
    return out;
}

// Every rendering of the score the input asks for, and its layout. Charts beyond the
// fuzzing budget are skipped; a refused bound ends the drawing of this score. The documents'
// form is fuzz_sus_svg's concern: checking it here would take most of the time.
void draw(const Score& score, Input& in) {
    tavlora::fuzz::check_assembled(score);
    if (tavlora::fuzz::beyond_fuzz_budget(score)) return;
    const tavlora::Lyric words = lyric(in);
    const uint8_t choice = in.byte();
    tavlora::drawing::DrawingOptions options;
    options.target_segment_seconds = 1 + choice / 4 % 16;
    options.music_meta = tavlora::drawing::MusicMeta{tavlora::fuzz::time_value(in), 0.25, {0.8, 1.0}, {0.8}};
    try {
        const tavlora::Timeline timing = tavlora::timeline_of(score);
        // Skill and lyrics as the input says, then the other way round: all four pairs show up.
        size_t columns = 0;
        for (const bool flip : {false, true}) {
            options.skill = ((choice & 1) != 0) != flip;
            const bool with_lyric = ((choice & 2) != 0) != flip;
            const std::string svg = tavlora::drawing::render_svg(score, timing, with_lyric ? &words : nullptr, options);
            columns = tavlora::drawing_test::count(svg, "<svg x=");
        }
        // The layout is that of the document.
        FUZZ_CHECK(tavlora::drawing::layout_page(score, timing, options).columns.size() == columns);
    } catch (const tavlora::drawing::DrawingLimitExceeded&) {
        // A refused bound: the documented outcome.
    } catch (const tavlora::InternalFailure& e) {
        std::fprintf(stderr, "\n==== drawing failed: %s\n", e.what());
        tavlora::fuzz::broken("a score that was built draws without the internal failure", __FILE__, __LINE__);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Score chart;
    const int events = in.byte() % 16;
    for (int i = 0; i < events; ++i) chart.events.push_back(event(in));
    add_notes(in, chart);
    tavlora::assemble(chart);
    draw(chart, in);

    tavlora::Rebase rebase;
    const int rebase_events = in.byte() % 4;
    for (int i = 0; i < rebase_events; ++i) {
        Event e;
        e.bar = position(in);
        e.bpm = rate(in);
        e.bar_length = rate(in);
        rebase.events.push_back(e);
    }
    rebase.offset = tavlora::fuzz::time_value(in);
    Score rebased;
    try {
        rebased = tavlora::apply_rebase(rebase, chart);
    } catch (const tavlora::InternalFailure& e) {
        // A note's new bar without a 64-bit fraction: the rebase fails, and nothing is drawn.
        FUZZ_CHECK(std::string(e.what()) == kDoesNotFit);
        return 0;
    }
    draw(rebased, in);
    return 0;
}
