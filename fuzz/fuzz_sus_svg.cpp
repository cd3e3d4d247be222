// SUS text through to the SVG: once with the default options, once with the skill and
// fever highlights and with the lyric lines of the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/checked.h"
#include "core/timing.h"
#include "documents/lyric.h"
#include "drawing/options.h"
#include "drawing/page.h"
#include "invariants.h"
#include "readers/sus_reader.h"

namespace {

// Temporary guard until the drawing checks its own work bounds: charts that read fine but
// ask for absurd work (a measure of 10^17 beats, tens of thousands of beat lines) would only
// time out here. Remove once rendering refuses such charts itself.
bool too_much_work(const tavlora::Score& score) {
    const int64_t bars = tavlora::drawing::bar_count(score);
    if (bars > 2000) return true;
    for (const tavlora::Event& e : score.events) {
        if (e.bar_length && e.bar_length->to_float() > 10000) return true;
    }
    tavlora::Score probe = score;  // the renderings start from empty caches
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
        tavlora::Score score = tavlora::read_sus(text);
        tavlora::fuzz::check_assembled(score);
        if (too_much_work(score)) return 0;

        tavlora::drawing::DrawingOptions plain;
        const std::string svg = tavlora::drawing::render_svg(score, nullptr, plain);
        if (utf8) tavlora::fuzz::check_svg(svg);
        FUZZ_CHECK(plain.highlights.empty());

        tavlora::drawing::DrawingOptions skill;
        skill.skill = true;
        skill.music_meta = tavlora::drawing::MusicMeta{30.5, 0.25, {0.8, 0.123456, 1.0}, {0.8, 1.0}};
        const tavlora::Lyric lyric = tavlora::parse_lyric(text);
        const std::string with_skill = tavlora::drawing::render_svg(score, &lyric, skill);
        if (utf8) tavlora::fuzz::check_svg(with_skill);
        // Two entries per fever, three bands per skill and a label for the skills that
        // both score lists reach.
        size_t fevers = 0, skills = 0;
        for (const tavlora::Event& e : score.events) {
            fevers += e.text == "SUPER FEVER!!";
            skills += e.text == "SKILL";
        }
        FUZZ_CHECK(skill.highlights.size() == 2 * fevers + 3 * skills + (skills < 2 ? skills : 2));

        // The caches the first renderings filled change nothing.
        tavlora::drawing::DrawingOptions plain_again;
        FUZZ_CHECK(tavlora::drawing::render_svg(score, nullptr, plain_again) == svg);
    } catch (const tavlora::InternalFailure&) {
        // Overflow on extreme values: an accepted outcome.
    }
    return 0;
}
