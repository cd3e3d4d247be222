// A score text through to the SVG, read as a score file without a "json" extension is:
// SUS text, or chart JSON when it looks like JSON. Rendered once with the default options,
// once with the skill and fever highlights and the lyric lines of the same text.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/checked.h"
#include "core/timing.h"
#include "documents/lyric.h"
#include "drawing/options.h"
#include "drawing/page.h"
#include "invariants.h"
#include "readers/open.h"

namespace {

// The fuzzing budget: every input must finish well inside the 10 s timeout under the
// sanitizers, three renderings included. The drawing's own bounds (a million bars, 10,000
// beat lines per bar, 1 GiB of SVG) sit far above that, so inputs between the two are
// skipped here rather than reported as timeouts.
bool too_much_work(const tavlora::Score& score) {
    const int64_t bars = tavlora::drawing::bar_count(score);
    if (bars > 2000) return true;
    for (const tavlora::Event& e : score.events) {
        if (e.bar_length && e.bar_length->to_float() > 10000) return true;
    }
    const tavlora::Timeline probe(score.events);
    double beat_lines = 0;
    for (int64_t b = 0; b <= bars; ++b) {
        const tavlora::Event state = tavlora::get_event(probe, tavlora::Fraction::from_int(b));
        if (state.bar_length) beat_lines += state.bar_length->to_float();
    }
    return beat_lines > 50000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tavlora::fuzz::as_text(data, size);
    const bool utf8 = tavlora::fuzz::valid_utf8(text);
    try {
        auto read = tavlora::read_by_look(text);
        if (std::holds_alternative<tavlora::IoError>(read)) return 0;
        tavlora::Score& score = std::get<tavlora::Score>(read);
        tavlora::fuzz::check_assembled(score);
        if (too_much_work(score)) return 0;

        const tavlora::Timeline timing = tavlora::timeline_of(score);
        tavlora::drawing::DrawingOptions plain;
        const std::string svg = tavlora::drawing::render_svg(score, timing, nullptr, plain);
        if (utf8) tavlora::fuzz::check_svg(svg);
        FUZZ_CHECK(tavlora::drawing::build_highlights(score, timing, plain).empty());

        tavlora::drawing::DrawingOptions skill;
        skill.skill = true;
        skill.music_meta = tavlora::drawing::MusicMeta{30.5, 0.25, {0.8, 0.123456, 1.0}, {0.8, 1.0}};
        const tavlora::Lyric lyric = tavlora::parse_lyric(text);
        const std::string with_skill = tavlora::drawing::render_svg(score, timing, &lyric, skill);
        if (utf8) tavlora::fuzz::check_svg(with_skill);
        // Two entries per fever, three bands per skill and a label for the skills that
        // both score lists reach.
        size_t fevers = 0, skills = 0;
        for (const tavlora::Event& e : score.events) {
            fevers += e.text == "SUPER FEVER!!";
            skills += e.text == "SKILL";
        }
        FUZZ_CHECK(tavlora::drawing::build_highlights(score, timing, skill).size() ==
                   2 * fevers + 3 * skills + (skills < 2 ? skills : 2));

        // The caches the first renderings filled change nothing.
        FUZZ_CHECK(tavlora::drawing::render_svg(score, timing, nullptr, plain) == svg);
        FUZZ_CHECK(tavlora::drawing::render_svg(score, nullptr, plain) == svg);
    } catch (const tavlora::InternalFailure&) {
        // Overflow on extreme values: an accepted outcome.
    } catch (const tavlora::drawing::DrawingLimitExceeded&) {
        // A chart beyond the drawing's bounds is refused: the documented outcome.
    }
    return 0;
}
