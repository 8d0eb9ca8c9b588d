// The application as installed: `cmake --install` of this build into a scratch
// prefix, and the Debian package built from it unpacked into a scratch root.
// Each tree is started with the source and build folders hidden behind empty
// file systems (a private mount namespace), so whatever it needs must come
// from the tree itself: the program, the engine it starts, the front end in
// its windows, the icons and the desktop entry.
#include "app_process.h"
#include "support/build_files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "x_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using e2e::AppProcess;
using e2e::DesktopHome;
using testing_support::read_file;
using testing_support::run_child;
using namespace std::chrono_literals;

// The width and height in a PNG file's header; {0, 0} when it is no PNG.
std::pair<int, int> png_size(const fs::path& file) {
    std::string bytes = read_file(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {be32(16), be32(20)};
}

// Prints the step the test has come to, and when, so that a test ended from
// outside (at ctest's time limit) shows where it was.
void step(const std::string& what) {
    static const auto start = std::chrono::steady_clock::now();
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "installed app, %.1f s: %s\n", since.count(), what.c_str());
}

// Runs one helper program as a step, killed at `limit`.
testing_support::ChildResult run_step(const std::vector<std::string>& argv,
                                      std::chrono::seconds limit) {
    std::string command;
    for (const auto& word : argv)
        command += (command.empty() ? "" : " ") + word;
    step(command);
    return run_child(argv, "", {}, limit);
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix))
            found.push_back(line);
    }
    return found;
}

// Checks the files of an install tree under `prefix` whose desktop entry
// names the program as `program`.
void expect_install_tree(const fs::path& prefix, const fs::path& program) {
    const fs::path link = prefix / "bin" / "orvel";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/orvel/orvel"));
    for (const char* file : {"lib/orvel/orvel", "lib/orvel/kesto"}) {
        auto perms = fs::status(prefix / file).permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << file;
    }
    for (const char* model : {"ggml-silero-v5.1.2.bin", "ggml-silero-v6.2.0.bin"})
        EXPECT_EQ(fs::file_size(prefix / "lib/orvel/resources/vad" / model), 885098u) << model;

    const fs::path icons = prefix / "share/icons/hicolor";
    EXPECT_EQ(png_size(icons / "32x32/apps/com.orvel.app.png"), std::make_pair(32, 32));
    EXPECT_EQ(png_size(icons / "128x128/apps/com.orvel.app.png"), std::make_pair(128, 128));
    EXPECT_EQ(png_size(icons / "128x128@2/apps/com.orvel.app.png"), std::make_pair(256, 256));
    EXPECT_NE(read_file(icons / "scalable/apps/com.orvel.app.svg").find("<svg"), std::string::npos);

    const fs::path entry = prefix / "share/applications/com.orvel.app.desktop";
    auto valid = run_step({"/usr/bin/desktop-file-validate", entry.string()}, 60s);
    EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
    const std::string text = read_file(entry);
    EXPECT_EQ(lines_starting(text, "Exec="), std::vector<std::string>{"Exec=" + program.string()});
    EXPECT_EQ(lines_starting(text, "Icon="), std::vector<std::string>{"Icon=com.orvel.app"});
}

// Starts `program` in a mount namespace of its own where the source and build
// folders are empty, with a PATH that holds neither.
std::unique_ptr<AppProcess> start_hidden_from_tree(const fs::path& program,
                                                   const DesktopHome& home) {
    auto env = home.env();
    env["PATH"] = "/usr/bin:/bin";
    const std::string hide =
        "mount -t tmpfs -o size=1m tmpfs \"$1\" && "
        "{ [ ! -d \"$2\" ] || mount -t tmpfs -o size=1m tmpfs \"$2\"; } && exec \"$0\"";
    return std::make_unique<AppProcess>(
        std::vector<std::string>{"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c", hide,
                                 program.string(), testing_support::binary_dir().string(),
                                 testing_support::source_dir().string()},
        env);
}

// Today's log of the application data folder, once it holds `marker` (up to 60 s).
std::string log_with(const fs::path& folder, const std::string& marker) {
    std::string text;
    for (int i = 0; i < 600; ++i) {
        text.clear();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.path().filename().string().starts_with("log_"))
                text += read_file(entry.path());
        }
        if (text.find(marker) != std::string::npos)
            return text;
        std::this_thread::sleep_for(100ms);
    }
    return text;
}

// Starts the tree's `bin/orvel` with the source and build folders hidden and
// checks what only a whole tree gives: the main window with the window icon,
// the engine found beside the program, the start-with-session entry naming
// the installed program; then ends it as the session would.
void expect_runs_alone(const fs::path& prefix) {
    DesktopHome home;
    step("starting " + (prefix / "bin" / "orvel").string());
    auto app = start_hidden_from_tree(prefix / "bin" / "orvel", home);
    const fs::path real_program = prefix / "lib/orvel/orvel";

    step("waiting for the main window");
    const std::string window = e2e::shown_window("ORVEL");
    ASSERT_NE(window, "") << app->output();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app->pid()) + "/exe"), real_program);
    auto icon = run_step({"/usr/bin/xprop", "-id", window, "_NET_WM_ICON"}, 60s);
    EXPECT_NE(icon.out.find("Icon (16 x 16)"), std::string::npos) << icon.out << icon.err;

    // The device list comes from the engine, found beside the program.
    step("waiting for the engine's device list in the app's log");
    const std::string log = log_with(home.app_data_dir(), "engine-devices count=");
    EXPECT_NE(log.find("engine-devices count="), std::string::npos) << log << app->output();
    EXPECT_EQ(log.find("kesto binary not found"), std::string::npos) << log;

    const std::string autostart =
        read_file(home.env().at("XDG_CONFIG_HOME") + "/autostart/com.orvel.app.desktop");
    EXPECT_NE(autostart.find("Exec=\"" + real_program.string() + "\" --autostart"),
              std::string::npos)
        << autostart;

    step("ending the app");
    app->terminate();
    EXPECT_EQ(app->wait_exit(), 0) << app->output();
    step("the app has ended");
}

TEST(InstalledApp, AnInstallTreeRunsWithoutTheSourceOrBuildFolders) {
    testing_support::TempDir root;
    const fs::path prefix = root.path() / "prefix";
    auto install = run_step({ORVEL_CMAKE_COMMAND, "--install",
                             testing_support::binary_dir().string(), "--prefix", prefix.string()},
                            120s);
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

    expect_install_tree(prefix, prefix / "bin" / "orvel");
    // Nothing but the application's own files: no headers, libraries or
    // build files of the engine's sources.
    for (const char* stray : {"include", "lib/pkgconfig", "lib/cmake"})
        EXPECT_FALSE(fs::exists(prefix / stray)) << stray;
    expect_runs_alone(prefix);
}

TEST(InstalledApp, TheDebianPackageNamesItsDependenciesAndItsTreeRuns) {
    testing_support::TempDir root;
    const fs::path packages = root.path() / "package";
    auto pack = run_step(
        {ORVEL_CPACK_COMMAND, "--config",
         testing_support::binary_dir().string() + "/CPackConfig.cmake", "-B", packages.string()},
        300s);
    ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(packages)) {
        if (entry.path().extension() == ".deb")
            deb = entry.path();
    }
    ASSERT_FALSE(deb.empty()) << pack.out;

    auto depends = run_step({"/usr/bin/dpkg-deb", "--field", deb.string(), "Depends"}, 60s);
    ASSERT_EQ(depends.exit_code, 0) << depends.err;
    for (const char* package :
         {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libsqlite3-0", "libpulse0",
          "libayatana-appindicator3-1", "libsodium23", "libxtst6", "libgomp1", "ffmpeg"})
        EXPECT_NE(depends.out.find(package), std::string::npos) << package << ": " << depends.out;
    auto version = run_step({"/usr/bin/dpkg-deb", "--field", deb.string(), "Version"}, 60s);
    EXPECT_EQ(version.out, std::string(ORVEL_APP_VERSION) + "\n");

    // Unpacked as dpkg would, into a scratch root (the package has no
    // maintainer scripts to run).
    const fs::path unpacked = root.path() / "root";
    auto extract = run_step({"/usr/bin/dpkg-deb", "-x", deb.string(), unpacked.string()}, 60s);
    ASSERT_EQ(extract.exit_code, 0) << extract.err;
    expect_install_tree(unpacked / "usr", "/usr/bin/orvel");
    expect_runs_alone(unpacked / "usr");
}

}  // namespace
