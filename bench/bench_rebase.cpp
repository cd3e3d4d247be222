// Times reading a rebase document of 20 events (or any number) and applying it to a
// generated chart.
//
//   bench_rebase [notes] [repetitions] [events]
//
// bench_rebase 5000 3 1000000 is the large case: every note and carried event is placed over
// a million events.
//
// Each application gets a fresh copy of the assembled chart, so the old score's time
// caches start empty as they do after reading a file; the copy is not timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "chart_gen.h"
#include "timing.h"
#include "core/assemble.h"
#include "documents/rebase.h"
#include "drawing/page.h"

using namespace tavlora;

namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

// Events spread over the chart: tempo changes (some fractional), measure lengths and section
// labels, with an offset and a little metadata.
std::string rebase_document(int64_t measures, int count) {
    static const char* const tempos[] = {"128", "140.5", "97", "172", "150.25", "200", "88"};
    std::string doc = R"({"offset": 0.125, "meta": {"title": "bench", "basebpm": 128}, "events": [)";
    for (int i = 0; i < count; ++i) {
        const int64_t bar = measures * i / count;
        if (i) doc += ", ";
        doc += "{\"bar\": " + std::to_string(bar) + (i % 3 == 2 ? ".5" : "");
        if (i % 5 == 4) {
            doc += ", \"barLength\": " + std::to_string(3 + i % 2);
        } else {
            doc += ", \"bpm\": ";
            doc += tempos[i % 7];
        }
        if (i % 4 == 0) doc += ", \"section\": \"part " + std::to_string(i / 4) + "\", \"sentenceLength\": 4";
        doc += "}";
    }
    doc += "]}";
    return doc;
}

}  // namespace

int main(int argc, char** argv) {
    bench::ChartShape shape;
    int repetitions = 200;
    int event_count = 20;
    if (argc > 1) shape.notes = static_cast<size_t>(std::atol(argv[1]));
    if (argc > 2) repetitions = std::atoi(argv[2]);
    if (argc > 3) event_count = std::atoi(argv[3]);

    Score chart = bench::generate_chart(shape);
    assemble(chart);
    int64_t last_bar = 0;
    for (const Note& n : chart.notes) last_bar = std::max(last_bar, n.bar.ceil().numerator());
    const std::string document = rebase_document(last_bar, event_count);

    std::vector<double> read_ms, apply_ms;
    size_t notes_out = 0, events_out = 0;
    for (int r = 0; r < repetitions; ++r) {
        auto start = Clock::now();
        auto read = read_rebase(document);
        read_ms.push_back(ms_since(start));
        if (!std::holds_alternative<Rebase>(read)) {
            std::fprintf(stderr, "rebase document did not read: %s\n", std::get<std::string>(read).c_str());
            return 1;
        }
        const Rebase& rebase = std::get<Rebase>(read);

        // The timeline is built inside the timed part and freed outside it.
        std::optional<Timeline> timeline;
        start = Clock::now();
        timeline.emplace(timeline_of(chart));
        Score rebased = apply_rebase(rebase, chart, *timeline);
        apply_ms.push_back(ms_since(start));
        notes_out = rebased.active_notes.size();
        events_out = rebased.events.size();
    }

    std::printf("chart: %zu notes (%zu active), %zu events, %lld bars\n", chart.notes.size(),
                chart.active_notes.size(), chart.events.size(), static_cast<long long>(last_bar));
    std::printf("rebase: %zu bytes, %d events -> %zu active notes, %zu events\n", document.size(), event_count,
                notes_out, events_out);
    std::printf("read_rebase:   %.3f ms (median of %d)\n", median(read_ms), repetitions);
    std::printf("apply_rebase:  %.3f ms (median of %d, max %.3f ms)\n", median(apply_ms), repetitions,
                *std::max_element(apply_ms.begin(), apply_ms.end()));

    // The unbounded fallback: 2.35 s earlier, the first notes and markers lie before bar 0,
    // where their bars keep denominators near 2^52; times, bands and note values drawn from
    // them take the GMP steps. The same rendering without the offset does not.
    for (const char* offset : {"0", "2.35"}) {
        const std::string doc = std::string(R"({"offset": )") + offset + R"(, "events": [{"bar": 0, "bpm": 145.5}]})";
        Score rebased = apply_rebase(std::get<Rebase>(read_rebase(doc)), chart);
        size_t before_zero = 0;
        for (const Note& n : rebased.notes) before_zero += n.bar < Fraction();
        std::vector<double> render_ms;
        size_t bytes = 0;
        for (int r = 0; r < std::max(3, repetitions / 10); ++r) {
            drawing::DrawingOptions options;
            options.skill = true;
            std::optional<Timeline> timeline;
            auto start = Clock::now();
            timeline.emplace(timeline_of(rebased));
            bytes = drawing::render_svg(rebased, *timeline, nullptr, options).size();
            render_ms.push_back(ms_since(start));
        }
        std::printf("render with skill bands, rebased at offset %s s (%zu notes before bar 0): %.3f ms, %zu bytes\n",
                    offset, before_zero, median(render_ms), bytes);
    }
    return 0;
}
