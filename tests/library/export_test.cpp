/*
 * Checks how meetings and dictations become files by calling the library's export functions
 * directly on a test database, with no commands or settings in between. A test saves a row,
 * exports it, which picks new file names, or re-syncs it, which rewrites the files the row already
 * has, and then compares the returned paths, the files' text and the path stored in the row. The
 * rows share one fixed creation time and therefore one file stem, so which numbered name comes
 * next shows what the code found already taken.
 */
#include "library/meeting_export.h"

#include "library/dictation_export.h"

#include "library/render.h"
#include "library/store.h"
#include "library_fixture.h"
#include "time_zone.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using library_testing::library_error_text;
using library_testing::line;
using library_testing::meeting_titled;
using testing_support::read_file;
using testing_support::write_file;

using library_testing::kStem;

// Sets the places for text files and Markdown copies inside the temporary folder of the base
// fixture, whose database the helpers share. Neither folder is created here; a test that needs one
// beforehand makes it.
class ExportTest : public library_testing::LibraryTest {
  protected:
    fs::path transcripts() const { return tmp / "export" / "Transcripts"; }
    fs::path vault() const { return tmp / "vault"; }
    // Without the mirror the place holds no vault at all, which is how an export looks before the
    // user has chosen one.
    library::ExportPlace place(bool with_mirror = true) const {
        return {transcripts(), with_mirror ? std::optional(vault()) : std::nullopt, std::nullopt};
    }

    // Two lines, by speakers 0 and 1, and a length of 65 s. The title plays no part in the file
    // name, so a second meeting saved in a test competes with the first for the same name.
    std::string save(const std::string& title = "Weekly") {
        auto input = meeting_titled(title);
        input.created_at = "2024-05-02T14:30:00+00:00";
        input.duration_sec = 65;
        input.segments = {line(0, 0, "Hello"), line(500, 1, "Hi")};
        return *library::insert_meeting(db, input);
    }
    // Always asks for new files. When the export fails, the failure is recorded and an empty
    // result returned, so the test goes on and its later checks fail too.
    library::WrittenExport export_now(const std::string& id, bool with_mirror = true) {
        auto written = library::export_meeting_files(db, id, place(with_mirror));
        EXPECT_TRUE(written.ok()) << library_error_text(written);
        return written.ok() ? *written : library::WrittenExport{};
    }
    // The result has two layers: an error, or success with or without files. Success without files
    // means that the meeting is unknown, so the helper counts it as a failure as well.
    library::WrittenExport resync(const std::string& id, bool with_mirror = true) {
        auto written = library::resync_meeting_files(db, id, place(with_mirror));
        EXPECT_TRUE(written.ok() && written->has_value()) << library_error_text(written);
        return written.ok() && written->has_value() ? **written : library::WrittenExport{};
    }
    std::optional<std::string> exported_path(const std::string& id) {
        return (*library::load_meeting(db, id))->meeting.exported_path;
    }
    // Renders the row as it is now, so the expected text follows edits made in between, such as a
    // new title, without being written out again.
    std::string markdown_of(const std::string& id) {
        auto record = **library::load_meeting(db, id);
        return library::render_markdown(record,
                                        library::export_speaker_names(record, std::nullopt));
    }

    // The files show local time, so the zone is fixed to make 14:30 UTC read as 14:30 everywhere.
    library_testing::TimeZone zone{"UTC0"};
};

TEST_F(ExportTest, ExportWritesBothFilesAndEachExportAddsTheNextFreeName) {
    auto id = save();
    auto first = export_now(id);
    EXPECT_EQ(first.path, transcripts() / (std::string(kStem) + ".txt"));
    EXPECT_EQ(first.mirror_path, vault() / (std::string(kStem) + ".md"));
    EXPECT_EQ(first.mirror_warning, std::nullopt);
    // Speakers without names are shown as "You" for 0 and "Participants" for 1. The second line
    // starts at 500 hundredths of a second, hence the stamp 00:05.
    EXPECT_EQ(read_file(first.path),
              "Weekly\nDate: 2024-05-02 14:30\nDuration: 00:01:05\nParticipants: You, "
              "Participants\n\nSUMMARY\nSummary: coming soon. The transcript below is complete.\n\n"
              "ACTION ITEMS\n(none)\n\nTRANSCRIPT\n[00:00] You: Hello\n[00:05] Participants: Hi\n");
    EXPECT_EQ(read_file(*first.mirror_path), markdown_of(id));
    EXPECT_EQ(exported_path(id), first.path.string());

    // The second export leaves the first pair alone and takes " (2)" for both files. The row
    // points to the newest text file, so that pair is the one a later re-sync rewrites.
    auto second = export_now(id);
    EXPECT_EQ(second.path, transcripts() / (std::string(kStem) + " (2).txt"));
    EXPECT_EQ(second.mirror_path, vault() / (std::string(kStem) + " (2).md"));
    EXPECT_EQ(exported_path(id), second.path.string());
    EXPECT_TRUE(fs::exists(first.path));
}

TEST_F(ExportTest, TheTextAndMarkdownNamesAreChosenTogether) {
    // The vault already holds a note of the plain name: both files move on to
    // "(2)", so the Markdown copy's name always follows its text file's.
    write_file(vault() / (std::string(kStem) + ".md"), "my own note\n");
    auto written = export_now(save());
    EXPECT_EQ(written.path.filename(), std::string(kStem) + " (2).txt");
    EXPECT_EQ(written.mirror_path, vault() / (std::string(kStem) + " (2).md"));
    EXPECT_EQ(read_file(vault() / (std::string(kStem) + ".md")), "my own note\n");
}

TEST_F(ExportTest, NewFilesNeverGoThroughAPlantedLink) {
    write_file(tmp / "outside.txt", "precious\n");
    fs::create_directories(transcripts());
    fs::create_directories(vault());
    // The plain name is taken by a link in the text folder, and " (2)" by a link in the vault
    // whose target does not exist. A check that follows links would call the second name free, and
    // writing through it would create missing.md. A link counts as taken whatever it points to, so
    // both files move on to " (3)".
    fs::create_symlink(tmp / "outside.txt", transcripts() / (std::string(kStem) + ".txt"));
    fs::create_symlink(tmp / "missing.md", vault() / (std::string(kStem) + " (2).md"));
    auto written = export_now(save());
    EXPECT_EQ(written.path.filename(), std::string(kStem) + " (3).txt");
    EXPECT_EQ(written.mirror_path, vault() / (std::string(kStem) + " (3).md"));
    EXPECT_EQ(read_file(tmp / "outside.txt"), "precious\n");
    EXPECT_FALSE(fs::exists(tmp / "missing.md"));
}

TEST_F(ExportTest, ResyncRewritesTheSameFilesInPlace) {
    auto id = save();
    auto first = export_now(id);
    // The file name comes from the creation time, so a new title changes the text of both files
    // but not their names or the path in the row.
    ASSERT_TRUE(library::update_title(db, id, "Renamed").ok());

    auto again = resync(id);
    EXPECT_EQ(again.path, first.path);
    EXPECT_EQ(again.mirror_path, first.mirror_path);
    EXPECT_TRUE(read_file(first.path).starts_with("Renamed\nDate: "));
    EXPECT_EQ(read_file(*first.mirror_path), markdown_of(id));
    EXPECT_EQ(exported_path(id), first.path.string());
}

// A meeting exported while its transcript still finishes says so; the files
// written again once it is done say how it ended, in the same place.
TEST_F(ExportTest, FilesWrittenWhileTheTranscriptFinishesAreRewrittenWithItsOutcome) {
    const std::string finishing = "The end of the meeting is still being transcribed.";
    struct Case {
        double untranscribed_sec;
        std::string outcome;
    };
    const Case cases[] = {
        {0, "The transcript below is complete."},
        {41,
         "The transcript below is cut short: the last 40 s of the meeting were not "
         "transcribed."},
    };
    // Both rounds use the same folders, so the second meeting's files get " (2)". The paths are
    // therefore compared with those this round's export returned, not with fixed names.
    for (const Case& c : cases) {
        auto id = save();
        // Finishing is passed in by the caller and not read from the row; the re-sync below does
        // not pass it and so writes the outcome the row holds.
        auto written = library::export_meeting_files(db, id, place(), library::Finish::Finishing);
        ASSERT_TRUE(written.ok()) << library_error_text(written);
        for (const fs::path& file : {written->path, *written->mirror_path}) {
            EXPECT_NE(read_file(file).find(finishing), std::string::npos) << file;
            EXPECT_EQ(read_file(file).find("complete"), std::string::npos) << file;
        }
        // The first case marks nothing: a row without a mark is what makes the transcript count as
        // complete.
        if (c.untranscribed_sec > 0)
            ASSERT_TRUE(library::mark_untranscribed(db, id, c.untranscribed_sec).ok());
        auto done = resync(id);
        EXPECT_EQ(done.path, written->path);
        for (const fs::path& file : {done.path, *done.mirror_path}) {
            EXPECT_NE(read_file(file).find(c.outcome), std::string::npos) << read_file(file);
            EXPECT_EQ(read_file(file).find(finishing), std::string::npos) << file;
        }
    }
}

TEST_F(ExportTest, ResyncAfterTheTextFileWasDeletedExportsAfresh) {
    auto id = save();
    auto first = export_now(id);
    // Only the text file goes; its Markdown copy stays in the vault. The plain text name is free
    // again, but the two names are chosen together and the copy still holds the plain one, so the
    // fresh export takes " (2)".
    fs::remove(first.path);
    write_file(first.path.parent_path() / "unrelated.txt", "");

    auto again = resync(id);
    EXPECT_NE(again.path, first.path);
    EXPECT_EQ(again.path.filename(), std::string(kStem) + " (2).txt");
    EXPECT_EQ(exported_path(id), again.path.string());

    // A meeting never exported gets its first export from a re-sync.
    auto other = save("Other");
    // By now the plain name and " (2)" are in use by the first meeting, so the other one, created
    // at the same time, gets " (3)".
    auto fresh = resync(other);
    EXPECT_EQ(fresh.path.filename(), std::string(kStem) + " (3).txt");
    EXPECT_EQ(exported_path(other), fresh.path.string());
}

TEST_F(ExportTest, ResyncReplacesOnlyAMarkdownNoteOfThisMeeting) {
    auto id = save();
    auto first = export_now(id, /*with_mirror=*/false);  // exported before a vault was chosen
    fs::path paired = vault() / (std::string(kStem) + ".md");

    // The user keeps a note of that very name in the vault: it stays as it is.
    write_file(paired, "# Meeting notes of my own\n\nDo not touch.\n");
    // The text file is still rewritten in place. Only the Markdown copy is given up, with a
    // warning that names the vault and the reason, because the file found there was not written
    // for this meeting.
    auto kept = resync(id);
    EXPECT_EQ(read_file(paired), "# Meeting notes of my own\n\nDo not touch.\n");
    EXPECT_EQ(kept.mirror_path, std::nullopt);
    ASSERT_TRUE(kept.mirror_warning.has_value());
    EXPECT_TRUE(
        kept.mirror_warning->starts_with("Mirror export to " + vault().string() + " failed: "))
        << *kept.mirror_warning;
    EXPECT_NE(kept.mirror_warning->find("File exists"), std::string::npos);
    EXPECT_EQ(kept.path, first.path);

    // Without that file the re-sync writes the note, and later ones keep it current.
    fs::remove(paired);
    EXPECT_EQ(resync(id).mirror_path, paired);
    // The second re-sync finds a note that no longer matches the row, since the title has changed,
    // yet replaces it: the note is known as this meeting's own although its text is out of date.
    ASSERT_TRUE(library::update_title(db, id, "Renamed").ok());
    EXPECT_EQ(resync(id).mirror_path, paired);
    EXPECT_EQ(read_file(paired), markdown_of(id));

    // A link in its place is not the note either.
    fs::remove(paired);
    write_file(tmp / "elsewhere.md", "elsewhere\n");
    fs::create_symlink(tmp / "elsewhere.md", paired);
    // Writing through the link would overwrite a file outside the vault, so the copy is refused
    // with a warning and the link's target keeps its text.
    EXPECT_TRUE(resync(id).mirror_warning.has_value());
    EXPECT_EQ(read_file(tmp / "elsewhere.md"), "elsewhere\n");
}

// The text file is the export proper and the Markdown copy an extra. A vault that cannot be used
// leaves a good export with a warning, while a text folder that cannot be used fails the whole
// call.
TEST_F(ExportTest, MirrorFailuresAreWarningsAndTextFailuresAreErrors) {
    write_file(vault(), "a file where the vault should be");
    auto id = save();
    auto written = export_now(id);
    EXPECT_TRUE(fs::exists(written.path));
    EXPECT_EQ(written.mirror_path, std::nullopt);
    ASSERT_TRUE(written.mirror_warning.has_value());
    EXPECT_TRUE(
        written.mirror_warning->starts_with("Mirror export to " + vault().string() + " failed: "));

    fs::remove_all(tmp / "export");
    write_file(tmp / "export", "a file where the export folder should be");
    auto failed = library::export_meeting_files(db, id, place());
    EXPECT_TRUE(library_error_text(failed).starts_with("io error: creating folder "))
        << library_error_text(failed);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(library::find_library_error(failed.error())->code(), "storage_error");
    // The failed export leaves the row as it was, with the path of the last export that succeeded,
    // although this test has since removed that file.
    EXPECT_EQ(exported_path(id), written.path.string());
}

// An unknown id is an error for an export, which was asked for by name, but not for a re-sync,
// which answers with no files, as for a meeting deleted in the meantime. Neither creates the
// folder.
TEST_F(ExportTest, UnknownMeetings) {
    auto exported = library::export_meeting_files(db, "nope", place());
    EXPECT_EQ(library_error_text(exported), "meeting not found: nope");
    auto resynced = library::resync_meeting_files(db, "nope", place());
    ASSERT_TRUE(resynced.ok());
    EXPECT_FALSE(resynced->has_value());
    EXPECT_FALSE(fs::exists(transcripts()));
}

// A dictation's export tried again, by what an earlier try left under the
// name its row notes: nothing, the start of the file (a write cut off), the
// whole file not yet marked, or a file that is not its own. Its own is
// written whole under that name; another stays as it was, and the export
// takes the next free name.
TEST_F(ExportTest, ADictationsExportTriedAgainMakesItsOwnFileWholeAndLeavesAnyOther) {
    // The creation time is fixed, so each case has the same noted name and the files can be
    // compared with texts rendered once, up here.
    const std::string created_at = "2024-05-02T14:30:00Z";
    const std::string text = library::render_dictation_text(created_at, "Buy milk.");
    const std::string markdown = library::render_dictation_markdown(created_at, "Buy milk.");
    struct Case {
        std::string name;
        std::optional<std::string> left;
        bool own;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, true},
        {"a write cut off", text.substr(0, text.size() / 2), true},
        {"the whole file", text, true},
        {"the user's file", "my own notes\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "export");
        fs::remove_all(vault());
        // The rounds share one file name, so the folders are cleared first and the row is deleted
        // at the end; a leftover would count as taken in the next round.
        const std::string id = *library::insert_dictation(db, "Buy milk.", created_at, {});
        const fs::path noted = transcripts() / "Dictation 2024-05-02 14-30.txt";
        // Puts the row in the state of a try that did not end: a path is noted, but the export is
        // not yet marked as written.
        ASSERT_TRUE(library::set_dictation_exported_path(db, id, noted.string()).ok());
        if (c.left) {
            // For the dictation's own cases the Markdown copy is always cut off after 5
            // characters, "# Dic", even where the text file is whole, so the copy has to be
            // completed on its own account. In the last case both places hold the user's text.
            write_file(noted, *c.left);
            write_file(vault() / noted.filename().replace_extension(".md"),
                       c.own ? markdown.substr(0, 5) : *c.left);
        }
        // Read again after the path was set, because the export goes by the path in the row it is
        // given.
        auto row = **library::find_dictation(db, id);
        auto written = library::write_dictation_files(db, row, transcripts(), vault());
        ASSERT_TRUE(written.ok()) << library_error_text(written);

        row = **library::find_dictation(db, id);
        EXPECT_TRUE(row.export_written);
        ASSERT_TRUE(row.exported_path.has_value());
        EXPECT_EQ(fs::path(*row.exported_path), written->path);
        EXPECT_EQ(read_file(written->path), text);
        ASSERT_TRUE(written->mirror_path.has_value());
        EXPECT_EQ(read_file(*written->mirror_path), markdown);
        if (c.own) {
            EXPECT_EQ(written->path, noted);
        } else {
            // The new export takes another name and the row moves to it, while both of the user's
            // files keep their text.
            EXPECT_NE(written->path, noted);
            EXPECT_EQ(read_file(noted), *c.left);
            EXPECT_EQ(read_file(vault() / noted.filename().replace_extension(".md")), *c.left);
        }
        ASSERT_TRUE(db.exec("DELETE FROM dictations").ok());
    }
}

}  // namespace
