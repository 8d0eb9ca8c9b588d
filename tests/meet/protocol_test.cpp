// The meeting link's pieces without a socket: the stored token and its safe
// form, titles, log texts and the /log rate window.
#include "core/settings_store.h"
#include "meet/link_http.h"
#include "meet/link_listener.h"
#include "meet/meet_token.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using core::Json;
using namespace std::chrono_literals;

// Each case stores a token, asks for the link token and asks again. A usable token comes back
// unchanged; otherwise a replacement is generated and stored, so the second call must give the
// same value as the first.
TEST(LinkToken, AStoredTokenIsKeptOnlyWhenItTravelsUnchangedInAQuery) {
    struct Case {
        const char* what;
        Json stored;  // the "meet" object, or null for none
        // True when link_token() must return the stored text as it is; false when it must put a
        // new token in its place.
        bool kept;
    };
    const Case cases[] = {
        {"a UUID", Json{{"token", "0f8fad5b-d9cb-469f-a165-70867728950e"}}, true},
        {"letters and digits", Json{{"token", "AbC123"}}, true},
        {"no meet object", nullptr, false},
        {"not text", Json{{"token", 42}}, false},
        {"only spaces", Json{{"token", "   "}}, false},
        {"surrounding spaces", Json{{"token", " abc "}}, false},
        {"query syntax", Json{{"token", "abc&token=x"}}, false},
        {"percent", Json{{"token", "ab%2D"}}, false},
        {"non-ASCII", Json{{"token", "tökén"}}, false},
    };
    for (const auto& c : cases) {
        testing_support::TempDir tmp;
        testing_support::EnvGuard env;
        // Set before the store is opened, so that each case reads and writes a settings file in
        // its own temporary folder and no token carries over from the case before.
        env.set("XDG_DATA_HOME", tmp.path().string());
        auto store = core::settings_store();
        ASSERT_TRUE(store.ok());
        // The extra "other" member is a marker: it survives when the token is kept and disappears
        // when the object is replaced. The null case stores nothing at all.
        if (!c.stored.is_null())
            (*store)->set("meet", Json{{"token", c.stored["token"]}, {"other", 1}});
        auto token = meet::link_token();
        ASSERT_TRUE(token.ok()) << c.what << ": " << token.error().chain();
        if (c.kept) {
            EXPECT_EQ(*token, c.stored["token"].get<std::string>()) << c.what;
            EXPECT_EQ((*store)->get("meet")->size(), 2u) << c.what;
        } else {
            // 36 characters is the length of a UUID written with its hyphens.
            EXPECT_EQ(token->size(), 36u) << c.what;
            EXPECT_TRUE(meet::is_usable_token(*token)) << c.what;
            // The new token replaces the whole object, on disk too.
            EXPECT_EQ((*store)->get("meet"), (Json{{"token", *token}})) << c.what;
            // Parsed from the file itself, since the store's own answer would not show that the
            // new token was written out.
            auto on_disk = Json::parse(
                testing_support::read_file(tmp.path() / "com.orvel.app" / "settings.json"));
            EXPECT_EQ(on_disk["meet"]["token"], *token) << c.what;
        }
        EXPECT_EQ(meet::link_token().value(), *token) << c.what << ": read again";
    }
}

TEST(LinkTitle, CleanedOrRefused) {
    // Refusal applies to the whole cleaned title: a meeting code followed by a word passes, as do
    // codes with other group lengths or a digit. The length limit is 120: 119 letters plus " b"
    // make 121 characters, the cut leaves a trailing space, and dropping it gives 119.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  Weekly \t sync\n", "Weekly sync"},
        {"meet", std::nullopt},
        {"MEET", std::nullopt},
        {" Google\u2003 Meet ", std::nullopt},
        {"abc-defg-hij", std::nullopt},
        {"ABC-DEFG-HIJ", std::nullopt},
        {"abc-defg-hij standup", "abc-defg-hij standup"},
        {"abcd-efg-hij", "abcd-efg-hij"},
        {"ab1-defg-hij", "ab1-defg-hij"},
        {"Meet with Ana", "Meet with Ana"},
        {"", std::nullopt},
        {std::string(119, 'a') + " b", std::string(119, 'a')},
        {std::string(150, 'a'), std::string(120, 'a')},
    };
    for (const auto& [title, expected] : cases)
        EXPECT_EQ(meet::http::clean_title(title), expected) << title;
}

TEST(LinkLogTexts, ReportsAreLoggedAsTheyCame) {
    auto log = meet::http::LogPost::parse(
        R"({"event":"joined","strategy":"dom","participants":3,"seconds":12,"version":"1.0.2"})");
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(meet::http::log_line(*log),
              "meet-ext: joined strategy=dom participants=3 seconds=12 v=1.0.2");
    // A participants report without a count is logged as "unknown" rather than as zero, and tsMs
    // never appears in these lines.
    const std::pair<const char*, const char*> calls[] = {
        {R"({"state":"participants","tsMs":1})", "meet-ext: call participants=unknown"},
        {R"({"state":"participants","tsMs":1,"count":4})", "meet-ext: call participants=4"},
        {R"({"state":"joined","tsMs":1})", "meet-ext: call joined"},
        {R"({"state":"left","tsMs":1,"reason":"tab-closed"})",
         "meet-ext: call left reason=tab-closed"},
    };
    for (const auto& [body, line] : calls) {
        auto post = meet::http::CallPost::parse(body);
        ASSERT_TRUE(post.ok()) << body;
        EXPECT_EQ(meet::http::call_line(*post), line);
    }
    // An identifier starts with a lowercase letter; digits and hyphens may follow. 33 characters
    // are too many.
    EXPECT_TRUE(meet::http::is_ident("a"));
    EXPECT_TRUE(meet::http::is_ident("popup-open-2"));
    EXPECT_FALSE(meet::http::is_ident("2popup"));
    EXPECT_FALSE(meet::http::is_ident(std::string(33, 'a')));
    EXPECT_FALSE(meet::http::is_ident("Popup"));
}

TEST(LinkRateLimit, ThirtyLinesAMinuteThenOneNotice) {
    // An hour past the clock's epoch, so that the backwards step of 120 s below still lands after
    // it.
    auto start = std::chrono::steady_clock::time_point{} + 1h;
    meet::RateLimit rate(start);
    using Verdict = meet::RateLimit::Verdict;
    // At 59 s the window that began at the start is still open, so these calls use up its 30
    // lines.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(rate.hit(start + 59s), Verdict::Allowed);
    EXPECT_EQ(rate.hit(start + 59s), Verdict::FirstRefusal);
    EXPECT_EQ(rate.hit(start + 59s), Verdict::LaterRefusal);
    // A clock that went backwards does not open a window.
    EXPECT_EQ(rate.hit(start - 120s), Verdict::LaterRefusal);
    // 60 s after the window's start a new one begins with this line.
    EXPECT_EQ(rate.hit(start + 60s), Verdict::Allowed);
    // Only 29 remain, because the line that opened this window at 60 s counted as its first.
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(rate.hit(start + 61s), Verdict::Allowed);
    // The first-refusal notice is due once per window, so the new window gives it again.
    EXPECT_EQ(rate.hit(start + 61s), Verdict::FirstRefusal);
}

}  // namespace
