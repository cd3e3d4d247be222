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

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::variant<Score, IoError> from_json_text(std::string_view text) {
    auto result = read_chart_json(text);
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
    if (path.find('\0') != std::string::npos) return IoError{"file name contained an unexpected NUL byte"};
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    std::string data;
    // A regular file's size is known up front: refuse it unread, or read it into one
    // buffer of the right size. Other files (pipes, devices) are read until the limit.
    struct stat info {};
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
        const bool into_data = before < data.capacity();
        const size_t room = into_data ? data.capacity() - before : sizeof buffer;
        if (into_data) data.resize(data.capacity());
        ssize_t got = ::read(fd, into_data ? data.data() + before : buffer, room);
        if (into_data) data.resize(before + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return os_error(code);
        }
        if (got == 0) break;
        if (data.size() + (into_data ? 0 : static_cast<size_t>(got)) > kMaxInputBytes) {
            ::close(fd);
            return IoError{input_limit_text("file")};
        }
        if (!into_data) data.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (!is_valid_utf8(data)) return IoError{"stream did not contain valid UTF-8"};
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
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::variant<Score, IoError> read_by_look(std::string_view text) {
    if (looks_like_json(text)) return from_json_text(text);
    return read_sus(text);
}

std::variant<Score, IoError> open_score(const std::string& path) {
    return open_with(path, [](const std::string& text, const std::string& p) -> std::variant<Score, IoError> {
        auto ext = path_extension(p);
        if (ext && ext->size() == 4) {
            std::string lower(*ext);
            for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower == "json") return from_json_text(text);
        }
        return read_by_look(text);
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
