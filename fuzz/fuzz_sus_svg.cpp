// A score text through to the SVG, read as a score file without a "json" extension is:
// SUS text, or chart JSON when it looks like JSON. Rendered once with the default options,
// once with the skill and fever highlights and the lyric lines of the same text. A score that
// reads draws: the only failure allowed while drawing is a refused bound.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <string_view>
#include <variant>

#include "base/checked.h"
#include "core/timing.h"
#include "documents/lyric.h"
#include "drawing/options.h"
#include "drawing/page.h"
#include "invariants.h"
#include "readers/open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tavlora::fuzz::as_text(data, size);
    const bool utf8 = tavlora::fuzz::valid_utf8(text);
    tavlora::Score score;
    tavlora::Lyric lyric;
    try {
        auto read = tavlora::read_by_look(text);
        if (std::holds_alternative<tavlora::IoError>(read)) return 0;
        score = std::move(std::get<tavlora::Score>(read));
        lyric = tavlora::parse_lyric(text);
    } catch (const tavlora::InternalFailure&) {
        // Overflow on extreme values while reading: an accepted outcome.
        return 0;
    }
    tavlora::fuzz::check_assembled(score);
    if (tavlora::fuzz::beyond_fuzz_budget(score)) return 0;
    try {
        const tavlora::Timeline timing = tavlora::timeline_of(score);
        tavlora::drawing::DrawingOptions plain;
        const std::string svg = tavlora::drawing::render_svg(score, timing, nullptr, plain);
        if (utf8) tavlora::fuzz::check_svg(svg);
        FUZZ_CHECK(tavlora::drawing::build_highlights(score, timing, plain).empty());

        tavlora::drawing::DrawingOptions skill;
        skill.skill = true;
        skill.music_meta = tavlora::drawing::MusicMeta{30.5, 0.25, {0.8, 0.123456, 1.0}, {0.8, 1.0}};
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
    } catch (const tavlora::drawing::DrawingLimitExceeded&) {
        // A chart beyond the drawing's bounds is refused: the documented outcome.
    } catch (const tavlora::InternalFailure& e) {
        std::fprintf(stderr, "\n==== drawing failed: %s\n", e.what());
        tavlora::fuzz::broken("a score that was read draws without the internal failure", __FILE__, __LINE__);
    }
    return 0;
}
