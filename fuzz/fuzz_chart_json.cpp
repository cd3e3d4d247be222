// Chart JSON into a score, or one of the two reading errors.
#include <cstdint>
#include <string_view>
#include <variant>

#include "base/checked.h"
#include "invariants.h"
#include "readers/chart_json.h"
#include "text/json.h"

namespace {

bool one_of(int32_t v, std::initializer_list<int32_t> codes) {
    for (int32_t c : codes) {
        if (v == c) return true;
    }
    return false;
}

// Only the codes the note tables can give.
void check_json_note(const tavlora::Note& n) {
    FUZZ_CHECK(n.width >= 1);
    if (n.is_tap()) FUZZ_CHECK(one_of(n.note_type, {1, 2, 5, 6, 7, 8}));
    if (n.is_directional()) FUZZ_CHECK(one_of(n.note_type, {1, 2, 3, 4, 5}));
    if (const tavlora::Slide* s = n.slide()) {
        FUZZ_CHECK(one_of(n.note_type, {1, 2, 3, 5}));
        FUZZ_CHECK(s->channel >= 1);
    }
}

// Tempo and measure-length events (one per bar) and the markers of the assembly.
void check_json_event(const tavlora::Event& e) {
    FUZZ_CHECK(!e.speed && !e.section && !e.sentence_length);
    if (e.text) {
        FUZZ_CHECK(!e.bpm && !e.bar_length);
    } else {
        FUZZ_CHECK(e.bpm || e.bar_length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tavlora::fuzz::as_text(data, size);
    // The chart reader reads the text in one pass of its own; the document tree decides the
    // same way whether the text is JSON and whether it is an object, with the same message.
    auto tree = tavlora::json::parse(text);
    const tavlora::json::Error* tree_error = std::get_if<tavlora::json::Error>(&tree);
    const bool tree_object = tree_error == nullptr && std::get<tavlora::json::Value>(tree).is_object();
    try {
        auto result = tavlora::read_chart_json(text);
        if (auto* error = std::get_if<tavlora::ScoreJsonError>(&result)) {
            if (error->kind == tavlora::ScoreJsonError::Kind::ExpectedObject) {
                FUZZ_CHECK(error->text == "expected a JSON object");
                FUZZ_CHECK(tree_error == nullptr && !tree_object);
            } else {
                tavlora::fuzz::check_json_error(text, error->text);
                FUZZ_CHECK(tree_error != nullptr && tree_error->text == error->text);
            }
            return 0;
        }
        FUZZ_CHECK(tree_object);
        const tavlora::Score& score = std::get<tavlora::Score>(result);
        tavlora::fuzz::check_assembled(score);
        for (const tavlora::Note& n : score.notes) check_json_note(n);
        // Tempo and measure changes at one bar are combined into one event.
        const tavlora::Event* last_change = nullptr;
        for (const tavlora::Event& e : score.events) {
            check_json_event(e);
            if (e.text) continue;
            if (last_change != nullptr) FUZZ_CHECK(last_change->bar < e.bar);
            last_change = &e;
        }
        const tavlora::Meta& m = score.meta;
        FUZZ_CHECK(!m.subtitle && !m.artist && !m.genre && !m.designer && !m.wave && !m.waveoffset && !m.jacket &&
                   !m.background && !m.movie && !m.movieoffset && !m.basebpm);
    } catch (const tavlora::InternalFailure&) {
        // A measure length of zero, overflow on extreme values: accepted outcomes, and only
        // for a well-formed document.
        FUZZ_CHECK(tree_object);
    }
    return 0;
}
