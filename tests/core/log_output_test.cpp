// The process-wide logger, set up in forked children (one set-up per process).
#include "core/log.h"

#include "support/logging_child.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <regex>
#include <thread>

namespace {

using core::log::Level;
using testing_support::child_expect;
using testing_support::LoggingChild;
using testing_support::read_lines;
using testing_support::run_logging_child;
using testing_support::TempDir;

using Json = nlohmann::ordered_json;

// A line that is not valid JSON makes the parser throw, which fails the test. The members keep
// their written order, on which the test of the line's shape depends.
std::vector<Json> json_lines(const std::filesystem::path& file) {
    std::vector<Json> lines;
    for (const auto& line : read_lines(file))
        lines.push_back(Json::parse(line));
    return lines;
}

// Messages of the plain lines of standard output: the text after "<target>: ".
std::vector<std::string> plain_messages(const std::filesystem::path& file) {
    // The blanks before the level vary because short names are padded. The second group is the
    // message.
    static const std::regex kPlain(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z +(TRACE|DEBUG|INFO|WARN|ERROR) [\w:]+: (.*))");
    std::vector<std::string> messages;
    for (const auto& line : read_lines(file)) {
        std::smatch m;
        // A line of another shape fails the test but does not stop it; its message is then added
        // as an empty string, so the positions of the others stay right.
        EXPECT_TRUE(std::regex_match(line, m, kPlain)) << line;
        messages.push_back(m[2]);
    }
    return messages;
}

std::vector<std::string> file_messages(const std::filesystem::path& file) {
    std::vector<std::string> messages;
    for (const auto& line : json_lines(file))
        messages.push_back(line["fields"]["message"]);
    return messages;
}

// The line the logger itself writes at set-up. It passes through the filters as an INFO event, so
// it is absent wherever only warnings or errors get through.
std::string logging_to(const LoggingChild& child, const std::string& directive) {
    return "logging to " + child.log_file.string() + " (directive: " + directive + ")";
}

// The set-up line contains the path of a temporary folder that exists only once the test runs, so
// the table holds "@" in its place. An empty variable means that it is not set. The reported
// directive matters only where "@" occurs.
struct FilterCase {
    const char* name;
    std::optional<std::string> variable;
    std::vector<std::string> in_file;    // "logging to" marked as "@"
    std::vector<std::string> on_stdout;  // same
    const char* reported_directive;
};

// Without this, GoogleTest would print the raw bytes of the struct, pointers included, which can
// differ from run to run.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class LogOutputs : public ::testing::TestWithParam<FilterCase> {};

// Each output applies its own filter to the same four events.
TEST_P(LogOutputs, EachOutputAppliesItsFilter) {
    const FilterCase& c = GetParam();
    TempDir dir;
    LoggingChild child(dir);
    run_logging_child(child, c.variable, [] {
        LOG_DEBUG("halvorn::engine", "engine debug");
        LOG_WARN("webkit2gtk", "shell warn");
        LOG_ERROR("halvorn::capture", "capture error");
        LOG_INFO("halvorn::engine", "engine info");
    });

    // Takes the list by value, so the shared parameter keeps its "@" marks and can be expanded for
    // each output separately.
    auto expand = [&](std::vector<std::string> messages) {
        for (auto& m : messages) {
            if (m == "@")
                m = logging_to(child, c.reported_directive);
        }
        return messages;
    };
    // Whole lists are compared, so a missing event, an extra one or a changed order fails alike.
    EXPECT_EQ(file_messages(child.log_file), expand(c.in_file));
    EXPECT_EQ(plain_messages(child.stdout_file), expand(c.on_stdout));
}

// With the variable unset the file uses halvorn=DEBUG while standard output takes errors only. A
// valid variable rules both outputs: halvorn=info drops the debug event and the webkit2gtk warning
// from each. Text without a valid directive leaves only errors on both, whereas a value that is
// not UTF-8 counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Variable, LogOutputs,
    ::testing::Values(FilterCase{"Unset",
                                 std::nullopt,
                                 {"@", "engine debug", "capture error", "engine info"},
                                 {"capture error"},
                                 "halvorn=DEBUG"},
                      FilterCase{"Warn",
                                 "warn",
                                 {"shell warn", "capture error"},
                                 {"shell warn", "capture error"},
                                 "warn"},
                      FilterCase{"Targeted",
                                 "halvorn=info",
                                 {"@", "capture error", "engine info"},
                                 {"@", "capture error", "engine info"},
                                 "halvorn=info"},
                      FilterCase{
                          "NoValidDirective", "verbose", {"capture error"}, {"capture error"}, ""},
                      FilterCase{"NotUtf8",
                                 std::string("halvorn=\xff"),
                                 {"@", "engine debug", "capture error", "engine info"},
                                 {"capture error"},
                                 "halvorn=DEBUG"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogFile, LinesAreJsonObjectsOfTheDocumentedShape) {
    TempDir dir;
    LoggingChild child(dir);
    run_logging_child(child, std::nullopt, [] {
        core::log::write(Level::Warn, "halvorn::engine::live", "chunk late",
                         {{"chunk", "7"}, {"late_ms", "120"}});
    });

    auto lines = json_lines(child.log_file);
    // The first line is the logger's own at set-up, the second the event of the child.
    ASSERT_EQ(lines.size(), 2u);
    const std::regex rfc3339(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");
    for (const auto& line : lines) {
        std::vector<std::string> keys;
        for (const auto& item : line.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
        EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), rfc3339));
    }
    EXPECT_EQ(lines[0]["level"], "INFO");
    EXPECT_EQ(lines[0]["target"], "halvorn::observability");
    EXPECT_EQ(lines[1]["level"], "WARN");
    EXPECT_EQ(lines[1]["target"], "halvorn::engine::live");
    EXPECT_EQ(lines[1]["fields"],
              Json::parse(R"({"message":"chunk late","chunk":"7","late_ms":"120"})"));

    struct stat info {};
    ASSERT_EQ(::stat(child.log_file.c_str(), &info), 0);
    // The mask drops the file type from the mode and leaves the permission bits: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the log is the user's own";
}

TEST(LogFile, ALaterStartAppends) {
    TempDir dir;
    LoggingChild child(dir);
    run_logging_child(child, std::nullopt, [] { LOG_INFO("halvorn", "first run"); });
    run_logging_child(child, std::nullopt, [] { LOG_INFO("halvorn", "second run"); });
    // Each start writes its own set-up line. If the second start truncated the file, only the last
    // two of these four would be left.
    std::vector<std::string> expected{logging_to(child, "halvorn=DEBUG"), "first run",
                                      logging_to(child, "halvorn=DEBUG"), "second run"};
    EXPECT_EQ(file_messages(child.log_file), expected);
}

// A flood of events keeps the start of the day's file within its limit: one
// line says the limit was reached, the last one how much was left out; a
// later start of the same day adds little more than its own summary.
TEST(LogFile, AFloodKeepsTheStartOfTheDayWithinTheLimit) {
    constexpr std::uint64_t kLimit = 16 * 1024;
    TempDir dir;
    const auto file = dir / "log_today.txt";
    // The exit check runs its block in a child process, so each call is a new start of the logger
    // on the same file, and the variable is unset only there. _Exit runs no exit handlers, hence
    // the explicit finish. The second finish must add nothing.
    auto flood = [&](int lines) {
        EXPECT_EXIT(
            {
                unsetenv(core::log::kFilterVariable);
                child_expect(core::log::init(file, kLimit).ok(), "logging init");
                for (int i = 0; i < lines; ++i)
                    LOG_INFO("halvorn::meet::listener", "line {}", i);
                core::log::finish();
                core::log::finish();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    };
    static const std::regex kSummary(
        R"((\d+) lines \(\d+ bytes\) were left out of the log file after its limit)");

    flood(1000);
    auto messages = file_messages(file);
    // The set-up line, at least one flood line, the notice and the summary. The indexes below rely
    // on this minimum.
    ASSERT_GE(messages.size(), 4u);
    // The 1024 bytes leave room for the notice and the summary, which are written past the limit.
    EXPECT_LE(std::filesystem::file_size(file), kLimit + 1024);
    EXPECT_EQ(messages[1], "line 0");
    // The blank in the prefix matters: the set-up line, the notice and the summary do not start
    // with "line ", so only flood lines are counted.
    auto kept = std::count_if(messages.begin(), messages.end(),
                              [](const std::string& m) { return m.starts_with("line "); });
    EXPECT_EQ(messages[kept], "line " + std::to_string(kept - 1));
    EXPECT_EQ(messages[kept + 1],
              "the log file reached its limit of 16384 bytes; the lines below WARN that follow "
              "are left out of it");
    std::smatch summary;
    ASSERT_TRUE(std::regex_match(messages.back(), summary, kSummary)) << messages.back();
    // Every flood line is either in the file or counted in the summary, so the two numbers add up
    // to 1000.
    EXPECT_EQ(std::stoi(summary[1]), 1000 - kept);
    // Three lines besides the flood: set-up, notice and one summary. A second summary from the
    // repeated finish would show here.
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kept + 3));

    const auto size = std::filesystem::file_size(file);
    flood(10);
    // The file is already full at this start, so even ten short lines may not make it grow by more
    // than the logger's own lines.
    EXPECT_LE(std::filesystem::file_size(file), size + 1024);
    EXPECT_TRUE(std::regex_match(file_messages(file).back(), kSummary));
}

// Past the limit, warnings and errors are still written, up to a tenth more;
// errors have another tenth of their own, which no flood of warnings can
// take; past each limit a notice says so once. In each order of floods.
TEST(LogFile, WarningsAndErrorsGoOnPastTheLimitWithinTheirReserves) {
    // A tenth is taken in whole bytes: 16384 / 10 is 1638. Warnings therefore end at 16384 + 1638
    // = 18022 bytes and errors at 18022 + 1638 = 19660, the numbers in the notices below. Change
    // them together with this limit.
    constexpr std::uint64_t kLimit = 16 * 1024;
    const std::string kInfoNotice =
        "the log file reached its limit of 16384 bytes; the lines below WARN that follow are "
        "left out of it";
    const std::string kWarnNotice =
        "the log file reached its limit of 18022 bytes for WARN lines too; the WARN lines that "
        "follow are left out of it";
    const std::string kErrorNotice =
        "the log file reached its limit of 19660 bytes for ERROR lines too; the lines that "
        "follow are left out of it";
    // A step without a count writes its message once; one with a count writes it that many times
    // with a running number from 0.
    struct Step {
        Level level;
        std::string message;  // "{}" numbers the lines of a flood
        int lines = 1;
    };
    // In the first case each level fills its own share in turn. In the second the errors use up
    // both reserves, so a later warning finds no room and all three notices appear. In the third
    // the warnings pass the ordinary limit by themselves, which shuts out the INFO line, yet the
    // error still gets in and the error notice must be absent.
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> kept;
        std::vector<std::string> left_out;
    } cases[] = {
        {"warnings flood after the limit",
         {{Level::Info, "line {}", 1000},
          {Level::Warn, "a warning after the limit"},
          {Level::Error, "a panic after the limit"},
          {Level::Info, "an info line after the limit"},
          {Level::Warn, "warning {}", 1000},
          {Level::Error, "an error after the warnings' reserve"},
          {Level::Error, "error {}", 1000},
          {Level::Error, "an error after both reserves"}},
         {"a warning after the limit", "a panic after the limit", "warning 0",
          "an error after the warnings' reserve", "error 0", kInfoNotice, kWarnNotice,
          kErrorNotice},
         {"an info line after the limit", "warning 999", "error 999",
          "an error after both reserves"}},
        {"errors flood after the limit",
         {{Level::Info, "line {}", 1000},
          {Level::Error, "error {}", 1000},
          {Level::Warn, "a warning after the errors"},
          {Level::Error, "an error after the errors"}},
         {"error 0", kInfoNotice, kWarnNotice, kErrorNotice},
         {"error 999", "a warning after the errors", "an error after the errors"}},
        {"warnings flood from the start",
         {{Level::Warn, "warning {}", 1000},
          {Level::Info, "an info line after the warnings"},
          {Level::Error, "an error after the warnings"}},
         {"warning 0", "an error after the warnings", kInfoNotice, kWarnNotice},
         {"warning 999", "an info line after the warnings", kErrorNotice}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "log_today.txt";
        // Each case runs in a child of its own, since a process can set up the logger only once.
        EXPECT_EXIT(
            {
                unsetenv(core::log::kFilterVariable);
                child_expect(core::log::init(file, kLimit).ok(), "logging init");
                for (const auto& step : c.steps) {
                    for (int i = 0; i < step.lines; ++i) {
                        std::string message = step.message;
                        // Only the first "{}" is replaced; a message without one is written
                        // unchanged.
                        if (auto at = message.find("{}"); at != std::string::npos)
                            message.replace(at, 2, std::to_string(i));
                        core::log::write(step.level, "halvorn::meet::listener", message);
                    }
                }
                core::log::finish();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        auto messages = file_messages(file);
        // Looks for the entire message, so "warning 0" is not found inside "warning 10".
        auto has = [&](const std::string& message) {
            return std::find(messages.begin(), messages.end(), message) != messages.end();
        };
        for (const auto& message : c.kept)
            EXPECT_TRUE(has(message)) << message;
        for (const auto& message : c.left_out)
            EXPECT_FALSE(has(message)) << message;
        // The two reserves add 2 * 1638 = 3276 bytes to the 16384, and 1024 more allow for the
        // notices and the summary: 20684 at most.
        EXPECT_LE(std::filesystem::file_size(file), kLimit + 2 * (kLimit / 10) + 1024);
    }
}

// A run that goes on past midnight writes each day's lines into that day's
// file, each with a limit of its own; the day before ends with its summary.
TEST(LogFile, ARunOverSeveralDaysStartsEachDaysFile) {
    constexpr std::uint64_t kLimit = 16 * 1024;
    TempDir dir;
    // Static, so that the lambda handed to init_daily can read it without a capture. The child
    // sets its own copy after the fork, and the parent's stays at 0.
    static std::atomic<std::time_t> clock{0};
    // The file names use the local date, so the child fixes its zone to UTC before set-up; the
    // zone of the test process is untouched. There is no call to finish before the exit: the
    // summary of the first day has to come from the change of day itself.
    EXPECT_EXIT(
        {
            unsetenv(core::log::kFilterVariable);
            setenv("TZ", "UTC", 1);
            ::tzset();
            clock = 1797206390;  // 2026-12-13 23:59:50 UTC
            child_expect(core::log::init_daily(
                             dir.path(), [] { return clock.load(); }, kLimit)
                             .ok(),
                         "logging init");
            for (int i = 0; i < 1000; ++i)
                LOG_INFO("halvorn", "day one {}", i);
            clock = 1797206405;  // 00:00:05 the next day
            LOG_INFO("halvorn", "day two");
            clock = 1797206405 + 2 * 86400;  // two days later
            LOG_INFO("halvorn", "day four");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    auto first = file_messages(dir / "log_2026-12-13.txt");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first.back().ends_with("were left out of the log file after its limit"))
        << first.back();
    // A file begun by a change of day holds just that day's events; the set-up line is not
    // repeated in it. Its limit also starts anew, or this INFO line would have been left out like
    // those of the evening before.
    EXPECT_EQ(file_messages(dir / "log_2026-12-14.txt"), std::vector<std::string>{"day two"});
    // A day without an event gets no file: the clock jumped from the 14th straight to the 16th.
    EXPECT_FALSE(std::filesystem::exists(dir / "log_2026-12-15.txt"));
    EXPECT_EQ(file_messages(dir / "log_2026-12-16.txt"), std::vector<std::string>{"day four"});
}

// The limit counts bytes of the text and not the note that is appended. In the third case byte 4
// falls inside the two-byte é, so the cut moves back to 3 and 13 - 3 = 10 bytes go. The four-byte
// character with a limit of 2 leaves nothing. The last case removes 16777216 - 16760832 = 16384
// bytes fewer than the whole, which ties kPageLineLimit to 16384.
TEST(CutToSize, KeepsShortTextAndCutsLongTextAtACharacter) {
    const struct {
        std::string text;
        std::size_t max;
        std::string cut;
    } cases[] = {
        {"hello", 5, "hello"},
        {"hello world", 5, "hello [... 6 bytes cut]"},
        {"caf\xC3\xA9 au lait", 4, "caf [... 10 bytes cut]"},  // never half of the é
        {"\xF0\x9F\x8E\x99", 2, " [... 4 bytes cut]"},
        {std::string(16 << 20, 'x'), core::log::kPageLineLimit,
         std::string(core::log::kPageLineLimit, 'x') + " [... 16760832 bytes cut]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::log::cut_to_size(c.text, c.max), c.cut) << c.text.substr(0, 20);
}

TEST(LogInit, ASecondSetUpFails) {
    TempDir dir;
    LoggingChild child(dir);
    auto other = dir / "other.txt";
    // The failed second set-up must leave the first logger working, so an event is logged after it
    // and looked for in the first file.
    run_logging_child(child, std::nullopt, [&] {
        auto again = core::log::init(other);
        child_expect(!again.ok(), "second init failed");
        child_expect(again.error().chain() == "a process-wide logger is already installed",
                     "second init's error");
        LOG_INFO("halvorn", "still the first");
    });
    EXPECT_EQ(file_messages(child.log_file).back(), "still the first");
}

// A process forked from one that logs (a test's child, a helper before it
// runs another program) is a process of its own and sets up its own logger;
// its lines go to its file, not to the one it inherited.
TEST(LogInit, AForkedProcessSetsUpItsOwn) {
    TempDir dir;
    LoggingChild child(dir);
    auto own = dir / "forked.txt";
    run_logging_child(child, std::nullopt, [&] {
        // This already runs in a forked child, so here a second generation is made. It inherits
        // the installed logger in its memory and must still be allowed its own.
        pid_t forked = ::fork();
        if (forked == 0) {
            child_expect(core::log::init(own).ok(), "the forked process's init");
            LOG_INFO("halvorn", "in the forked process");
            // Leaves at once; otherwise the forked process would go on with the code below, which
            // belongs to its parent.
            std::_Exit(0);
        }
        int status = 0;
        // The order of the conditions matters: a failed fork gives -1, which waitpid would take to
        // mean any child. The exit code is read only after a normal exit. Waiting here also
        // finishes the forked process's file before this one tries to use the same path.
        child_expect(forked > 0 && ::waitpid(forked, &status, 0) == forked && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0,
                     "the forked process");
        child_expect(!core::log::init(own).ok(), "a second init in the same process");
        LOG_INFO("halvorn", "in the first process");
    });
    EXPECT_EQ(file_messages(own).back(), "in the forked process");
    auto first = file_messages(child.log_file);
    EXPECT_EQ(first.back(), "in the first process");
    // The other direction: the inherited file must not have received the forked process's line.
    EXPECT_EQ(std::count(first.begin(), first.end(), "in the forked process"), 0);
}

TEST(LogInit, FailsWhenTheFileCannotBeOpened) {
    TempDir dir;
    testing_support::write_file(dir / "taken", "a file where the folder should be");
    // Runs in the test process itself and not in a child. That works only because the set-up
    // fails; a logger installed here would stay for the later tests of this process.
    auto result = core::log::init(dir / "taken" / "log.txt");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(),
              "cannot open the log file " + (dir / "taken" / "log.txt").string());
    // Nothing was installed: the process still has the before-set-up behaviour.
    EXPECT_FALSE(core::log::enabled(Level::Warn, "halvorn"));
}

// Long lines from many threads: every line arrives whole, on both outputs.
TEST(LogConcurrency, LinesOfConcurrentThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    TempDir dir;
    LoggingChild child(dir);
    // The variable is needed for the second output: without it standard output would take errors
    // only, and these are debug lines.
    run_logging_child(child, "halvorn=debug", [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLinesEach; ++i) {
                    // Lengths vary from 1 to 20000 characters: thread 0 starts with 1, and thread
                    // 1 writes 1 + 997 + 131 = 1129 at its second line. Each thread fills its
                    // lines with its own letter, so a foreign piece is visible.
                    std::size_t length = 1 + (i * 997 + t * 131) % 20000;
                    LOG_DEBUG("halvorn::test", "{}:{}:{}", t, i,
                              std::string(length, static_cast<char>('a' + t)));
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
    });

    auto check = [&](const std::vector<std::string>& messages) {
        // The map gives 0 for a thread not seen yet, which is the number of its first line.
        std::map<int, int> next;  // per thread, lines arrive in that thread's order
        for (const auto& message : messages) {
            if (message.starts_with("logging to"))
                continue;
            // For "3:17:ddd" this reads 3 and 17 and sets consumed to 5, where the letters begin.
            // %n is not counted in the result, hence the 2.
            int t = 0, i = 0, consumed = 0;
            ASSERT_EQ(std::sscanf(message.c_str(), "%d:%d:%n", &t, &i, &consumed), 2) << message;
            // The same formula as in the writing threads; the two must be changed together.
            // Comparing the full text catches lost, added and mixed-in characters.
            std::size_t length = 1 + (i * 997 + t * 131) % 20000;
            ASSERT_EQ(message.substr(consumed), std::string(length, static_cast<char>('a' + t)));
            // Requires the numbers of a thread to come without gap, repeat or swap. Lines missing
            // at the end pass unnoticed here and are caught by the count below.
            ASSERT_EQ(i, next[t]++);
        }
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(next[t], kLinesEach);
    };
    check(file_messages(child.log_file));
    check(plain_messages(child.stdout_file));
}

// The function breaks standard output inside the child, after the logger is set up. The notice
// ends with the system's text for the error, so it differs between the two ways of failing.
struct BrokenOutput {
    const char* name;
    std::function<void()> break_stdout;
    const char* notice;
};

void PrintTo(const BrokenOutput& c, std::ostream* os) {
    *os << c.name;
}

class LogWriteFailure : public ::testing::TestWithParam<BrokenOutput> {};

// A line that cannot be written is lost with a notice; the process goes on and
// the other output still gets it.
TEST_P(LogWriteFailure, LosesTheLineWithANotice) {
    const BrokenOutput& c = GetParam();
    TempDir dir;
    LoggingChild child(dir);
    // The event is an error because, with the variable unset, standard output takes nothing lower,
    // and the broken output would never be written to.
    run_logging_child(
        child, std::nullopt,
        [&] {
            c.break_stdout();
            LOG_ERROR("halvorn", "nobody reads this");
        },
        c.notice);
    EXPECT_EQ(file_messages(child.log_file).back(), "nobody reads this");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LogWriteFailure,
    ::testing::Values(
        BrokenOutput{"DeviceFull",
                     [] {
                         // On Linux every write to this device fails as if the disk were full,
                         // though opening it succeeds.
                         int full = ::open("/dev/full", O_WRONLY);
                         child_expect(::dup2(full, STDOUT_FILENO) >= 0, "redirect to /dev/full");
                     },
                     "a log line for standard output was lost: No space left on device"},
        BrokenOutput{"ReaderGone",
                     [] {
                         // Once the read end is closed nobody can read the pipe, so a write fails
                         // with "Broken pipe". By default that also raises SIGPIPE, which ends the
                         // process, so the notice can appear only if the signal is kept from doing
                         // so.
                         int ends[2];
                         child_expect(::pipe(ends) == 0, "pipe");
                         ::close(ends[0]);
                         child_expect(::dup2(ends[1], STDOUT_FILENO) >= 0, "redirect to pipe");
                     },
                     "a log line for standard output was lost: Broken pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without set-up: only ERROR events, as plain lines on standard error.
TEST(LogBeforeSetUp, OnlyErrorsGoToStandardError) {
    // Asked in the test process itself. This holds only as long as no test installs a logger here,
    // which is why the successful set-ups run in children.
    EXPECT_TRUE(core::log::enabled(Level::Error, "halvorn"));
    EXPECT_FALSE(core::log::enabled(Level::Warn, "halvorn"));

    TempDir dir;
    auto err = dir / "stderr.txt";
    auto out = dir / "stdout.txt";
    // The child redirects both outputs to files and then logs a warning, an info and an error
    // without any set-up, so the files show what went where.
    EXPECT_EXIT(
        {
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT, 0600);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT, 0600);
            ::dup2(e, STDERR_FILENO);
            ::dup2(o, STDOUT_FILENO);
            LOG_WARN("halvorn", "a warning");
            core::log::write(Level::Info, "halvorn", "an info");
            LOG_ERROR("halvorn::engine", "an error {}", 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    auto lines = read_lines(err);
    ASSERT_EQ(lines.size(), 1u);
    // Only the end is compared, because the line starts with the current time.
    EXPECT_TRUE(lines[0].ends_with(" ERROR halvorn::engine: an error 1")) << lines[0];
    EXPECT_EQ(testing_support::read_file(out), "");
}

TEST(DailyLogFileName, UsesTheLocalDate) {
    // Hours at both ends of the day: in a zone away from UTC, one of them usually falls on another
    // UTC date, so a name built from UTC would fail there.
    for (int hour : {0, 12, 23}) {
        std::tm local{};
        // Years count from 1900 and months from 0, so 11 is December. The -1 further down lets
        // mktime work out whether summer time applies.
        local.tm_year = 2026 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 13;
        local.tm_hour = hour;
        local.tm_min = 59;
        local.tm_isdst = -1;
        EXPECT_EQ(core::log::daily_log_file_name(std::mktime(&local)), "log_2026-12-13.txt");
    }
}

}  // namespace
