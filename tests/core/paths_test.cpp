/*
 * Checks where the application puts its data, models, exports and scratch files, and how it finds
 * helper programs. The fixture points the XDG variables into a temporary folder, so both the
 * environment and the settings file under it steer the answers. The tests then compare the
 * returned paths, and for scratch folders also what is on disk: permissions, links and owners.
 * Model ids are checked in both directions, from id to file name and back.
 */
#include "core/paths.h"
#include "core/settings_store.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// Every test gets its own data folder, so its settings store is its own.
class PathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Data and cache folders are only named here, not created; the runtime folder is made for
        // real, so a test can tell that it was usable and still left alone.
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
        env.set("XDG_CACHE_HOME", (tmp / "cache").string());
        fs::create_directories(tmp / "run");
    }
    // Puts the file where the settings store looks under the redirected data folder, so call it
    // before the first lookup that reads settings.
    void write_settings(const std::string& json) {
        write_file(tmp / "data" / "com.orvel.app" / "settings.json", json);
    }

    TempDir tmp;
    EnvGuard env;
};

TEST_F(PathsTest, AppDataFolderFollowsXdgDataHome) {
    EXPECT_EQ(*paths::app_data_dir(), tmp / "data" / "com.orvel.app");
    EXPECT_EQ(*paths::models_dir(), tmp / "data" / "com.orvel.app" / "models");
}

TEST_F(PathsTest, ModelsDirSettingIsTrimmedAndBlankMeansDefault) {
    write_settings(R"({"storage": {"modelsDir": "  /srv/models \t"}})");
    EXPECT_EQ(*paths::models_dir(), fs::path("/srv/models"));

    auto store = *core::settings_store();
    // Replaces the whole storage entry through the store, and the next models_dir call has to see
    // the new value without a reload.
    store->set("storage", core::Json{{"modelsDir", " \u3000 "}});  // ideographic space too
    EXPECT_EQ(*paths::models_dir(), tmp / "data" / "com.orvel.app" / "models");
    // A value that is not a string counts as unset rather than as an error.
    store->set("storage", core::Json{{"modelsDir", 42}});
    EXPECT_EQ(*paths::models_dir(), tmp / "data" / "com.orvel.app" / "models");
}

TEST_F(PathsTest, BrokenSettingsFileFallsBackToDefaults) {
    write_settings("{ not json");
    // Opening the store reports the parse error, while the path functions below carry on with
    // their defaults.
    EXPECT_FALSE(core::settings_store().ok());
    EXPECT_EQ(*paths::models_dir(), tmp / "data" / "com.orvel.app" / "models");
    EXPECT_FALSE(paths::profile_name().has_value());
    auto dirs = paths::export_dirs();
    ASSERT_TRUE(dirs.ok());
    EXPECT_EQ(dirs->export_dir.filename(), "Orvel");
    EXPECT_FALSE(dirs->mirror.has_value());
}

TEST_F(PathsTest, ExportAndMirrorAndProfileFromSettings) {
    // The padding is trimmed from the mirror folder and the profile name as well: " Ada " is read
    // as "Ada".
    write_settings(
        R"({"storage": {"exportDir": "/e", "mirrorDir": " /vault "}, "profile": {"name": " Ada "}})");
    auto dirs = *paths::export_dirs();
    EXPECT_EQ(dirs.export_dir, fs::path("/e"));
    EXPECT_EQ(dirs.mirror, fs::path("/vault"));
    EXPECT_EQ(paths::profile_name(), "Ada");
}

TEST(ModelId, ValidationTable) {
    struct Case {
        std::string id;
        bool valid;
    };
    // The length limit lies between 64 and 65 characters. Single dots are allowed inside an id,
    // but two in a row are not, and neither are slashes, spaces or non-ASCII letters.
    const Case cases[] = {
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"base.en", true},
        {"base..en", false},
        {"Large-V3_turbo2", true},
        {"a/b", false},
        {"a b", false},
        {"ünï", false},
        {"..", false},
    };
    EnvGuard env;
    TempDir tmp;
    env.set("XDG_DATA_HOME", tmp.path().string());
    for (const auto& c : cases) {
        auto path = paths::model_path(c.id);
        EXPECT_EQ(path.ok(), c.valid) << c.id;
        // For a valid id such as "base.en" the file is "ggml-base.en.bin".
        if (path) {
            EXPECT_EQ(path->filename(), "ggml-" + c.id + ".bin");
        }
    }
}

TEST(ModelId, ErrorQuotesAndEscapesTheId) {
    auto path = paths::model_path("a\"b\\c\n");
    ASSERT_FALSE(path.ok());
    // The quote and the backslash get a backslash, and the line feed appears as its hexadecimal
    // code, so the message stays on one line.
    EXPECT_EQ(path.error().display(), R"(invalid model id: "a\"b\\c\u{a}")");
}

TEST(ModelId, FromFileName) {
    EXPECT_EQ(paths::model_id_from_file_name("ggml-base.en.bin"), "base.en");
    EXPECT_EQ(paths::model_id_from_file_name("ggml-x.bin"), "x");
    // Refused are an empty id, a missing dot before "bin", a partial download suffix, a missing
    // prefix and a prefix in capitals.
    for (const char* name : {"ggml-.bin", "ggml-bin", "ggml-base.bin.part1", "base.bin",
                             "ggml-a.part", "GGML-a.bin"}) {
        EXPECT_FALSE(paths::model_id_from_file_name(name).has_value()) << name;
    }
}

TEST_F(PathsTest, ScratchFolderIsDatedPrivateAndInTheCacheFolder) {
    fs::path dir = paths::temp_dir();
    EXPECT_EQ(dir.parent_path(), tmp / "cache" / "com.orvel.app");
    EXPECT_TRUE(dir.filename().string().starts_with("halvorn_tmp_20"));
    // The runtime folder (a RAM disk) is never used, usable as it is.
    EXPECT_FALSE(fs::exists(tmp / "run" / "com.orvel.app"));
    for (const fs::path& folder : {dir, dir.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // The mask keeps the permission bits alone; both the dated folder and its parent must be
        // open to their owner only.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // A set drops duplicates, so 100 entries prove that calls in quick succession get different
    // names.
    std::set<fs::path> wavs;
    for (int i = 0; i < 100; ++i)
        wavs.insert(paths::temp_wav_path());
    EXPECT_EQ(wavs.size(), 100u);
    EXPECT_EQ(wavs.begin()->parent_path(), dir);
    EXPECT_EQ(wavs.begin()->extension(), ".wav");

    // Without XDG_CACHE_HOME, the home's .cache.
    env.unset("XDG_CACHE_HOME");
    env.set("HOME", (tmp / "home").string());
    EXPECT_EQ(paths::temp_dir().parent_path(), tmp / "home" / ".cache" / "com.orvel.app");
}

TEST_F(PathsTest, ScratchFolderRefusesPlantedLinksAndForeignFolders) {
    // A link planted where the dated folder goes is not followed: the answer
    // is the private base folder.
    fs::path base = tmp / "cache" / "com.orvel.app";
    fs::create_directories(base);
    // create_directories leaves the mode to the umask, so it is set explicitly to make the base
    // folder private.
    chmod(base.c_str(), 0700);
    fs::path dated = paths::temp_dir();
    // The call above created the dated folder; it has to go so that a link can take its name. The
    // later remove deletes the link itself, not its target.
    fs::remove(dated);
    fs::create_directory_symlink(tmp.path(), dated);
    EXPECT_EQ(paths::temp_dir(), base);

    // A base folder that belongs to someone else is not used at all: the
    // answer is a place where nothing can be written.
    fs::remove(dated);
    // Giving a folder to another owner needs root, so this part runs only then.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);
        fs::path other = paths::temp_dir();
        EXPECT_FALSE(other.string().starts_with(tmp.path().string())) << other;
        EXPECT_FALSE(fs::exists(other.parent_path())) << other;
    }
}

// Scratch folders of an earlier version, kept in the runtime folder beside
// the single-instance socket: its dated folders are listed after the cache
// folder's, and nothing else there is.
TEST_F(PathsTest, ScratchFoldersIncludeThoseAnEarlierVersionKeptInTheRuntimeFolder) {
    fs::path legacy = tmp / "run" / "com.orvel.app";
    fs::create_directories(legacy / "halvorn_tmp_2020-01-01");
    fs::create_directories(legacy / "other");
    write_file(legacy / "instance.lock", "");
    fs::path today = paths::temp_dir();
    fs::create_directories(tmp / "cache" / "com.orvel.app" / "halvorn_tmp_2020-01-02");
    // Today's folder comes first, then the older one in the cache, then the one in the runtime
    // folder. "other" and "instance.lock" lack the dated name and are left out.
    EXPECT_EQ(
        paths::scratch_folders(),
        (std::vector<fs::path>{today, tmp / "cache" / "com.orvel.app" / "halvorn_tmp_2020-01-02",
                               legacy / "halvorn_tmp_2020-01-01"}));
}

TEST_F(PathsTest, ExecutableSearchPrefersBinBesideTheProgramThenPath) {
    std::error_code ec;
    fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    // The process id keeps test runs in the same build folder from touching each other's files.
    std::string name = "orvel-test-tool-" + std::to_string(getpid());
    write_file(exe_dir / "bin" / name, "");
    write_file(exe_dir / name, "");
    // Both files are empty and were never made executable, yet they are found: the check for an
    // executable file applies to PATH alone.
    EXPECT_EQ(paths::find_executable(name), exe_dir / "bin" / name);
    fs::remove(exe_dir / "bin" / name);
    EXPECT_EQ(paths::find_executable(name), exe_dir / name);
    fs::remove(exe_dir / name);

    // On PATH only an executable regular file counts.
    write_file(tmp / "p1" / name, "");
    write_file(tmp / "p2" / name, "#!/bin/sh\n");
    chmod((tmp / "p2" / name).c_str(), 0755);
    // The first PATH folder holds a file of that name without execute permission, so the search
    // must pass over it and go on to the second.
    env.set("PATH", (tmp / "p1").string() + ":" + (tmp / "p2").string());
    EXPECT_EQ(paths::find_executable(name), tmp / "p2" / name);
    env.set("PATH", (tmp / "p1").string());
    EXPECT_FALSE(paths::find_executable(name).has_value());
}

}  // namespace
