// An export folder on a file system with neither rename flags nor hard links
// (a FUSE mount: gvfs, rclone, s3fs, where users point a synced folder), on
// the real application: each dictation and each meeting still has its text
// file in Transcripts, whole, named by its row and marked written, with no
// temporary left beside it; a row an earlier run could not export has its
// file written at the next start.
#include "recording_deaths.h"

#include <fstream>
#include <sstream>

namespace {

using namespace roads;

class ExportWithoutLinksRoad : public RecordingDeathsRoad {
  protected:
    ExportWithoutLinksRoad() {
        extra_env_["LD_PRELOAD"] = ORVEL_FOLDER_WITHOUT_LINKS;
        extra_env_["ORVEL_TEST_FOLDER_WITHOUT_LINKS"] = export_folder().string();
    }
    fs::path export_folder() const {
        return home_.data_dir().parent_path() / "Documents" / "Orvel";
    }
    fs::path transcripts() const { return export_folder() / "Transcripts"; }

    // The folder refuses what it should: the app runs with the module that
    // makes it so.
    void expect_folder_without_links() {
        std::ifstream maps("/proc/" + std::to_string(app_) + "/maps");
        std::stringstream mapped;
        mapped << maps.rdbuf();
        ASSERT_NE(mapped.str().find(fs::path(ORVEL_FOLDER_WITHOUT_LINKS).filename().string()),
                  std::string::npos)
            << "the app runs without the folder's stand-in";
    }

    // The row's export: its text file in Transcripts, marked written, holding
    // `words` (letters and digits compared).
    void expect_exported(const std::string& table, const std::string& row,
                         const std::string& words) {
        std::string path;
        EXPECT_TRUE(e2e::within(60s,
                                [&] {
                                    path = row_value(table, row, "exported_path");
                                    return !path.empty() &&
                                           row_value(table, row, "export_written") == "1";
                                }))
            << table << " " << row << " has no export written\n"
            << recordings_logged();
        if (path.empty())
            return;
        EXPECT_EQ(fs::path(path).parent_path(), transcripts());
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_NE(letters(testing_support::read_file(path)).find(letters(words)), std::string::npos)
            << path << " holds:\n"
            << testing_support::read_file(path);
    }

    // No temporary of ours left in Transcripts.
    void expect_no_temporary() {
        for (const auto& file : testing_support::files_in(transcripts()))
            EXPECT_FALSE(file.filename().string().starts_with(".")) << file;
    }
};

TEST_F(ExportWithoutLinksRoad, EveryRecordingIsExportedToAFolderWithoutRenameFlagsOrLinks) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded(/*keep_audio=*/false));
    ASSERT_NO_FATAL_FAILURE(expect_folder_without_links());

    {
        SCOPED_TRACE("a dictation");
        const auto before = holdings();
        const auto seen = dictations_seen();
        ASSERT_NO_FATAL_FAILURE(dictation_spoken());
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        ASSERT_NO_FATAL_FAILURE(expect_dictation_ended_once(seen));
        const auto rows = rows_since(before.dictations, "dictations");
        ASSERT_EQ(rows.size(), 1u) << recordings_logged();
        expect_exported("dictations", rows.front(), row_value("dictations", rows.front(), "text"));
    }
    {
        SCOPED_TRACE("a meeting");
        const auto before = holdings();
        ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
        const auto shown = live_lines_shown();
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        const std::string row = expect_meeting_settled(before, shown, /*linked=*/false);
        ASSERT_FALSE(row.empty());
        std::string lines;
        for (const auto& line : shown)
            lines += line;
        expect_exported("meetings", row, lines);
    }
    expect_no_temporary();
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));

    // A dictation an earlier run stored without its export (its folder
    // could not take it then): the next start writes it.
    const std::string unexported = "dictation-without-export";
    query("INSERT INTO dictations (id, created_at, text) VALUES ('" + unexported +
          "', '2026-12-01T09:00:00.000Z', 'Words the folder could not take.');");
    ASSERT_EQ(row_value("dictations", unexported, "export_written"), "0");
    ASSERT_NO_FATAL_FAILURE(start_ready());
    ASSERT_NO_FATAL_FAILURE(expect_folder_without_links());
    expect_exported("dictations", unexported, "Words the folder could not take.");
    expect_no_temporary();
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

}  // namespace
