// Feedback messages: the checks and cleaning of what the user wrote, the
// system line, and the messages sent to a loopback HTTPS service with the
// service's answers turned into the dialog's codes.
#include "desktop/feedback.h"
#include "desktop_commands.h"
#include "engine/loopback_https_server.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using desktop_test::command_error;
using engine_test::LoopbackHttpsServer;
using engine_test::SeenRequest;
using engine_test::TlsConnection;

// Tests feedback in two stages: first the plain checks on addresses, text, system line and service
// address, then whole sends through the command table. For a send, the fixture starts a loopback
// server, points the service variable at it and trusts its certificate. The test then compares the
// command's answer with the expected one and, where it matters, the request the server saw. The
// variable has to be set before a message is sent, because it decides where the message goes.
TEST(FeedbackChecks, EmailAddresses) {
    struct Case {
        std::string address;
        bool valid;
    };
    // Dropping one letter with substr(1) gives 242 + 12 = 254, which passes, so the last two rows
    // pin the limit between 254 and 255.
    std::string long_local(243, 'a');  // 243 + "@example.com" = 255
    for (const auto& [address, valid] : std::vector<Case>{
             {"ann@example.de", true},
             {"  ann@example.com  ", true},
             {"ann@mail.example.org", true},
             {"ann@example", false},
             {"@example.com", false},
             {"ann@.com", false},
             {"ann@example.c", false},
             {"ann@example.c0m", false},
             {"an n@example.com", false},
             {"ann@exa@mple.com", false},
             {"ann\u00a0b@example.com", false},
             {"<ann>@example.com", false},
             {"ann@example.com\u00e9", false},
             {long_local + "@example.com", false},
             {long_local.substr(1) + "@example.com", true},
         }) {
        // The address is streamed so that a failure names the row it came from.
        EXPECT_EQ(feedback::is_valid_email(address), valid) << address;
    }
}

TEST(FeedbackChecks, TextCleaning) {
    // Folds both outcomes into one string: an error becomes "!code: message", cleaned text is
    // returned as it is. The code for empty text is the caller's, which is why it is passed in
    // here.
    auto cleaned = [](std::string text) {
        auto result = feedback::clean_feedback_text(text, "empty_message");
        if (auto* error = std::get_if<api::CommandError>(&result))
            return "!" + error->code + ": " + error->message;
        return std::get<std::string>(result);
    };
    EXPECT_EQ(cleaned("\r\nhello\r"), "hello");
    // Both "\r\n" and a lone "\r" become "\n", while the tab is kept although it is a control
    // character.
    EXPECT_EQ(cleaned("a\r\nb\rc\n\td"), "a\nb\nc\n\td");
    // The bytes 01, 1b and 7f and the code points U+0085 and U+009F vanish without leaving a gap;
    // the ordinary space stays, which gives "bell xy".
    EXPECT_EQ(cleaned("be\x01l\x1bl\x7f \u0085x\u009fy"), "bell xy");
    // Once the control characters are gone only spaces remain, and the wide space U+3000 counts as
    // one, so nothing is left to send.
    EXPECT_EQ(cleaned("  \x01\x02 \u3000 "), "!empty_message: Write something first.");
    // Trimming comes before counting: 4,001 characters go in, the line feed is dropped and the
    // remaining 4,000 just fit.
    EXPECT_EQ(cleaned(std::string(4000, 'x') + "\n"), std::string(4000, 'x'));
    EXPECT_EQ(cleaned(std::string(4001, 'x')),
              "!message_too_long: Keep it under 4,000 characters.");
    // Code points, not bytes: 4,000 two-byte letters pass.
    std::string umlauts;
    // The result is 8,000 bytes long, so a limit counted in bytes would refuse it.
    for (int i = 0; i < 4000; ++i)
        umlauts += "\u00e4";
    EXPECT_EQ(cleaned(umlauts), umlauts);
}

TEST(FeedbackChecks, SystemLineFromOsRelease) {
    testing_support::TempDir dir;
    // Each call overwrites the same file, so the cases do not affect each other.
    auto line = [&](const std::string& content) {
        testing_support::write_file(dir / "os-release", content);
        return feedback::os_version_line_from(dir / "os-release");
    };
    EXPECT_EQ(line("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(line("PRETTY_NAME='Fedora Linux 40'\n"), "Fedora Linux 40");
    // The quote, backtick, dollar sign, semicolon and angle brackets are dropped and the letters
    // kept, so Odd and b join up.
    EXPECT_EQ(line("PRETTY_NAME=Odd\"`$;<b>\n"), "Oddb");
    // A long name is cut to 64 characters, not refused.
    EXPECT_EQ(line("PRETTY_NAME=\"" + std::string(80, 'x') + "\"\n"), std::string(64, 'x'));
    // Without PRETTY_NAME the NAME entry is not used instead; the line falls back to "Linux", as
    // it does for a missing file.
    EXPECT_EQ(line("NAME=Something\n"), "Linux");
    EXPECT_EQ(feedback::os_version_line_from(dir / "missing"), "Linux");
}

TEST(FeedbackChecks, ServiceAddressOverride) {
    testing_support::EnvGuard env;
    env.unset(feedback::kServiceVariable);
    EXPECT_EQ(feedback::service_base_url(), feedback::kBuiltInService);
    // A variable holding only spaces counts as unset.
    env.set(feedback::kServiceVariable, "   ");
    EXPECT_EQ(feedback::service_base_url(), feedback::kBuiltInService);
    env.set(feedback::kServiceVariable, " https://127.0.0.1:9/x");
    // The blank test does not trim the value: the leading space comes back unchanged.
    EXPECT_EQ(feedback::service_base_url(), " https://127.0.0.1:9/x");
}

class FeedbackSendTest : public testing::Test {
  protected:
    // The server has to be running first, since both the address and the certificate file are
    // taken from it. Each call replaces the server, so requests() starts empty again.
    void serve(LoopbackHttpsServer::Handler handler) {
        server_ = std::make_unique<LoopbackHttpsServer>(std::move(handler));
        env_.set(feedback::kServiceVariable, server_->base_url());
        app_.trust(server_->ca_file());
    }
    void answer_with(int status, std::string body) {
        // Status and body are captured by copy because the handler runs after this function has
        // returned.
        serve([status, body](const SeenRequest&, TlsConnection& c) { c.answer(status, body); });
    }
    core::Answer contact(const std::string& email, const std::string& message) {
        return app_.call("feedback_send_contact", {{"email", email}, {"message", message}});
    }
    core::Answer bug(const std::string& description) {
        return app_.call("feedback_send_bug_report", {{"description", description}});
    }

    testing_support::EnvGuard env_;
    desktop_test::DesktopApp app_;
    std::unique_ptr<LoopbackHttpsServer> server_;
};

TEST_F(FeedbackSendTest, AContactMessageIsPostedAsJson) {
    answer_with(204, "");
    auto answer = contact("  ann@example.com ", "\r\nhello\r");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Success carries no data: the answer's value is JSON null.
    EXPECT_EQ(answer.value, nullptr);
    auto seen = server_->requests();
    // An ASSERT, because the lines below index the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/contact");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // Compared as exact text: the address has been trimmed and the line endings cleaned before the
    // body was written.
    EXPECT_EQ(seen[0].body, R"({"email":"ann@example.com","message":"hello"})");
}

TEST_F(FeedbackSendTest, ABugReportCarriesTheVersionAndTheSystemLine) {
    answer_with(200, "{}");
    // The bell character is removed and "\r\n" becomes "\n"; the quotes stay and are escaped by
    // the JSON writer.
    auto answer = bug("It \"crashed\"\u0007 when I\r\nclicked");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/v1/bug");
    core::Json expected = core::Json::object();
    expected["description"] = "It \"crashed\" when I\nclicked";
    expected["appVersion"] = ORVEL_APP_VERSION;
    // The key is called windowsVersion on the wire, though its value is whatever os_version_line()
    // gives on this system.
    expected["windowsVersion"] = feedback::os_version_line();
    EXPECT_EQ(seen[0].body, expected.dump());
}

TEST_F(FeedbackSendTest, BadInputIsAnsweredWithoutARequest) {
    // The server would accept any message, so an error below can only come from the checks made
    // before sending.
    answer_with(204, "");
    struct Case {
        core::Answer answer;
        core::Json error;
    };
    // The commands run while this table is being filled; the loop afterwards only compares stored
    // answers.
    std::vector<Case> cases;
    cases.push_back({contact("ann@example", "hi"),
                     command_error("invalid_email", "That doesn't look like an email address.")});
    cases.push_back({contact(std::string(243, 'a') + "@example.com", "hi"),
                     command_error("invalid_email", "That doesn't look like an email address.")});
    cases.push_back({contact("ann@example.com", " \x01\r\n "),
                     command_error("empty_message", "Write something first.")});
    cases.push_back({contact("ann@example.com", std::string(4001, 'x')),
                     command_error("message_too_long", "Keep it under 4,000 characters.")});
    // The same message text as for an empty contact message, but with a code of its own.
    cases.push_back({bug(""), command_error("empty_description", "Write something first.")});
    cases.push_back({bug(std::string(4001, 'x')),
                     command_error("message_too_long", "Keep it under 4,000 characters.")});
    for (const auto& [answer, error] : cases) {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, error);
    }
    // The error answers alone would not show that the checks come before the sending; the empty
    // request list does.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(FeedbackSendTest, TheServiceAnswersBecomeTheDialogsCodes) {
    struct Case {
        int status;
        std::string body;
        core::Json error;
    };
    // A string under "error" in a JSON body becomes the code. Otherwise 429 gives
    // "too_many_requests" and the other statuses here give "server", also for {"error":7}, where
    // the value is not a string. The message names only the status, so retryIn is not passed on.
    for (const auto& [status, body, error] : std::vector<Case>{
             {429, R"({"error":"slow_down","retryIn":60})",
              command_error("slow_down", "the service answered 429")},
             {429, "Too many", command_error("too_many_requests", "the service answered 429")},
             {500, "<html>oops</html>", command_error("server", "the service answered 500")},
             {400, R"({"error":"bad_email"})",
              command_error("bad_email", "the service answered 400")},
             {503, R"({"error":7})", command_error("server", "the service answered 503")},
         }) {
        answer_with(status, body);
        auto answer = contact("ann@example.com", "hi");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, error) << status << " " << body;
    }
}

TEST_F(FeedbackSendTest, NetworkFailuresAreNetworkErrors) {
    // No server trusted: the certificate is refused.
    LoopbackHttpsServer untrusted([](const SeenRequest&, TlsConnection& c) { c.answer(204, ""); });
    // Unlike serve(), this sets the address without calling trust(), so only the certificate
    // stands in the way.
    env_.set(feedback::kServiceVariable, untrusted.base_url());
    auto answer = contact("ann@example.com", "hi");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "network");
    // The wording is left open here; only an empty message would fail.
    EXPECT_FALSE(answer.value["message"].get<std::string>().empty());

    // Plain http is refused before anything is sent.
    env_.set(feedback::kServiceVariable, "http://127.0.0.1:9");
    answer = bug("it broke");
    EXPECT_EQ(answer.value["code"], "network");
}

TEST_F(FeedbackSendTest, AServiceThatNeverAnswersTimesOut) {
    // The handler takes the request and never replies, so the call can end only through the
    // client's own time limit.
    serve([](const SeenRequest&, TlsConnection& c) { c.stall(); });
    auto answer = contact("ann@example.com", "hi");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "network");
    // Leaving out the first letter matches both "Timed out" and "timed out".
    EXPECT_NE(answer.value["message"].get<std::string>().find("imed out"), std::string::npos)
        << answer.value.dump();
}

}  // namespace
