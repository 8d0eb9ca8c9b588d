// The self-updater against a loopback HTTPS release host, with installers
// signed by Debian's minisign: the check and its bad feeds, the install
// from download to the detached installer with fake engine processes, every
// refused download, the schedule's back-off on a fake clock.
#include "desktop/updater.h"
#include "core/async_test_support.h"
#include "core/paths.h"
#include "desktop/minisign.h"
#include "desktop/show_window_marker.h"
#include "desktop/tray_quit_check.h"
#include "desktop/update_feed.h"
#include "desktop/updater_state.h"
#include "desktop_commands.h"
#include "engine/loopback_https_server.h"
#include "platform/process/child.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using desktop_test::command_error;
using engine_test::LoopbackHttpsServer;
using engine_test::SeenRequest;
using engine_test::TlsConnection;
using testing_support::peak_memory_kib;
using testing_support::read_file;
using testing_support::reset_peak_memory;
using testing_support::write_file;

// The fixture points PATH at a folder of its own, so the tool has to be named by its full path to
// be found from a test.
constexpr const char* kMinisign = "/usr/bin/minisign";

// Runs a shell command and returns its standard output. A pipe that cannot be opened gives an
// empty string, and the exit status is dropped, so a failed command looks like one that printed
// nothing.
std::string run_output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    // The buffer has no terminating null, so the count from fread decides how much is appended; a
    // count of zero, at the end of the output or on a read error, ends the loop.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// A minisign key pair made by the minisign tool.
struct KeyPair {
    fs::path public_file;
    fs::path secret_file;

    // The base64 text of the public-key file, as the build holds it.
    std::string public_base64() const {
        // The whole file is encoded, its comment line included, and -w0 keeps the result on one
        // line without a trailing newline. The full path is needed for the same reason as with
        // minisign.
        return run_output("/usr/bin/base64 -w0 '" + public_file.string() + "'");
    }
    // The .minisig text of `content` (prehashed unless `legacy`).
    std::string sign(const fs::path& dir, const std::string& content,
                     const std::string& trusted = "orvel release", bool legacy = false) const {
        // Every call overwrites the same two files in `dir`. The signature is returned as text, so
        // a caller can keep several of them while signing again in one folder.
        write_file(dir / "to-sign", content);
        // The paths and the trusted comment go into single quotes, so none of them may hold a
        // single quote. The tool's output is thrown away, which is why a failure prints the
        // command instead.
        std::string command = std::string(kMinisign) + " -S -s '" + secret_file.string() +
                              "' -m '" + (dir / "to-sign").string() + "' -x '" +
                              (dir / "to-sign.minisig").string() + "' -t '" + trusted + "'" +
                              (legacy ? " -l" : "") + " >/dev/null 2>&1";
        // An EXPECT is used because the ASSERT macros return from the function without a value,
        // which a function returning a string cannot do.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_file(dir / "to-sign.minisig");
    }
};

// Each test gets its own home folder, application and HTTPS server, while the key pairs are made
// once for the suite. A test sets what the server answers with route() or offer(), runs the
// updater through app_.call(), then looks at the answer, the events, the exit codes, the update
// log and the hook counters.
class UpdaterTest : public testing::Test {
  protected:
    // The application is configured with the public key of "release"; "other" is an equally valid
    // pair that it does not know, for the wrong-key cases.
    static void SetUpTestSuite() {
        keys_dir_ = new testing_support::TempDir();
        for (const char* name : {"release", "other"}) {
            KeyPair pair{*keys_dir_ / (std::string(name) + ".pub"),
                         *keys_dir_ / (std::string(name) + ".key")};
            // -W makes a secret key without a password, so that neither this command nor a later
            // signing waits for input on a terminal.
            std::string command = std::string(kMinisign) + " -G -W -p '" +
                                  pair.public_file.string() + "' -s '" + pair.secret_file.string() +
                                  "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << "minisign is needed: " << command;
            (std::string(name) == "release" ? release_ : other_) = pair;
        }
    }
    // Removes the key files at the end of the suite. The static pairs hold paths into this folder,
    // so they are of no use afterwards.
    static void TearDownTestSuite() { delete keys_dir_; }

    // The order matters: the folders exist before the environment names them, the server runs
    // before its certificate authority and address are used, and the updater is configured last,
    // as its endpoint holds the server's address.
    UpdaterTest() {
        fs::create_directories(home_ / "data" / "com.orvel.app");
        fs::create_directories(home_ / "run");
        fs::create_directories(home_ / "bin");
        ::chmod((home_ / "run").c_str(), 0700);
        // The update log and the scratch folder are found through these variables. update_log()
        // and update_folders() look in the same places, so a change here has to be made there too.
        env_.set("XDG_DATA_HOME", (home_ / "data").string());
        env_.set("XDG_RUNTIME_DIR", (home_ / "run").string());
        env_.set("XDG_CACHE_HOME", (home_ / "cache").string());
        // With this folder alone on the PATH, the copies made by install_tools() are the ones that
        // a search for kesto or ffmpeg finds, never a program installed on the machine.
        env_.set("PATH", (home_ / "bin").string());
        server_ = std::make_unique<LoopbackHttpsServer>(
            [this](const SeenRequest& request, TlsConnection& connection) {
                // The handler is copied under the lock and called after the lock is released. A
                // handler may send for many seconds, and holding the lock meanwhile would block
                // route() and the other requests.
                Handler handler;
                {
                    std::lock_guard lock(mutex_);
                    // The target has to match exactly, query string included. A path without a
                    // route gets a 404.
                    auto it = routes_.find(request.target);
                    if (it != routes_.end())
                        handler = it->second;
                }
                if (handler)
                    handler(request, connection);
                else
                    connection.answer(404, "no such file");
            });
        app_.trust(server_->ca_file());
        // This state holds the pending update between a check and an install; the tests read it
        // back from the application to see what a check left.
        app_.app().manage(std::make_shared<updater::UpdaterState>());
        configure(server_->base_url() + "/latest.json");
    }

    using Handler = std::function<void(const SeenRequest&, TlsConnection&)>;
    // Replaces an earlier handler for the same target, so a test can change an answer between two
    // calls. The lock is needed because the server's callback reads the map while the test goes
    // on.
    void route(const std::string& target, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[target] = std::move(handler);
    }
    void route(const std::string& target, std::string body) {
        // The body is captured by value, as the handler stays in the map long after this call has
        // returned.
        route(target, [body](const SeenRequest&, TlsConnection& c) { c.answer(200, body); });
    }

    // May be called again within a test, as the bad-feed cases do to change the endpoint. The
    // default running version, 1.7.3, makes the 1.8.0 of offer() an update.
    void configure(std::string endpoint, std::string running = "1.7.3") {
        updater::UpdaterHooks hooks;
        // Stands in for stopping the real engines: it counts the call, kills the fake engine and
        // reports what it found. prepare_again only counts, which shows whether a failed install
        // gave the engines back.
        hooks.stop_engines = [this] {
            ++stops_;
            updater::EngineStop stop;
            // The pid is looked at before the kill, while it still tells whether
            // start_fake_engine() was used. The text ends up in the log as "engine=killed" or
            // "engine=not-running".
            stop.engine = fake_engine_.pid() > 0 ? "killed" : "not-running";
            fake_engine_.kill();
            stop.prepare_again = [this] { ++prepared_again_; };
            return stop;
        };
        updater::configure(app_.app(), {std::move(endpoint), release_.public_base64(), running},
                           std::move(hooks));
    }

    // Builds a feed with a single platform entry. The address and the signature are put in as
    // given, so callers can pass bad ones.
    std::string feed(const std::string& version, const std::string& url,
                     const std::string& signature) const {
        core::Json body = {
            {"version", version},
            {"notes", "Faster meetings"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
        return body.dump();
    }
    // Serves a 1.8.0 feed for `installer`, signed by `key`, and checks, so
    // that the update is pending.
    void offer(const std::string& installer, const KeyPair& key = release_) {
        offer_signed(installer, key.sign(home_.path(), installer));
    }
    void offer_signed(const std::string& installer, const std::string& signature) {
        route("/orvel-installer.sh", installer);
        route("/latest.json",
              feed("1.8.0", server_->base_url() + "/orvel-installer.sh", signature));
        // The install works on the update that a check has left pending, so the check has to
        // succeed first. This ASSERT ends the helper alone; the calling test goes on after a
        // failure.
        ASSERT_TRUE(app_.call("updater_check", core::Json::object()).ok);
        // Taken after the check, so its own "check:available" line does not count among the lines
        // that log_since_offer() returns.
        log_at_offer_ = log_lines().size();
    }

    // The script writes the path it was started from into "ran", which shows both that it ran and
    // where. The text is the same on each call within a test, so it can be compared with the
    // installed file later.
    std::string installer_script() const {
        return "#!/bin/sh\necho \"$0\" > '" + (home_ / "ran").string() + "'\n";
    }

    // Copies of a long-running program named like the engine and ffmpeg.
    void install_tools() {
        // A copy of sleep runs as long as asked, and under the tool's own path, so its executable
        // file is really in use while it runs.
        for (const char* name : {"kesto", "ffmpeg"}) {
            fs::copy_file("/bin/sleep", home_ / "bin" / name);
            ::chmod((home_ / "bin" / name).c_str(), 0755);
        }
    }
    void start_fake_engine() {
        // Ten minutes is far longer than a test should take, so the process ends by being killed
        // and not on its own.
        auto started = platform::process::spawn({home_ / "bin" / "kesto", {"600"}, {}});
        ASSERT_TRUE(started.ok()) << started.error().chain();
        fake_engine_ = std::move(started).value();
        // Running once its own program has replaced the launcher.
        auto exe = "/proc/" + std::to_string(fake_engine_.pid()) + "/exe";
        // Until the exec, the link names the launcher. A failed read gives an empty path, which
        // does not match, so the wait simply tries again.
        ASSERT_TRUE(testing_support::eventually([&] {
            std::error_code ec;
            return fs::read_symlink(exe, ec) == home_ / "bin" / "kesto";
        }));
    }

    fs::path update_log() const { return home_ / "data" / "com.orvel.app" / "updates.log"; }
    // "tag  detail" of every update-log line.
    std::vector<std::string> log_lines() const {
        // Cuts each line after its first double space, which drops the leading field that changes
        // from run to run. What remains still has a double space between tag and detail, as in
        // "check:up-to-date  trigger=manual"; a line without one is kept whole.
        std::vector<std::string> lines;
        std::istringstream in(read_file(update_log()));
        std::string line;
        while (std::getline(in, line)) {
            auto tag = line.find("  ");
            lines.push_back(tag == std::string::npos ? line : line.substr(tag + 2));
        }
        return lines;
    }
    // Counts from the position noted by the last offer, so the log must not have become shorter
    // since then or been moved elsewhere.
    std::vector<std::string> log_since_offer() const {
        auto lines = log_lines();
        return {lines.begin() + static_cast<long>(log_at_offer_), lines.end()};
    }
    std::vector<std::string> tags_since_offer() const {
        std::vector<std::string> tags;
        for (const auto& line : log_since_offer())
            tags.push_back(line.substr(0, line.find("  ")));
        return tags;
    }
    // The update folders left in the private scratch folder.
    std::vector<fs::path> update_folders() const {
        // Searches at any depth, as the folders may lie below a subfolder of the runtime folder. A
        // folder that cannot be opened gives an empty list through the error code instead of an
        // exception.
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(home_ / "run", ec)) {
            if (entry.path().filename().string().starts_with("update-"))
                found.push_back(entry.path());
        }
        return found;
    }

    static inline testing_support::TempDir* keys_dir_ = nullptr;
    static inline KeyPair release_;
    static inline KeyPair other_;

    testing_support::TempDir home_;
    testing_support::EnvGuard env_;
    desktop_test::DesktopApp app_;
    std::unique_ptr<LoopbackHttpsServer> server_;
    // Guards routes_, which the test changes while the server's callback looks up handlers.
    std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    platform::process::Child fake_engine_;
    // The counters are atomic because the stop hook may run on a thread of the runtime while the
    // test reads them.
    std::atomic<int> stops_{0};
    std::atomic<int> prepared_again_{0};
    std::size_t log_at_offer_ = 0;
};

TEST(UpdateFeed, VersionsCompareAsReleases) {
    auto v = [](const char* text) { return *updater::parse_version(text); };
    EXPECT_LT(v("1.7.3").compare(v("1.8.0")), 0);
    // The parts compare as numbers: as text, "10" would sort before "9" and 1.10.0 would look
    // older than 1.9.9.
    EXPECT_LT(v("1.9.9").compare(v("1.10.0")), 0);
    // A pre-release comes before its release, and its numeric parts compare as numbers too, so
    // rc.2 is below rc.10.
    EXPECT_LT(v("2.0.0-rc.1").compare(v("2.0.0")), 0);
    EXPECT_LT(v("2.0.0-rc.2").compare(v("2.0.0-rc.10")), 0);
    // A leading "v" and the build text after "+" have no part in the order.
    EXPECT_EQ(v("v1.7.3+build.5").compare(v("1.7.3")), 0);
    // In turn: no text, too few parts, too many parts, a leading zero, a letter for a number, an
    // empty pre-release, and an empty part within a pre-release.
    for (const char* bad : {"", "1.7", "1.7.3.4", "01.7.3", "1.x.3", "1.7.3-", "1.7.3-a..b"})
        EXPECT_FALSE(updater::parse_version(bad)) << bad;
}

TEST(UpdaterErrors, TheChainShowsEightCauses) {
    updater::UpdateError error{updater::UpdateError::Kind::Transient, "outer", {}};
    EXPECT_EQ(updater::format_error_chain(error), "outer");
    // Nine causes are one more than is shown, so the ninth has to turn into the closing ellipsis.
    for (int i = 1; i <= 9; ++i)
        error.causes.push_back("c" + std::to_string(i));
    EXPECT_EQ(updater::format_error_chain(error),
              "outer <- c1 <- c2 <- c3 <- c4 <- c5 <- c6 <- c7 <- c8 <- \u2026");
}

TEST(UpdaterProgress, OnePerPercentOrPerFiveMiB) {
    // 10 MiB in pieces of 16 KiB make 640 chunks, several for each percent, so most calls must
    // return no step.
    constexpr std::uint64_t kSize = 10 * 1024 * 1024;
    constexpr std::uint64_t kChunk = 16 * 1024;
    updater::ProgressSteps known;
    std::vector<std::uint32_t> pcts;
    for (std::uint64_t sent = 0; sent < kSize; sent += kChunk) {
        if (auto step = known.on_chunk(kChunk, kSize)) {
            pcts.push_back(step->pct);
            EXPECT_EQ(step->total_bytes, kSize);
        }
    }
    // The values 0 to 100 allow 101 steps at most. The first chunk is 16 KiB of 10 MiB, about 0.16
    // percent, and so reports 0.
    EXPECT_LE(pcts.size(), 101u);
    EXPECT_EQ(pcts.front(), 0u);
    EXPECT_EQ(pcts.back(), 100u);
    EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
    // Finds two equal neighbours; as the list is sorted, none means that no percentage was
    // reported twice.
    EXPECT_EQ(std::adjacent_find(pcts.begin(), pcts.end()), pcts.end());

    updater::ProgressSteps unknown;
    std::vector<std::uint64_t> at;
    for (std::uint64_t sent = 0; sent < kSize; sent += kChunk) {
        if (auto step = unknown.on_chunk(kChunk, std::nullopt)) {
            EXPECT_EQ(step->pct, 0u);
            EXPECT_FALSE(step->total_bytes);
            at.push_back(*step->downloaded_bytes);
        }
    }
    // Without a known size the first chunk is reported at once, then every further 5 MiB. Both
    // marks are hit exactly, as 5 MiB is 320 chunks.
    EXPECT_EQ(at, (std::vector<std::uint64_t>{kChunk, 5 * 1024 * 1024, 10 * 1024 * 1024}));
    // Byte counts that are not known are left out of the JSON, not written as null.
    EXPECT_EQ(updater::progress_json({"install", 100, std::nullopt, std::nullopt}).dump(),
              R"({"phase":"install","pct":100})");
}

// Signatures made by the minisign tool verify; every change is refused.
TEST_F(UpdaterTest, MinisignSignaturesOfTheTool) {
    auto key = minisign::parse_public_key(release_.public_base64());
    ASSERT_TRUE(key.ok()) << key.error().chain();
    // The verifier reads the data from a file, so each variant is first written to the same path.
    auto verify = [&](const std::string& bytes, const std::string& signature) {
        write_file(home_ / "signed", bytes);
        return minisign::verify(*key, home_ / "signed", signature);
    };
    std::string data = installer_script();
    for (bool legacy : {false, true}) {
        auto signature = release_.sign(home_.path(), data, "orvel 1.8.0", legacy);
        auto verified = verify(data, signature);
        ASSERT_TRUE(verified.ok()) << verified.error().chain();
        EXPECT_EQ(*verified, "orvel 1.8.0");
    }
    auto signature = release_.sign(home_.path(), data);
    std::string tampered = data;
    // Changes one bit without changing the length: byte 5 is the "n" of "#!/bin/sh", which becomes
    // an "o".
    tampered[5] ^= 1;
    std::string comment_changed = signature;
    // The search text is 18 characters long, so the replacement starts at the comment itself and
    // turns "orvel release" into "ORVEL release". Its leading newline keeps the search from
    // matching within "untrusted comment: " on the first line. The signature of the data is
    // untouched, so this case shows that the comment is protected as well.
    comment_changed.replace(comment_changed.find("\ntrusted comment: ") + 18, 5, "ORVEL");
    struct Case {
        std::string data, signature, why;
    };
    for (const auto& [bytes, sig, why] : std::vector<Case>{
             {tampered, signature, "the signature does not match the installer"},
             {data, other_.sign(home_.path(), data), "the signature was made with another key"},
             {data, comment_changed, "the signature's trusted comment was changed"},
             {data, "not a signature", "the signature is not a minisign signature"},
         }) {
        auto verified = verify(bytes, sig);
        ASSERT_FALSE(verified.ok()) << why;
        EXPECT_EQ(verified.error().message(), why);
        // The refusal must carry the typed cause too, so that callers can recognise a signature
        // error without comparing message texts.
        EXPECT_NE(verified.error().find<minisign::SignatureError>(), nullptr);
    }
    EXPECT_FALSE(minisign::parse_public_key("bm90IGEga2V5").ok());
}

TEST_F(UpdaterTest, ACheckFindsAnUpdateAnnouncesItAndKeepsItPending) {
    // Nothing is served at this address and "sig" is no signature, yet the check succeeds: it
    // needs neither the installer nor a valid signature, which matter at the install.
    route("/latest.json", feed("1.8.0", server_->base_url() + "/i.sh", "sig"));
    auto answer = app_.call("updater_check", core::Json::object());
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    core::Json expected = {
        {"version", "1.8.0"}, {"notes", "Faster meetings"}, {"date", "2026-12-01T10:00:00Z"}};
    EXPECT_EQ(answer.value, expected);
    // The event carries the same JSON as the command's answer and is sent once.
    EXPECT_EQ(app_.payloads("updater:available"), std::vector<core::Json>{expected});
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "check:available  trigger=manual version=1.8.0 running=1.7.3"});

    // A later "up to date" answer keeps the pending update.
    route("/latest.json", feed("1.7.3", server_->base_url() + "/i.sh", "sig"));
    answer = app_.call("updater_check", core::Json::object());
    // A null answer means that there is nothing newer; it is a success, not an error.
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(log_lines().back(), "check:up-to-date  trigger=manual");
    auto state = app_.app().state<updater::UpdaterState>();
    ASSERT_TRUE(state && state->pending);
    EXPECT_EQ(state->pending->version, "1.8.0");
}

TEST_F(UpdaterTest, BadFeedsAreRefusedWithTheirLogLines) {
    std::string base = server_->base_url();
    struct Case {
        std::string name;
        Handler feed;
        // Left empty, the server's own feed address is used. The cases that fill it in name an
        // address where their handler is never asked.
        std::string endpoint;
        std::string answer_prefix;  // empty: up to date
        // The number of tries expected before the check gives up. It is not read for the cases
        // that count as up to date.
        int attempts;
    };
    auto body = [](std::string text) {
        return [text](const SeenRequest&, TlsConnection& c) { c.answer(200, text); };
    };
    std::vector<Case> cases = {
        {"not JSON", body("<html>"), "", "the update feed could not be read <- ", 3},
        {"older", body(feed("1.7.2", base + "/i.sh", "s")), "", "", 0},
        {"same", body(feed("1.7.3", base + "/i.sh", "s")), "", "", 0},
        {"no platform", body(R"({"version":"1.8.0","platforms":{"windows-x86_64":{}}})"), "",
         "the update feed could not be read <- the update feed has no entry for linux-x86_64", 3},
        {"http installer", body(feed("1.8.0", "http://127.0.0.1:1/i.sh", "s")), "",
         "the update feed could not be read <- the update feed's installer address is not https",
         3},
        {"redirect loop",
         [](const SeenRequest&, TlsConnection& c) {
             // The redirect leads back to the same path, so following it never reaches a feed.
             c.answer(302, "", {"Location: /latest.json"});
         },
         "", "the update feed could not be fetched <- ", 3},
        {"server error", [](const SeenRequest&, TlsConnection& c) { c.answer(503, "busy"); }, "",
         "the update feed answered with status 503", 3},
        {"http endpoint", body("{}"), "http://127.0.0.1:1/latest.json",
         "the update endpoint does not use https: http://127.0.0.1:1/latest.json", 1},
        {"unreachable", body("{}"), "https://127.0.0.1:1/latest.json",
         "the update feed could not be fetched <- ", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route("/latest.json", c.feed);
        // Configures the updater anew for each case, which also brings back the server's address
        // after a case with its own endpoint.
        configure(c.endpoint.empty() ? base + "/latest.json" : c.endpoint);
        // The log grows over all the cases, so only the lines after this count belong to the
        // current one.
        std::size_t before = log_lines().size();
        auto answer = app_.call("updater_check", core::Json::object());
        auto lines = log_lines();
        std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
        if (c.answer_prefix.empty()) {
            EXPECT_TRUE(answer.ok);
            EXPECT_EQ(answer.value, nullptr);
            EXPECT_EQ(added, std::vector<std::string>{"check:up-to-date  trigger=manual"});
            continue;
        }
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.value["code"], "update_check_failed");
        std::string message = answer.value["message"];
        EXPECT_TRUE(message.starts_with(c.answer_prefix)) << message;
        // One line per attempt: a "retrying" line for each but the last, then "failed". With 3
        // attempts that is two retries and a failure; the plain http endpoint is refused after 1,
        // so the loop below does not run for it.
        ASSERT_EQ(added.size(), static_cast<std::size_t>(c.attempts));
        for (int i = 0; i + 1 < c.attempts; ++i) {
            EXPECT_EQ(added[i], "check:retrying  trigger=manual attempt " + std::to_string(i + 1) +
                                    " failed and may be transient; another follows");
        }
        EXPECT_EQ(added.back(), "check:failed  trigger=manual attempts=" +
                                    std::to_string(c.attempts) + " error=" + message);
    }
    EXPECT_TRUE(app_.payloads("updater:available").empty());
}

TEST_F(UpdaterTest, AnInstallHandsOverToTheVerifiedInstaller) {
    install_tools();
    // With a live engine the install has a process to stop and an executable to wait for, which
    // the "sidecar" lines checked below report.
    start_fake_engine();
    offer(installer_script());
    auto answer = app_.call("updater_install", {{"force", false}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr);
    // The application asks to exit with code 0 once the installer has been started, so that the
    // installer can replace it.
    EXPECT_EQ(app_.exit_codes(), std::vector<int>{0});
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(prepared_again_, 0);

    // The installer ran from a private folder of its own.
    ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(home_ / "ran"); }));
    fs::path ran_from = testing_support::read_file(home_ / "ran");
    // The shell's echo ends the path with a newline, which would otherwise become part of the file
    // name.
    ran_from = ran_from.string().substr(0, ran_from.string().find('\n'));
    EXPECT_EQ(ran_from.filename(), "orvel-installer.sh");
    // The installer and its folder are open to the owner alone, so no other user can swap the file
    // between its verification and its start.
    EXPECT_EQ(fs::status(ran_from).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(ran_from.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(read_file(ran_from), installer_script());
    EXPECT_TRUE(fs::exists(home_ / "data" / "com.orvel.app" / autostart::kShowWindowMarker));

    auto progress = app_.payloads("updater:progress");
    ASSERT_GE(progress.size(), 2u);
    std::size_t size = installer_script().size();
    // The script is so small that it arrives in one chunk, so the first download step is already
    // at 100 percent with both byte counts equal to its size.
    EXPECT_EQ(
        progress.front(),
        (core::Json{
            {"phase", "download"}, {"pct", 100}, {"downloadedBytes", size}, {"totalBytes", size}}));
    EXPECT_EQ(progress.back(), (core::Json{{"phase", "install"}, {"pct", 100}}));

    auto lines = log_since_offer();
    ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "install:start  target=1.8.0 running=1.7.3");
    EXPECT_TRUE(lines[1].starts_with("download:ok  attempt=1 bytes=" + std::to_string(size) +
                                     " elapsed_ms="));
    EXPECT_EQ(lines[2], "sidecar:kill  engine=killed live=not-running");
    EXPECT_TRUE(lines[3].starts_with("sidecar:released  ms=")) << lines[3];
    EXPECT_EQ(lines[4], "installer:launch  bytes=" + std::to_string(size) + " mode=passive");
    EXPECT_EQ(lines[5],
              "installer:started  NSIS is running passively; this process exits into it \u2014 the "
              "next line should be app:launch");
}

TEST_F(UpdaterTest, RefusedDownloadsLeaveEverythingAsItWas) {
    std::string script = installer_script();
    std::string signature = release_.sign(home_.path(), script);
    std::string tampered = script;
    // The last byte is the newline, so this changes the closing quote before it into "&". The
    // length stays right, which leaves the signature as the thing that fails.
    tampered[tampered.size() - 2] ^= 1;
    std::string comment_changed = signature;
    comment_changed.replace(comment_changed.find("\ntrusted comment: ") + 18, 5, "ORVEL");
    std::string base = server_->base_url();

    struct Case {
        std::string name;
        std::string signature;
        Handler installer;
        std::string error;  // the message after "...verified: "
        // Whether the log must say "signature=true" for the failure. Those cases have 1 attempt,
        // as they are not tried again.
        bool signature_kind;
        int attempts;
    };
    auto body = [](std::string text) {
        return [text](const SeenRequest&, TlsConnection& c) { c.answer(200, text); };
    };
    // More than the 512 MiB allowed, with no length announced: the answer
    // ends when the connection closes.
    auto endless = [](const SeenRequest&, TlsConnection& c) {
        c.head(200, {});
        const std::string mebibyte(1024 * 1024, 'x');
        // Sends up to 600 MiB but stops as soon as a send fails, which happens when the updater
        // has had enough and closes the connection.
        for (int sent = 0; sent < 600 && c.send(mebibyte); ++sent) {
        }
    };
    std::vector<Case> cases = {
        {"another key", other_.sign(home_.path(), script), body(script),
         "the installer's signature did not verify", true, 1},
        {"tampered byte", signature, body(tampered), "the installer's signature did not verify",
         true, 1},
        {"trusted comment changed", comment_changed, body(script),
         "the installer's signature did not verify", true, 1},
        // An installer over the limit is refused once, as another attempt
        // would meet it again.
        {"2 GB installer", signature,
         [](const SeenRequest&, TlsConnection& c) {
             // Announces 2 GiB but sends 1 KiB before dropping the connection. The single attempt
             // expected shows that the announced length is what gets it refused, since a download
             // merely cut short is tried 3 times.
             c.head(200, {"Content-Length: 2147483648"});
             c.send(std::string(1024, 'x'));
             c.drop();
         },
         "the installer could not be downloaded", false, 1},
        {"600 MiB without a length", signature, endless, "the installer could not be downloaded",
         false, 1},
        {"truncated", signature,
         [script](const SeenRequest&, TlsConnection& c) {
             // Promises the full length and sends 10 bytes, so the download ends early and is
             // treated as a failure that may pass.
             c.head(200, {"Content-Length: " + std::to_string(script.size())});
             c.send(script.substr(0, 10));
             c.drop();
         },
         "the installer could not be downloaded", false, 3},
        {"redirect loop", signature,
         [](const SeenRequest&, TlsConnection& c) {
             c.answer(302, "", {"Location: /orvel-installer.sh"});
         },
         "the installer could not be downloaded", false, 3},
        {"not found", signature,
         [](const SeenRequest&, TlsConnection& c) { c.answer(404, "gone"); },
         "the installer download answered with status 404", false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route("/orvel-installer.sh", c.installer);
        route("/latest.json", feed("1.8.0", base + "/orvel-installer.sh", c.signature));
        // A new check for each case, so that the pending update carries this case's signature.
        ASSERT_TRUE(app_.call("updater_check", core::Json::object()).ok);
        log_at_offer_ = log_lines().size();

        // The download goes to its file, not into memory.
        reset_peak_memory();
        // Read after the reset, this is the baseline for the case. The 600 MiB case would go far
        // beyond the 128 MiB allowed if the download were kept in memory.
        const std::uint64_t memory_before = peak_memory_kib();
        auto answer = app_.call("updater_install", {{"force", true}});
        EXPECT_LT(peak_memory_kib() - memory_before, 128u * 1024) << "KiB more at the peak";
        EXPECT_EQ(answer.value,
                  command_error("update_failed",
                                "The update could not be downloaded or verified: " + c.error));
        auto lines = log_since_offer();
        // The start line and the abort line, one line per failed attempt, and one between each two
        // attempts: 3 lines for 1 attempt, 7 for 3. The first failure is therefore lines[1].
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + c.attempts + (c.attempts - 1)))
            << testing::PrintToString(lines);
        EXPECT_TRUE(lines[1].find(c.signature_kind ? "signature=true" : "signature=false") !=
                    std::string::npos)
            << lines[1];
        EXPECT_TRUE(lines.back().starts_with("install:aborted  step=download attempts=" +
                                             std::to_string(c.attempts) + " error=" + c.error))
            << lines.back();
        EXPECT_TRUE(update_folders().empty());
    }
    // The download is verified before anything is touched, so a refusal stops no engine, exits
    // nothing, runs nothing and leaves no marker.
    EXPECT_EQ(stops_, 0);
    EXPECT_TRUE(app_.exit_codes().empty());
    EXPECT_TRUE(update_folders().empty());
    EXPECT_FALSE(fs::exists(home_ / "ran"));
    EXPECT_FALSE(fs::exists(home_ / "data" / "com.orvel.app" / autostart::kShowWindowMarker));
}

// The spawned coroutines are plain functions, not lambdas with captures, because a coroutine that
// outlives its lambda would lose the captures. The application is held by reference and has to
// outlive them.
asio::awaitable<void> install_forced(core::App& app) {
    co_await updater::install_update(app, true);
}
asio::awaitable<void> periodic_check(core::App& app) {
    co_await updater::check_for_update(app, "periodic");
}

// A feed and an installer that trickle in (a few bytes a second, within the
// stall rule) are given up when the application quits: the runtime stops at
// once and no partial installer stays in the scratch folder.
TEST_F(UpdaterTest, AQuitAbandonsTricklingTransfersAndLeavesNoPartialInstaller) {
    // Tells the handlers to stop sending. They hold it by reference, so it has to be set before
    // the test ends.
    std::atomic<bool> released{false};
    auto trickle = [&released](const SeenRequest&, TlsConnection& c) {
        // At 4 bytes a second, the million bytes announced would take almost three days, so
        // neither transfer can finish before the quit.
        c.head(200, {"Content-Length: 1000000"});
        while (!released && c.send("1234"))
            std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    // The offer needs a feed and a signature that work, so both routes are switched to trickling
    // only after it.
    offer(installer_script());
    route("/orvel-installer.sh", trickle);
    route("/latest.json", trickle);
    auto& runtime = app_.app().runtime();
    runtime.spawn(install_forced(app_.app()));
    runtime.spawn(periodic_check(app_.app()));
    auto seen = [&](const std::string& target) {
        auto requests = server_->requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const SeenRequest& r) { return r.target == target; });
    };
    const auto feeds_before = seen("/latest.json");
    ASSERT_TRUE(testing_support::eventually(
        [&] { return seen("/orvel-installer.sh") == 1 && seen("/latest.json") > feeds_before; }));
    // Lets a few more pieces arrive, so that the quit meets transfers that are already receiving
    // data.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const auto started = std::chrono::steady_clock::now();
    // The shutdown runs on a thread of its own, so that one that hangs fails the test after 30
    // seconds instead of blocking it for good.
    auto quit = std::async(std::launch::async, [&runtime] { runtime.shutdown(); });
    bool ended = quit.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - started;
    // Set before the ASSERT: a failed one leaves the function, and the destructor of the future
    // waits for the shutdown, which might in turn be waiting for these transfers.
    released = true;
    ASSERT_TRUE(ended) << "the quit waits for the transfers";
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(update_folders().empty());
    EXPECT_TRUE(app_.exit_codes().empty());
}

// A download that the quit cuts off is logged as abandoned, never as a
// failure that may be transient with another attempt to follow.
TEST_F(UpdaterTest, ADownloadTheQuitCutsOffIsLoggedAsAbandoned) {
    std::atomic<bool> released{false};
    offer(installer_script());
    route("/orvel-installer.sh", [&released](const SeenRequest&, TlsConnection& c) {
        c.head(200, {"Content-Length: 1000000"});
        while (!released && c.send("1234"))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    auto& runtime = app_.app().runtime();
    runtime.spawn(install_forced(app_.app()));
    auto installer_requests = [&] {
        auto requests = server_->requests();
        return std::count_if(requests.begin(), requests.end(), [](const SeenRequest& r) {
            return r.target == "/orvel-installer.sh";
        });
    };
    ASSERT_TRUE(testing_support::eventually([&] { return installer_requests() == 1; }));

    // Stopping is only begun here, not completed, so the install coroutine can still run on and
    // write its last log lines.
    runtime.begin_stopping();  // the application's quit has begun

    // Keeps the tags of the download lines and of an aborted install. Comparing the whole list
    // with the expected two also rules out a retry line and an "install:aborted" line.
    auto lines = [&] {
        std::vector<std::string> download;
        for (const auto& line : log_since_offer()) {
            if (line.starts_with("download:") || line.starts_with("install:aborted"))
                download.push_back(line.substr(0, line.find("  ")));
        }
        return download;
    };
    const std::vector<std::string> expected{"download:failed", "download:abandoned"};
    bool logged = testing_support::eventually([&] { return lines() == expected; });
    released = true;
    EXPECT_TRUE(logged) << testing::PrintToString(lines());
    // Still the first request: no second attempt was made once stopping had begun.
    EXPECT_EQ(installer_requests(), 1);
    EXPECT_TRUE(update_folders().empty());
}

TEST_F(UpdaterTest, AnUnwritableDataFolderDoesNotStopTheInstaller) {
    offer(installer_script());
    // A folder cannot be created below a regular file, whatever the user's rights. Taking away
    // write permission would not stop a test that runs as root.
    write_file(home_ / "blocker", "a file where a folder should be");
    // Changed after the offer, so the update is already pending and the install is the part that
    // meets the unusable folder. It must go on although its log and the window marker cannot be
    // written there.
    env_.set("XDG_DATA_HOME", (home_ / "blocker" / "data").string());
    auto answer = app_.call("updater_install", {{"force", true}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(app_.exit_codes(), std::vector<int>{0});
    EXPECT_TRUE(testing_support::eventually([&] { return fs::exists(home_ / "ran"); }));
}

// An installer that cannot be started leaves the application as it was: the
// engines it stopped are prepared again and the user is told.
TEST_F(UpdaterTest, AnInstallerThatCannotStartPreparesTheEnginesAgain) {
    // The text is properly signed and passes the verification. The start itself fails, because the
    // kernel cannot find the interpreter that the first line names.
    offer("#!/nonexistent/interpreter\n");
    auto answer = app_.call("updater_install", {{"force", true}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "update_failed");
    std::string message = answer.value["message"];
    EXPECT_TRUE(message.starts_with("The installer could not be started: cannot start "))
        << message;
    EXPECT_EQ(stops_, 1);
    // The engines are stopped before the start is tried, so the failure has to undo one stop with
    // exactly one preparation.
    EXPECT_EQ(prepared_again_, 1);
    EXPECT_TRUE(app_.exit_codes().empty());
    EXPECT_TRUE(update_folders().empty());
    auto lines = log_since_offer();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("install:aborted  step=installer error=cannot start "))
        << lines.back();
    // The log line holds the chain of causes, with the system's reason after the arrow.
    EXPECT_NE(lines.back().find(" <- "), std::string::npos) << lines.back();
}

TEST_F(UpdaterTest, AnInstallNeedsAPendingUpdateAndWaitsForAFinishingMeeting) {
    // Force does not get round a missing update: both values are refused alike, which gives the
    // two equal log lines below.
    for (bool force : {false, true}) {
        auto answer = app_.call("updater_install", {{"force", force}});
        EXPECT_EQ(answer.value, command_error("no_update", "No update is pending approval."));
    }
    EXPECT_EQ(log_lines(),
              std::vector<std::string>(2, "install:refused  no update is pending approval"));

    int reads = 0;
    // Registered after the first two calls, so they ran without a quit check. The callback counts
    // its reads, and the summary it returns stands for a meeting that is still finishing.
    tray::register_quit_check(app_.app(), {[&] {
                                               ++reads;
                                               return tray::FinishingSummary{30.0f, 12.0f, {4}};
                                           },
                                           nullptr, nullptr, nullptr});
    offer(installer_script());
    auto answer = app_.call("updater_install", {{"force", false}});
    EXPECT_EQ(answer.value,
              command_error("meeting_finishing", "A meeting's transcript is still finishing."));
    // The question is the one line logged: the install has not started, so nothing was downloaded
    // and no engine stopped.
    EXPECT_EQ(log_since_offer(),
              std::vector<std::string>{
                  "install:asked  a meeting is still finishing; asking the user first"});
    auto asked = app_.payloads("app:quit-requested");
    ASSERT_EQ(asked.size(), 1u);
    // The action tells the receiver of the event that the question comes from an update and not
    // from an ordinary quit.
    EXPECT_EQ(asked[0]["action"], "update");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(stops_, 0);
}

TEST_F(UpdaterTest, ExecutablesStillHeldAreWaitedForThenPassedOver) {
    install_tools();
    start_fake_engine();
    auto held = home_ / "bin" / "kesto";
    async_test::run(app_.app().runtime().executor(), [&]() -> asio::awaitable<void> {
        // The running fake engine holds kesto, while ffmpeg is free. The short limit lets the wait
        // run out quickly, and the single log line then names the held file alone.
        std::vector<fs::path> files{home_ / "bin" / "ffmpeg", held};
        co_await updater::wait_for_tool_files(std::move(files), std::chrono::milliseconds(300));
    });
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("sidecar:still-locked  file=" + held.string() + " ms="))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" launching anyway (NSIS passive offers Retry)"));

    fake_engine_.kill();
    async_test::run(app_.app().runtime().executor(), [&]() -> asio::awaitable<void> {
        // After the kill, nothing holds the files. The missing path shows that a file that does
        // not exist counts as released and does not keep the wait going.
        std::vector<fs::path> files{home_ / "bin" / "ffmpeg", held, home_ / "missing"};
        co_await updater::wait_for_tool_files(std::move(files));
    });
    EXPECT_TRUE(log_lines().back().starts_with("sidecar:released  ms=")) << log_lines().back();
}

TEST_F(UpdaterTest, ThePeriodicScheduleBacksOffAfterFailures) {
    std::vector<bool> results = {false, false, false, true, false, false, false, false, false};
    std::vector<std::int64_t> sleeps;
    struct Done {};
    std::size_t next = 0;
    // Hands out the prepared results in order. at() throws if the schedule checks more often than
    // there are results, so an extra check cannot go unnoticed.
    updater::CheckOnce check = [&]() -> asio::awaitable<bool> { co_return results.at(next++); };
    // The fake clock notes each delay and returns at once, so days of schedule pass without
    // waiting.
    updater::SleepFor sleep = [&](std::chrono::seconds delay) -> asio::awaitable<void> {
        sleeps.push_back(delay.count());
        // The schedule has no end of its own, so the tenth sleep leaves it with an exception. Ten
        // sleeps are the first delay plus one after each of the 9 checks.
        if (sleeps.size() == 10)
            throw Done{};
        co_return;
    };
    bool ended = false;
    async_test::run(app_.app().runtime().executor(), [&]() -> asio::awaitable<void> {
        try {
            co_await updater::periodic_checks(check, sleep);
        } catch (const Done&) {
            ended = true;
        }
    });
    EXPECT_TRUE(ended);
    // 20 seconds before the first check, then 600, 1800 and 3600 after three failures. The success
    // waits a day and resets the count, so the next failures start at 600 again and climb to
    // 21600.
    EXPECT_EQ(sleeps, (std::vector<std::int64_t>{20, 600, 1'800, 3'600, 86'400, 600, 1'800, 3'600,
                                                 10'800, 21'600}));
    // Eight lines for the eight failures: the first delay and the one after the success are not
    // logged.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "check:next  in_s=600 consecutive_failures=1",
                               "check:next  in_s=1800 consecutive_failures=2",
                               "check:next  in_s=3600 consecutive_failures=3",
                               "check:next  in_s=600 consecutive_failures=1",
                               "check:next  in_s=1800 consecutive_failures=2",
                               "check:next  in_s=3600 consecutive_failures=3",
                               "check:next  in_s=10800 consecutive_failures=4",
                               "check:next  in_s=21600 consecutive_failures=5",
                           }));
    // However many failures there are, the delay stays at its limit of six hours.
    EXPECT_EQ(updater::failure_delay(1'000'000).count(), 21'600);
}

}  // namespace
