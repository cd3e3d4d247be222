// A rebase document read from the input and applied to a fixed chart.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <variant>

#include "base/checked.h"
#include "core/timing.h"
#include "documents/rebase.h"
#include "invariants.h"
#include "readers/sus_reader.h"

namespace {

// Every note kind, merges, chains of slides and guides (one without an end point), flicks,
// tempo and measure changes, speed changes and skill and fever markers.
constexpr std::string_view kChart = R"sus(#TITLE "Fuzz base"
#ARTIST "tavlora"
#DIFFICULTY "expert"
#PLAYLEVEL "27"
#REQUEST "ticks_per_beat 480"
#BPM01: 150
#BPM02: 300/2
#BPM03: 97.5
#00008: 01
#00202: 3
#00208: 0002
#00408: 03
#00502: 5
#TIL00: "0'0:1.0, 1'960:0.5, 3'0:2, 4'240:1.25"
#00010: 1100
#00310: 0011
#0011F: 11
#0041F: 0021
#00012: 1313131313131313
#00016: 2300000053006300
#0001A: 0000000072000000
#00133a: 1300000000000000
#00135a: 0000330000000000
#00136a: 0000000053000000
#00138a: 0000000000002300
#00113: 2300000000000000
#00155: 0000230000000000
#00158: 0000000000001300
#00118: 0000000000001300
#00234b: 1200
#00236b: 0032
#00337b: 3200
#00194a: 1400
#00294a: 2400
#00214: 5400
#00259: 3200
#0025B: 0042
#0041C: 11
#0041C: 11
#0045C: 11
#0031D: 101010
#00512: 1212
)sus";

// The function-local static reads the SUS chart on the first call only, and every input is rebased
// against this same score.
const tavlora::Score& base_chart() {
    static const tavlora::Score score = tavlora::read_sus(kChart);
    return score;
}

// Each active note comes back with the notes merged into it.
size_t copied_note_count(const tavlora::Score& s) {
    size_t count = 0;
    for (uint32_t i : s.active_notes) {
        const tavlora::Note& n = s.notes[i];
        // An active note counts itself, plus the tap merged into it if there is one.
        count += 1 + n.tap().has_value();
        if (const tavlora::Slide* sl = n.slide(); sl && sl->directional) {
            const tavlora::NoteIndex flick_tap = s.notes[*sl->directional].tap();
            // A slide with a flick adds the flick and the flick's tap, unless that tap is the
            // slide's own and already counted: a slide holding tap T and a flick that also names T
            // gives 1 + 1 + 1 = 3.
            count += 1 + (flick_tap && flick_tap != sl->tap);
        }
    }
    return count;
}

// The application written out step by step: fresh notes at the bars their old times
// have under the rebase's events, speed and text events carried the same way, both sorted.
tavlora::Score expected_application(const tavlora::Rebase& rebase, const tavlora::Score& old) {
    using tavlora::Note;
    // Times come from the old chart's events, and each copy is then placed by the rebase's events
    // at that time minus the offset.
    const tavlora::Timeline timing(old.events);
    tavlora::Score out;
    out.events = rebase.events;
    auto moved = [&](const Note& n) {
        Note copy = n;
        // Slide links are cleared except for channel and guide flag, and a flick loses its tap,
        // since only place, type, kind, channel and guide are compared below.
        if (tavlora::Slide* s = copy.slide()) {
            *s = tavlora::Slide{};
            s->channel = n.slide()->channel;
            s->is_guide = n.slide()->is_guide;
        } else if (tavlora::Directional* d = copy.directional()) {
            d->tap.reset();
        }
        const double t = tavlora::get_time_as_float(timing, n.bar);
        copy.bar = tavlora::get_bar_by_time(rebase.events, t - rebase.offset);
        out.notes.push_back(copy);
    };
    for (uint32_t i : old.active_notes) {
        const Note& n = old.notes[i];
        moved(n);
        // Merged notes come back as separate notes, in the same order and number that
        // copied_note_count gives.
        if (n.tap()) moved(old.notes[*n.tap()]);
        if (const tavlora::Slide* s = n.slide(); s && s->directional) {
            const Note& flick = old.notes[*s->directional];
            moved(flick);
            if (flick.tap() && flick.tap() != s->tap) moved(old.notes[*flick.tap()]);
        }
    }
    // With no events in the rebase, a default event at bar 0 leads the walk.
    std::vector<tavlora::Event> walk = out.events;
    if (walk.empty()) walk.push_back(tavlora::initial_state());
    for (const tavlora::Event& e : old.events) {
        // Only speed and text events are carried, and the old tempo and measure events give way to
        // the rebase's.
        if (!e.speed && !e.text) continue;
        tavlora::Event copy = e;
        const double t = tavlora::get_time_as_float(timing, e.bar);
        copy.bar = tavlora::get_bar_by_time(walk, t - rebase.offset);
        // Each carried event joins the walk, so events carried later are placed against the
        // earlier ones as well.
        walk.push_back(copy);
        out.events.push_back(copy);
    }
    auto by_bar = [](const auto& a, const auto& b) { return a.bar < b.bar; };
    // Stable sorts keep insertion order at equal bars, so rebase events stay ahead of carried ones
    // and notes keep their emission order.
    std::stable_sort(out.events.begin(), out.events.end(), by_bar);
    std::stable_sort(out.notes.begin(), out.notes.end(), by_bar);
    std::vector<tavlora::Event> kept;
    // Only neighbours that compare equal are dropped, matching the sorted, de-duplicated events of
    // the assembled form.
    for (const tavlora::Event& e : out.events) {
        if (kept.empty() || !(kept.back() == e)) kept.push_back(e);
    }
    out.events = std::move(kept);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tavlora::Score& base = base_chart();
    try {
        auto read = tavlora::read_rebase(tavlora::fuzz::as_text(data, size));
        // A rejected document returns an error string, which must name a line and column inside
        // the input.
        if (auto* error = std::get_if<std::string>(&read)) {
            tavlora::fuzz::check_json_error(tavlora::fuzz::as_text(data, size), *error);
            return 0;
        }
        const tavlora::Rebase& rebase = std::get<tavlora::Rebase>(read);
        // The reader must give rebase events without speed, so speed only arrives carried from the
        // chart.
        for (const tavlora::Event& e : rebase.events) FUZZ_CHECK(!e.speed);

        // The chart is copied so the call works on its own score, whose content is later checked
        // against the static base.
        tavlora::Score score = base;
        const tavlora::Timeline timing = tavlora::timeline_of(score);
        tavlora::Score rebased = tavlora::apply_rebase(rebase, score, timing);
        tavlora::fuzz::check_assembled(rebased);
        FUZZ_CHECK(rebased.notes.size() == copied_note_count(base));
        for (const tavlora::Note& n : rebased.notes) FUZZ_CHECK(!tavlora::fuzz::outside_lanes(n));
        size_t carried = 0;
        for (const tavlora::Event& e : base.events) carried += e.speed || e.text;
        // This is a bound and not an equality, because duplicate neighbours may be dropped.
        FUZZ_CHECK(rebased.events.size() <= rebase.events.size() + carried);
        FUZZ_CHECK(rebased.meta == tavlora::overlay(base.meta, rebase.meta));
        const tavlora::Score expected = expected_application(rebase, base);
        FUZZ_CHECK(expected.events.size() == rebased.events.size());
        for (size_t i = 0; i < expected.events.size(); ++i) {
            FUZZ_CHECK(tavlora::fuzz::same_event(expected.events[i], rebased.events[i]));
        }
        FUZZ_CHECK(expected.notes.size() == rebased.notes.size());
        for (size_t i = 0; i < expected.notes.size(); ++i) {
            const tavlora::Note& a = expected.notes[i];
            const tavlora::Note& b = rebased.notes[i];
            FUZZ_CHECK(tavlora::fuzz::same_place(a, b) && a.note_type == b.note_type && a.kind.index() == b.kind.index());
            // Slide links are not compared, since the model clears them.
            if (a.slide()) FUZZ_CHECK(a.slide()->channel == b.slide()->channel && a.slide()->is_guide == b.slide()->is_guide);
        }

        // The score keeps its content; its filled caches give the same result again.
        FUZZ_CHECK(tavlora::fuzz::same_content(score, base));
        // A second application on the same score and timing must give the same content.
        tavlora::Score again = tavlora::apply_rebase(rebase, score, timing);
        FUZZ_CHECK(tavlora::fuzz::same_content(rebased, again));
    } catch (const tavlora::InternalFailure&) {
        // Overflow on extreme values: an accepted outcome.
    }
    return 0;
}
