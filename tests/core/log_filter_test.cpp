#include "core/log_filter.h"

#include <gtest/gtest.h>

namespace {

using core::log::Filter;
using core::log::Level;

struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool passes;
};

// Each case as its test's name shows it: the same in every run, so that ctest
// knows it again.
void PrintTo(const Case& c, std::ostream* out) {
    *out << '"' << c.directives << "\" " << static_cast<int>(c.level) << ' ' << c.target << " -> "
         << (c.passes ? "passes" : "held back");
}

class FilterTable : public ::testing::TestWithParam<Case> {};

TEST_P(FilterTable, DecidesWhichEventsPass) {
    const Case& c = GetParam();
    EXPECT_EQ(Filter::parse(c.directives).allows(c.level, c.target), c.passes)
        << '"' << c.directives << "\" with " << static_cast<int>(c.level) << " " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    ::testing::Values(
        // The file's default: the program's modules at DEBUG, nothing else at all.
        Case{"halvorn=DEBUG", Level::Debug, "halvorn::engine", true},
        Case{"halvorn=DEBUG", Level::Info, "halvorn", true},
        Case{"halvorn=DEBUG", Level::Trace, "halvorn::engine", false},
        Case{"halvorn=DEBUG", Level::Error, "webkit2gtk", false},
        // Targets are module paths: prefixes count at "::" boundaries only.
        Case{"halvorn=debug", Level::Error, "halvornx", false},
        Case{"halv=trace", Level::Error, "halvorn::x", false},
        Case{"halvorn::engine=trace", Level::Trace, "halvorn::engine::live", true},
        Case{"halvorn::engine=trace", Level::Trace, "halvorn::engines", false},
        // The longest matching target wins, whatever the order.
        Case{"halvorn=info,halvorn::engine=trace", Level::Trace, "halvorn::engine::live", true},
        Case{"halvorn::engine=trace,halvorn=info", Level::Debug, "halvorn::capture", false},
        Case{"halvorn::engine=off,halvorn=debug", Level::Error, "halvorn::engine", false},
        Case{"halvorn::engine=off,halvorn=debug", Level::Debug, "halvorn::engine_x", true},
        // A later directive for the same target replaces the earlier one.
        Case{"halvorn=debug,halvorn=error", Level::Debug, "halvorn", false},
        // A bare level covers every target not matched by a targeted directive.
        Case{"warn", Level::Warn, "webkit2gtk", true}, Case{"warn", Level::Info, "halvorn", false},
        Case{"error,halvorn=trace", Level::Trace, "halvorn::x", true},
        Case{"error,halvorn=trace", Level::Warn, "webkit2gtk", false},
        Case{"error,halvorn=trace", Level::Error, "webkit2gtk", true},
        Case{"off", Level::Error, "halvorn", false},
        // Level names in any case; targets are matched as written.
        Case{"WaRn", Level::Warn, "x", true}, Case{"halvorn=Info", Level::Info, "halvorn", true},
        Case{"HALVORN=debug", Level::Error, "halvorn", false},
        // Digits: 0 off, 1 error ... 5 trace.
        Case{"0", Level::Error, "x", false}, Case{"1", Level::Error, "x", true},
        Case{"1", Level::Warn, "x", false}, Case{"3", Level::Info, "x", true},
        Case{"3", Level::Debug, "x", false}, Case{"halvorn=4", Level::Debug, "halvorn", true},
        Case{"halvorn=4", Level::Trace, "halvorn", false}, Case{"5", Level::Trace, "x", true},
        // Blanks around parts and empty parts are tolerated.
        Case{" halvorn = debug , ", Level::Debug, "halvorn::engine", true},
        // Unparsable directives are skipped; the valid ones still apply.
        Case{"halvorn=loud,info", Level::Info, "halvorn", true},
        Case{"halvorn=loud,info", Level::Debug, "halvorn", false},
        Case{"bogus,halvorn=debug", Level::Error, "webkit2gtk", false}));

// Text without any valid directive: ERROR for every target, and nothing below.
class NoValidDirective : public ::testing::TestWithParam<const char*> {};

TEST_P(NoValidDirective, GivesErrorForEveryTarget) {
    Filter filter = Filter::parse(GetParam());
    EXPECT_TRUE(filter.allows(Level::Error, "halvorn::engine"));
    EXPECT_TRUE(filter.allows(Level::Error, "webkit2gtk"));
    EXPECT_FALSE(filter.allows(Level::Warn, "halvorn::engine"));
    EXPECT_FALSE(filter.allows(Level::Warn, "webkit2gtk"));
}

INSTANTIATE_TEST_SUITE_P(Texts, NoValidDirective,
                         ::testing::Values("", ",", "verbose", "6", "halvorn=", "=debug",
                                           "halvorn=loud", "halvorn:engine=debug",
                                           "halvorn::=debug", "halvorn engine=info",
                                           "halvorn=debug=info"));

}  // namespace
