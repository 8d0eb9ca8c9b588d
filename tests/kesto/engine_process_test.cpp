// The kesto executable as a process: its device listing, its ready line, where
// it listens, which requests it refuses, and its end with its parent.
#include "kesto_client.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kesto_test {
namespace {

TEST(KestoProcess, DevicesPrintsAJsonArrayOfComputeDevices) {
    Child child = spawn_child(kesto_binary(), {"devices"}, false);
    // Output is read to its end before the wait: a child blocked on a full pipe would never exit.
    std::string output = read_all(child.out);
    ::close(child.out);
    int status = wait_child(child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Member order matters to nobody but keeps the listing readable.
    nlohmann::ordered_json devices = nlohmann::ordered_json::parse(output);
    ASSERT_TRUE(devices.is_array()) << output;
    ASSERT_FALSE(devices.empty());
    std::set<std::uint32_t> indexes;
    int cpus = 0;
    for (const auto& device : devices) {
        // With exactly three members, the iterator below can step through description, type and
        // index in that order without running past the end.
        ASSERT_EQ(device.size(), 3u) << device;
        auto member = device.begin();
        EXPECT_EQ(member.key(), "description");
        EXPECT_TRUE(member->is_string());
        EXPECT_FALSE(member->get<std::string>().empty());
        EXPECT_EQ((++member).key(), "type");
        EXPECT_TRUE(member->get<std::string>() == "gpu" || member->get<std::string>() == "igpu" ||
                    member->get<std::string>() == "cpu")
            << device;
        EXPECT_EQ((++member).key(), "index");
        EXPECT_TRUE(member->is_number_unsigned());
        // insert reports false for a value already in the set, which is how a duplicate index is
        // caught.
        EXPECT_TRUE(indexes.insert(member->get<std::uint32_t>()).second) << "repeated index";
        // The comparison adds 1 for a CPU and 0 otherwise. The listing must name exactly one, even
        // on a machine without a GPU.
        cpus += device["type"] == "cpu";
    }
    EXPECT_EQ(cpus, 1);
}

// Covers no command, a missing port, ports on both sides of the valid range (70000 is above 65535)
// and an unknown command. Each must exit with 2 and leave standard output empty, so a caller
// waiting for a ready line cannot mistake an error for one.
TEST(KestoProcess, UsageErrorsExitWithoutServing) {
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"serve"},
                                          {"serve", "--port", "70000"},
                                          {"serve", "--port", "-1"},
                                          {"list"}}) {
        Child child = spawn_child(kesto_binary(), args, false);
        EXPECT_EQ(read_all(child.out), "");
        ::close(child.out);
        int status = wait_child(child.pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

TEST(KestoProcess, ReadyLineIsTheOnlyOutputAndTheEngineListensOnLoopback) {
    Engine engine;
    // Compares the whole line, including the newline and the absence of spaces, not just the
    // parsed port.
    EXPECT_EQ(engine.ready_line(), "{\"port\":" + std::to_string(engine.port()) + "}\n");
    EXPECT_GT(engine.port(), 0);

    // The listening socket is bound to 127.0.0.1, nothing wider.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line of the table holds column titles.
    std::getline(table, line);
    bool found = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket. Addresses and ports are in hexadecimal, so port 8080
        // appears as 1F90 after the colon and is parsed in base 16. The address is a 32-bit word
        // printed in the machine's byte order, which is why loopback reads backwards below.
        if (state == "0A" &&
            std::stoul(local.substr(local.find(':') + 1), nullptr, 16) == engine.port()) {
            EXPECT_EQ(local.substr(0, local.find(':')), "0100007F") << line;
            found = true;
        }
    }
    // Without this, a table with no matching row would pass unchecked.
    EXPECT_TRUE(found);

    // A model load logs plenty (to standard error); standard output stays
    // closed after the ready line.
    EXPECT_EQ(load_model_file(engine.port(), script_model()).status, 200);
    EXPECT_EQ(engine.rest_of_stdout(), "");
    EXPECT_NE(engine.stderr_text().find("whisper"), std::string::npos);
}

// The request is kept as raw text so that a row can hold headers and framing no proper client
// would send.
struct RefusedRequest {
    const char* what;
    std::string request;
    int status;
    const char* code;
};

// The refused loads name a missing file or carry an empty object, so nothing could be loaded even
// if one got through. A load of a missing file that is served answers 422, as the trickling test
// shows, so a 403 means the caller was turned away first.
TEST(KestoProcess, RefusesRequestsItMustNotServe) {
    Engine engine;
    const std::uint16_t port = engine.port();
    const std::string load_body = R"({"path":"/nonexistent.bin"})";
    // Rows written out by hand differ from a valid request in the one point their name gives. The
    // last announces 99999999999 bytes, more than 32 bits can hold, and sends none, so the 413
    // must come from the header alone.
    const std::vector<RefusedRequest> cases = {
        {"a web page's request",
         http_request("POST", "/v1/models/load", port, "application/json", load_body,
                      "Origin: http://example.com\r\n"),
         403, "forbidden"},
        {"a null origin",
         http_request("POST", "/v1/models/load", port, "application/json", load_body,
                      "Origin: null\r\n"),
         403, "forbidden"},
        {"another host name",
         "POST /v1/models/load HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) +
             "\r\nContent-Length: 2\r\n\r\n{}",
         403, "forbidden"},
        {"a loopback name followed by another",
         "POST /v1/models/load HTTP/1.1\r\nHost: [::1]evil.example\r\nContent-Length: 2\r\n\r\n{}",
         403, "forbidden"},
        {"a loopback name with a port that is no number",
         "POST /v1/models/load HTTP/1.1\r\nHost: localhost:80x\r\nContent-Length: 2\r\n\r\n{}", 403,
         "forbidden"},
        {"a second Host field",
         "POST /v1/models/load HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: rebound.example\r\n"
         "Content-Length: 2\r\n\r\n{}",
         400, "bad_request"},
        {"no Host field", "POST /v1/models/load HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 400,
         "bad_request"},
        {"an unknown path", http_request("POST", "/v1/other", port, "", ""), 404, "not_found"},
        {"a GET of the load endpoint", http_request("GET", "/v1/models/load", port, "", ""), 405,
         "method_not_allowed"},
        {"a malformed request line", "POST  /v1/models/load HTTP/1.1\r\n\r\n", 400, "bad_request"},
        {"two body framings",
         "POST /v1/models/load HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
         "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400, "bad_request"},
        {"a body over the limit",
         "POST /v1/audio/transcriptions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Length: 99999999999\r\n\r\n",
         413, "payload_too_large"},
    };
    for (const RefusedRequest& refused : cases) {
        SCOPED_TRACE(refused.what);
        Response response = round_trip(port, refused.request);
        EXPECT_EQ(response.status, refused.status) << response.body;
        EXPECT_EQ(response.content_type, "application/json");
        nlohmann::json error = error_of(response);
        EXPECT_EQ(error.at("code"), refused.code);
        EXPECT_TRUE(error.at("message").is_string());
    }
}

// A refused caller learns it from the head alone: the engine neither waits
// for nor stores the body it announced.
TEST(KestoProcess, RefusesAForeignCallerBeforeItsBody) {
    Engine engine;
    // One row has a foreign Origin with a good Host, the other a foreign Host with no Origin, so
    // each check has to refuse by itself.
    for (const std::string& field : {std::string("Origin: http://example.com\r\nHost: 127.0.0.1"),
                                     std::string("Host: rebound.example")}) {
        SCOPED_TRACE(field);
        int fd = connect_to(engine.port());
        send_text(fd, "POST /v1/audio/transcriptions HTTP/1.1\r\n" + field +
                          "\r\nContent-Length: 2000000000\r\n\r\n");
        Answer answer(fd);  // no body byte was sent
        EXPECT_EQ(answer.status(), 403);
        ::close(fd);
    }
}

// Slow clients filling every connection the engine serves do not lock the
// application out: its request is still answered.
TEST(KestoProcess, TricklingClientsNeverStarveTheApplication) {
    Engine engine;
    std::vector<int> slow;
    // Each connection sends one byte of a request line and then stalls, so the engine keeps
    // waiting for the rest.
    for (int i = 0; i < 80; ++i) {
        int fd = connect_to(engine.port());
        send_text(fd, "P");
        slow.push_back(fd);
    }
    // 422 is the answer to a missing model file, so it proves the request was handled and not
    // merely accepted.
    Response response = load_model_file(engine.port(), "/nonexistent/ggml-tiny.bin");
    EXPECT_EQ(response.status, 422) << response.body;
    // The slow connections are closed only after the answer; closing them earlier would free the
    // places they are meant to occupy.
    for (int fd : slow) {
        ::close(fd);
    }
}

// Chunk sizes are written in hexadecimal without a prefix: 10 becomes "a".
std::string hex(std::size_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

TEST(KestoProcess, ReadsChunkedBodiesAfterAnsweringExpectContinue) {
    Engine engine;
    std::string body = nlohmann::json{{"path", script_model()}, {"no_gpu", true}}.dump();
    int fd = connect_to(engine.port());
    send_text(fd,
              "POST /v1/models/load HTTP/1.1\r\nHost: localhost\r\n"
              "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
    // The interim answer is read before any body byte goes out. An engine that waited for the body
    // first would leave both sides waiting.
    Answer interim(fd);
    EXPECT_EQ(interim.status(), 100);
    // The cut after 10 bytes falls inside the JSON, so the chunks must be joined before parsing.
    // The second chunk also carries an extension the engine has to skip, and the chunk of size 0
    // ends the body.
    std::string first = body.substr(0, 10), second = body.substr(10);
    send_text(fd, hex(first.size()) + "\r\n" + first + "\r\n" + hex(second.size()) + ";ext=1\r\n" +
                      second + "\r\n0\r\n\r\n");
    Answer answer(fd);
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.rest_of_body(), R"({"status":"loaded"})");
    ::close(fd);
}

// In sh -c, the first argument after the script becomes $0, so the binary's path needs no quoting
// into the script. The engine is then a grandchild of the test, and the shell is the parent whose
// end it must notice.
TEST(KestoProcess, EndsWhenItsParentEnds) {
    // A shell starts the engine and reports its process id, then waits.
    Child shell = spawn_child(
        "/bin/sh", {"-c", "\"$0\" serve --port 0 & echo $!; wait", kesto_binary()}, false);
    std::string first_line;
    char byte;
    // Reads one byte at a time because the process id and the ready line share one pipe; a larger
    // read could swallow the start of the next line.
    while (::read(shell.out, &byte, 1) == 1 && byte != '\n') {
        first_line += byte;
    }
    pid_t engine = std::stoi(first_line);
    // Its ready line shows it is serving.
    std::string ready;
    while (::read(shell.out, &byte, 1) == 1 && byte != '\n') {
        ready += byte;
    }
    EXPECT_NE(ready.find("\"port\""), std::string::npos);
    // The engine is not this process's child, so it cannot be waited for with waitpid. A pidfd
    // becomes readable when the process ends, and it keeps referring to that process even if the
    // id is reused. It is opened while the engine is known to run.
    int engine_fd = static_cast<int>(::syscall(SYS_pidfd_open, engine, 0));
    ASSERT_GE(engine_fd, 0);

    ::kill(shell.pid, SIGKILL);
    wait_child(shell.pid);

    // The deadline only keeps a broken engine from hanging the suite.
    pollfd watch{engine_fd, POLLIN, 0};
    // poll gives 1 once the engine has ended, 0 after 30 seconds and -1 on an error. In the last
    // two cases the engine is killed so that it does not outlive the test.
    int ended = ::poll(&watch, 1, 30000);
    if (ended <= 0) {
        ::kill(engine, SIGKILL);
    }
    EXPECT_EQ(ended, 1) << "kesto outlived its parent";
    ::close(engine_fd);
    ::close(shell.out);
}

// Sets (or, given nullptr, removes) a variable of this process's environment
// for one scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied into a string, because the pointer from getenv may become invalid when the
            // variable is changed below.
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // An empty optional means the variable did not exist and is removed again, while one set to an
    // empty string gets that empty string back.
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// The kernel separates the entries with null bytes. They show the environment the process was
// started with, so a variable it sets later with setenv does not appear.
std::vector<std::string> environment_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> variables;
    for (std::string variable; std::getline(file, variable, '\0');) {
        variables.push_back(variable);
    }
    return variables;
}

// A long spin at the worker threads' barriers starves a pass on a machine
// whose cores are busy: the engine spins briefly unless its caller chose.
TEST(KestoProcess, ServesWithAShortSpinUnlessTheCallerChoseHowToWait) {
    // expected is the complete list, so it also states what must be absent: with the policy
    // ACTIVE, no spin count may be added.
    struct Case {
        const char* policy;                 // OMP_WAIT_POLICY given to the engine
        const char* spin_count;             // GOMP_SPINCOUNT given to the engine
        std::vector<std::string> expected;  // the engine's entries of the two
    };
    for (const Case& row : {Case{nullptr, nullptr, {"GOMP_SPINCOUNT=30000"}},
                            Case{"ACTIVE", nullptr, {"OMP_WAIT_POLICY=ACTIVE"}},
                            Case{nullptr, "20000", {"GOMP_SPINCOUNT=20000"}}}) {
        SCOPED_TRACE(std::string("policy ") + (row.policy ? row.policy : "unset") +
                     ", spin count " + (row.spin_count ? row.spin_count : "unset"));
        // Both variables must be set before the Engine is declared, since a child takes its
        // environment when it is started. Being destroyed in reverse order, the engine also goes
        // before they are restored.
        ScopedVariable policy("OMP_WAIT_POLICY", row.policy);
        ScopedVariable spin_count("GOMP_SPINCOUNT", row.spin_count);
        // The process the caller started is the one that serves, under its own
        // name.
        Engine engine;
        EXPECT_GT(engine.port(), 0);
        std::ifstream name("/proc/" + std::to_string(engine.pid()) + "/comm");
        std::string comm;
        std::getline(name, comm);
        EXPECT_EQ(comm, "kesto");
        std::vector<std::string> entries;
        for (const std::string& variable : environment_of(engine.pid())) {
            // The equals sign is part of the prefix so that a longer variable name cannot match.
            if (variable.starts_with("OMP_WAIT_POLICY=") ||
                variable.starts_with("GOMP_SPINCOUNT=")) {
                entries.push_back(variable);
            }
        }
        EXPECT_EQ(entries, row.expected);
    }
}

}  // namespace
}  // namespace kesto_test
