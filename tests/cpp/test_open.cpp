/*
 * Tests how a score file is opened. path_extension takes the extension from a path, and
 * looks_like_json checks whether text begins with JSON after white space. read_file_utf8 returns
 * the file's bytes, or an IoError whose text reads like an OS error message. open_score picks the
 * JSON or SUS reader from the extension and the content. TempFiles gives each fixture test its own
 * directory under /tmp, and reads are capped at kMaxInputBytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <variant>

#include "readers/open.h"

namespace {

using tavlora::IoError;

TEST(OpenScore, PathExtension) {
    // The extension is what follows the last dot of the final name, with trailing slashes and "/."
    // skipped. A name that is only a leading dot and text has none, and "chart." gives an empty
    // extension rather than none.
    const struct {
        const char* path;
        const char* ext;  // nullptr: none
    } cases[] = {
        {"chart.json", "json"}, {"dir/chart.JSON", "JSON"}, {"a.b.sus", "sus"},   {".json", nullptr},
        {"..", nullptr},        {"dir/..", nullptr},        {"/", nullptr},       {"", nullptr},
        {"chart", nullptr},     {"chart.", ""},             {"dir.x/chart", nullptr}, {"chart.json/", "json"},
        {"chart.json/.", "json"}, {"..json", "json"},       {"./.hidden", nullptr},
    };
    for (const auto& c : cases) {
        auto ext = tavlora::path_extension(c.path);
        if (c.ext == nullptr) {
            EXPECT_FALSE(ext.has_value()) << c.path;
        } else {
            ASSERT_TRUE(ext.has_value()) << c.path;
            EXPECT_EQ(*ext, c.ext) << c.path;
        }
    }
}

TEST(OpenScore, JsonLook) {
    EXPECT_TRUE(tavlora::looks_like_json("{}"));
    // The ideographic space U+3000 counts as white space here, along with the ASCII ones.
    EXPECT_TRUE(tavlora::looks_like_json(" \t\r\n\u3000[1]"));
    EXPECT_FALSE(tavlora::looks_like_json(""));
    EXPECT_FALSE(tavlora::looks_like_json("   "));
    EXPECT_FALSE(tavlora::looks_like_json("\xEF\xBB\xBF{"));  // a byte-order mark is not white space
    EXPECT_FALSE(tavlora::looks_like_json("#TITLE {"));
}

class TempFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so templ then holds the name of the directory it
        // created.
        char templ[] = "/tmp/tavlora-open-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    // Removes the directory and every file the test wrote. The path is single-quoted for the
    // shell.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(TempFiles, ReadFileErrors) {
    auto missing = tavlora::read_file_utf8(dir + "/missing.sus");
    ASSERT_TRUE(std::holds_alternative<IoError>(missing));
    EXPECT_EQ(std::get<IoError>(missing).text, "No such file or directory (os error 2)");
    auto directory = tavlora::read_file_utf8(dir);
    EXPECT_EQ(std::get<IoError>(directory).text, "Is a directory (os error 21)");
    // A path with an embedded NUL byte is rejected with its own message, distinct from the OS
    // errors above.
    auto nul = tavlora::read_file_utf8(std::string("a\0b", 3));
    EXPECT_EQ(std::get<IoError>(nul).text, "file name contained an unexpected NUL byte");
    // Each input breaks UTF-8 in a different way, and all give the same message. The same file
    // name is overwritten on each pass.
    for (const char* bad : {"\xff", "\xC0\x80", "\xED\xA0\x80", "abc\xE2\x82", "\xF4\x90\x80\x80"}) {
        auto r = tavlora::read_file_utf8(write("bad.sus", bad));
        ASSERT_TRUE(std::holds_alternative<IoError>(r)) << bad;
        EXPECT_EQ(std::get<IoError>(r).text, "stream did not contain valid UTF-8");
    }
    // Valid multi-byte UTF-8 comes back byte for byte.
    auto ok = tavlora::read_file_utf8(write("ok.sus", "#TITLE \xE6\x9B\xB2\n"));
    EXPECT_EQ(std::get<std::string>(ok), "#TITLE \xE6\x9B\xB2\n");
}

TEST_F(TempFiles, ReaderChoice) {
    const std::string sus = "#00112:11\n";
    // ".JSON" forces the JSON reader, whose syntax error comes back as the I/O error text.
    auto upper = tavlora::open_score(write("chart.JSON", sus));
    ASSERT_TRUE(std::holds_alternative<IoError>(upper));
    // rfind with position 0 only matches at the start, so this checks that the error text begins
    // with this prefix.
    EXPECT_EQ(std::get<IoError>(upper).text.rfind("expected value at line 1 column 1", 0), 0u);
    // A .sus file that looks like JSON is read as JSON.
    auto looks = tavlora::open_score(write("chart.sus", "\n\n  {\"NoteList\": []}"));
    ASSERT_TRUE(std::holds_alternative<tavlora::Score>(looks));
    auto top_array = tavlora::open_score(write("a.sus", "[]"));
    // JSON whose top level is an array is refused, even though it looks like JSON.
    EXPECT_EQ(std::get<IoError>(top_array).text, "expected a JSON object");
    // A name that is only a dot and "json" has no extension: read as SUS.
    auto hidden = tavlora::open_score(write(".json", sus));
    EXPECT_EQ(std::get<tavlora::Score>(hidden).active_notes.size(), 1u);
    // open_sus and open_json use their own reader whatever the extension says.
    EXPECT_EQ(std::get<tavlora::Score>(tavlora::open_sus(write("x.json", sus))).active_notes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<IoError>(tavlora::open_json(write("y.sus", sus))));
}

}  // namespace

namespace {

// Turns either outcome into a string, the error text or a byte count, so each case is a single
// EXPECT_EQ.
std::string read_error(const std::string& path) {
    auto result = tavlora::read_file_utf8(path);
    if (const IoError* e = std::get_if<IoError>(&result)) return e->text;
    return "(read " + std::to_string(std::get<std::string>(result).size()) + " bytes)";
}

TEST(OpenScore, ReadsAreBoundedByTheInputLimit) {
    // 268435456 bytes is 256 x 1024 x 1024, which is 256 MiB.
    const std::string limit = "the file is larger than the input limit of 268435456 bytes (256 MiB)";
    EXPECT_EQ(tavlora::input_limit_text("file"), limit);
    // A device that never ends stops at the limit.
    EXPECT_EQ(read_error("/dev/zero"), limit);

    // A regular file is judged by its size, unread (this one is sparse).
    char name[] = "/tmp/tavlora_open_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // One byte over the limit. ftruncate sets the size without writing data.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(tavlora::kMaxInputBytes) + 1), 0);
    EXPECT_EQ(read_error(name), limit);
    // A file within the limit is read whole.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(write(fd, "#00112:11\n", 10), 10);
    EXPECT_EQ(read_error(name), "(read 10 bytes)");
    // This test does not use TempFiles, so it closes and deletes its own file.
    close(fd);
    std::remove(name);
}

}  // namespace
