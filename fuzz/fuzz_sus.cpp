// SUS text into a score: the assembled form, plus what the SUS format bounds.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/checked.h"
#include "invariants.h"
#include "readers/sus_reader.h"

namespace {

bool base36(int32_t v) { return v >= 0 && v <= 35; }

// Each event is one kind: a measure length at a whole bar, a tempo, a speed, or a marker.
void check_sus_event(const tavlora::Event& e) {
    const int kinds = e.bpm.has_value() + e.bar_length.has_value() + e.speed.has_value() + e.text.has_value();
    FUZZ_CHECK(kinds == 1);
    FUZZ_CHECK(!e.section && !e.sentence_length);
    if (e.bar_length) FUZZ_CHECK(e.bar.is_integer() && e.bar_length->is_integer());
    if (!e.speed) FUZZ_CHECK(e.bar >= tavlora::Fraction() && e.bar < tavlora::Fraction::from_int(1000));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tavlora::Fraction;
    try {
        tavlora::Score score = tavlora::read_sus(tavlora::fuzz::as_text(data, size));
        tavlora::fuzz::check_assembled(score);
        // Three-digit measures and steps inside the measure.
        for (const tavlora::Note& n : score.notes) {
            FUZZ_CHECK(n.bar >= Fraction() && n.bar < Fraction::from_int(1000));
            FUZZ_CHECK(base36(n.lane) && base36(n.width) && base36(n.note_type));
            if (const tavlora::Slide* s = n.slide()) FUZZ_CHECK(base36(s->channel));
        }
        for (const tavlora::Event& e : score.events) check_sus_event(e);
        // Lines are trimmed and a CR before each LF goes with it: indenting every line and
        // writing Windows line ends changes nothing.
        const std::string_view text = tavlora::fuzz::as_text(data, size);
        std::string variant = " \t";
        variant.reserve(text.size() + text.size() / 4 + 2);
        for (char c : text) {
            if (c == '\n') {
                variant += "\r\n\t ";
            } else {
                variant.push_back(c);
            }
        }
        tavlora::Score again = tavlora::read_sus(variant);
        FUZZ_CHECK(tavlora::fuzz::same_content(score, again));
    } catch (const tavlora::InternalFailure&) {
        // Overflow on extreme values: an accepted outcome.
    }
    return 0;
}
