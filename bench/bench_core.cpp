// Times the assembly and a pass of exact times over every note of a generated chart.
//
//   bench_core [notes] [events] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chart_gen.h"
#include "timing.h"
#include "core/assemble.h"
#include "core/timing.h"

using namespace tavlora;

namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

struct Figures {
    double assemble_ms, time_pass_ms, float_pass_ms;
};

// Work derived from the results, printed so the compiler keeps every query.
int64_t checksum = 0;

Figures measure(const Score& raw, int repetitions) {
    std::vector<double> assemble_ms, time_ms, float_ms;
    Score assembled = raw;
    assemble(assembled);
    for (int r = 0; r < repetitions; ++r) {
        Score s = raw;  // fresh copy: the copy is not timed
        auto start = Clock::now();
        assemble(s);
        assemble_ms.push_back(ms_since(start));
        checksum += static_cast<int64_t>(s.active_notes.size());

        // A fresh timeline each time, built inside the timed part.
        start = Clock::now();
        const Timeline t = timeline_of(assembled);
        for (const Note& n : assembled.notes) checksum += get_time(t, n.bar).numerator() & 1;
        time_ms.push_back(ms_since(start));

        start = Clock::now();
        const Timeline u = timeline_of(assembled);
        double sum = 0;
        for (const Note& n : assembled.notes) sum += get_float_time(u, n.bar);
        float_ms.push_back(ms_since(start));
        checksum += static_cast<int64_t>(sum) & 1;
    }
    return {median(assemble_ms), median(time_ms), median(float_ms)};
}

}  // namespace

int main(int argc, char** argv) {
    bench::ChartShape shape;
    int repetitions = 200;
    if (argc > 1) shape.notes = static_cast<size_t>(std::atol(argv[1]));
    if (argc > 2) shape.events = static_cast<size_t>(std::atol(argv[2]));
    if (argc > 3) repetitions = std::atoi(argv[3]);

    Score raw = bench::generate_chart(shape);
    Score assembled = raw;
    assemble(assembled);
    size_t slides = 0, chains = 0;
    for (uint32_t i : assembled.active_notes) {
        if (const Slide* s = assembled.notes[i].slide()) {
            ++slides;
            chains += s->head == i;
        }
    }
    std::printf("chart: %zu notes (%zu active, %zu slide/guide points in %zu chains), %zu events "
                "(%zu after assembly)\n",
                raw.notes.size(), assembled.active_notes.size(), slides, chains, raw.events.size(),
                assembled.events.size());

    Figures f = measure(raw, repetitions);
    std::printf("assemble:               %.3f ms (median of %d)\n", f.assemble_ms, repetitions);
    std::printf("get_time, every note:   %.3f ms (fresh caches)\n", f.time_pass_ms);
    std::printf("get_float_time, every:  %.3f ms (fresh caches)\n", f.float_pass_ms);

    // The unbounded fallback on its own: get_time of distinct bars under a state at a bar
    // with a denominator near 2^52 and a tempo and measure length from decimals, where the
    // exact steps take about 160 bits, against the same number of ordinary bars.
    for (const bool wide : {false, true}) {
        Event state;
        state.bar = wide ? Fraction::make(-7, 4503599627370449) : Fraction();
        state.bpm = Fraction::from_float(137.123456789);
        state.bar_length = Fraction::from_float(0.7123456789);
        std::vector<double> ms;
        for (int r = 0; r < std::max(3, repetitions / 20); ++r) {
            Score s;
            s.events = {state};
            assemble(s);
            auto start = Clock::now();
            const Timeline timing = timeline_of(s);
            for (int64_t k = 1; k <= 10000; ++k) {
                const Fraction bar = wide ? Fraction::make(k, 4503599627370497) : Fraction::make(k, 1920);
                checksum += get_time(timing, bar).numerator() & 1;
            }
            ms.push_back(ms_since(start));
        }
        std::printf("get_time, 10000 bars%s: %.3f ms\n", wide ? ", steps beyond 128 bits (GMP)" : ", steps within 128 bits      ",
                    median(ms));
    }
    std::printf("(checksum %lld)\n", static_cast<long long>(checksum));
    return 0;
}
