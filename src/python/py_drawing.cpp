// The Drawing class and the reading of drawing arguments shared with the module functions.
#include "drawing/layout.h"
#include "drawing/page.h"
#include "python/classes.h"

namespace tavlora::py {

namespace {

// State of one Drawing. The options are built in __new__, then changed by the property setters and
// font methods. Score and lyric are copies taken at creation, so later changes to the objects
// passed in do not reach this drawing.
struct DrawingValue {
    // A copy of the score given at creation, with a timeline of its own built on first use.
    std::optional<ScoreValue> score;
    drawing::DrawingOptions options;
    // A copy of the lyric given at creation. A render call that gives no lyric uses this one.
    std::optional<Lyric> lyric;
};

using DrawingBox = Box<DrawingValue>;

// Looks a key up in a dict; a new reference or null when missing.
Ref dict_item(PyObject* dict, const char* key) {
    Ref name = check(PyUnicode_FromString(key));
#if PY_VERSION_HEX >= 0x030D0000
    // PyDict_GetItemRef returns a strong reference, or null with 0 when the key is missing. -1
    // means an error is set.
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, name.get(), &value) < 0) throw ErrorAlreadySet{};
    return Ref::steal(value);
#else
    // Here the reference is borrowed, and null means either a missing key or an error; whether an
    // error is set tells them apart. The value is then made a new reference, so both branches hand
    // back an owned one.
    PyObject* value = PyDict_GetItemWithError(dict, name.get());
    if (value == nullptr) throw_if_error_set();
    return Ref::new_reference(value);
#endif
}

// The drawing parameters added by with_drawing_params_from_skill all have defaults too, so every
// __new__ argument may be left out.
const Signature kNew{"Drawing", "__new__", CallKind::Constructor,
                     with_drawing_params_from_skill({{"score", "None"},
                                                     {"lyric", "None"},
                                                     {"style_sheet", "None"},
                                                     {"note_host", "None"}}),
                     "Python wrapper for Drawing"};

PyObject* drawing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Args a = bind(kNew, args, kwargs);
        DrawingValue value;
        // The borrows are declared outside the branches so they last until the function returns,
        // which covers the copies below.
        std::optional<SharedBorrow> score_borrow, lyric_borrow;
        if (a["score"].given()) {
            Box<ScoreValue>* score = score_box_of(a["score"]);
            score_borrow.emplace(score->borrow);
            // Only the Score member is copied; the two other members start empty. This drawing's
            // timeline is therefore built from its own copy on first use, not shared with the
            // given object.
            value.score = ScoreValue{score->value().score, std::nullopt, std::nullopt};
        }
        if (a["lyric"].given()) {
            Box<Lyric>* lyric = lyric_box_of(a["lyric"]);
            lyric_borrow.emplace(lyric->borrow);
            value.lyric = lyric->value();
        }
        DrawingArguments d;
        d.style_sheet = to_optional_text(a["style_sheet"]);
        d.note_host = to_optional_text(a["note_host"]);
        // style_sheet and note_host are read before the shared drawing arguments. music_meta is
        // only kept as a dict here, and is read when build_options runs.
        convert_drawing_arguments_from_skill(a, d);
        value.options = build_options(std::move(d));
        return wrap(type, std::move(value)).release();
    });
}

DrawingValue& drawing_of(PyObject* self) { return DrawingBox::of(self)->value(); }
BorrowFlag& flag_of(PyObject* self) { return DrawingBox::of(self)->borrow; }

const Signature kSvg{"Drawing", "svg", CallKind::Method, {{"score", "None"}, {"lyric", "None"}},
                     "Generate SVG string from a score"};
const Signature kPng{"Drawing", "png", CallKind::Method, {{"score", "None"}, {"lyric", "None"}},
                     "Generate PNG bytes from a score via direct Skia rendering"};
const Signature kJpg{"Drawing",
                     "jpg",
                     CallKind::Method,
                     {{"score", "None"}, {"lyric", "None"}, {"jpeg_quality", "90"}},
                     "Generate JPEG bytes from a score via direct Skia rendering"};
const Signature kJpeg{"Drawing",
                      "jpeg",
                      CallKind::Method,
                      {{"score", "None"}, {"lyric", "None"}, {"jpeg_quality", "90"}},
                      "Generate JPEG bytes from a score via direct Skia rendering"};

// The render arguments after conversion, with the borrows they hold.
struct RenderArgs {
    Box<ScoreValue>* score = nullptr;
    // The exclusive borrow on a given score lasts as long as the RenderArgs, which is through the
    // whole render in each caller.
    std::optional<ExclusiveBorrow> score_borrow;
    // The lyric is copied under a shared borrow that ends within convert_render_args. The render
    // uses the copy and leaves the Lyric object unborrowed.
    std::optional<Lyric> lyric;
};

RenderArgs convert_render_args(const Args& a) {
    RenderArgs r;
    // The score is converted before the lyric. If the lyric then raises, the score borrow already
    // taken unwinds with the exception.
    if (a["score"].given()) {
        r.score = score_box_of(a["score"]);
        r.score_borrow.emplace(r.score->borrow);
    }
    if (a["lyric"].given()) {
        Box<Lyric>* lyric = lyric_box_of(a["lyric"]);
        SharedBorrow borrow(lyric->borrow);
        r.lyric = lyric->value();
    }
    return r;
}

[[noreturn]] void raise_missing_score() {
    raise_type_error("score is required when Drawing was created without one");
}

// The score a rendering draws: the given one (under its exclusive borrow) or the stored
// one (under the drawing's), drawn in place.
ScoreValue& drawn_score(Box<ScoreValue>* given, DrawingValue& d) {
    if (given != nullptr) return given->value();
    if (d.score) return *d.score;
    // raise_missing_score never returns, so no value is needed after it.
    raise_missing_score();
}

PyObject* drawing_svg(PyObject* self, const Args& a) {
    // Even a render takes the drawing's borrow exclusively, because drawing the stored score may
    // build its timeline. The borrow is taken before the arguments are converted.
    ExclusiveBorrow borrow(flag_of(self));
    RenderArgs r = convert_render_args(a);
    DrawingValue& d = drawing_of(self);
    ScoreValue& score = drawn_score(r.score, d);
    // A lyric given to the call wins over the stored one. With neither, the drawing has no lyric.
    const Lyric* lyric = r.lyric ? &*r.lyric : (d.lyric ? &*d.lyric : nullptr);
    return svg_str(score.score, score.timing(), lyric, d.options).release();
}

// ---- picture ----

const Signature kPicture{"Drawing",
                         "picture",
                         CallKind::Method,
                         {{"score", "None"}, {"lyric", "None"}, {"theme", "None"}, {"artwork", "None"}, {"fit_text", "False"}},
                         "Generate the SVG document as UTF-8 bytes: theme is CSS appended to the style sheet, "
                         "artwork maps image names to their bytes or URLs (each image defined once), fit_text "
                         "fits the title, subtitle and bar labels to the page"};

// One artwork value: bytes (any buffer) become a data URL; a str is the URL itself.
std::string artwork_url(PyObject* value) {
    // A str is used as the URL exactly as given.
    if (PyUnicode_Check(value)) return std::string(str_view(value));
    // bytes objects, subclasses included, are read in place without asking for a buffer.
    if (PyBytes_Check(value)) {
        return drawing::data_url(std::string_view(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value))));
    }
    // Any other buffer is read through a simple view. The view is released on the normal path and
    // when data_url throws, so the exporter is never left holding an export.
    if (PyObject_CheckBuffer(value)) {
        Py_buffer view;
        if (PyObject_GetBuffer(value, &view, PyBUF_SIMPLE) < 0) throw ErrorAlreadySet{};
        std::string url;
        try {
            url = drawing::data_url(std::string_view(static_cast<const char*>(view.buf), static_cast<size_t>(view.len)));
        } catch (...) {
            PyBuffer_Release(&view);
            throw;
        }
        PyBuffer_Release(&view);
        return url;
    }
    raise_type_error("'" + type_name(value) + "' object is not an instance of 'bytes' or 'str'");
}

// A dict of image name (str) to bytes or URL (str).
drawing::Artwork to_artwork(const Arg& a) {
    // to_dict raises the prefixed TypeError for a value that is not a dict, and returns it
    // borrowed.
    PyObject* dict = to_dict(a);
    // A snapshot of the items: nothing that runs meanwhile can change what is walked.
    Ref items = check(PyDict_Items(dict));
    // Errors raised inside the loop get the argument prefix. For example, an int key gives
    // "argument 'artwork': 'int' object is not an instance of 'str'".
    return with_prefix(a.name, [&] {
        drawing::Artwork artwork;
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(items.get(), i);
            PyObject* name = PyTuple_GET_ITEM(item, 0);
            if (!PyUnicode_Check(name)) raise_type_error("'" + type_name(name) + "' object is not an instance of 'str'");
            // Dict keys are distinct, so each image name gets exactly one URL.
            artwork.insert_or_assign(std::string(str_view(name)), artwork_url(PyTuple_GET_ITEM(item, 1)));
        }
        return artwork;
    });
}

// The document's pieces go straight into its bytes.
class BytesSink final : public drawing::DocumentSink {
public:
    // The renderer's estimate is only a size hint for the bytes object.
    void begin(size_t estimated_bytes) override { bytes.reserve(estimated_bytes); }
    void take(std::string_view text) override { bytes.take(text); }

    DocumentBytes bytes;
};

PyObject* drawing_picture(PyObject* self, const Args& a) {
    ExclusiveBorrow borrow(flag_of(self));
    RenderArgs r = convert_render_args(a);
    drawing::Picture picture;
    picture.theme = to_optional_text(a["theme"]);
    if (a["artwork"].given()) picture.artwork = to_artwork(a["artwork"]);
    // Arguments are converted in signature order, so the first bad one is the one reported.
    // music_meta is not among them; it was read when the drawing was made.
    picture.fit_text = to_flag(a["fit_text"], false);
    DrawingValue& d = drawing_of(self);
    ScoreValue& score = drawn_score(r.score, d);
    const Lyric* lyric = r.lyric ? &*r.lyric : (d.lyric ? &*d.lyric : nullptr);
    BytesSink sink;
    // The renderer streams pieces into the sink, so the document is built straight into its bytes
    // and is never held whole as a separate string.
    drawing::render_picture_to(score.score, score.timing(), lyric, d.options, picture, sink);
    if (!sink.bytes.malformed()) return sink.bytes.finish().release();
    // Text that is not UTF-8 (which no reader makes): what svg() raises for it.
    svg_str(score.score, score.timing(), lyric, d.options);
    // If svg_str returns instead of raising, fail still ends the call with an error.
    fail("malformed document text");
}

PyObject* drawing_raster(PyObject* self, const Args& a, bool has_quality) {
    // This build has no raster back end. The arguments are still converted, so a bad score, lyric
    // or jpeg_quality reports its own error before the RuntimeError carrying kRasterMessage.
    ExclusiveBorrow borrow(flag_of(self));
    RenderArgs r = convert_render_args(a);
    // A left-out jpeg_quality arrives as null and is not checked. Otherwise it is converted only
    // for its errors, and the value is unused.
    if (has_quality && a["jpeg_quality"].value != nullptr) to_u8(a["jpeg_quality"]);
    // A missing score is reported before the back-end message, as the other render methods would
    // report it.
    if (r.score == nullptr && !drawing_of(self).score) raise_missing_score();
    raise_runtime_error(kRasterMessage);
}

PyObject* drawing_png(PyObject* self, const Args& a) { return drawing_raster(self, a, false); }
PyObject* drawing_jpg(PyObject* self, const Args& a) { return drawing_raster(self, a, true); }

// ---- layout ----

const Signature kLayout{"Drawing", "layout", CallKind::Method, {{"score", "None"}},
                        "Get the page layout of the SVG: page size, constants, columns and active notes"};
const Signature kPageLayout{"Drawing", "page_layout", CallKind::Method, {{"score", "None"}},
                            "Get the page layout of the SVG without its notes: page size, constants and columns"};

const char* kind_name(drawing::NoteKind k) {
    switch (k) {
        case drawing::NoteKind::tap: return "tap";
        case drawing::NoteKind::directional: return "directional";
        case drawing::NoteKind::slide: return "slide";
        case drawing::NoteKind::guide: return "guide";
    }
    // This is reached only by a value outside the listed enumerators, which is named "tap".
    return "tap";
}

Ref column_dict(const drawing::ColumnLayout& c) {
    Ref d = check(PyDict_New());
    set_item(d.get(), "start_bar", new_int(c.start_bar));
    set_item(d.get(), "end_bar", new_int(c.end_bar));
    set_item(d.get(), "x", new_int(c.x));
    set_item(d.get(), "y", new_int(c.y));
    set_item(d.get(), "width", new_int(c.width));
    set_item(d.get(), "height", new_int(c.height));
    set_item(d.get(), "top_time", new_float(c.top_time));
    set_item(d.get(), "bottom_time", new_float(c.bottom_time));
    return d;
}

// bar is given as an exact Fraction object, and kind and mark as their names in str form.
Ref note_dict(const drawing::NoteLayout& n) {
    Ref d = check(PyDict_New());
    set_item(d.get(), "bar", new_fraction(n.bar));
    set_item(d.get(), "time", new_float(n.time));
    set_item(d.get(), "lane", new_int(n.lane));
    set_item(d.get(), "width", new_int(n.width));
    set_item(d.get(), "note_type", new_int(n.note_type));
    set_item(d.get(), "kind", new_str(kind_name(n.kind)));
    set_item(d.get(), "critical", new_bool(n.critical));
    set_item(d.get(), "mark", new_str(mark_name(n.mark)));
    return d;
}

// layout() and page_layout(): a caller that takes its notes from Score.notes() is spared a dict
// per note, most of the call's time and memory on a long chart.
PyObject* layout_of(PyObject* self, const Args& a, bool with_notes) {
    // Both the drawing and a given score are borrowed exclusively, because layout_page reads
    // score.timing(), which may build the timeline.
    ExclusiveBorrow borrow(flag_of(self));
    Box<ScoreValue>* given = nullptr;
    std::optional<ExclusiveBorrow> score_borrow;
    if (a["score"].given()) {
        given = score_box_of(a["score"]);
        score_borrow.emplace(given->borrow);
    }
    DrawingValue& d = drawing_of(self);
    ScoreValue& score = drawn_score(given, d);
    // with_notes goes to layout_page as well as deciding whether the "notes" key is set below.
    const drawing::PageLayout page = drawing::layout_page(score.score, score.timing(), d.options, with_notes);
    Ref out = check(PyDict_New());
    set_item(out.get(), "width", new_int(page.width));
    set_item(out.get(), "height", new_int(page.height));
    set_item(out.get(), "time_height", new_float(page.time_height));
    set_item(out.get(), "margin_x", new_int(page.margin_x));
    set_item(out.get(), "margin_y", new_int(page.margin_y));
    set_item(out.get(), "lane_count", new_int(page.lane_count));
    set_item(out.get(), "lane_width", new_int(page.lane_width));
    set_item(out.get(), "note_size", new_int(page.note_size));
    // new_list makes one dict per column, in the layout's order.
    set_item(out.get(), "columns", new_list(page.columns, column_dict));
    if (with_notes) set_item(out.get(), "notes", new_list(page.notes, note_dict));
    return out.release();
}

PyObject* drawing_layout(PyObject* self, const Args& a) { return layout_of(self, a, true); }
PyObject* drawing_page_layout(PyObject* self, const Args& a) { return layout_of(self, a, false); }

// ---- properties ----

template <typename Get>
PyObject* get_option(PyObject* self, Get&& get) {
    // Getters take a shared borrow, setters an exclusive one. Both run under guarded, so a C++
    // exception becomes a Python error with null or -1.
    return guarded([&] {
        SharedBorrow borrow(flag_of(self));
        return get(drawing_of(self).options).release();
    });
}

template <typename Set>
int set_option(PyObject* self, PyObject* value, Set&& set) {
    return guarded_int([&] {
        // A null value means the attribute is being deleted, which these options do not allow.
        if (value == nullptr) raise(PyExc_AttributeError, "can't delete attribute");
        ExclusiveBorrow borrow(flag_of(self));
        set(drawing_of(self).options, value);
        return 0;
    });
}

PyObject* get_note_size(PyObject* self, void*) {
    return get_option(self, [](const drawing::DrawingOptions& o) { return new_int(o.note_size); });
}
int set_note_size(PyObject* self, PyObject* v, void*) {
    // to_i32 names the value "v" in its errors, e.g. "argument 'v': ...".
    return set_option(self, v, [](drawing::DrawingOptions& o, PyObject* x) { o.note_size = to_i32(x, "v"); });
}
PyObject* get_time_height(PyObject* self, void*) {
    return get_option(self, [](const drawing::DrawingOptions& o) { return new_float(o.time_height); });
}
int set_time_height(PyObject* self, PyObject* v, void*) {
    // An exact float is read in place. Anything else goes through the float protocol, so an int
    // such as 3 gives 3.0.
    return set_option(self, v, [](drawing::DrawingOptions& o, PyObject* x) { o.time_height = to_real(x, "v"); });
}
PyObject* get_lane_width(PyObject* self, void*) {
    return get_option(self, [](const drawing::DrawingOptions& o) { return new_int(o.lane_width); });
}
int set_lane_width(PyObject* self, PyObject* v, void*) {
    return set_option(self, v, [](drawing::DrawingOptions& o, PyObject* x) { o.lane_width = to_i32(x, "v"); });
}

// ---- font lists ----

const Signature kSetFontPaths{"Drawing", "set_font_paths", CallKind::Method, {{"paths"}}};
const Signature kAddFontPath{"Drawing", "add_font_path", CallKind::Method, {{"path"}}};
const Signature kSetFontDirs{"Drawing", "set_font_dirs", CallKind::Method, {{"dirs"}}};
const Signature kAddFontDir{"Drawing", "add_font_dir", CallKind::Method, {{"dir"}}};

PyObject* set_font_paths(PyObject* self, const Args& a) {
    // Each font method changes the options in place under an exclusive borrow, and later renders
    // use the changed lists.
    ExclusiveBorrow borrow(flag_of(self));
    drawing::set_font_paths(drawing_of(self).options, to_text_list(a["paths"]));
    Py_RETURN_NONE;
}
PyObject* add_font_path(PyObject* self, const Args& a) {
    ExclusiveBorrow borrow(flag_of(self));
    drawing::add_font_path(drawing_of(self).options, to_text(a["path"]));
    Py_RETURN_NONE;
}
PyObject* set_font_dirs(PyObject* self, const Args& a) {
    ExclusiveBorrow borrow(flag_of(self));
    drawing::set_font_dirs(drawing_of(self).options, to_text_list(a["dirs"]));
    Py_RETURN_NONE;
}
PyObject* add_font_dir(PyObject* self, const Args& a) {
    ExclusiveBorrow borrow(flag_of(self));
    drawing::add_font_dir(drawing_of(self).options, to_text(a["dir"]));
    Py_RETURN_NONE;
}

// jpg and jpeg share one function. The properties are getter/setter pairs. __new__ is a raw slot
// that binds and guards itself.
ClassDecl drawing_class() {
    return ClassDecl{
        "Drawing",
        kNew.doc_string(),
        {
            method<kSvg, drawing_svg>(),
            method<kPng, drawing_png>(),
            method<kJpg, drawing_jpg>(),
            method<kJpeg, drawing_jpg>(),
            method<kSetFontPaths, set_font_paths>(),
            method<kAddFontPath, add_font_path>(),
            method<kSetFontDirs, set_font_dirs>(),
            method<kAddFontDir, add_font_dir>(),
            method<kLayout, drawing_layout>(),
            method<kPageLayout, drawing_page_layout>(),
            method<kPicture, drawing_picture>(),
        },
        {
            {"note_size", get_note_size, set_note_size},
            {"time_height", get_time_height, set_time_height},
            {"lane_width", get_lane_width, set_lane_width},
        },
        {{Py_tp_new, reinterpret_cast<void*>(drawing_new)}},
    };
}

}  // namespace

// Each key is optional, and a missing key leaves the MusicMeta default. A present value goes
// through the float protocol without an argument prefix, so its TypeError carries no argument
// name.
drawing::MusicMeta read_music_meta(PyObject* dict) {
    drawing::MusicMeta meta;
    if (Ref v = dict_item(dict, "fever_end_time")) meta.fever_end_time = float_protocol(v.get());
    if (Ref v = dict_item(dict, "fever_score")) meta.fever_score = float_protocol(v.get());
    if (Ref v = dict_item(dict, "skill_score_solo")) meta.skill_score_solo = float_list_protocol(v.get());
    if (Ref v = dict_item(dict, "skill_score_multi")) meta.skill_score_multi = float_list_protocol(v.get());
    return meta;
}

// The shared drawing parameters are appended after the caller's own, with these defaults, and are
// accepted in this order.
std::vector<Param> with_drawing_params_from_skill(std::vector<Param> head) {
    head.insert(head.end(), {{"skill", "False"},
                             {"music_meta", "None"},
                             {"target_segment_seconds", "None"},
                             {"generator", "None"},
                             {"note_asset_extension", "None"},
                             {"font_paths", "None"},
                             {"font_dirs", "None"}});
    return head;
}

void convert_drawing_arguments_from_skill(const Args& a, DrawingArguments& d) {
    d.skill = to_flag(a["skill"], false);
    // Only a borrowed dict pointer is kept. It is read later by build_options, so the arguments
    // must still be alive when that runs, as they are within drawing_new.
    d.music_meta = a["music_meta"].given() ? to_dict(a["music_meta"]) : nullptr;
    d.target_segment_seconds = to_optional_real(a["target_segment_seconds"]);
    d.generator = to_optional_text(a["generator"]);
    d.note_asset_extension = to_optional_text(a["note_asset_extension"]);
    d.font_paths = to_optional_text_list(a["font_paths"]);
    d.font_dirs = to_optional_text_list(a["font_dirs"]);
}

namespace {

// The document's pieces go straight into its str.
class StrSink final : public drawing::DocumentSink {
public:
    // The estimate is in bytes, while DocumentStr reserves characters. UTF-8 never uses fewer
    // bytes than characters, so the hint is at least the length: equal for ASCII, larger
    // otherwise.
    void begin(size_t estimated_bytes) override { str.reserve(estimated_bytes); }
    void take(std::string_view text) override { str.take(text); }

    DocumentStr str;
};

}  // namespace

Ref svg_str(const Score& score, const Timeline& timeline, const Lyric* lyric, const drawing::DrawingOptions& options) {
    StrSink sink;
    drawing::render_svg_to(score, timeline, lyric, options, sink);
    // In the usual case the document goes straight into one str as it is drawn, and is never held
    // whole beside it.
    if (!sink.str.malformed()) return sink.str.finish();
    // Text that is not UTF-8: drawn again whole, for CPython's own error.
    return new_str(drawing::render_svg(score, timeline, lyric, options));
}

drawing::DrawingOptions build_options(DrawingArguments d) {
    std::optional<drawing::MusicMeta> meta;
    // music_meta is read here, so a bad music_meta value raises only after every other drawing
    // argument has been converted.
    if (d.music_meta != nullptr) meta = read_music_meta(d.music_meta);
    return drawing::build_drawing_options(std::move(d.note_host), std::move(d.style_sheet), d.skill, std::move(meta),
                                          d.target_segment_seconds, std::move(d.generator),
                                          std::move(d.note_asset_extension), std::move(d.font_paths),
                                          std::move(d.font_dirs));
}

PyTypeObject* create_drawing_type() {
    // As with the other classes, the spec is built once and each call creates a new class from it.
    static TypeSpec spec = box_type_spec<DrawingValue>(drawing_class());
    return spec.create();
}

}  // namespace tavlora::py
