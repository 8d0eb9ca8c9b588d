/*
 * Checks how a free-form title becomes a file name that can be created on disk. A title is first
 * sanitised, then joined with a local date into a stem of limited length, and the stem is finally
 * tried against a folder until a free name turns up. The expected dates depend on the time zone,
 * so a TimeZone object is set up before a dated stem is built. Asking for a free path reserves
 * nothing, which is why these tests create the returned file themselves before asking again.
 */
#include "library/file_names.h"

#include "core/atomic_file.h"
#include "core/unicode.h"
#include "support/temp_dir.h"
#include "time_zone.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

namespace fs = std::filesystem;
using library_testing::TimeZone;
using testing_support::TempDir;
using testing_support::write_file;

TEST(FileNamesTest, SanitizerTable) {
    // Forbidden characters turn into dashes one for one, while a run of blanks or control
    // characters shrinks to a single space, so "\r\n" gives one space. Dots and blanks are
    // stripped from the end even when mixed, but leading dots stay. The zero-width space does not
    // count as a blank, and an invalid byte becomes U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"  a/b: c?  ", "a-b- c-"},
        {"...", ""},
        {"   ", ""},
        {"Notes...", "Notes"},
        {"..Notes . . ", "..Notes"},
        {R"(<>:"/\|?*)", "---------"},
        {"a\tb\nc\r\nd\u0085e\u00a0f\u3000g\u2028h\u202fi", "a b c d e f g h i"},
        {"x\x01y\x7fz\u009fw", "x y z w"},
        {std::string("a\0b", 3), "a b"},
        {"  many    inner   blanks ", "many inner blanks"},
        {"Zwölf Ünïcödé 会议", "Zwölf Ünïcödé 会议"},
        {"zero\u200bwidth", "zero\u200bwidth"},
        {"bad\xff byte", "bad\uFFFD byte"},
        {"Q3: Plan? (draft).", "Q3- Plan- (draft)"},
    };
    for (const auto& [title, clean] : cases) {
        EXPECT_EQ(library::sanitize_file_name(title), clean) << title;
    }
}

TEST(FileNamesTest, StemsCarryTheLocalDateOrUndated) {
    // POSIX zone offsets count westwards, so the minus sign puts local time 5:30 ahead of UTC.
    TimeZone zone("XST-5:30");
    const std::string at = "2024-05-02T09:00:00+00:00";  // 14:30 local
    EXPECT_EQ(library::dated_file_stem(library::StemKind::Meeting, at), "Meeting 2024-05-02 14-30");
    // 09:00 at -01:00 is 10:00 UTC, hence 15:30 local; the half second is dropped.
    EXPECT_EQ(library::dated_file_stem(library::StemKind::Dictation, "2024-05-02T09:00:00.5-01:00"),
              "Dictation 2024-05-02 15-30");
    EXPECT_EQ(library::dated_file_stem(library::StemKind::Dictation, "soon"), "Dictation undated");

    struct Case {
        std::string source;
        std::string title;
        std::string created_at;
        std::string stem;
    };
    // The title is used just for the exact source "file"; "File" falls back to "Meeting", and so
    // does a title that sanitises to nothing, such as "...".
    const Case cases[] = {
        {"file", "  a/b: c?  ", at, "a-b- c- 2024-05-02 14-30"},
        {"file", "Board call", at, "Board call 2024-05-02 14-30"},
        {"file", "...", at, "Meeting 2024-05-02 14-30"},
        {"file", "Notes...", "garbled", "Notes undated"},
        {"meeting", "Board call", at, "Meeting 2024-05-02 14-30"},
        {"File", "Board call", at, "Meeting 2024-05-02 14-30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library::meeting_file_stem(c.source, c.title, c.created_at), c.stem) << c.title;
    }
}

TEST(FileNamesTest, LongTitlesAreCutAtACharacterBoundaryAndStillMakeFiles) {
    TimeZone zone("UTC0");
    TempDir tmp;
    const std::string at = "2024-05-02T14:30:00Z";
    // Three-byte characters from byte 151 on: the title's share of the stem
    // (183 bytes) ends inside one of them, so a plain byte cut would split it.
    std::string cjk = "x" + std::string(150, 'y');
    // Of the 183 bytes, 151 are ASCII and 32 remain: ten whole characters and two bytes of the
    // eleventh.
    for (int i = 0; i < 40; ++i)
        cjk += "会";
    for (const std::string& title : {std::string(1000, 'a'), cjk}) {
        std::string stem = library::meeting_file_stem("file", title, at);
        EXPECT_LE(stem.size(), library::kMaxStemBytes);
        EXPECT_TRUE(core::unicode::is_valid_utf8(stem));
        // The validity check alone would pass if a split character had been replaced by U+FFFD.
        EXPECT_EQ(stem.find("\uFFFD"), std::string::npos) << "a character was split";
        EXPECT_TRUE(stem.ends_with(" 2024-05-02 14-30")) << stem;

        // The plain name, a numbered one and the UUID one all fit.
        fs::path plain = library::unique_file_path(tmp.path(), stem, "txt");
        ASSERT_TRUE(core::create_file_durably(plain, "x", 0644).ok());
        fs::path numbered = library::unique_file_path(tmp.path(), stem, "txt");
        ASSERT_TRUE(core::create_file_durably(numbered, "x", 0644).ok());
        EXPECT_EQ(numbered.filename().string(), stem + " (2).txt");
        // Refusing every candidate uses up the numbered names and leads to the UUID form.
        std::string uuid_name =
            library::first_free_stem(stem, [](std::string_view) { return false; });
        EXPECT_TRUE(core::create_file_durably(tmp / (uuid_name + ".txt"), "x", 0644).ok());
    }
    // The second character takes two bytes, so a cap of 2 drops it whole and a cap of 3 keeps it.
    EXPECT_EQ(library::cap_utf8("a\u00e9", 2), "a");
    EXPECT_EQ(library::cap_utf8("a\u00e9", 3), "a\u00e9");
    // A capped stem handed straight to the free-name search is cut the same way.
    std::string long_stem(150, 'a');
    for (int i = 0; i < 40; ++i)
        long_stem += "é";
    fs::path path = library::unique_file_path(tmp.path(), long_stem, "wav");
    std::string name = path.filename().string();
    // The four extra bytes are ".wav"; the limit covers the stem alone.
    EXPECT_LE(name.size(), library::kMaxStemBytes + 4);
    EXPECT_TRUE(core::unicode::is_valid_utf8(name)) << name;
}

TEST(FileNamesTest, FreeNamesSkipEveryTakenEntry) {
    TempDir tmp;
    EXPECT_EQ(library::unique_file_path(tmp.path(), "Meeting", "txt"), tmp / "Meeting.txt");
    write_file(tmp / "Meeting.txt", "");
    EXPECT_EQ(library::unique_file_path(tmp.path(), "Meeting", "txt"), tmp / "Meeting (2).txt");
    fs::create_directory(tmp / "Meeting (2).txt");
    // A check that follows links would call this name free, because the target does not exist.
    fs::create_symlink(tmp / "nowhere", tmp / "Meeting (3).txt");  // a dangling link
    EXPECT_EQ(library::unique_file_path(tmp.path(), "Meeting", "txt"), tmp / "Meeting (4).txt");
    EXPECT_EQ(library::unique_file_path(tmp.path(), "Meeting", "md"), tmp / "Meeting.md");
    // Nothing was created by asking.
    EXPECT_FALSE(fs::exists(tmp / "Meeting (4).txt"));
}

TEST(FileNamesTest, AfterTheLastNumberedNameComesAUuidName) {
    TempDir tmp;
    write_file(tmp / "Meeting.txt", "");
    for (int n = 2; n <= 9998; ++n)
        write_file(tmp / ("Meeting (" + std::to_string(n) + ").txt"), "");
    EXPECT_EQ(library::unique_file_path(tmp.path(), "Meeting", "txt"), tmp / "Meeting (9999).txt");
    write_file(tmp / "Meeting (9999).txt", "");
    std::string name = library::unique_file_path(tmp.path(), "Meeting", "txt").filename().string();
    // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
    // or b.
    EXPECT_TRUE(std::regex_match(
        name,
        std::regex(
            "Meeting [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.txt")))
        << name;
}

}  // namespace
