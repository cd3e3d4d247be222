// Opening score files: reading whole files as UTF-8 and choosing a reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/score.h"

namespace tavlora {

// The largest chart, rebase or lyric text read: far above any real document (under 1 MB),
// low enough that reading stays cheap. Files and texts beyond it are refused unread.
inline constexpr size_t kMaxInputBytes = size_t{256} << 20;

// "the {what} is larger than the input limit of 268435456 bytes (256 MiB)"
std::string input_limit_text(std::string_view what);

// An I/O failure with its display text ("{description} (os error {code})", ...).
struct IoError {
    std::string text;
};

// Refuses files larger than kMaxInputBytes, also those that never end (/dev/zero).
std::variant<std::string, IoError> read_file_utf8(const std::string& path);

// Whether the first character after leading White_Space is "{" or "[".
bool looks_like_json(std::string_view text);

// Extension of the path's final component: the text after its last "." unless that dot
// starts the name; none for "..", for a path without a final name, or without a dot.
std::optional<std::string_view> path_extension(std::string_view path);

// The two formats of a score text.
enum class ScoreFormat { sus, json };
// "sus" or "json".
std::string_view format_name(ScoreFormat format);

// The reader for a score text: chart JSON when the path (if any) has the extension "json" in
// any ASCII case or when the text has the JSON look, SUS otherwise. The one choice of
// `open_score`, of loading a text, and of asking for the format.
ScoreFormat choose_format(std::string_view text, std::optional<std::string_view> path = std::nullopt);

// By extension ("json" in any ASCII case), else by the JSON look of the text.
std::variant<Score, IoError> open_score(const std::string& path);
std::variant<Score, IoError> open_sus(const std::string& path);
std::variant<Score, IoError> open_json(const std::string& path);

// Picks the reader by the JSON look of the text (chart JSON errors as IoError text).
std::variant<Score, IoError> read_by_look(std::string_view text);

}  // namespace tavlora
