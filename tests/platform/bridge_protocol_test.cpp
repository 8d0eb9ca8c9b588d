/*
 * Pins down the text protocol between page and app: which messages become a request, how an answer
 * is written back, and which addresses are the app's own or go to the system. parse_bridge_request
 * gives a request or nothing, so the refusal tests need only look for an empty result. Replies are
 * compared as text, which makes the order of keys part of the check.
 */
#include "platform/bridge_protocol.h"
#include "platform/app_origin.h"

#include "core/json_strict.h"

#include <gtest/gtest.h>

namespace {

using Kind = platform::BridgeRequest::Kind;

TEST(BridgeProtocol, ReadsCommandsAndFacilitiesWithObjectArgumentsAndTheirCallId) {
    auto command = platform::parse_bridge_request(
        R"({"command":"ui_log","args":{"msg":"hi"},"call":"k3x:7"})");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, Kind::Command);
    EXPECT_EQ(command->name, "ui_log");
    EXPECT_EQ(command->args, core::Json::parse(R"({"msg":"hi"})"));
    EXPECT_EQ(command->call, "k3x:7");

    // Arguments left out and arguments given as null both become an empty object, so code that
    // handles a request sees one form.
    for (const char* text : {R"({"facility":"app.version","call":"1"})",
                             R"({"facility":"app.version","args":null,"call":"1"})"}) {
        auto facility = platform::parse_bridge_request(text);
        ASSERT_TRUE(facility) << text;
        EXPECT_EQ(facility->kind, Kind::Facility);
        EXPECT_EQ(facility->args, core::Json::object());
    }
}

TEST(BridgeProtocol, RefusesMalformedMessages) {
    // In order: not an object; neither or both of command and facility; a command that is no
    // string; arguments that are no object; text after the message; a call id missing or not a
    // string.
    for (const char* text :
         {"", "not json", "[]", R"({"args":{},"call":"1"})",
          R"({"command":"a","facility":"b","call":"1"})", R"({"command":5,"call":"1"})",
          R"({"command":"a","args":[1],"call":"1"})", R"({"command":"a","args":"x","call":"1"})",
          R"({"command":"a","call":"1"} trailing)", R"({"command":"a"})",
          R"({"command":"a","call":7})"}) {
        EXPECT_FALSE(platform::parse_bridge_request(text)) << text;
    }
}

// Page messages go through the strict reader: what a lenient parser would
// guess at (a repeated name, a NUL byte, nesting without end) is refused.
TEST(BridgeProtocol, RefusesWhatOnlyALenientReaderWouldTake) {
    using namespace std::string_literals;
    // The arrays start inside two objects, the message and its args, so the innermost lies at
    // kJsonMaxDepth + 2.
    std::string deep = R"({"command":"a","call":"1","args":{"x":)" +
                       std::string(core::kJsonMaxDepth, '[') +
                       std::string(core::kJsonMaxDepth, ']') + "}}";
    // With this many levels, a reader that recursed without a limit could exhaust the stack
    // instead of refusing.
    std::string deepest = R"({"command":"a","call":"1","args":{"x":)" + std::string(200000, '[') +
                          std::string(200000, ']') + "}}";
    // The s suffix keeps the full length: as a plain C string the third text would end at its NUL
    // and be a valid message.
    for (const std::string& text : {R"({"command":"a","command":"b","call":"1"})"s,
                                    R"({"command":"a","args":{"k":1,"k":2},"call":"1"})"s,
                                    "{\"command\":\"a\",\"call\":\"1\"}\0"s,
                                    "{\"command\":\"a\0\",\"call\":\"1\"}"s, deep, deepest}) {
        EXPECT_FALSE(platform::parse_bridge_request(text)) << text.substr(0, 60);
    }
    // Two objects and kJsonMaxDepth - 2 arrays make exactly kJsonMaxDepth levels, the deepest
    // nesting still accepted.
    std::string fits = R"({"command":"a","call":"1","args":{"x":)" +
                       std::string(core::kJsonMaxDepth - 2, '[') +
                       std::string(core::kJsonMaxDepth - 2, ']') + "}}";
    EXPECT_TRUE(platform::parse_bridge_request(fits));
}

TEST(BridgeProtocol, RepliesKeepTheValueAndReplaceInvalidText) {
    EXPECT_EQ(
        platform::encode_bridge_reply(core::Answer::success(core::Json::parse(R"({"b":1,"a":2})"))),
        R"({"ok":true,"value":{"b":1,"a":2}})");
    core::Json error = core::Json::object();
    error["code"] = "not_found";
    // The byte FF never occurs in UTF-8; it has to come out as U+FFFD (EF BF BD) so that the error
    // still reaches the page as valid text.
    error["message"] = "path does not exist: /x\xff";
    EXPECT_EQ(platform::encode_bridge_reply(core::Answer::rejected(error)),
              "{\"ok\":false,\"error\":{\"code\":\"not_found\",\"message\":\"path does not exist: "
              "/x\xef\xbf\xbd\"}}");
    EXPECT_EQ(platform::encode_bridge_reply(core::Answer::rejected("Command x not found")),
              R"({"ok":false,"error":"Command x not found"})");
}

TEST(AppOrigin, OnlyTheEmbeddedOriginIsTheApp) {
    EXPECT_EQ(platform::app_page_url("index.html?hud=1"), "orvel://app/index.html?hud=1");
    struct Case {
        const char* uri;
        bool app;
    };
    // The scheme matches in either case, but the host must be exactly "app": a longer host, a user
    // name or a port makes another origin.
    for (const Case& c :
         {Case{"orvel://app/index.html", true}, Case{"orvel://app/", true},
          Case{"ORVEL://app/index.html", true}, Case{"orvel://app.evil/index.html", false},
          Case{"orvel://user@app/index.html", false}, Case{"orvel://app:80/index.html", false},
          Case{"orvel:app", false}, Case{"http://app/index.html", false},
          Case{"about:blank", false}, Case{"data:text/html,<p>x</p>", false}, Case{"", false}}) {
        EXPECT_EQ(platform::is_app_uri(c.uri), c.app) << c.uri;
    }
}

TEST(AppOrigin, OnlyWebMailAndPhoneLinksGoToTheSystem) {
    struct Case {
        const char* uri;
        bool external;
    };
    // Only listed schemes pass, so the app's own pages and a path without a scheme are not
    // external either.
    for (const Case& c : {Case{"https://example.org/", true}, Case{"http://example.org", true},
                          Case{"mailto:someone@example.org", true}, Case{"tel:+431234", true},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                          Case{"orvel://app/index.html", false}, Case{"smb://host/share", false},
                          Case{"/relative", false}}) {
        EXPECT_EQ(platform::is_external_link(c.uri), c.external) << c.uri;
    }
}

}  // namespace
