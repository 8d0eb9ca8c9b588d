// A library database in a fresh temporary folder, migrated like the real one,
// and small builders for the records the tests store.
#pragma once

#include "core/library_file.h"
#include "core/sqlite.h"
#include "library/library_error.h"
#include "library/records.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace library_testing {

inline sqlite::Connection open_test_library(const std::filesystem::path& folder) {
    auto db = data::init::open_and_migrate(folder / "halvorn.db");
    if (!db)
        throw std::runtime_error("test library: " + db.error().chain());
    return std::move(db).value();
}

inline constexpr const char* kFailingLine = "boom";

// The name the library gives the files of a meeting created at 14:30 on
// 2 May 2024, when the tests' meetings are created.
inline const std::string kStem = "Meeting 2024-05-02 14-30";

class LibraryTest : public ::testing::Test {
  protected:
    testing_support::TempDir tmp;
    sqlite::Connection db = open_test_library(tmp.path());

    // The number of rows of a table that belong to a meeting.
    std::int64_t rows_of(std::string_view table, std::string_view meeting_id) {
        auto query =
            *db.prepare("SELECT COUNT(*) FROM " + std::string(table) + " WHERE meeting_id = ?1");
        query.bind(1, meeting_id);
        EXPECT_TRUE(*query.step());
        return query.column_int(0);
    }

    // Makes every insert of a transcript line with the text kFailingLine fail.
    void plant_failing_line() {
        ASSERT_TRUE(
            db.exec("CREATE TRIGGER fail_line BEFORE INSERT ON meeting_segments "
                    "WHEN NEW.text = 'boom' BEGIN SELECT RAISE(ABORT, 'planted failure'); END")
                .ok());
    }
};

inline library::SegmentInput line(std::int64_t start_cs, std::optional<std::int64_t> speaker,
                                  std::string text) {
    return {start_cs, start_cs + 100, speaker, std::move(text)};
}

inline library::MeetingInput meeting_titled(std::string title) {
    library::MeetingInput meeting;
    meeting.title = std::move(title);
    return meeting;
}

// The library error inside a failed result, for checking its kind and text.
template <typename T>
std::string library_error_text(const core::Result<T>& result) {
    if (result.ok())
        return "(no error)";
    const auto* error = library::find_library_error(result.error());
    return error ? error->to_string() : "(not a library error) " + result.error().chain();
}

}  // namespace library_testing
