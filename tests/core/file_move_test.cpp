// Moving files across file systems: a copy that fails part-way leaves no
// partial file behind, and an existing target is never replaced.
#include "core/file_move.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::SmallTmpfs;
using testing_support::TempDir;
using testing_support::write_file;

TEST(FileMove, ACopyCutShortByAFullDiskLeavesNoPartialFile) {
    SmallTmpfs disk(256 * 1024);
    ORVEL_REQUIRE_TMPFS(disk);
    TempDir source;
    std::string content(1024 * 1024, 'm');
    write_file(source / "model.bin", content);

    EXPECT_FALSE(core::move_file(source / "model.bin", disk / "model.bin"));
    EXPECT_FALSE(fs::exists(disk / "model.bin"));
    EXPECT_EQ(read_file(source / "model.bin"), content);
}

TEST(FileMove, AnExistingTargetIsNeverReplaced) {
    SmallTmpfs disk(256 * 1024);
    ORVEL_REQUIRE_TMPFS(disk);
    TempDir source;
    write_file(source / "a.txt", "new");
    write_file(source / "b.txt", "new");
    write_file(source / "same-disk.txt", "old");
    write_file(disk / "a.txt", "old");

    // Across file systems (a copy) and on the same one (a rename).
    EXPECT_FALSE(core::move_file(source / "a.txt", disk / "a.txt"));
    EXPECT_EQ(read_file(disk / "a.txt"), "old");
    EXPECT_FALSE(core::move_file(source / "b.txt", source / "same-disk.txt"));
    EXPECT_EQ(read_file(source / "same-disk.txt"), "old");
    EXPECT_EQ(read_file(source / "a.txt"), "new");
    EXPECT_EQ(read_file(source / "b.txt"), "new");

    EXPECT_TRUE(core::move_file(source / "a.txt", disk / "moved.txt"));
    EXPECT_EQ(read_file(disk / "moved.txt"), "new");
    EXPECT_FALSE(fs::exists(source / "a.txt"));
}

}  // namespace
