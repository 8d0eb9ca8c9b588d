// Panic reports, checked in forked children that log to a file of their own.
#include "core/panic.h"

#include "core/log.h"
#include "support/logging_child.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using testing_support::LoggingChild;
using testing_support::read_lines;
using testing_support::run_logging_child;
using testing_support::TempDir;

// The PANIC lines of a child's log file, each checked for level and target.
std::vector<std::string> panic_lines(const std::filesystem::path& log_file) {
    std::vector<std::string> messages;
    for (const auto& text : read_lines(log_file)) {
        auto line = nlohmann::json::parse(text);
        std::string message = line["fields"]["message"];
        // Other messages in the same log are skipped, so callers can compare the whole list of
        // panics.
        if (!message.starts_with("PANIC"))
            continue;
        EXPECT_EQ(line["level"], "ERROR");
        EXPECT_EQ(line["target"], "halvorn::observability");
        messages.push_back(message);
    }
    return messages;
}

// A crash dialog that records each text it is asked to show, one per line
// with its line feeds escaped.
std::function<void(std::string)> recording_dialog(const std::filesystem::path& file) {
    // The path is captured by value, since the dialog may run long after this function returned.
    // Each call opens the file in append mode and closes it again, so the text is on file even if
    // the process aborts next.
    return [file](std::string text) {
        std::string escaped;
        for (char c : text)
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::ofstream(file, std::ios::app) << escaped << '\n';
    };
}

// __LINE__ is the line of this declaration, and the core::panic call stands two lines below it.
// Inserting a line between them breaks the location expected in the log.
constexpr int kPanicLine = __LINE__ + 2;
[[noreturn]] void panic_with_state(int state) {
    core::panic(fmt::format("bad state {}", state));
}

// Holds backslash-n pairs rather than line feeds, to match the escaped single line that
// recording_dialog writes. The folder is the one the tests pass to set_crash_dialog.
const std::string kDialogText =
    "ORVEL hit an unexpected error.\\n\\nA log was saved at:\\n/data/orvel";

TEST(CrashDialogText, PointsToTheLogFolder) {
    EXPECT_EQ(core::crash_dialog_text("/home/u/.local/share/com.orvel.app"),
              "ORVEL hit an unexpected error.\n\nA log was saved at:\n"
              "/home/u/.local/share/com.orvel.app");
    EXPECT_EQ(core::crash_dialog_text(""),
              "ORVEL hit an unexpected error.\n\nA log was saved at:\n");
}

// Each payload escapes a worker thread's body; every one is logged and shown.
TEST(PanicHook, LogsAndShowsEveryPanicOfWorkerThreads) {
    TempDir dir;
    LoggingChild child(dir);
    auto dialogs = dir / "dialogs.txt";
    run_logging_child(
        child, std::nullopt,
        [&] {
            core::set_crash_dialog(recording_dialog(dialogs), "/data/orvel");
            core::install_terminate_hook();
            // One body for each kind of payload: a core::panic, a std::exception, a std::string, a
            // C string, and an int that has no text to report.
            std::vector<std::function<void()>> bodies{
                [] { panic_with_state(7); },
                [] { throw std::runtime_error("disk gone"); },
                [] { throw std::string("owned text"); },
                [] { throw "borrowed text"; },
                [] { throw 42; },
            };
            // Each thread is joined before the next starts, which fixes the order of the log lines
            // compared below.
            for (auto& body : bodies)
                std::thread([&] { core::run_guarded(body); }).join();
        },
        // The default report still follows each panic on standard error.
        "panicked at unknown:\nunknown panic");

    // Only core::panic supplies a source location; a plain throw is logged as "at unknown". The
    // thrown 42 carries no message, so its text becomes "unknown panic".
    std::vector<std::string> expected{
        fmt::format("PANIC at {}:{}: bad state 7", __FILE__, kPanicLine),
        "PANIC at unknown: disk gone",
        "PANIC at unknown: owned text",
        "PANIC at unknown: borrowed text",
        "PANIC at unknown: unknown panic",
    };
    EXPECT_EQ(panic_lines(child.log_file), expected);
    // The dialog text does not depend on the panic, so five panics give five equal lines.
    EXPECT_EQ(read_lines(dialogs), std::vector<std::string>(expected.size(), kDialogText));
}

TEST(PanicHook, ADialogThatFailsLeavesTheNextPanicReported) {
    TempDir dir;
    LoggingChild child(dir);
    run_logging_child(child, std::nullopt, [] {
        // The exception thrown by the dialog must not leave report_panic, or the second report
        // would never be made.
        core::set_crash_dialog([](std::string) { throw std::runtime_error("no display"); }, "");
        core::install_terminate_hook();
        core::report_panic("a.cpp:1", "first");
        core::report_panic("a.cpp:2", "second");
    });
    EXPECT_EQ(panic_lines(child.log_file),
              (std::vector<std::string>{"PANIC at a.cpp:1: first", "PANIC at a.cpp:2: second"}));
}

TEST(PanicHook, WithoutADialogPanicsAreOnlyLogged) {
    TempDir dir;
    LoggingChild child(dir);
    run_logging_child(child, std::nullopt, [] {
        core::install_terminate_hook();
        // With no dialog set, the panic still has to reach the log, and run_guarded has to return
        // so that the child can end normally.
        core::run_guarded([] { throw std::logic_error("no handle yet"); });
    });
    EXPECT_EQ(panic_lines(child.log_file),
              std::vector<std::string>{"PANIC at unknown: no handle yet"});
}

// Before the hook is installed a panic gets the default report only.
TEST(PanicHook, BeforeInstallationOnlyTheDefaultReport) {
    TempDir dir;
    LoggingChild child(dir);
    auto dialogs = dir / "dialogs.txt";
    run_logging_child(
        child, std::nullopt,
        [&] {
            core::set_crash_dialog(recording_dialog(dialogs), "/data/orvel");
            std::thread([] {
                // The default report quotes the thread's name, so the thread gets a known one
                // first.
                pthread_setname_np(pthread_self(), "recorder");
                core::report_panic("rec.cpp:9", "early");
            }).join();
        },
        "thread 'recorder' panicked at rec.cpp:9:\nearly");
    EXPECT_TRUE(panic_lines(child.log_file).empty());
    // recording_dialog creates its file on the first call, so a missing file means the dialog was
    // never called.
    EXPECT_FALSE(std::filesystem::exists(dialogs));
}

// One way of reaching std::terminate, with the log line and the standard error text it must
// produce.
struct TerminateCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*cause)();
    const char* logged;
    const char* previous_handler_says;  // the default terminate handler's words
};

// Found by googletest through argument-dependent lookup; failures then show the case name instead
// of the raw bytes of the struct.
void PrintTo(const TerminateCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminateHook : public ::testing::TestWithParam<TerminateCase> {};

// std::terminate is reported, then handed to the handler it replaced.
TEST_P(TerminateHook, ReportsThenCallsThePreviousHandler) {
    const TerminateCase& c = GetParam();
    TempDir dir;
    LoggingChild child(dir);
    auto dialogs = dir / "dialogs.txt";
    // The statement runs in a child process, and the parent reads the files it left. Reaching
    // _Exit(0) would mean that the cause returned, which fails the expected SIGABRT.
    EXPECT_EXIT(
        {
            testing_support::start_child_logging(child, std::nullopt);
            core::set_crash_dialog(recording_dialog(dialogs), "/data/orvel");
            core::install_terminate_hook();
            core::install_terminate_hook();  // a second call must not chain the hook to itself
            c.cause();
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), c.previous_handler_says);
    // Exactly one line is expected, so a hook that ran twice for one termination would fail here.
    EXPECT_EQ(panic_lines(child.log_file), std::vector<std::string>{c.logged});
    EXPECT_EQ(read_lines(dialogs), std::vector<std::string>{kDialogText});
}

// The first case terminates with an exception in flight, the second without one, which changes
// both the logged text and the words of the default handler. The last argument turns each case
// name into the test's suffix, so names must be unique and limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, TerminateHook,
    ::testing::Values(
        TerminateCase{"EscapedException",
                      [] { std::thread([] { throw std::runtime_error("escaped"); }).join(); },
                      "PANIC at unknown: escaped",
                      "terminate called after throwing an instance of 'std::runtime_error'"},
        TerminateCase{"NoException", [] { std::terminate(); }, "PANIC at unknown: unknown panic",
                      "terminate called without an active exception"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
