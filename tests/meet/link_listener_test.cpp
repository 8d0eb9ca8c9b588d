// The meeting link end to end: a raw-socket client plays the browser
// extension against the real listener on 127.0.0.1:43117 — pairing, every
// route and refusal with its headers, hostile and slow clients — and the
// speaker timeline, title and own name it writes.
#include "meet/link_pairing.h"
#include "meet/meet_token.h"
#include "meet_fixture.h"
#include "support/child_process.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using core::Json;
using meet_test::exchange;
using meet_test::expect_link_headers;
using meet_test::post;
using meet_test::Reply;
using meet_test::request;

class MeetLink : public meet_test::MeetFixture {
  protected:
    void SetUp() override { start_listener(); }

    // The good request that shows the listener still serves.
    void expect_still_serving() {
        Reply reply = post(with_token("/log"), R"({"event":"still-here"})");
        EXPECT_EQ(reply.status, 204) << reply.raw;
    }
};

TEST_F(MeetLink, PairingWithTheCodeFromSettings) {
    EXPECT_TRUE(meet::is_usable_token(token()));
    auto answer = command("meet_pairing_code");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    ASSERT_EQ(answer.value.size(), 2u);
    std::string code = answer.value["code"];
    EXPECT_EQ(answer.value.begin().key(), "code");
    EXPECT_EQ(answer.value["expiresInSecs"], 300);
    ASSERT_EQ(code.size(), 6u);

    // Five wrong tries use the code up: even the right one is refused then.
    std::string wrong = code == "000000" ? "000001" : "000000";
    for (int i = 0; i < 5; ++i) {
        Reply reply = post("/pair", Json{{"code", wrong}}.dump());
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "code not accepted");
        expect_link_headers(reply, "text/plain");
    }
    EXPECT_EQ(post("/pair", Json{{"code", code}}.dump()).status, 403);
    EXPECT_TRUE(events_.payloads("meet:paired").empty());

    // A new code, typed with a dash and spaces, and an extra key: paired.
    code = command("meet_pairing_code").value["code"];
    std::string typed = code.substr(0, 3) + "- \u2003" + code.substr(3);
    Reply paired = post("/pair?from=settings", Json{{"code", typed}, {"extra", 1}}.dump());
    ASSERT_EQ(paired.status, 200) << paired.raw;
    expect_link_headers(paired, "application/json");
    EXPECT_EQ(paired.body, (Json{{"token", token()}}.dump()));
    EXPECT_EQ(wait_events("meet:paired", 1).front(), Json::object());
    // Used up.
    EXPECT_EQ(post("/pair", Json{{"code", code}}.dump()).status, 403);

    // A code made 301 s ago is refused and dropped.
    code = command("meet_pairing_code").value["code"];
    (*meet_->pairing->lock())->created -= std::chrono::seconds(301);
    EXPECT_EQ(post("/pair", Json{{"code", code}}.dump()).status, 403);
    EXPECT_FALSE(meet_->pairing->lock()->has_value());

    EXPECT_EQ(post("/pair", "not json").status, 400);
    EXPECT_EQ(post("/pair", R"({"code":123456})").status, 400);
}

TEST_F(MeetLink, EveryRouteAndRefusalAnswersWithTheLinkHeaders) {
    const std::string t = token();
    const std::string call = "/call?token=" + t;
    // A request with our Host and the given header lines, written as is.
    auto raw = [](const std::string& target, const char* version, const std::string& headers,
                  const std::string& body) {
        return "POST " + target + " " + version + "\r\nHost: 127.0.0.1:43117\r\n" + headers +
               "\r\n\r\n" + body;
    };
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"OPTIONS anywhere, no token", request("OPTIONS", "/anything/at/all", ""), 204, ""},
        {"GET", request("GET", call, ""), 405, "method not allowed"},
        {"lowercase post", request("post", call, R"({"state":"left","tsMs":1})"), 204, ""},
        {"HTTP/1.0", raw(call, "HTTP/1.0", "Content-Length: 25", R"({"state":"left","tsMs":2})"),
         204, ""},
        {"unknown path", request("POST", "/calls?token=" + t, "{}"), 404, "not found"},
        {"trailing slash", request("POST", "/call/?token=" + t, "{}"), 404, "not found"},
        {"path case", request("POST", "/CALL?token=" + t, "{}"), 404, "not found"},
        {"no token", request("POST", "/call", "{}"), 403, "forbidden"},
        {"empty token", request("POST", "/call?token=", "{}"), 403, "forbidden"},
        {"pair named tok", request("POST", "/call?tok=" + t, "{}"), 403, "forbidden"},
        {"percent-encoded token",
         request("POST", "/call?token=" + t.substr(0, 8) + "%2D" + t.substr(9), "{}"), 403,
         "forbidden"},
        {"first token pair wrong", request("POST", "/call?token=x&token=" + t, "{}"), 403,
         "forbidden"},
        {"pair without = first",
         request("POST", "/call?flag&token=" + t, R"({"state":"left","tsMs":3})"), 204, ""},
        {"another host (DNS rebinding)",
         request("POST", call, R"({"state":"left","tsMs":4})", "evil.example:43117"), 403,
         "forbidden"},
        {"another host, preflight", request("OPTIONS", "/call", "", "evil.example:43117"), 403,
         "forbidden"},
        {"no host", request("POST", call, R"({"state":"left","tsMs":5})", ""), 403, "forbidden"},
        {"localhost", request("POST", call, R"({"state":"left","tsMs":6})", "localhost:43117"), 204,
         ""},
        {"two hosts", raw(call, "HTTP/1.1", "Host: evil.example\r\nContent-Length: 2", "{}"), 403,
         "forbidden"},
        {"duplicate key", request("POST", call, R"({"state":"left","state":"joined","tsMs":7})"),
         400, "bad request"},
        {"unknown key", request("POST", call, R"({"state":"left","tsMs":8,"x":1})"), 400,
         "bad request"},
        {"wrong type", request("POST", call, R"({"state":"left","tsMs":"9"})"), 400, "bad request"},
        {"fraction", request("POST", call, R"({"state":"left","tsMs":9.5})"), 400, "bad request"},
        {"unknown state", request("POST", call, R"({"state":"gone","tsMs":9})"), 400,
         "bad request"},
        {"joined with a count", request("POST", call, R"({"state":"joined","tsMs":9,"count":2})"),
         400, "bad request"},
        {"participants 0", request("POST", call, R"({"state":"participants","tsMs":9,"count":0})"),
         400, "bad request"},
        {"participants with a reason",
         request("POST", call, R"({"state":"participants","tsMs":9,"reason":"explicit"})"), 400,
         "bad request"},
        {"count too large",
         request("POST", call, R"({"state":"participants","tsMs":9,"count":4294967296})"), 400,
         "bad request"},
        {"null reason is absent",
         request("POST", call, R"({"state":"left","tsMs":10,"reason":null})"), 204, ""},
        {"garbage after the object", request("POST", call, R"({"state":"left","tsMs":10} x)"), 400,
         "bad request"},
        {"Content-Length with plus",
         raw(call, "HTTP/1.1", "content-length: +26", R"({"state":"left","tsMs":11})"), 204, ""},
        {"Content-Length negative",
         raw(call, "HTTP/1.1", "Content-Length: -26", R"({"state":"left","tsMs":11})"), 400,
         "bad request"},
        {"Content-Length not a number",
         raw(call, "HTTP/1.1", "Content-Length: 2x", R"({"state":"left","tsMs":11})"), 400,
         "bad request"},
        {"body longer than Content-Length",
         raw(call, "HTTP/1.1", "Content-Length: 26", R"({"state":"left","tsMs":12}garbage)"), 204,
         ""},
        {"invalid log", request("POST", "/log?token=" + t, R"({"event":"Bad Event"})"), 400,
         "bad request"},
        {"log version", request("POST", "/log?token=" + t, R"({"event":"up","version":"1.2.3a"})"),
         400, "bad request"},
        {"self and tsMs", request("POST", "/speaker?token=" + t, R"({"self":"Ana","tsMs":1})"), 400,
         "bad request"},
        {"meeting code title", request("POST", "/title?token=" + t, R"({"title":"ABC-defg-HIJ"})"),
         400, "bad request"},
        {"service name title",
         request("POST", "/title?token=" + t, R"({"title":"  Google \n  MEET "})"), 400,
         "bad request"},
        {"title only white space", request("POST", "/title?token=" + t, R"({"title":" \t "})"), 400,
         "bad request"},
        {"binary body", request("POST", call, std::string("\xff\x00\x81{", 4)), 400, "bad request"},
    };
    for (const auto& c : cases) {
        Reply reply = exchange(c.request);
        EXPECT_EQ(reply.status, c.status) << c.what << "\n" << reply.raw;
        EXPECT_EQ(reply.body, c.body) << c.what;
        expect_link_headers(reply, "text/plain");
    }
    // Every route that needs the token refuses a missing, wrong or encoded one
    // before it looks at the body.
    for (std::string route : {"/call", "/log", "/title", "/speaker"}) {
        for (std::string query :
             {std::string(), "?token=" + t + "x", "?token=%" + t, "?Token=" + t}) {
            Reply reply = post(route + query, "{}");
            EXPECT_EQ(reply.status, 403) << route << query;
            EXPECT_EQ(reply.body, "forbidden");
            expect_link_headers(reply, "text/plain");
        }
    }
}

TEST_F(MeetLink, MalformedAndOversizedRequestsAreClosedWithoutAnAnswer) {
    const std::string t = token();
    std::string endless_head =
        "POST /log?token=" + t + " HTTP/1.1\r\nX: " + std::string(20'000, 'a');
    const std::pair<const char*, std::string> cases[] = {
        {"version in lower case", "POST /log http/1.1\r\nHost: 127.0.0.1:43117\r\n\r\n"},
        {"two words", "POST /log\r\nHost: 127.0.0.1:43117\r\n\r\n"},
        {"target without slash", "POST log HTTP/1.1\r\nHost: 127.0.0.1:43117\r\n\r\n"},
        {"head over 8 KiB", endless_head},
        {"body over 16 KiB",
         "POST /log?token=" + t +
             " HTTP/1.1\r\nHost: 127.0.0.1:43117\r\nContent-Length: 16385\r\n\r\n{}"},
        {"truncated head", "POST /log?token=" + t + " HTTP/1.1\r\nHost: 127.0"},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15)},
        {"nothing", ""},
    };
    for (const auto& [what, bytes] : cases) {
        Reply reply = exchange(bytes);
        EXPECT_EQ(reply.raw, "") << what;
        expect_still_serving();
    }
}

TEST_F(MeetLink, SlowAndEndlessClientsCannotHoldTheListener) {
    // A head that never ends, and a body that never arrives: each connection
    // is dropped at the time limit, and the next request is served.
    meet_test::Connection silent;
    ASSERT_TRUE(silent.connected());
    silent.send("POST /log?token=" + token() + " HTTP/1.1\r\nHost: 127.0.0.1:43117\r\n");
    EXPECT_EQ(silent.read_all(), "");
    expect_still_serving();

    meet_test::Connection short_body;
    short_body.send("POST /log?token=" + token() +
                    " HTTP/1.1\r\nHost: 127.0.0.1:43117\r\nContent-Length: 100\r\n\r\n{\"event\"");
    EXPECT_EQ(short_body.read_all(), "");
    expect_still_serving();

    // A client that streams bytes for ever is cut off. Loopback buffers can
    // take megabytes before a busy listener reads its first 8 KiB, so the
    // client writes until the listener has closed, bounded by time and not
    // by a byte count.
    meet_test::Connection endless;
    std::string block(64 * 1024, 'x');
    bool still_open = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (still_open && std::chrono::steady_clock::now() < give_up)
        still_open = endless.send(block);
    EXPECT_FALSE(still_open);
    expect_still_serving();
}

TEST_F(MeetLink, AHundredConnectionsAtOnce) {
    std::atomic<int> answered{0};
    std::atomic<int> closed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back([&, i] {
            Reply reply = i % 2 == 0 ? exchange(request("OPTIONS", "/call", ""))
                                     : exchange(std::string("\x00\x01garbage\r\n\r\n", 13));
            if (reply.status == 204)
                ++answered;
            else if (reply.raw.empty())
                ++closed;
        });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered.load(), 50);
    EXPECT_EQ(closed.load(), 50);
    expect_still_serving();
}

TEST_F(MeetLink, LogLinesAreRateLimited) {
    auto& log = engine_test::ProcessLog::get();
    auto mark = log.mark();
    for (int i = 0; i < 35; ++i) {
        EXPECT_EQ(post(with_token("/log"), Json{{"event", "tick"}, {"seconds", i}}.dump()).status,
                  204);
        if (i == 0) {
            // An invalid post is refused and does not count.
            EXPECT_EQ(post(with_token("/log"), R"({"event":"9lives"})").status, 400);
        }
    }
    EXPECT_EQ(
        post(
            with_token("/log"),
            R"({"event":"popup-open","strategy":"dom-2","participants":3,"seconds":0,"version":"1.4.0"})")
            .status,
        204);
    std::vector<std::string> lines;
    for (const auto& message : log.messages(mark, "INFO")) {
        if (message.starts_with("meet-ext:"))
            lines.push_back(message);
    }
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "meet-ext: tick seconds=0");
    EXPECT_EQ(lines[29], "meet-ext: tick seconds=29");
    EXPECT_EQ(lines[30], "meet-ext: rate-limited (over 30 lines a minute)");
}

// A web page the user visits can reach the listener (a no-cors POST needs
// no answer it can read): its pairing tries are refused before they count,
// so the code Settings shows stays good, and a flood of them writes a few
// log lines only.
TEST_F(MeetLink, AWebPageCannotUseUpThePairingCodeOrFloodTheLog) {
    auto& log = engine_test::ProcessLog::get();
    auto mark = log.mark();
    std::string code = command("meet_pairing_code").value["code"];
    std::string wrong = code == "000000" ? "000001" : "000000";
    auto from = [](const std::string& origin, const std::string& body) {
        std::string head = request("POST", "/pair", body);
        return exchange(head.insert(head.find("\r\n") + 2, "Origin: " + origin + "\r\n"));
    };
    const char* pages[] = {"https://evil.example", "http://127.0.0.1:8000", "file://", "null",
                           "HTTPS://meet.google.com"};
    for (int round = 0; round < 40; ++round) {
        for (const char* page : pages) {
            Reply refused = from(page, Json{{"code", round % 2 ? code : wrong}}.dump());
            ASSERT_EQ(refused.status, 403) << page;
            EXPECT_EQ(refused.body, "forbidden");
        }
    }
    std::vector<std::string> lines;
    for (const auto& message : log.messages(mark, "INFO")) {
        if (message.starts_with("meet-ext:"))
            lines.push_back(message);
    }
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "meet-ext: pairing from a web page refused");
    EXPECT_EQ(lines[30], "meet-ext: refused pairings rate-limited (over 30 lines a minute)");

    // The extension, with its own origin, pairs with the code all the same.
    Reply paired =
        from("chrome-extension://abcdefghijklmnopabcdefghijklmnop", Json{{"code", code}}.dump());
    ASSERT_EQ(paired.status, 200) << paired.raw;
    EXPECT_EQ(paired.body, (Json{{"token", token()}}.dump()));

    // Wrong codes from elsewhere still count, and their lines stay limited.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(post("/pair", Json{{"code", wrong}}.dump()).status, 403);
    for (const auto& message : log.messages(mark, "INFO"))
        EXPECT_NE(message, "meet-ext: pairing code refused");
}

TEST_F(MeetLink, TitleOwnNameAndSpeakersReachTheMeeting) {
    // A title before any meeting is kept for the next meeting start.
    std::string long_title = "Quarterly planning  \t with   the team " + std::string(150, 'x');
    EXPECT_EQ(post(with_token("/title"), Json{{"title", long_title}}.dump()).status, 204);
    EXPECT_TRUE(events_.payloads("meet:title").empty());
    std::string kept = ("Quarterly planning with the team " + std::string(150, 'x')).substr(0, 120);
    EXPECT_EQ(**meet_->title->lock(), kept);

    capture_->hooks.meeting_started(1, false);
    EXPECT_EQ(wait_events("meet:title", 1).back(), (Json{{"title", kept}}));
    EXPECT_EQ(post(with_token("/title"), R"({"title":"Standup"})").status, 204);
    EXPECT_EQ(post(with_token("/title"), R"({"title":" Standup "})").status, 204);  // no change
    EXPECT_EQ(wait_events("meet:title", 2).back(), (Json{{"title", "Standup"}}));

    // The own name: once per new name.
    for (const char* body :
         {R"({"self":"  Ana Silva "})", R"({"self":"Ana Silva"})", R"({"self":"  "})"})
        EXPECT_EQ(post(with_token("/speaker"), body).status, 204);
    EXPECT_EQ(wait_events("meet:self-name", 1), (std::vector<Json>{{{"name", "Ana Silva"}}}));
    EXPECT_EQ(meet::self_name(*meet_), "Ana Silva");

    // Speaker reports go into the open timeline (extra keys are ignored).
    std::int64_t now = meet::now_ms();
    EXPECT_EQ(
        post(with_token("/speaker"), Json{{"name", "Ben"}, {"tsMs", now}, {"v", 1}}.dump()).status,
        204);
    auto timeline = meet::current_timeline(*meet_);
    ASSERT_EQ(timeline->lock()->entries().size(), 1u);
    EXPECT_EQ(timeline->lock()->entries()[0].name, "Ben");

    // A "joined" or "left" report forgets the title; after the stop nothing
    // is written to the closed timeline.
    EXPECT_EQ(post(with_token("/call"), R"({"state":"left","tsMs":1})").status, 204);
    EXPECT_FALSE(meet_->title->lock()->has_value());
    capture_->hooks.stopping();
    EXPECT_EQ(post(with_token("/speaker"), Json{{"name", "Cai"}, {"tsMs", now}}.dump()).status,
              204);
    EXPECT_EQ(post(with_token("/title"), R"({"title":"After"})").status, 204);
    EXPECT_EQ(timeline->lock()->entries().size(), 1u);
    EXPECT_EQ(timeline->lock()->title(), "Standup");
    EXPECT_EQ(events_.payloads("meet:title").size(), 2u);
}

// Meeting A stopped and meeting B started: A's files still lead to A's own
// timeline, while the listener writes into B's.
TEST_F(MeetLink, EachMeetingKeepsItsOwnTimeline) {
    capture_->hooks.meeting_started(7, false);
    EXPECT_EQ(
        post(with_token("/speaker"), Json{{"name", "Ana"}, {"tsMs", meet::now_ms()}}.dump()).status,
        204);
    capture_->hooks.stopping();
    std::vector<fs::path> files_a{"/tmp/a-mix.wav", "/tmp/a-mic.wav", "/tmp/a-system.wav"};
    capture_->hooks.meeting_finished(7, files_a);

    capture_->hooks.meeting_started(8, true);
    EXPECT_TRUE(meet_->auto_started.load());
    EXPECT_EQ(
        post(with_token("/speaker"), Json{{"name", "Ben"}, {"tsMs", meet::now_ms()}}.dump()).status,
        204);

    auto a = meet::timeline_of_files(*meet_, {"/tmp/elsewhere.wav", "/tmp/a-system.wav"});
    auto b = meet::timeline_of_capture(*meet_, 8);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(meet::current_timeline(*meet_), b);
    EXPECT_EQ(meet::timeline_of_files(*meet_, {"/tmp/elsewhere.wav"}), nullptr);
    EXPECT_EQ(meet::dominant_speaker(a, 0, 1'000'000)->second, "Ana");
    EXPECT_EQ(meet::dominant_speaker(b, 0, 1'000'000)->second, "Ben");

    capture_->hooks.stopping();
    EXPECT_FALSE(meet_->auto_started.load());
}

// Another program listening on the link's port (the app on this desktop,
// another checkout's tests): it accepts each connection and closes it.
class PortHolder {
  public:
    PortHolder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(meet_test::kPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 16) == 0;
        if (listening_) {
            closer_ = std::thread([fd = fd_] {
                for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                    ::close(client);
            });
        }
    }
    ~PortHolder() {
        ::shutdown(fd_, SHUT_RDWR);  // wakes the accepting thread
        if (closer_.joinable())
            closer_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }

  private:
    int fd_ = -1;
    bool listening_ = false;
    std::thread closer_;
};

// With the port taken, every test on the link fails at once and says why,
// instead of talking to the other program in the listener's place (or
// crashing on what it answers).
TEST(MeetLinkPortTaken, TheLinkTestsSayThePortIsTaken) {
    PortHolder holder;
    ASSERT_TRUE(holder.listening()) << meet_test::port_taken_message();
    auto run =
        testing_support::run_child({"/proc/self/exe", "--gtest_filter=MeetLink.*:AutoStart.*"}, "");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("127.0.0.1:43117 is taken by another program"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("scripts/in_private_network"), std::string::npos) << run.out;
}

}  // namespace
