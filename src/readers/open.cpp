/*
 * Reads a whole score file as UTF-8 under the kMaxInputBytes limit, picks the chart JSON or SUS
 * reader, and reports every failure as IoError text. open_score, open_sus and open_json all go
 * through open_with, which reads the file first and hands the text and path to a reader lambda.
 * read_by_look makes the same choice for text already in memory, with no path. read_file_utf8 is
 * the only code here that calls the OS.
 */
#include "readers/open.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "readers/chart_json.h"
#include "readers/sus_reader.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace tavlora {

namespace {

IoError os_error(int code) {
    char buffer[256];
    // GNU strerror_r returns the description, not always in `buffer`.
    const char* description = strerror_r(code, buffer, sizeof buffer);
    return IoError{std::string(description) + " (os error " + std::to_string(code) + ")"};
}

std::variant<Score, IoError> from_json_text(std::string_view text) {
    auto result = read_chart_json(text);
    // Only the message survives; the error's kind is dropped.
    if (auto* error = std::get_if<ScoreJsonError>(&result)) return IoError{error->text};
    return std::move(std::get<Score>(result));
}

template <typename Reader>
std::variant<Score, IoError> open_with(const std::string& path, Reader&& reader) {
    auto text = read_file_utf8(path);
    if (auto* error = std::get_if<IoError>(&text)) return *error;
    return reader(std::get<std::string>(text), path);
}

}  // namespace

std::string input_limit_text(std::string_view what) {
    std::string text = "the ";
    text.append(what);
    text += " is larger than the input limit of " + std::to_string(kMaxInputBytes) + " bytes (" +
            std::to_string(kMaxInputBytes >> 20) + " MiB)";
    return text;
}

std::variant<std::string, IoError> read_file_utf8(const std::string& path) {
    // c_str() would end the name at the NUL and open a different file, so such names are refused.
    if (path.find('\0') != std::string::npos) return IoError{"file name contained an unexpected NUL byte"};
    int fd;
    do {
        // An open interrupted by a signal is retried rather than reported as a failure.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    std::string data;
    // A regular file's size is known up front: refuse it unread, or read it into one
    // buffer of the right size. Other files (pipes, devices) are read until the limit.
    struct stat info {};
    // If fstat fails, nothing is reserved and the read loop below still enforces the limit.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<uint64_t>(info.st_size) > kMaxInputBytes) {
            ::close(fd);
            return IoError{input_limit_text("file")};
        }
        data.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        // Into the reserved room while there is some, else through a small buffer, so a
        // file of the size announced ends the loop without the buffer growing.
        const size_t before = data.size();
        // Example: a regular file of 100 bytes reserves at least 100 bytes. The first read fills
        // that room, the next one goes to `buffer` and returns 0, and the string never
        // reallocates.
        const bool into_data = before < data.capacity();
        const size_t room = into_data ? data.capacity() - before : sizeof buffer;
        if (into_data) data.resize(data.capacity());
        ssize_t got = ::read(fd, into_data ? data.data() + before : buffer, room);
        // A failed read returns -1, so the size is put back to `before`, which is clamped at zero.
        if (into_data) data.resize(before + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return os_error(code);
        }
        if (got == 0) break;
        // Bytes read into `data` are already counted in its size; bytes read into `buffer` are not
        // yet appended, so they are added here.
        if (data.size() + (into_data ? 0 : static_cast<size_t>(got)) > kMaxInputBytes) {
            ::close(fd);
            return IoError{input_limit_text("file")};
        }
        if (!into_data) data.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    // UTF-8 is checked only once the whole input is read, because a character may span two reads.
    if (!utf8::is_valid(data)) return IoError{"stream did not contain valid UTF-8"};
    return data;
}

bool looks_like_json(std::string_view text) {
    std::string_view rest = unicode::trim_start(text);
    return !rest.empty() && (rest[0] == '{' || rest[0] == '[');
}

std::optional<std::string_view> path_extension(std::string_view path) {
    // The final component, ignoring empty and "." components as path normalisation does.
    std::string_view name;
    size_t pos = 0;
    bool any = false;
    // The `<=` visits the text after the last slash, even when it is empty. Example: "a/b.txt/"
    // gives the parts "a", "b.txt" and "", so the name is "b.txt". "/" gives no name at all.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") {
            name = part;
            any = true;
        }
        pos = slash + 1;
    }
    if (!any || name == "..") return std::nullopt;
    size_t dot = name.rfind('.');
    // A dot at the start, as in ".bashrc", gives no extension. A trailing dot, as in "a.", gives
    // the empty extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view format_name(ScoreFormat format) { return format == ScoreFormat::json ? "json" : "sus"; }

ScoreFormat choose_format(std::string_view text, std::optional<std::string_view> path) {
    if (path) {
        const std::optional<std::string_view> ext = path_extension(*path);
        // The size test skips copying any extension that cannot be "json". Only ASCII letters are
        // lowered, so "JSON" and "Json" match.
        if (ext && ext->size() == 4) {
            std::string lower(*ext);
            for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower == "json") return ScoreFormat::json;
        }
    }
    return looks_like_json(text) ? ScoreFormat::json : ScoreFormat::sus;
}

std::variant<Score, IoError> read_by_look(std::string_view text) {
    if (choose_format(text) == ScoreFormat::json) return from_json_text(text);
    return read_sus(text);
}

std::variant<Score, IoError> open_score(const std::string& path) {
    // The path is passed to the lambda so the extension can decide before the text's look is
    // checked.
    return open_with(path, [](const std::string& text, const std::string& p) -> std::variant<Score, IoError> {
        if (choose_format(text, p) == ScoreFormat::json) return from_json_text(text);
        return read_sus(text);
    });
}

std::variant<Score, IoError> open_sus(const std::string& path) {
    return open_with(path, [](const std::string& text, const std::string&) -> std::variant<Score, IoError> {
        return read_sus(text);
    });
}

std::variant<Score, IoError> open_json(const std::string& path) {
    return open_with(path, [](const std::string& text, const std::string&) { return from_json_text(text); });
}

}  // namespace tavlora
