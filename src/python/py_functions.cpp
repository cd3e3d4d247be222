// The one-call converters: open a chart file, optionally rebase it and add lyrics, and
// render it, all within one call.
#include <span>

#include "documents/rebase.h"
#include "drawing/page.h"
#include "python/classes.h"
#include "python/module.h"
#include "readers/open.h"

namespace tavlora::py {

namespace {

// RasterWithQuality differs from Raster only by the jpeg_quality parameter that params() appends.
enum class Output { Svg, Raster, RasterWithQuality };

// The path parameter comes first under the given name, then four optional texts defaulting to
// None, then whatever with_drawing_params_from_skill adds; jpeg_quality, default 90, comes last
// for RasterWithQuality.
std::vector<Param> params(const char* path_name, Output output) {
    std::vector<Param> p = with_drawing_params_from_skill(
        {{path_name}, {"note_host", "None"}, {"style_sheet", "None"}, {"rebase_json", "None"}, {"lyric_content", "None"}});
    if (output == Output::RasterWithQuality) p.push_back({"jpeg_quality", "90"});
    return p;
}

constexpr const char* kSvgDoc = "Convenience function: parse a score file and generate SVG in one call";
constexpr const char* kPngDoc = "Convenience function: parse a score file and generate PNG bytes in one call";
constexpr const char* kJpegDoc = "Convenience function: parse a score file and generate JPEG bytes in one call";

// The sus_ and score_ variants differ only in the name of their first parameter; the _jpg and
// _jpeg forms share parameters and doc text.
const Signature kSusToSvg{nullptr, "sus_to_svg", CallKind::Function, params("sus_path", Output::Svg), kSvgDoc};
const Signature kSusToPng{nullptr, "sus_to_png", CallKind::Function, params("sus_path", Output::Raster), kPngDoc};
const Signature kSusToJpg{nullptr, "sus_to_jpg", CallKind::Function, params("sus_path", Output::RasterWithQuality),
                          kJpegDoc};
const Signature kSusToJpeg{nullptr, "sus_to_jpeg", CallKind::Function,
                           params("sus_path", Output::RasterWithQuality), kJpegDoc};
const Signature kScoreToSvg{nullptr, "score_to_svg", CallKind::Function, params("score_path", Output::Svg), kSvgDoc};
const Signature kScoreToPng{nullptr, "score_to_png", CallKind::Function, params("score_path", Output::Raster),
                            kPngDoc};
const Signature kScoreToJpg{nullptr, "score_to_jpg", CallKind::Function,
                            params("score_path", Output::RasterWithQuality), kJpegDoc};
const Signature kScoreToJpeg{nullptr, "score_to_jpeg", CallKind::Function,
                             params("score_path", Output::RasterWithQuality), kJpegDoc};

template <const Signature& Sig, Output Out>
PyObject* convert_and_render(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a = bind(Sig, args, nargs, kwnames);
        // 1. every argument, in signature order
        std::string path = to_text(a.at(0));  // sus_path or score_path
        // Every argument is converted before the file is opened, so a bad argument fails without
        // the chart being read.
        DrawingArguments d;
        d.note_host = to_optional_text(a["note_host"]);
        d.style_sheet = to_optional_text(a["style_sheet"]);
        std::optional<std::string> rebase_json = to_optional_text(a["rebase_json"]);
        std::optional<std::string> lyric_content = to_optional_text(a["lyric_content"]);
        convert_drawing_arguments_from_skill(a, d);
        if (Out == Output::RasterWithQuality && a["jpeg_quality"].value != nullptr) to_u8(a["jpeg_quality"]);
        // 2. the chart, with format detection
        auto opened = open_score(path);
        // An IoError becomes an OSError whose message ends with the reader's text; otherwise the
        // variant holds the Score taken below.
        if (auto* error = std::get_if<IoError>(&opened)) raise_os_error("Failed to open score: " + error->text);
        Score score = std::move(std::get<Score>(opened));
        // 3. the rebase
        if (rebase_json) {
            // The rebase is computed against the timeline of the chart as read, and its result
            // replaces score for every later step.
            score = apply_rebase(read_rebase_or_raise(*rebase_json, "Invalid rebase JSON: "), score, timeline_of(score));
        }
        // 4. the lyric
        std::optional<Lyric> lyric;
        if (lyric_content) lyric = parse_lyric(*lyric_content);
        // 5. the options
        drawing::DrawingOptions options = build_options(std::move(d));
        // 6. the output
        if (Out != Output::Svg) raise_runtime_error(kRasterMessage);
        // The timeline here is taken from the score after any rebase; lyric is passed as a null
        // pointer when no lyric_content was given.
        return svg_str(score, timeline_of(score), lyric ? &*lyric : nullptr, options).release();
    });
}

template <const Signature& Sig, Output Out>
PyMethodDef function_def() {
    // The double cast goes through a generic function pointer to store a fastcall-with-keywords
    // function in the PyCFunction field; METH_FASTCALL | METH_KEYWORDS makes the interpreter call
    // it with args, nargs and kwnames.
    return PyMethodDef{Sig.name,
                       reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(convert_and_render<Sig, Out>)),
                       METH_FASTCALL | METH_KEYWORDS, Sig.doc_string()};
}

}  // namespace

// The array is static so that its entries outlive every function object made from them; the
// returned span covers all eight entries.
std::span<PyMethodDef> module_functions() {
    // Registration order. Function objects keep pointers to their definitions for the life of
    // the process.
    static PyMethodDef defs[] = {
        function_def<kSusToSvg, Output::Svg>(),
        function_def<kSusToPng, Output::Raster>(),
        function_def<kSusToJpg, Output::RasterWithQuality>(),
        function_def<kSusToJpeg, Output::RasterWithQuality>(),
        function_def<kScoreToSvg, Output::Svg>(),
        function_def<kScoreToPng, Output::Raster>(),
        function_def<kScoreToJpg, Output::RasterWithQuality>(),
        function_def<kScoreToJpeg, Output::RasterWithQuality>(),
    };
    return defs;
}

}  // namespace tavlora::py
