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

// Each way the file system answers a rename that replaces nothing and a
// link: it has one (0), or it refuses the flag as NFS, eCryptfs and FUSE do,
// and links as FUSE mounts (gvfs, rclone, s3fs) do. A new file is made
// whichever it has, never over one that has the name, and leaves no
// temporary behind.
TEST(FileMove, NamingAFileNeverReplacesOneThatHasTheName) {
    struct Case {
        int rename_refusal;
        int link_refusal;
    };
    for (const Case& c :
         {Case{0, 0}, Case{EINVAL, 0}, Case{ENOSYS, 0}, Case{EOPNOTSUPP, 0}, Case{EINVAL, EPERM},
          Case{EINVAL, EOPNOTSUPP}, Case{ENOSYS, ENOSYS}, Case{EOPNOTSUPP, EPERM}}) {
        SCOPED_TRACE(std::string(c.rename_refusal == 0 ? "a rename that replaces nothing"
                                                       : std::strerror(c.rename_refusal)) +
                     ", links: " + (c.link_refusal == 0 ? "yes" : std::strerror(c.link_refusal)));
        TempDir folder;
        write_file(folder / ".made.tmp", "made");
        write_file(folder / "taken.txt", "the user's");
        testing_support::refuse_rename_noreplace(c.rename_refusal);
        testing_support::refuse_links(c.link_refusal);
        const int onto_taken =
            core::name_without_replacing(folder / ".made.tmp", folder / "taken.txt");
        const int onto_free =
            core::name_without_replacing(folder / ".made.tmp", folder / "free.txt");
        const auto created = core::create_file_durably(folder / "created.txt", "new", 0600);
        const auto created_over = core::create_file_durably(folder / "taken.txt", "new", 0600);
        testing_support::refuse_rename_noreplace(0);
        testing_support::refuse_links(0);

        const bool names_either_way = c.rename_refusal == 0 || c.link_refusal == 0;
        std::vector<std::string> expected{"created.txt", "taken.txt"};
        if (names_either_way) {
            EXPECT_EQ(onto_taken, EEXIST);
            EXPECT_EQ(onto_free, 0);
            EXPECT_EQ(read_file(folder / "free.txt"), "made");
            expected.push_back("free.txt");
        } else {
            // Told apart from a refusal of this one file: the folder has
            // neither way.
            EXPECT_EQ(onto_taken, EOPNOTSUPP);
            EXPECT_EQ(onto_free, EOPNOTSUPP);
            EXPECT_EQ(read_file(folder / ".made.tmp"), "made");
            expected.push_back(".made.tmp");
        }
        ASSERT_TRUE(created.ok()) << created.error().chain();
        EXPECT_EQ(read_file(folder / "created.txt"), "new");
        EXPECT_FALSE(created_over.ok());
        EXPECT_EQ(read_file(folder / "taken.txt"), "the user's");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << "no first or temporary name left";
    }
}

}  // namespace
