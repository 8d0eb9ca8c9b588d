// The "show-window-next-launch" marker is taken once, whatever happens to it.
#include "app/start_flags.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(StartFlags, TheMarkerCountsOnceAndAFailedDeleteStillCounts) {
    testing_support::TempDir dir;
    const fs::path marker = dir / "show-window-next-launch";
    EXPECT_FALSE(app::take_show_window_marker(dir.path()));

    testing_support::write_file(marker, "");
    EXPECT_TRUE(app::take_show_window_marker(dir.path()));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(app::take_show_window_marker(dir.path()));

    // A marker that cannot be deleted (a folder with something in it).
    testing_support::write_file(marker / "inside", "");
    EXPECT_TRUE(app::take_show_window_marker(dir.path()));
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
