#include "drawing/column.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/checked.h"
#include "core/timing.h"
#include "drawing/glyphs.h"
#include "drawing/svg_text.h"
#include "drawing/text_fit.h"

namespace tavlora::drawing {

namespace {

BarFloor bar_floor(const Fraction& bar) { return BarFloor{bar.floor().numerator(), bar.is_integer()}; }

// The bar window [start - 1, end + 1): marks just outside the column are drawn and clipped
// rather than lost. Its limits are whole, so a bar's floor decides every comparison.
struct Window {
    int64_t lo;
    int64_t hi;
    bool contains(const BarFloor& b) const { return lo <= b.floor && b.floor < hi; }
    bool contains(const Fraction& bar) const { return contains(bar_floor(bar)); }
    bool below(const BarFloor& b) const { return b.floor < lo; }
    bool beyond(const BarFloor& b) const { return b.floor > hi || (b.floor == hi && !b.whole); }
};

// A chain is in the window when one of its placing points is, or when a point lies beyond
// the window's upper limit after a point that counts as below. Every point outside the window
// that does not decide counts as below, also one above the window: so a chain lying wholly
// above the window is drawn too (outside the column's box, where the viewport clips it).
bool chain_in_window(const BarFloor* first, const BarFloor* last, const Window& window) {
    bool below = false;
    for (const BarFloor* p = first; p != last; ++p) {
        if (window.contains(*p)) return true;
        if (!window.below(*p) && below && window.beyond(*p)) return true;
        below = true;
    }
    return false;
}

// Note value from q to the next long mark (or to the next bar line), in whole notes.
void interval_label(const Timeline& timeline, const Note& q, const Note* next, std::string& out) {
    // Two bars before 0 keep denominators near 2^52, so their gap and its product with the
    // measure length are held exactly, whatever their size; a negative or huge measure length
    // keeps even the limited value beyond 64 bits.
    const Exact b0 = Exact(q.bar.floor()) + Fraction::from_int(1);
    Exact d = b0 - q.bar;
    if (next != nullptr) {
        const Exact gap = Exact(next->bar) - q.bar;
        const double g = gap.to_float();
        if (!(g > 1.0) && !(g > 0.5 && next->bar.floor() != q.bar.floor())) d = gap;
    }
    const Fraction m = event_at(timeline, q.bar).bar_length.value_or(Fraction::from_int(4));
    const Exact v = (d * m / Fraction::from_int(4)).limit_exact(100);
    if (v == Exact()) return;
    if (const Fraction* small = v.small()) {
        if (small->numerator() != 1) svg::integer_text(out, small->numerator());
        out.push_back('/');
        svg::integer_text(out, small->denominator());
        return;
    }
    const mpq_class big = v.big();
    if (big.get_num() != 1) out.append(big.get_num().get_str());
    out.push_back('/');
    out.append(big.get_den().get_str());
}

// A line from x1 to x2 at height y, the coordinates already in their text form. The most
// frequent element of a column, so its fixed text goes in whole pieces.
void horizontal_line(svg::Writer& out, std::string_view x1, std::string_view x2, std::string_view y,
                     std::string_view cls) {
    char* p = out.room(10 + 6 + 6 + 6 + 9 + 3 + x1.size() + x2.size() + 2 * y.size() + cls.size());
    // The fixed pieces have their sizes where they are copied; the values are short.
    auto fixed = [&p](const auto& literal) {
        std::memcpy(p, literal, sizeof literal - 1);
        p += sizeof literal - 1;
    };
    auto value = [&p](std::string_view v) {
        std::memcpy(p, v.data(), v.size());
        p += v.size();
    };
    fixed("<line x1=\"");
    value(x1);
    fixed("\" y1=\"");
    value(y);
    fixed("\" x2=\"");
    value(x2);
    fixed("\" y2=\"");
    value(y);
    fixed("\" class=\"");
    value(cls);
    fixed("\"/>");
    out.advance(p);
}

using svg::RoundedText;

// transform="rotate(-90, {x}, {y})"
void attr_rotate(svg::Writer& out, double x, double y) {
    svg::attr_begin(out, "transform");
    out.append("rotate(-90, ", 12);
    svg::R(out, x);
    out.append(", ", 2);
    svg::R(out, y);
    out.push_back(')');
    svg::attr_end(out);
}

void text_content(svg::Writer& out, std::string_view text) {
    svg::close_start(out);
    svg::escape_xml(out, text);
    svg::end(out, "text");
}

bool is_event_like(const Event& e) { return e.bpm || e.bar_length || e.section || e.text; }

// One entry of a column's event walk: a score event or the empty event of a bar line.
struct WalkEntry {
    const Event* event;
    double time;
    BarFloor bar;
    int64_t position;  // in ChartIndex::event_order, or -1 for a bar line's event
};

class ColumnPainter {
public:
    ColumnPainter(const Score& score, const Timeline& timeline, const Lyric* lyric, const DrawingOptions& options,
                  const std::vector<Highlight>& highlights, const ChartIndex& index, int32_t start, int32_t end,
                  ColumnScratch& scratch, const PicturePainting* picture)
        : score_(score),
          timeline_(timeline),
          lyric_(lyric),
          o_(options),
          highlights_(highlights),
          index_(index),
          start_(start),
          end_(end),
          frame_(score, timeline, options, end, &index.note_time),
          window_{int64_t{start} - 1, int64_t{end} + 1},
          lanes_width_(static_cast<double>(int64_t{options.lane_count} * options.lane_width)),
          width_(column_width(options)),
          height_(column_height(timeline, options, start, end)),
          lanes_left_(static_cast<double>(options.margin_x)),
          lanes_right_(lanes_width_ + options.margin_x),
          short_tick_left_(static_cast<double>(int64_t{options.margin_x} - options.short_tick_length)),
          long_tick_left_(static_cast<double>(int64_t{options.margin_x} - options.long_tick_length)),
          scratch_(scratch),
          fit_text_(picture != nullptr && picture->fit_text) {
        if (picture != nullptr) frame_.artwork = picture->artwork;
    }

    // Writes the body to `out`, part after part in stacking order; the result's body stays
    // empty.
    Column paint_into(svg::Writer& out) {
        select_column_notes(score_, index_, start_, end_, scratch_.notes_drawn);
        main_pass(out);
        for (const Layer layer : {Layer::slides, Layer::notes, Layer::relays, Layer::arrows, Layer::ticks}) {
            note_layer(layer, out);
        }
        speed_marks(out);
        Column column;
        column.width = width_;
        column.height = height_;
        return column;
    }

private:
    // The parts that the notes draw, in stacking order.
    enum class Layer { slides, notes, relays, arrows, ticks };

    void note_layer(Layer layer, svg::Writer& out);
    void tick_mark(size_t position, const Note& note, svg::Writer& out);
    void main_pass(svg::Writer& out);
    void highlights(svg::Writer& out);
    void bar_and_beat_lines(svg::Writer& out);
    void events(svg::Writer& out);
    void event_labels(svg::Writer& out);
    void lyrics(svg::Writer& out);
    void speed_marks(svg::Writer& out);

    const Score& score_;
    const Timeline& timeline_;
    const Lyric* lyric_;
    const DrawingOptions& o_;
    const std::vector<Highlight>& highlights_;
    const ChartIndex& index_;
    int32_t start_;
    int32_t end_;
    ColumnFrame frame_;
    Window window_;
    double lanes_width_;  // lane_count × lane_width
    double width_;
    double height_;
    RoundedText lanes_left_;   // R(margin_x)
    RoundedText lanes_right_;  // R(lane_count × lane_width + margin_x)
    RoundedText short_tick_left_;
    RoundedText long_tick_left_;
    RoundedText y_;  // scratch for a height written twice
    ColumnScratch& scratch_;
    bool fit_text_;      // labels that would leave the column run down from their line
    std::string label_;  // scratch for event labels
    // Events without speed in walk order, and the groups of them as [first, last] ranges.
    std::vector<Event> bar_events_;  // the empty events of the bar lines
    std::vector<WalkEntry> walk_;
    std::vector<std::pair<size_t, size_t>> groups_;
};

// Each note draws into several parts; the parts are written one after the other, so the
// column's notes are visited once per part. A note draws at most one arrow, and arrows are
// stacked last drawn first: their part visits the notes backwards.
void ColumnPainter::note_layer(Layer layer, svg::Writer& out) {
    const std::vector<uint32_t>& active = score_.active_notes;
    const std::vector<uint32_t>& drawn = scratch_.notes_drawn;
    const std::vector<NoteParts>& parts = index_.parts;
    switch (layer) {
        case Layer::slides:
            for (const uint32_t p : drawn) {
                if (parts[p].slide) draw_slide(frame_, active[p], &out, nullptr);
            }
            break;
        case Layer::notes:
            for (const uint32_t p : drawn) {
                if (parts[p].body != NoteParts::kNone) draw_note_body(frame_, parts[p].body, out);
            }
            break;
        case Layer::relays:
            for (const uint32_t p : drawn) {
                if (parts[p].slide) draw_slide(frame_, active[p], nullptr, &out);
            }
            break;
        case Layer::arrows:
            for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
                if (parts[*it].arrow != FlickDirection::none) draw_flick_arrow(frame_, active[*it], out);
            }
            break;
        case Layer::ticks:
            for (const uint32_t p : drawn) tick_mark(p, score_.notes[active[p]], out);
            break;
    }
}

void ColumnPainter::tick_mark(size_t position, const Note& note, svg::Writer& out) {
    const MarkClass mark = index_.mark[position];
    if (mark == MarkClass::no_mark) return;
    const double yt = frame_.y(note);
    if (mark == MarkClass::short_mark) {
        horizontal_line(out, short_tick_left_, lanes_left_, y_.set(yt), "tick-line");
        return;
    }
    auto& [at, size] = index_.tick_label[position];
    if (at == ChartIndex::kUnknownLabel) {
        std::string& labels = index_.tick_labels;
        const size_t from = labels.size();
        const std::optional<uint32_t> next = index_.next_long_mark[position];
        interval_label(timeline_, note, next ? &score_.notes[score_.active_notes[*next]] : nullptr, labels);
        at = static_cast<uint32_t>(from);
        size = static_cast<uint32_t>(labels.size() - from);
    }
    if (size == 0) return;
    const std::string_view label(index_.tick_labels.data() + at, size);
    horizontal_line(out, long_tick_left_, lanes_left_, y_.set(yt), "tick-line");
    svg::open(out, "text");
    svg::attr_r(out, "x", static_cast<double>(int64_t{o_.margin_x} - 4));
    svg::attr_r(out, "y", yt - 2);
    svg::attr(out, "class", "tick-text");
    text_content(out, label);
}

void ColumnPainter::main_pass(svg::Writer& out) {
    svg::open(out, "rect");
    svg::attr(out, "x", "0");
    svg::attr(out, "y", "0");
    svg::attr_r(out, "width", width_);
    svg::attr_r(out, "height", height_);
    svg::attr(out, "class", "background");
    svg::close_empty(out);

    svg::open(out, "rect");
    svg::attr_int(out, "x", o_.margin_x);
    svg::attr(out, "y", "0");
    svg::attr_r(out, "width", lanes_width_);
    svg::attr_r(out, "height", height_);
    svg::attr(out, "class", "lane");
    svg::close_empty(out);

    highlights(out);

    const RoundedText bottom(height_);
    for (int64_t i = 0; i <= o_.lane_count; ++i) {
        const RoundedText x(static_cast<double>(i) * o_.lane_width + o_.margin_x);
        svg::open(out, "line");
        svg::attr(out, "x1", x);
        svg::attr(out, "y1", "0");
        svg::attr(out, "x2", x);
        svg::attr(out, "y2", bottom);
        svg::attr(out, "class", "lane-line");
        svg::close_empty(out);
    }

    bar_and_beat_lines(out);
    events(out);
    event_labels(out);
    lyrics(out);
}

void ColumnPainter::highlights(svg::Writer& out) {
    const Fraction fifth = Fraction::from_float(0.2);
    const Fraction tenth = Fraction::from_float(0.1);
    const Fraction lowest = Fraction::from_int(start_) - fifth;
    const Fraction highest = Fraction::from_int(end_) + fifth;
    const Fraction label_limit = Fraction::from_int(end_) - tenth;
    const Exact lowest_bar = lowest;
    const Exact highest_bar = highest;
    for (const Highlight& h : highlights_) {
        if (const HighlightBand* band = std::get_if<HighlightBand>(&h)) {
            const Exact& lo = band->from > lowest_bar ? band->from : lowest_bar;
            const Exact& hi = band->to < highest_bar ? band->to : highest_bar;
            if (!(hi > lo)) continue;
            svg::open(out, "rect");
            svg::attr_int(out, "x", o_.margin_x);
            svg::attr_r(out, "y", frame_.y(hi));
            svg::attr_r(out, "width", lanes_width_);
            svg::attr_r(out, "height", o_.time_height * (frame_.t(hi) - frame_.t(lo)));
            svg::attr_esc(out, "class", band->cls);
            svg::close_empty(out);
        } else {
            const HighlightLabel& label = std::get<HighlightLabel>(h);
            if (!(label.at >= lowest && label.at < label_limit)) continue;
            const double xo = width_ - 3;
            const double yo = frame_.y(label.at);
            svg::open(out, "text");
            svg::attr_r(out, "x", xo);
            svg::attr_r(out, "y", yo);
            attr_rotate(out, xo, yo);
            svg::attr_esc(out, "class", label.cls);
            text_content(out, label.text);
        }
    }
}

void ColumnPainter::bar_and_beat_lines(svg::Writer& out) {
    for (int64_t bar = start_; bar <= end_; ++bar) {
        const Fraction b = Fraction::from_int(bar);
        horizontal_line(out, lanes_left_, lanes_right_, y_.set(frame_.y(b)), "bar-line");
        const Fraction m = event_at(timeline_, b).bar_length.value_or(Fraction::from_int(4));
        const double beats = std::trunc(static_cast<double>(m.numerator()) / static_cast<double>(m.denominator()));
        for (int64_t j = 1; static_cast<double>(j) < beats; ++j) {
            // A measure length with a long denominator puts its beats beyond 64 bits.
            const Exact p = Exact(b) + Exact(Fraction::from_int(j)) / m;
            horizontal_line(out, lanes_left_, lanes_right_, y_.set(frame_.y(p)), "beat-line");
        }
    }
}

// Walks the score's events together with an empty event per bar line (first at equal bars):
// speed changes become speed marks, every other event a flag and a member of a group of
// events less than 1/16 bar apart.
void ColumnPainter::events(svg::Writer& out) {
    const std::vector<uint32_t>& order = index_.event_order;
    std::vector<Event>& bar_events = bar_events_;
    bar_events.assign(static_cast<size_t>(std::max<int64_t>(0, int64_t{end_} - start_ + 1)), Event());
    walk_.clear();
    walk_.reserve(order.size() + bar_events.size());
    groups_.clear();

    auto visit = [&](const WalkEntry& entry) {
        // Speed changes are drawn last, as speed marks.
        if (entry.position >= 0 && entry.event->speed) return;
        y_.set(frame_.y_at_time(entry.time));
        bool joins = false;
        if (!walk_.empty()) {
            const WalkEntry& last = walk_.back();
            // Between two score events the distance is known; next to a bar line it is worked out.
            const double gap = last.position >= 0 && entry.position >= 0
                                   ? index_.event_gap[static_cast<size_t>(entry.position)]
                                   : (Exact(entry.event->bar) - last.event->bar).to_float();
            joins = !(gap > 0.0625);
        }
        if (joins) {
            groups_.back().second = walk_.size();
        } else {
            groups_.emplace_back(walk_.size(), walk_.size());
        }
        walk_.push_back(entry);
        horizontal_line(out, "0", lanes_left_, y_, is_event_like(*entry.event) ? "event-flag" : "bar-count-flag");
    };

    size_t k = 0;
    for (int64_t bar = start_; bar <= end_; ++bar) {
        Event& e = bar_events[static_cast<size_t>(bar - start_)];
        e.bar = Fraction::from_int(bar);
        // Score events strictly before the bar line go first.
        while (k < order.size() && index_.event_bar[k].floor < bar) {
            visit(WalkEntry{&score_.events[order[k]], index_.event_time[k], index_.event_bar[k], static_cast<int64_t>(k)});
            ++k;
        }
        visit(WalkEntry{&e, frame_.t(e.bar), BarFloor{bar, true}, -1});
    }
    for (; k < order.size(); ++k) {
        visit(WalkEntry{&score_.events[order[k]], index_.event_time[k], index_.event_bar[k], static_cast<int64_t>(k)});
    }
}

void ColumnPainter::event_labels(svg::Writer& out) {
    std::string& label = label_;
    for (const auto& [first, last] : groups_) {
        if (!window_.contains(walk_[last].bar)) continue;
        // The group's state: each later member's fields win; the bar is the last member's.
        Event g = *walk_[first].event;
        for (size_t i = first + 1; i <= last; ++i) g = overlay(*walk_[i].event, g);

        label.clear();
        bool any = false;
        auto next_part = [&]() -> std::string& {
            if (any) label.append(", ", 2);
            any = true;
            return label;
        };
        if (g.bar.is_integer()) {
            next_part().push_back('#');
            svg::compact_number(label, g.bar.to_float());
        }
        if (g.bpm) {
            svg::compact_number(next_part(), g.bpm->to_float());
            label.append(" BPM", 4);
        }
        if (g.bar_length) {
            svg::compact_number(next_part(), g.bar_length->to_float());
            label.append("/4", 2);
        }
        if (g.section) next_part().append(*g.section);
        if (g.text) next_part().append(*g.text);
        if (label.empty()) continue;

        const double ye = frame_.y_at_time(walk_[last].time);
        const std::string_view cls = is_event_like(g) ? "event-text" : "bar-count-text";
        const int64_t x = svg::rounded_integer(static_cast<double>(int64_t{o_.margin_x} + 8));
        if (fit_text_) {
            const int64_t cx = svg::rounded_integer(o_.margin_x);
            const int64_t cy = svg::rounded_integer(ye);
            if (!label_fits(label, x, cx, cy)) {
                // Too long: ending just below the line instead, reading the same way.
                svg::open(out, "text");
                svg::attr_int(out, "x", checked::sub(checked::mul(int64_t{2}, cx), x));
                svg::attr_r(out, "y", ye - 1.5 * o_.lane_width);
                attr_rotate(out, o_.margin_x, ye);
                svg::attr(out, "class", cls);
                svg::attr(out, "style", "text-anchor: end");
                text_content(out, label);
                continue;
            }
        }
        svg::open(out, "text");
        svg::attr_int(out, "x", x);
        svg::attr_r(out, "y", ye - 1.5 * o_.lane_width);
        attr_rotate(out, o_.margin_x, ye);
        svg::attr(out, "class", cls);
        text_content(out, label);
    }
}

void ColumnPainter::lyrics(svg::Writer& out) {
    if (lyric_ == nullptr) return;
    const double xw = lanes_width_ + o_.margin_x;
    for (const LyricWord& w : lyric_->words) {
        if (!window_.contains(w.bar)) continue;
        const double yw = frame_.y(w.bar);
        svg::open(out, "text");
        svg::attr_r(out, "x", xw);
        svg::attr_r(out, "y", yw + 16);
        attr_rotate(out, xw, yw);
        svg::attr(out, "class", "lyric-text");
        text_content(out, w.text);
    }
}

// Every speed change of the score, in bar order, in every column.
void ColumnPainter::speed_marks(svg::Writer& out) {
    const std::vector<uint32_t>& order = index_.event_order;
    for (size_t k = 0; k < order.size(); ++k) {
        if (!score_.events[order[k]].speed) continue;
        const double y = frame_.y_at_time(index_.event_time[k]);
        horizontal_line(out, lanes_left_, lanes_right_, y_.set(y), "speed-line");
        svg::open(out, "text");
        svg::attr_r(out, "x", lanes_width_ + o_.margin_x - 2);
        svg::attr_r(out, "y", y - 2);
        svg::attr(out, "class", "speed-text");
        svg::close_start(out);
        out.append(index_.speed_label[k]);
        svg::end(out, "text");
    }
}

// Active notes are in bar order: walk the groups of equal bars from the end, carrying the
// first long mark of the nearest later group that has one.
void find_next_long_marks(const Score& score, ChartIndex& index) {
    const std::vector<Note>& notes = score.notes;
    const std::vector<uint32_t>& active = score.active_notes;
    index.next_long_mark.assign(active.size(), std::nullopt);
    index.tick_label.assign(active.size(), {ChartIndex::kUnknownLabel, 0});
    std::optional<uint32_t> later;
    size_t group_end = active.size();
    while (group_end > 0) {
        size_t group_start = group_end - 1;
        const Fraction& bar = notes[active[group_start]].bar;
        while (group_start > 0 && notes[active[group_start - 1]].bar == bar) --group_start;
        std::optional<uint32_t> first_long;
        for (size_t i = group_start; i < group_end; ++i) {
            index.next_long_mark[i] = later;
            if (!first_long && index.mark[i] == MarkClass::long_mark) first_long = static_cast<uint32_t>(i);
        }
        if (first_long) later = first_long;
        group_end = group_start;
    }
}

void index_chains(const Score& score, ChartIndex& index) {
    const std::vector<Note>& notes = score.notes;
    constexpr uint32_t kNone = UINT32_MAX;
    index.chain_span.assign(notes.size(), {kNone, kNone});
    for (uint32_t i : score.active_notes) {
        const Slide* s = notes[i].slide();
        if (s == nullptr || !s->head) continue;
        const uint32_t head = *s->head;
        if (head >= notes.size()) fail("note link out of range");
        auto& span = index.chain_span[head];
        if (span.first != kNone) continue;
        span.first = static_cast<uint32_t>(index.chain_points.size());
        for (const Note* p = &notes[head];;) {
            if (!rides_on_curve(*p)) index.chain_points.push_back(bar_floor(p->bar));
            const Slide* ps = p->slide();
            if (ps == nullptr || !ps->next) break;
            if (*ps->next >= notes.size()) fail("note link out of range");
            p = &notes[*ps->next];
        }
        span.second = static_cast<uint32_t>(index.chain_points.size());
    }
}

void index_events(const Score& score, const Timeline& timeline, ChartIndex& index) {
    const std::vector<Event>& events = score.events;
    std::vector<uint32_t>& order = index.event_order;
    order.resize(events.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&events](uint32_t a, uint32_t b) { return events[a].bar < events[b].bar; });
    index.event_time.reserve(order.size());
    index.event_bar.reserve(order.size());
    index.event_gap.reserve(order.size());
    index.speed_label.resize(order.size());
    const Event* previous = nullptr;  // the last event without speed
    for (size_t k = 0; k < order.size(); ++k) {
        const Event& e = events[order[k]];
        index.event_time.push_back(get_float_time(timeline, e.bar));
        index.event_bar.push_back(bar_floor(e.bar));
        double gap = 0;
        if (e.speed) {
            svg::compact_number(index.speed_label[k], *e.speed);
            index.speed_label[k].push_back('x');
        } else {
            // Events before bar 0 keep long denominators: their distance may pass 64 bits.
            if (previous != nullptr) gap = (Exact(e.bar) - previous->bar).to_float();
            previous = &e;
        }
        index.event_gap.push_back(gap);
    }
}

// Taps and flicks for the search by bar; the points of each chain gathered per chain.
void index_note_search(const Score& score, ChartIndex& index) {
    const std::vector<Note>& notes = score.notes;
    const std::vector<uint32_t>& active = score.active_notes;
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> chain_of(notes.size(), kNone);
    std::vector<uint32_t> members_per_chain;
    for (uint32_t position = 0; position < active.size(); ++position) {
        const Slide* s = notes[active[position]].slide();
        if (s == nullptr) {
            const int64_t floor = index.note_bar[position].floor;
            if (!index.loose_floor.empty() && floor < index.loose_floor.back()) index.loose_ordered = false;
            index.loose.push_back(position);
            index.loose_floor.push_back(floor);
            continue;
        }
        if (!s->head) continue;
        uint32_t& chain = chain_of[*s->head];
        if (chain == kNone) {
            chain = static_cast<uint32_t>(index.chain_heads.size());
            index.chain_heads.push_back(*s->head);
            members_per_chain.push_back(0);
        }
        ++members_per_chain[chain];
    }
    index.chain_member_span.resize(index.chain_heads.size());
    uint32_t at = 0;
    for (size_t k = 0; k < members_per_chain.size(); ++k) {
        index.chain_member_span[k] = {at, at};
        at += members_per_chain[k];
    }
    index.chain_members.resize(at);
    for (uint32_t position = 0; position < active.size(); ++position) {
        const Slide* s = notes[active[position]].slide();
        if (s == nullptr || !s->head) continue;
        index.chain_members[index.chain_member_span[chain_of[*s->head]].second++] = position;
    }
}

}  // namespace

void select_column_notes(const Score& score, const ChartIndex& index, int32_t start, int32_t end,
                         std::vector<uint32_t>& positions, bool by_search) {
    const Window window{int64_t{start} - 1, int64_t{end} + 1};
    positions.clear();
    if (!by_search || !index.loose_ordered) {
        const std::vector<Note>& notes = score.notes;
        const std::vector<uint32_t>& active = score.active_notes;
        // Every point of a chain gets the same answer; test each chain once.
        std::vector<signed char> chain_seen(notes.size(), -1);
        for (uint32_t position = 0; position < active.size(); ++position) {
            if (const Slide* s = notes[active[position]].slide()) {
                if (!s->head) continue;
                const uint32_t head = *s->head;
                if (chain_seen[head] < 0) {
                    const auto [first, last] = index.chain_span[head];
                    const BarFloor* points = index.chain_points.data();
                    chain_seen[head] = chain_in_window(points + first, points + last, window) ? 1 : 0;
                }
                if (chain_seen[head] == 0) continue;
            } else if (!window.contains(index.note_bar[position])) {
                continue;
            }
            positions.push_back(position);
        }
        return;
    }
    // Taps and flicks in bar order: the window's are one run.
    const auto lo = std::lower_bound(index.loose_floor.begin(), index.loose_floor.end(), window.lo);
    const auto hi = std::lower_bound(lo, index.loose_floor.end(), window.hi);
    const auto first = index.loose.begin() + (lo - index.loose_floor.begin());
    positions.insert(positions.end(), first, first + (hi - lo));
    const size_t loose_count = positions.size();
    const BarFloor* points = index.chain_points.data();
    for (size_t k = 0; k < index.chain_heads.size(); ++k) {
        const auto [p_first, p_last] = index.chain_span[index.chain_heads[k]];
        if (!chain_in_window(points + p_first, points + p_last, window)) continue;
        const auto [m_first, m_last] = index.chain_member_span[k];
        positions.insert(positions.end(), index.chain_members.begin() + m_first, index.chain_members.begin() + m_last);
    }
    // Chains interleave with each other and with the taps: back to list order.
    if (positions.size() > loose_count) std::sort(positions.begin(), positions.end());
}

ChartIndex index_chart(const Score& score, const Timeline& timeline) {
    const std::vector<Note>& notes = score.notes;
    ChartIndex index;
    index.mark.reserve(score.active_notes.size());
    index.note_bar.reserve(score.active_notes.size());
    index.parts.reserve(score.active_notes.size());
    for (uint32_t i : score.active_notes) {
        if (i >= notes.size()) fail("note link out of range");
        index.mark.push_back(mark_class(notes[i], notes));
        index.parts.push_back(parts_of(notes, i));
        index.note_bar.push_back(bar_floor(notes[i].bar));
    }
    index.note_time.reserve(notes.size());
    // Notes come in bar order, chords at one bar: a bar repeated takes the time just looked up.
    for (size_t i = 0; i < notes.size(); ++i) {
        const bool repeated = i > 0 && notes[i].bar == notes[i - 1].bar;
        index.note_time.push_back(repeated ? index.note_time.back() : get_float_time(timeline, notes[i].bar));
    }
    find_next_long_marks(score, index);
    index_chains(score, index);
    index_note_search(score, index);
    index_events(score, timeline, index);
    return index;
}

double column_width(const DrawingOptions& options) {
    return static_cast<double>(int64_t{options.lane_count} * options.lane_width + 2 * int64_t{options.margin_x});
}

double column_height(const Timeline& timeline, const DrawingOptions& options, int32_t start, int32_t end) {
    const double t_top = get_float_time(timeline, Fraction::from_int(end));
    return options.time_height * (t_top - get_float_time(timeline, Fraction::from_int(start))) +
           static_cast<double>(2 * int64_t{options.margin_y});
}

Column draw_column(const Score& score, const Timeline& timeline, const Lyric* lyric, const DrawingOptions& options,
                   const std::vector<Highlight>& highlights, int32_t start, int32_t end) {
    const ChartIndex index = index_chart(score, timeline);
    ColumnScratch scratch;
    std::string body;
    Column column;
    {
        svg::Writer out(body);
        column = ColumnPainter(score, timeline, lyric, options, highlights, index, start, end, scratch, nullptr)
                     .paint_into(out);
    }
    column.body = std::move(body);
    return column;
}

Column draw_column_into(const Score& score, const Timeline& timeline, const Lyric* lyric,
                        const DrawingOptions& options, const std::vector<Highlight>& highlights,
                        const ChartIndex& index, int32_t start, int32_t end, ColumnScratch& scratch,
                        svg::Writer& out, const PicturePainting* picture) {
    return ColumnPainter(score, timeline, lyric, options, highlights, index, start, end, scratch, picture)
        .paint_into(out);
}

}  // namespace tavlora::drawing
