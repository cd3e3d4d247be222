/*
 * Paints the per-note pieces of a column as SVG: note heads as `use` references to a note symbol
 * with optional diamond images, flick arrows as named asset images, and slide or guide bodies as
 * one closed path of cubic Bézier edges, with marks on their relay points. Each painter gets
 * positions through a ColumnFrame. The frame's constructor escapes the asset href pieces once and
 * pre-rounds the head height, and the head x and width for small lanes and widths, so each element
 * copies that text instead of rounding again. draw_slide keeps its segment scratch in the frame's
 * mutable vectors, so a frame's slides are drawn one after another and reuse that room.
 */
#include "drawing/glyphs.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "drawing/svg_text.h"

namespace tavlora::drawing {

namespace {

// An empty link gives null; an index past the end of `notes` goes to fail. Callers following next
// or directional links therefore get a note or nothing.
const Note* linked(const std::vector<Note>& notes, const NoteIndex& index) {
    if (!index) return nullptr;
    if (*index >= notes.size()) fail("note link out of range");
    return &notes[*index];
}

// href="{note_host}/{name}.{ext}"
void attr_asset(svg::Writer& out, const ColumnFrame& frame, std::string_view name) {
    svg::attr_begin(out, "href");
    out.append(frame.asset_head);
    out.append(name);
    out.append(frame.asset_tail);
    svg::attr_end(out);
}

// The opening of the element that shows the note asset `name`, up to its reference.
void open_asset(svg::Writer& out, const ColumnFrame& frame, std::string_view name) {
    // With a picture's artwork, the artwork writes the element's opening itself from the same head
    // and tail. Otherwise a plain image with its href is written.
    if (frame.artwork != nullptr) {
        frame.artwork->open(out, name, frame.asset_head, frame.asset_tail);
        return;
    }
    svg::open(out, "image");
    attr_asset(out, frame, name);
}

// A square image of edge `size` whose top left corner is (x, y).
void square_image(svg::Writer& out, const ColumnFrame& frame, std::string_view name, double x, double y,
                  double size) {
    open_asset(out, frame, name);
    svg::attr_r(out, "x", x);
    svg::attr_r(out, "y", y);
    svg::attr_r(out, "width", size);
    svg::attr_r(out, "height", size);
    svg::close_empty(out);
}

// Cubic Bernstein form with control values p0..p3 at parameter u in [0, 1]: u = 0 gives p0 and u =
// 1 gives p3.
double bezier(double u, double p0, double p1, double p2, double p3) {
    double v = 1.0 - u;
    return v * v * v * p0 + 3.0 * u * (v * v) * p1 + 3.0 * (u * u) * v * p2 + u * u * u * p3;
}

// The point that ends a segment: anything but a point riding on the curve that has a next.
bool is_end_anchor(const Note& p) {
    // draw_slide follows next links from a segment's first point until one of these holds. Points
    // riding on the curve in between only shape the curve and get relay marks.
    const Slide* s = p.slide();
    return s == nullptr || !s->next || !rides_on_curve(p);
}

using Segment = SlideSegment;

// The mark of relay point r, centred on the segment's body at r's height. The curve
// parameter is found by bisection on the curve's y, which falls as u grows.
void draw_relay_mark(const ColumnFrame& frame, const Note& r, const Segment& seg, svg::Writer& relays) {
    const DrawingOptions& o = frame.options;
    const double lw = o.lane_width;
    const double ty = frame.y(r);
    // Stops within 0.1 of r's y or after 100 halvings. Because y falls as u grows, yu > ty means r
    // lies further along, so low moves up. Example: y0 = 100, y1 = 0 on a straight curve, ty = 25:
    // u = 0.5 gives 50 > 25, so low = 0.5; then u = 0.75 gives 25 and the loop stops.
    double low = 0.0, high = 1.0, u = 0.5;
    for (int halvings = 0; halvings < 100; ++halvings) {
        const double yu = bezier(u, seg.y0, seg.c1y, seg.c2y, seg.y1);
        if (std::fabs(yu - ty) < 0.1) break;
        if (yu > ty) {
            low = u;
        } else {
            high = u;
        }
        u = (low + high) / 2;
    }
    // Controls equal to the endpoints, as in the path's C pieces. The mark is centred between the
    // left and right edges at that u, and at r's own y.
    const double xl = bezier(u, seg.xl0, seg.xl0, seg.xl1, seg.xl1);
    const double xr = bezier(u, seg.xr0, seg.xr0, seg.xr1, seg.xr1);
    const double cx = (xl + xr) / 2;
    square_image(relays, frame, is_critical(r, frame.score.notes) ? "notes_long_among_crtcl" : "notes_long_among",
                 cx - lw / 2, ty - lw / 2, lw);
}

// `lead` and the points "x,y" of `coordinates` (x and y alternating), separated by ",": a
// cubic piece of a path with three points, a move or a line with one.
template <size_t N>
void path_piece(svg::Writer& out, char lead, const svg::RoundedText* const (&coordinates)[N]) {
    // Reserves the lead plus N values of at most kMaxR characters, each with a separator, then
    // writes into that room directly. For example, C with six values gives "C1,2,3,4,5,6".
    char* p = out.room(1 + N * (svg::kMaxR + 1));
    *p++ = lead;
    for (size_t k = 0; k < N; ++k) {
        if (k != 0) *p++ = ',';
        p = coordinates[k]->write(p);
    }
    out.advance(p);
}

// A note head's height, x and width, for the frame's table and for the rest alike.
double head_height_of(double lw) { return lw * 56 / 64 * 2; }
double head_x_of(double lane, double lw, int32_t margin_x) { return (lane - 2.5) * lw + margin_x; }
double head_width_of(double width, double lw) { return lw * (width + 1); }

// R(v), from `table` when the key has an entry there.
svg::RoundedText table_text(const std::array<svg::RoundedText, ColumnFrame::kHeadTable>& table, int32_t key,
                            double v) {
    // Negative keys and keys of kHeadTable or more are rounded afresh. Table entries come from the
    // same functions, so both paths give the same text.
    if (key >= 0 && key < ColumnFrame::kHeadTable) return table[static_cast<size_t>(key)];
    return svg::RoundedText(v);
}

// name="text" of a value already in its text form.
void attr_text(svg::Writer& out, std::string_view name, const svg::RoundedText& text) {
    // Room for the space, the name, '=', two quotes and the value.
    char* p = out.room(name.size() + svg::kMaxR + 4);
    *p++ = ' ';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '=';
    *p++ = '"';
    p = text.write(p);
    *p++ = '"';
    out.advance(p);
}

// t = R(v), copied from `same` (R(w)) when v == w: equal values round alike.
void set_text(svg::RoundedText& t, double v, double w, const svg::RoundedText& same) {
    // Lets a segment's start reuse the previous segment's end, and a control y reuse its anchor's
    // y, without rounding twice.
    if (v == w) {
        t = same;
    } else {
        t.set(v);
    }
}

}  // namespace

// t_top is the time of end_bar, so y_at_time places the column's top bar at margin_y.
ColumnFrame::ColumnFrame(const Score& s, const Timeline& tl, const DrawingOptions& o, int32_t end_bar,
                         const std::vector<double>* times)
    : score(s), timeline(tl), options(o), t_top(get_float_time(tl, Fraction::from_int(end_bar))), note_times(times) {
    // Every image of the column names its asset with these: escape them once.
    svg::escape_xml(asset_head, o.note_host);
    asset_head.push_back('/');
    asset_tail.push_back('.');
    svg::escape_xml(asset_tail, o.note_asset_extension);
    const double lw = o.lane_width;
    head_height.set(head_height_of(lw));
    // Key k serves both as a lane for head_x and as a width for head_width.
    for (int32_t k = 0; k < kHeadTable; ++k) {
        head_x[static_cast<size_t>(k)].set(head_x_of(static_cast<double>(k), lw, o.margin_x));
        head_width[static_cast<size_t>(k)].set(head_width_of(static_cast<double>(k), lw));
    }
}

// head_of decides whether anything is drawn, which diamond comes first and which symbol image is
// used.
void draw_note_body(const ColumnFrame& frame, uint32_t index, svg::Writer& out) {
    const std::vector<Note>& notes = frame.score.notes;
    const DrawingOptions& o = frame.options;
    const Note& note = notes[index];
    const NoteHead head = head_of(note, notes);
    if (!head.drawn) return;

    const double lw = o.lane_width;
    const double lane = note.lane;
    const double width = note.width;
    const double yb = frame.y(note);

    if (head.diamond != TraceDiamond::none) {
        const double sd = 0.75 * lw;
        // Centre of the note's lanes, lane − 2 + width / 2, the same centre as the head. The
        // diamond is a square of 0.75 lane widths on the note's y.
        const double cx = (lane + width / 2 - 2) * lw + o.margin_x;
        const double cy = yb;
        std::string_view name = head.diamond == TraceDiamond::critical ? "notes_friction_among_crtcl"
                                : head.diamond == TraceDiamond::flick  ? "notes_friction_among_flick"
                                                                       : "notes_friction_among_long";
        square_image(out, frame, name, cx - sd / 2, cy - sd / 2, sd);
    }
    const int image = static_cast<int>(head.image);

    const double hh = head_height_of(lw);
    // href "#notes-{image}-{width}"; for example image 2 and width 3 give "#notes-2-3". y puts the
    // head's middle on the note's y.
    svg::open(out, "use");
    svg::attr_begin(out, "href");
    out.append("#notes-", 7);
    svg::integer_text(out, image);
    out.push_back('-');
    svg::integer_text(out, note.width);
    svg::attr_end(out);
    attr_text(out, "x", table_text(frame.head_x, note.lane, head_x_of(lane, lw, o.margin_x)));
    svg::attr_r(out, "y", yb - hh / 2);
    attr_text(out, "width", table_text(frame.head_width, note.width, head_width_of(width, lw)));
    attr_text(out, "height", frame.head_height);
    svg::close_empty(out);
}

void draw_flick_arrow(const ColumnFrame& frame, uint32_t index, svg::Writer& out) {
    const std::vector<Note>& notes = frame.score.notes;
    const DrawingOptions& o = frame.options;
    const Note& note = notes[index];

    const FlickDirection direction = arrow_of(note, notes);
    if (direction == FlickDirection::none) return;
    const bool diagonal = direction == FlickDirection::up_left || direction == FlickDirection::up_right;

    // Widths over 5 share the size-6 art. Example f = 3: ah = a·2^0.75 ≈ 1.68a and aw =
    // 1.5a·(3.5/3)^0.75 ≈ 1.68a.
    const int32_t f = note.width > 5 ? 6 : note.width;
    const double ns = o.note_size;
    const double a = o.flick_arrow_size;
    const double fd = f;
    const double ah = a * std::pow((fd + 3) / 3, 0.75);
    const double aw = 1.5 * a * std::pow((fd + 0.5) / 3, 0.75);

    const double lw = o.lane_width;
    const double cx = (static_cast<double>(note.lane) - 2 + static_cast<double>(note.width) / 2) * lw + o.margin_x;
    const double cy = frame.y(note);
    // Diagonal arrows are shifted a quarter note size toward their direction.
    const double dx = direction == FlickDirection::up_left    ? -ns / 4
                      : direction == FlickDirection::up_right ? ns / 4
                                                              : 0.0;

    // "notes_flick_arrow[_crtcl]_{f, two digits at least}[_diagonal]"
    char name[64];
    char* p = name;
    auto put = [&p](std::string_view piece) {
        std::memcpy(p, piece.data(), piece.size());
        p += piece.size();
    };
    put("notes_flick_arrow");
    if (is_critical(note, notes)) put("_crtcl");
    *p++ = '_';
    if (f >= 0 && f < 10) *p++ = '0';
    p = std::to_chars(p, name + sizeof name, f).ptr;
    if (diagonal) put("_diagonal");
    open_asset(out, frame, std::string_view(name, static_cast<size_t>(p - name)));
    svg::attr_r(out, "x", cx - aw / 2 + dx);
    // The arrow's bottom sits a quarter note size below the note's y and rises by ah.
    svg::attr_r(out, "y", cy + ns / 4 - ah);
    svg::attr_r(out, "width", aw);
    svg::attr_r(out, "height", ah);
    // up_left and up_right share the same diagonal asset. up_right mirrors it about the vertical
    // line x = cx + dx.
    if (direction == FlickDirection::up_right) {
        svg::attr_begin(out, "transform-origin");
        svg::R(out, cx + dx);
        out.append(" 0", 2);
        svg::attr_end(out);
        svg::attr(out, "transform", "scale(-1, 1)");
    }
    svg::close_empty(out);
}

// Walks from `start` segment by segment while the current point is a slide with a next point and
// does not end the chain. Each segment runs from q to its end anchor, which becomes the next q.
void draw_slide(const ColumnFrame& frame, uint32_t start, svg::Writer* paths, svg::Writer* relays) {
    const std::vector<Note>& notes = frame.score.notes;
    const DrawingOptions& o = frame.options;
    const double lw = o.lane_width;
    const double mx = o.margin_x;

    std::vector<Segment>& segments = frame.segments;
    segments.clear();
    const Note* q = &notes[start];
    while (q->is_slide() && !ends_chain(*q) && q->slide()->next) {
        const Note* first = linked(notes, q->slide()->next);
        const Note* end_anchor = first;
        while (!is_end_anchor(*end_anchor)) end_anchor = linked(notes, end_anchor->slide()->next);

        const Slide& qs = *q->slide();
        const double yq = frame.y(*q);
        const double yf = frame.y(*end_anchor);
        const double ym = (yq + yf) / 2;
        const CurveBend bend = curve_of(linked(notes, qs.directional));
        // A bend moves the first (out) or second (in) control y to the middle of the segment.
        // Otherwise it stays on its anchor, which flattens the curve's ends.
        const double c1y = bend.out ? ym : yq;
        const double c2y = bend.in ? ym : yf;
        // Slide bodies are widened by slide_edge_offset on both sides; guides are not.
        const double e = qs.is_guide ? 0.0 : o.slide_edge_offset;
        auto left = [&](const Note& p) { return lw * (static_cast<double>(p.lane) - 2) + mx - e; };
        auto right = [&](const Note& p) {
            return lw * (static_cast<double>(p.lane) - 2 + static_cast<double>(p.width)) + mx + e;
        };
        Segment seg{left(*q), right(*q), yq, c1y, c2y, left(*end_anchor), right(*end_anchor), yf};

        // Relay points between the anchors (and the end anchor itself) are marked on the curve.
        if (relays != nullptr) {
            for (const Note* r = first;; r = linked(notes, r->slide()->next)) {
                if (has_relay_mark(*r)) draw_relay_mark(frame, *r, seg, *relays);
                if (r == end_anchor) break;
            }
        }
        // Segments are kept only when paths is non-null. With paths null the list stays empty, and
        // the return below comes before `*paths` is used.
        if (paths != nullptr) segments.push_back(seg);
        q = end_anchor;
    }
    if (segments.empty()) return;

    const Note& head = notes[start];
    const bool guide = head.is_slide() && head.slide()->is_guide;
    const bool critical = is_critical(head, notes);

    std::vector<SlideSegmentText>& texts = frame.segment_texts;
    texts.resize(segments.size());
    // Rounds each coordinate once. A segment's start copies the previous end's text when the
    // values are equal.
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        SlideSegmentText& t = texts[k];
        if (k == 0) {
            t.xl0.set(s.xl0);
            t.xr0.set(s.xr0);
            t.y0.set(s.y0);
        } else {
            const Segment& before = segments[k - 1];
            set_text(t.xl0, s.xl0, before.xl1, texts[k - 1].xl1);
            set_text(t.xr0, s.xr0, before.xr1, texts[k - 1].xr1);
            set_text(t.y0, s.y0, before.y1, texts[k - 1].y1);
        }
        t.xl1.set(s.xl1);
        t.xr1.set(s.xr1);
        t.y1.set(s.y1);
        set_text(t.c1y, s.c1y, s.y0, t.y0);
        set_text(t.c2y, s.c2y, s.y1, t.y1);
    }

    svg::Writer& out = *paths;
    svg::open(out, "path");
    svg::attr_begin(out, "d");
    // Left edges go forward, a line crosses to the last right end, and right edges come back with
    // their control points in reverse order; z closes the shape. Two segments give M C C L C C z.
    path_piece(out, 'M', {&texts.front().xl0, &texts.front().y0});
    for (const SlideSegmentText& t : texts) path_piece(out, 'C', {&t.xl0, &t.c1y, &t.xl1, &t.c2y, &t.xl1, &t.y1});
    path_piece(out, 'L', {&texts.back().xr1, &texts.back().y1});
    for (auto t = texts.rbegin(); t != texts.rend(); ++t) {
        path_piece(out, 'C', {&t->xr1, &t->c2y, &t->xr0, &t->c1y, &t->xr0, &t->y0});
    }
    out.push_back('z');
    svg::attr_end(out);
    // The class is chosen by the head note alone: guide or slide, critical or not.
    svg::attr(out, "class",
              guide ? (critical ? "decoration-critical" : "decoration") : (critical ? "slide-critical" : "slide"));
    svg::close_empty(out);
}

}  // namespace tavlora::drawing
