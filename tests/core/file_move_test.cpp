// Moving files across file systems: a copy that fails part-way leaves no
// partial file behind, and an existing target is never replaced. Naming a
// file where a name is free never replaces one taken meanwhile, on file
// systems with and without a rename that replaces nothing.
#include "core/file_move.h"
#include "core/atomic_file.h"
#include "support/file_call_seam.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// Each way the file system answers a rename that replaces nothing: it has
// one (0), or it refuses the flag as NFS, eCryptfs and FUSE do.
TEST(FileMove, NamingAFileNeverReplacesOneThatHasTheName) {
    for (const int refusal : {0, EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal == 0 ? "a rename that replaces nothing" : std::strerror(refusal));
        TempDir folder;
        write_file(folder / ".made.tmp", "made");
        write_file(folder / "taken.txt", "the user's");
        testing_support::refuse_rename_noreplace(refusal);
        const int onto_taken =
            core::name_without_replacing(folder / ".made.tmp", folder / "taken.txt");
        const int onto_free =
            core::name_without_replacing(folder / ".made.tmp", folder / "free.txt");
        const auto created = core::create_file_durably(folder / "created.txt", "new", 0600);
        const auto created_over = core::create_file_durably(folder / "taken.txt", "new", 0600);
        testing_support::refuse_rename_noreplace(0);

        EXPECT_EQ(onto_taken, EEXIST);
        EXPECT_EQ(onto_free, 0);
        EXPECT_EQ(read_file(folder / "free.txt"), "made");
        ASSERT_TRUE(created.ok()) << created.error().chain();
        EXPECT_EQ(read_file(folder / "created.txt"), "new");
        EXPECT_FALSE(created_over.ok());
        EXPECT_EQ(read_file(folder / "taken.txt"), "the user's");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"created.txt", "free.txt", "taken.txt"}))
            << "no first or temporary name left";
    }
}

}  // namespace
