/*
 * Tests how the desktop autostart entry is kept in step with a setting. sync_run_entry compares
 * the Exec value of the entry file with the command line for the current program, then writes,
 * removes or leaves the file and reports which it did. The fixture points the XDG folders into a
 * temporary one, so that the entry and the settings of the real session stay untouched.
 */
#include "desktop/autostart.h"
#include "core/settings_store.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using autostart::AutostartEntrySync;
using Outcome = AutostartEntrySync::Outcome;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class AutostartTest : public ::testing::Test {
  protected:
    // The variables must be set before a test first touches the entry or the settings, because the
    // paths come from them.
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (tmp / "config").string());
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        exe = *autostart::current_exe_string();
    }
    fs::path entry() const { return tmp / "config" / "autostart" / "com.orvel.app.desktop"; }
    // Writes exec exactly as given, without quoting or escaping, so that a test can plant
    // malformed or outdated entries.
    void write_entry(const std::string& exec) {
        write_file(entry(), "[Desktop Entry]\nType=Application\nExec=" + exec + "\n");
    }
    std::string exec_value() { return autostart::read_run_entry()->value_or("<none>"); }

    TempDir tmp;
    EnvGuard env;
    std::string exe;
};

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char can have for bytes above 127;
    // hence the cast to unsigned char.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(AutostartTest, SyncTable) {
    struct Case {
        std::optional<std::string> entry;  // none: no entry file
        bool on;
        Outcome outcome;
    };
    // Built by hand so that the expectation does not depend on quoted_command_line. This matches
    // as long as the test program's path has no character that needs escaping.
    std::string quoted = "\"" + exe + "\" --autostart";
    // Case and outer spaces do not matter for a match. The right path and flag without quotes
    // count as Requoted. Another path, a missing flag or "--autostart=1" leads to a fresh
    // registration.
    const Case cases[] = {
        {quoted, true, Outcome::AlreadyRegistered},
        {"  \"" + upper(exe) + "\" --autostart ", true, Outcome::AlreadyRegistered},
        {exe + " --autostart", true, Outcome::Requoted},
        {"\"/opt/old/orvel\" --autostart", true, Outcome::Registered},
        {"\"" + exe + "\"", true, Outcome::Registered},
        {"\"" + exe + "\"", false, Outcome::Removed},
        {quoted, false, Outcome::Removed},
        {std::nullopt, true, Outcome::Registered},
        {std::nullopt, false, Outcome::AlreadyAbsent},
        {"\"" + exe + "\" --autostart=1", true, Outcome::Registered},
    };
    for (const auto& c : cases) {
        // Clears what the previous row left; removing a file that is not there is no error.
        fs::remove(entry());
        if (c.entry)
            write_entry(*c.entry);
        auto sync = autostart::sync_run_entry(c.on);
        EXPECT_EQ(sync.outcome, c.outcome) << c.entry.value_or("<none>") << " on=" << c.on;
        if (c.on) {
            // A recognised entry keeps its own text, odd case and spaces included. In the other
            // cases with the setting on, the file must end up with the standard form.
            bool untouched = c.outcome == Outcome::AlreadyRegistered;
            EXPECT_EQ(exec_value(), untouched ? *c.entry : quoted) << c.entry.value_or("<none>");
        } else {
            EXPECT_FALSE(fs::exists(entry()));
        }
    }
}

TEST_F(AutostartTest, QuotingSurvivesSpecialCharactersInThePath) {
    std::string odd = "/opt/My \"Apps\"/$HOME/or\\vel";
    std::string line = autostart::quoted_command_line(odd);
    // Quotes, dollar signs and backslashes each get a backslash in front. The single backslash in
    // the path thus becomes two here, and four in the file after the second round of escaping.
    EXPECT_EQ(line, R"("/opt/My \"Apps\"/\$HOME/or\\vel" --autostart)");
    ASSERT_TRUE(autostart::write_run_entry(line).ok());
    EXPECT_EQ(exec_value(), line);  // the file's own escaping is undone on reading
    // The value's own escaping doubles every backslash of the quoted argument.
    EXPECT_NE(read_file(entry()).find(R"(Exec="/opt/My \\"Apps\\"/\\$HOME/or\\\\vel" --autostart)"),
              std::string::npos)
        << read_file(entry());
}

// An install path with the characters the Exec quoting escapes is
// registered once and then recognised at every later start.
TEST_F(AutostartTest, AnOddInstallPathIsRegisteredOnce) {
    for (std::string odd : {"/opt/My \"Apps\"/orvel", "/opt/$HOME/orvel", "/opt/back`tick`/orvel",
                            "/opt/back\\slash/orvel"}) {
        SCOPED_TRACE(odd);
        fs::remove(entry());
        EXPECT_EQ(autostart::sync_run_entry(true, odd).outcome, Outcome::Registered);
        // The first call wrote the escaped path; this one must read it back and find it equal. A
        // mismatch would rewrite the entry at every start.
        EXPECT_EQ(autostart::sync_run_entry(true, odd).outcome, Outcome::AlreadyRegistered);
        EXPECT_EQ(exec_value(), autostart::quoted_command_line(odd));
    }
}

TEST_F(AutostartTest, SettingIsOffOnlyForAnExplicitFalse) {
    // The handle leads to the same store that the setting is read from, so each set() is seen at
    // once without a save.
    auto store = *core::settings_store();
    EXPECT_TRUE(autostart::start_with_session_setting());
    // A string is not the boolean false, so the default of on still applies.
    store->set("system", core::Json{{"startWithWindows", "no"}});
    EXPECT_TRUE(autostart::start_with_session_setting());
    store->set("system", core::Json{{"startWithWindows", false}});
    EXPECT_FALSE(autostart::start_with_session_setting());
}

TEST_F(AutostartTest, DisplayTexts) {
    // Only the failure carries a detail, which is appended to its text.
    EXPECT_EQ((AutostartEntrySync{Outcome::SyncFailed, "disk full"}).display(),
              "sync FAILED: disk full");
    EXPECT_EQ((AutostartEntrySync{Outcome::AlreadyAbsent, {}}).display(), "already absent");
}

}  // namespace
