#include "drawing/column.h"

#include <algorithm>
#include <cmath>

#include "core/timing.h"
#include "drawing/glyphs.h"
#include "drawing/svg_text.h"

namespace tavlora::drawing {

namespace {

// Everything drawn in a column is written to one of these; their order is the stacking order.
struct Buffers {
    std::string main;
    std::string slides;
    std::string notes;
    std::string relays;
    std::vector<std::string> arrows;  // joined last first
    std::string ticks;
    std::string speeds;
};

// The bar window [start - 1, end + 1): marks just outside the column are drawn and clipped
// rather than lost.
struct Window {
    Fraction lo;
    Fraction hi;
    bool contains(const Fraction& bar) const { return lo <= bar && bar < hi; }
};

// A chain is in the window when one of its shaping points is, or when it crosses the
// window between a point below it and a later point above it.
bool chain_in_window(const std::vector<Note>& notes, uint32_t head, const Window& window) {
    bool below = false;
    const Note* p = &notes[head];
    while (true) {
        if (!rides_on_curve(*p)) {
            if (window.contains(p->bar)) return true;
            if (p->bar < window.lo) {
                below = true;
            } else if (below) {
                if (p->bar > window.hi) return true;
            }
        }
        const Slide* s = p->slide();
        if (s == nullptr || !s->next) return false;
        if (*s->next >= notes.size()) fail("note link out of range");
        p = &notes[*s->next];
    }
}

// Note value from q to the next long mark (or to the next bar line), in whole notes.
void interval_label(Score& score, const Note& q, const Note* next, std::string& out) {
    const Fraction b0 = q.bar.floor() + Fraction::from_int(1);
    Fraction d = b0 - q.bar;
    if (next != nullptr) {
        const Fraction gap = next->bar - q.bar;
        const double g = gap.to_float();
        if (!(g > 1.0) && !(g > 0.5 && next->bar.floor() != q.bar.floor())) d = gap;
    }
    const Fraction m = get_event(score, q.bar).bar_length.value_or(Fraction::from_int(4));
    const Fraction v = (d * m / Fraction::from_int(4)).limit_denominator(100);
    if (v.is_zero()) return;
    if (v.numerator() != 1) svg::integer_text(out, v.numerator());
    out.push_back('/');
    svg::integer_text(out, v.denominator());
}

void horizontal_line(std::string& out, double x1, double x2, double y, std::string_view cls) {
    svg::open(out, "line");
    svg::attr_r(out, "x1", x1);
    svg::attr_r(out, "y1", y);
    svg::attr_r(out, "x2", x2);
    svg::attr_r(out, "y2", y);
    svg::attr(out, "class", cls);
    svg::close_empty(out);
}

// transform="rotate(-90, {x}, {y})"
void attr_rotate(std::string& out, double x, double y) {
    svg::attr_begin(out, "transform");
    out.append("rotate(-90, ", 12);
    svg::R(out, x);
    out.append(", ", 2);
    svg::R(out, y);
    out.push_back(')');
    svg::attr_end(out);
}

void text_content(std::string& out, std::string_view text) {
    svg::close_start(out);
    svg::escape_xml(out, text);
    svg::end(out, "text");
}

bool is_event_like(const Event& e) { return e.bpm || e.bar_length || e.section || e.text; }

class ColumnPainter {
public:
    ColumnPainter(Score& score, const Lyric* lyric, const DrawingOptions& options, const ActiveNoteMarks& marks,
                  int32_t start, int32_t end)
        : score_(score),
          lyric_(lyric),
          o_(options),
          marks_(marks),
          start_(start),
          end_(end),
          frame_(score, options, end),
          window_{Fraction::from_int(int64_t{start} - 1), Fraction::from_int(int64_t{end} + 1)},
          lanes_width_(static_cast<double>(int64_t{options.lane_count} * options.lane_width)),
          width_(static_cast<double>(int64_t{options.lane_count} * options.lane_width + 2 * int64_t{options.margin_x})),
          height_(options.time_height * (frame_.t_top - frame_.t(Fraction::from_int(start))) +
                  static_cast<double>(2 * int64_t{options.margin_y})) {}

    Column paint() {
        note_pass();
        main_pass();
        return join();
    }

private:
    void note_pass();
    void tick_mark(size_t position, const Note& note);
    void glyphs(uint32_t index, const Note& note);
    void main_pass();
    void highlights();
    void bar_and_beat_lines();
    void events();
    void lyrics();
    Column join();

    Score& score_;
    const Lyric* lyric_;
    const DrawingOptions& o_;
    const ActiveNoteMarks& marks_;
    int32_t start_;
    int32_t end_;
    ColumnFrame frame_;
    Window window_;
    double lanes_width_;  // lane_count × lane_width
    double width_;
    double height_;
    Buffers b_;
    std::string label_;  // scratch for tick and event labels
};

void ColumnPainter::note_pass() {
    const std::vector<Note>& notes = score_.notes;
    const std::vector<uint32_t>& active = score_.active_notes;
    // Every point of a chain gets the same answer; walk each chain once per column.
    std::vector<signed char> chain_seen(notes.size(), -1);
    for (size_t position = 0; position < active.size(); ++position) {
        const uint32_t index = active[position];
        const Note& note = notes[index];
        if (const Slide* s = note.slide()) {
            if (!s->head) continue;
            const uint32_t head = *s->head;
            if (head >= notes.size()) fail("note link out of range");
            if (chain_seen[head] < 0) chain_seen[head] = chain_in_window(notes, head, window_) ? 1 : 0;
            if (chain_seen[head] == 0) continue;
        } else if (!window_.contains(note.bar)) {
            continue;
        }
        tick_mark(position, note);
        glyphs(index, note);
    }
}

void ColumnPainter::tick_mark(size_t position, const Note& note) {
    const MarkClass mark = marks_.mark[position];
    if (mark == MarkClass::no_mark) return;
    const double yt = frame_.y(note.bar);
    const double mx = o_.margin_x;
    if (mark == MarkClass::short_mark) {
        horizontal_line(b_.ticks, static_cast<double>(int64_t{o_.margin_x} - o_.short_tick_length), mx, yt,
                        "tick-line");
        return;
    }
    const std::optional<uint32_t> next = marks_.next_long_mark[position];
    label_.clear();
    interval_label(score_, note, next ? &score_.notes[score_.active_notes[*next]] : nullptr, label_);
    if (label_.empty()) return;
    horizontal_line(b_.ticks, static_cast<double>(int64_t{o_.margin_x} - o_.long_tick_length), mx, yt, "tick-line");
    svg::open(b_.ticks, "text");
    svg::attr_r(b_.ticks, "x", static_cast<double>(int64_t{o_.margin_x} - 4));
    svg::attr_r(b_.ticks, "y", yt - 2);
    svg::attr(b_.ticks, "class", "tick-text");
    text_content(b_.ticks, label_);
}

void ColumnPainter::glyphs(uint32_t index, const Note& note) {
    if (note.is_tap()) {
        draw_note_body(frame_, index, b_.notes);
        return;
    }
    if (note.is_directional()) {
        draw_flick_arrow(frame_, index, b_.arrows);
        draw_note_body(frame_, index, b_.notes);
        return;
    }
    const Slide& s = *note.slide();
    if (!s.is_guide) {
        if (note.note_type == 1) {
            draw_slide(frame_, index, b_.slides, b_.relays);
            draw_note_body(frame_, index, b_.notes);
        } else if (note.note_type == 2) {
            if (s.directional) draw_flick_arrow(frame_, index, b_.arrows);
            draw_note_body(frame_, index, b_.notes);
        }
        return;
    }
    if (note.note_type == 1) draw_slide(frame_, index, b_.slides, b_.relays);
    if (s.tap) {
        if (*s.tap >= score_.notes.size()) fail("note link out of range");
        draw_note_body(frame_, *s.tap, b_.notes);
        if (s.directional) draw_flick_arrow(frame_, index, b_.arrows);
    }
}

void ColumnPainter::main_pass() {
    std::string& out = b_.main;
    out.reserve(16384);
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

    highlights();

    for (int64_t i = 0; i <= o_.lane_count; ++i) {
        const double x = static_cast<double>(i) * o_.lane_width + o_.margin_x;
        svg::open(out, "line");
        svg::attr_r(out, "x1", x);
        svg::attr(out, "y1", "0");
        svg::attr_r(out, "x2", x);
        svg::attr_r(out, "y2", height_);
        svg::attr(out, "class", "lane-line");
        svg::close_empty(out);
    }

    bar_and_beat_lines();
    events();
    lyrics();
}

void ColumnPainter::highlights() {
    std::string& out = b_.main;
    const Fraction fifth = Fraction::from_float(0.2);
    const Fraction tenth = Fraction::from_float(0.1);
    const Fraction start = Fraction::from_int(start_);
    const Fraction end = Fraction::from_int(end_);
    const Fraction lowest = start - fifth;
    const Fraction highest = end + fifth;
    for (const Highlight& h : o_.highlights) {
        if (const HighlightBand* band = std::get_if<HighlightBand>(&h)) {
            const Fraction lo = band->from > lowest ? band->from : lowest;
            const Fraction hi = band->to < highest ? band->to : highest;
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
            if (!(label.at >= lowest && label.at < end - tenth)) continue;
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

void ColumnPainter::bar_and_beat_lines() {
    const double xl = o_.margin_x;
    const double xr = lanes_width_ + o_.margin_x;
    for (int64_t bar = start_; bar <= end_; ++bar) {
        const Fraction b = Fraction::from_int(bar);
        horizontal_line(b_.main, xl, xr, frame_.y(b), "bar-line");
        const Fraction m = get_event(score_, b).bar_length.value_or(Fraction::from_int(4));
        const double beats = std::trunc(static_cast<double>(m.numerator()) / static_cast<double>(m.denominator()));
        for (int64_t j = 1; static_cast<double>(j) < beats; ++j) {
            const Fraction p = b + Fraction::from_int(j) / m;
            horizontal_line(b_.main, xl, xr, frame_.y(p), "beat-line");
        }
    }
}

void ColumnPainter::events() {
    std::string& out = b_.main;
    const double xl = o_.margin_x;
    const double xr = lanes_width_ + o_.margin_x;

    // One empty event per bar line ahead of the score's events, so that a bar's number joins
    // the group of the events at its start.
    std::vector<Event> bar_events;
    for (int64_t bar = start_; bar <= end_; ++bar) {
        bar_events.emplace_back();
        bar_events.back().bar = Fraction::from_int(bar);
    }
    std::vector<const Event*> all;
    all.reserve(bar_events.size() + score_.events.size());
    for (const Event& e : bar_events) all.push_back(&e);
    for (const Event& e : score_.events) all.push_back(&e);
    std::stable_sort(all.begin(), all.end(), [](const Event* a, const Event* b) { return a->bar < b->bar; });

    std::vector<Event> groups;
    for (const Event* e : all) {
        const double y = frame_.y(e->bar);
        if (e->speed) {
            horizontal_line(b_.speeds, xl, xr, y, "speed-line");
            svg::open(b_.speeds, "text");
            svg::attr_r(b_.speeds, "x", lanes_width_ + o_.margin_x - 2);
            svg::attr_r(b_.speeds, "y", y - 2);
            svg::attr(b_.speeds, "class", "speed-text");
            svg::close_start(b_.speeds);
            svg::compact_number(b_.speeds, *e->speed);
            b_.speeds.push_back('x');
            svg::end(b_.speeds, "text");
            continue;
        }
        if (groups.empty() || (e->bar - groups.back().bar).to_float() > 0.0625) {
            groups.push_back(*e);
        } else {
            groups.back() = overlay(*e, groups.back());
        }
        horizontal_line(out, 0.0, xl, y, is_event_like(*e) ? "event-flag" : "bar-count-flag");
    }

    std::string& label = label_;
    for (const Event& g : groups) {
        if (!window_.contains(g.bar)) continue;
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

        const double ye = frame_.y(g.bar);
        svg::open(out, "text");
        svg::attr_r(out, "x", static_cast<double>(int64_t{o_.margin_x} + 8));
        svg::attr_r(out, "y", ye - 1.5 * o_.lane_width);
        attr_rotate(out, o_.margin_x, ye);
        svg::attr(out, "class", is_event_like(g) ? "event-text" : "bar-count-text");
        text_content(out, label);
    }
}

void ColumnPainter::lyrics() {
    if (lyric_ == nullptr) return;
    std::string& out = b_.main;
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

Column ColumnPainter::join() {
    size_t size = b_.main.size() + b_.slides.size() + b_.notes.size() + b_.relays.size() + b_.ticks.size() +
                  b_.speeds.size();
    for (const std::string& a : b_.arrows) size += a.size();
    Column column;
    column.width = width_;
    column.height = height_;
    std::string& body = column.body;
    body.reserve(size);
    body.append(b_.main);
    body.append(b_.slides);
    body.append(b_.notes);
    body.append(b_.relays);
    for (auto it = b_.arrows.rbegin(); it != b_.arrows.rend(); ++it) body.append(*it);
    body.append(b_.ticks);
    body.append(b_.speeds);
    return column;
}

}  // namespace

ActiveNoteMarks mark_active_notes(const Score& score) {
    const std::vector<Note>& notes = score.notes;
    const std::vector<uint32_t>& active = score.active_notes;
    ActiveNoteMarks marks;
    marks.mark.reserve(active.size());
    for (uint32_t index : active) {
        if (index >= notes.size()) fail("note link out of range");
        marks.mark.push_back(mark_class(notes[index], notes));
    }
    // Active notes are in bar order: walk the groups of equal bars from the end, carrying the
    // first long mark of the nearest later group that has one.
    marks.next_long_mark.assign(active.size(), std::nullopt);
    std::optional<uint32_t> later;
    size_t group_end = active.size();
    while (group_end > 0) {
        size_t group_start = group_end - 1;
        const Fraction& bar = notes[active[group_start]].bar;
        while (group_start > 0 && notes[active[group_start - 1]].bar == bar) --group_start;
        std::optional<uint32_t> first_long;
        for (size_t i = group_start; i < group_end; ++i) {
            marks.next_long_mark[i] = later;
            if (!first_long && marks.mark[i] == MarkClass::long_mark) first_long = static_cast<uint32_t>(i);
        }
        if (first_long) later = first_long;
        group_end = group_start;
    }
    return marks;
}

Column draw_column(Score& score, const Lyric* lyric, const DrawingOptions& options, const ActiveNoteMarks& marks,
                   int32_t start, int32_t end) {
    return ColumnPainter(score, lyric, options, marks, start, end).paint();
}

Column draw_column(Score& score, const Lyric* lyric, const DrawingOptions& options, int32_t start, int32_t end) {
    return draw_column(score, lyric, options, mark_active_notes(score), start, end);
}

}  // namespace tavlora::drawing
