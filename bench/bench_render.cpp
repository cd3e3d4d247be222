// Times the SVG rendering of a generated 5,000-note, 150-bar chart and measures the memory it
// takes on top of the score, counted by this binary's global operator new.
//
//   bench_render [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "chart_gen.h"
#include "timing.h"
#include "core/assemble.h"
#include "documents/lyric.h"
#include "drawing/page.h"

namespace {

// Live and peak bytes of every allocation through the global operator new. Each block carries
// its size in a header so that unsized deletes can be counted too.
size_t live_bytes = 0;
size_t peak_bytes = 0;
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(size_t n) {
    void* p = std::malloc(n + kHeader);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    live_bytes += n;
    peak_bytes = std::max(peak_bytes, live_bytes);
    return static_cast<char*>(p) + kHeader;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - kHeader;
    live_bytes -= *static_cast<size_t*>(block);
    std::free(block);
}

}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

using namespace tavlora;

namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

// CPU time of this thread: on a shared machine it moves far less than the wall clock.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The generator writes 24 notes a measure and leaves its last three measures empty, so 3,672
// notes fill 150 measures; a second chart of the same length adds the rest as taps and flicks
// spread evenly over it.
Score chart_of_150_bars() {
    bench::ChartShape shape;
    shape.notes = 3672;
    Score score = bench::generate_chart(shape);
    shape.seed += 1;
    Score extra = bench::generate_chart(shape);
    std::vector<const Note*> loose;
    for (const Note& n : extra.notes) {
        if (!n.is_slide() && n.lane >= 2 && n.lane <= 13) loose.push_back(&n);
    }
    const size_t wanted = 5000 - score.notes.size();
    for (size_t j = 0; j < loose.size(); ++j) {
        if ((j + 1) * wanted / loose.size() > j * wanted / loose.size()) score.notes.push_back(*loose[j]);
    }
    assemble(score);
    return score;
}

Lyric lyric_for(int64_t bars) {
    std::string text;
    for (int64_t b = 0; b < bars; b += 2) text += std::to_string(b) + ": la/la/<la>//la & li\n";
    return parse_lyric(text);
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? std::atoi(argv[1]) : 30;
    if (repetitions < 1) repetitions = 1;

    const Score chart = chart_of_150_bars();
    const Lyric lyric = lyric_for(150);
    drawing::MusicMeta music;
    music.fever_end_time = 200;
    music.fever_score = 0.25;
    music.skill_score_solo = {0.8, 0.9, 1.0, 0.8, 0.9, 1.0};
    music.skill_score_multi = {0.8, 1.0, 1.0, 0.9, 0.9, 1.2};
    drawing::DrawingOptions options =
        drawing::build_drawing_options(std::nullopt, std::nullopt, true, music, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt);

    std::printf("chart: %zu notes (%zu active), %zu events, %d bars\n", chart.notes.size(),
                chart.active_notes.size(), chart.events.size(), drawing::bar_count(chart));

    // Cold: a fresh timeline each time, so every time query is computed once.
    std::vector<double> cold_ms, warm_ms, cold_cpu_ms;
    size_t output_size = 0;
    size_t peak_over_score = 0;
    size_t checksum = 0;
    for (int r = 0; r < repetitions; ++r) {
        const size_t before = live_bytes;
        peak_bytes = live_bytes;
        auto start = Clock::now();
        const double cpu_start = cpu_ms();
        const Timeline timeline = timeline_of(chart);
        std::string svg = drawing::render_svg(chart, timeline, &lyric, options);
        cold_cpu_ms.push_back(cpu_ms() - cpu_start);
        cold_ms.push_back(ms_since(start));
        peak_over_score = std::max(peak_over_score, peak_bytes - before);
        output_size = svg.size();
        checksum += static_cast<size_t>(svg[svg.size() / 2]);

        start = Clock::now();
        std::string again = drawing::render_svg(chart, timeline, &lyric, options);
        warm_ms.push_back(ms_since(start));
        checksum += again.size() == svg.size();
    }

    // Baseline: one plain pass over the same bytes (counting the elements).
    std::string svg = drawing::render_svg(chart, &lyric, options);
    std::vector<double> scan_ms;
    for (int r = 0; r < repetitions; ++r) {
        auto start = Clock::now();
        checksum += static_cast<size_t>(std::count(svg.begin(), svg.end(), '<'));
        scan_ms.push_back(ms_since(start));
    }

    // Floor: one copy of the same bytes into a fresh buffer.
    std::vector<double> copy_ms;
    for (int r = 0; r < repetitions; ++r) {
        auto start = Clock::now();
        std::string copy = svg;
        copy_ms.push_back(ms_since(start));
        checksum += static_cast<size_t>(copy[copy.size() / 3]);
    }

    const double mb = static_cast<double>(output_size) / 1e6;
    const double cold = median(cold_ms), warm = median(warm_ms), scan = median(scan_ms);
    const double cold_cpu = median(cold_cpu_ms);
    std::printf("output: %.3f MB of SVG\n", mb);
    {
        const double estimate = drawing::estimate_svg_size(chart, timeline_of(chart), &lyric, options);
        std::printf("estimated before drawing: %.3f MB = %.2f x output (what the document reserves)\n",
                    estimate / 1e6, estimate / static_cast<double>(output_size));
    }
    std::printf("render, fresh caches:  %8.3f ms  %7.1f MB/s (median of %d)\n", cold, mb / (cold / 1e3), repetitions);
    std::printf("  the same in CPU time:%8.3f ms  %7.1f MB/s\n", cold_cpu, mb / (cold_cpu / 1e3));
    std::printf("render, warm caches:   %8.3f ms  %7.1f MB/s\n", warm, mb / (warm / 1e3));
    std::printf("baseline, count '<':   %8.3f ms  %7.1f MB/s\n", scan, mb / (scan / 1e3));
    const double copy = median(copy_ms);
    std::printf("floor, copy the output:%8.3f ms  %7.1f MB/s\n", copy, mb / (copy / 1e3));
    std::printf("render / copy: %.1fx warm, %.1fx fresh (target <= 5)\n", warm / copy, cold / copy);
    std::printf("peak memory of a rendering: %.3f MB = %.2f x output (target <= 1.5)\n",
                static_cast<double>(peak_over_score) / 1e6,
                static_cast<double>(peak_over_score) / static_cast<double>(output_size));
    std::printf("(checksum %zu)\n", checksum);
    return 0;
}
