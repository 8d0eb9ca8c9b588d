/*
 * Plays both sides of a single-instance handover in one process: the first start to acquire the
 * folder becomes the primary and listens on a socket, and a later one passes it its arguments and
 * folder. The other side runs on a worker thread while the test thread turns the GLib main loop
 * for the primary. The starts that the primary accepts gather in the fixture, where the tests
 * compare them or make sure that there are none.
 */
#include "platform/single_instance.h"
#include "support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using platform::SecondStart;
using platform::SingleInstance;
using namespace std::chrono_literals;

// The listener keeps a pointer to the fixture; each primary is a local of its test and so is gone
// before the vector it fills.
class SingleInstanceTest : public testing::Test {
  protected:
    // Closes the folder to other users, whatever mode it was created with.
    SingleInstanceTest() { chmod(dir.path().c_str(), 0700); }

    std::unique_ptr<SingleInstance> become_primary() {
        auto outcome = SingleInstance::acquire(dir.path(), SecondStart{{"orvel"}, "/"});
        EXPECT_TRUE(outcome);
        // Alternative 0 is the running instance; the pointer is null if the start was handed over
        // instead.
        auto* primary = std::get_if<0>(&*outcome);
        EXPECT_NE(primary, nullptr);
        auto instance = std::move(*primary);
        instance->listen([this](SecondStart start) { received.push_back(std::move(start)); });
        return instance;
    }

    // Runs the loop until `done` is ready or a few seconds have passed.
    template <typename T>
    void pump_until(std::future<T>& done) {
        // Running out of time is not reported here: the caller's get() then waits for the worker
        // to end.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (done.wait_for(0s) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
    }

    // Connects to the socket, sends `message` and returns what came back.
    static std::string raw_exchange(const std::filesystem::path& socket_path,
                                    const std::string& message) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and its last byte left alone, so the path stays terminated.
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return "(no connection)";
        }
        // If the other side has already closed, MSG_NOSIGNAL makes this an error instead of a
        // SIGPIPE that would end the test process.
        send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        // Tells the reader that the message is complete, while an answer can still come back.
        shutdown(fd, SHUT_WR);
        timeval patience{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char buffer[16] = {};
        ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
        close(fd);
        // A closed connection, an error and five seconds of silence all give "", unlike a failed
        // connect, so a test expecting "" also proves that the connection was made.
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }

    testing_support::TempDir dir;
    std::vector<SecondStart> received;
};

// The folder's path, short or longer than a socket address holds (a long
// home's data folder).
class SingleInstanceFolderTest : public SingleInstanceTest,
                                 public testing::WithParamInterface<std::size_t> {
  protected:
    // Adds folders of up to 40 bytes until the path has at least GetParam() bytes. From a 20-byte
    // path to 100: 20 + 1 + 40 = 61, then 61 + 1 + 39 = 101, the ones being separators. With 0 the
    // temporary folder itself is used.
    SingleInstanceFolderTest() {
        folder = dir.path();
        while (folder.native().size() < GetParam())
            folder /=
                std::string(std::min<std::size_t>(40, GetParam() - folder.native().size()), 'x');
        std::filesystem::create_directories(folder);
        chmod(folder.c_str(), 0700);
    }
    std::filesystem::path folder;
};

TEST_P(SingleInstanceFolderTest, ALaterStartHandsItsArgumentsToTheRunningOne) {
    auto outcome = SingleInstance::acquire(folder, SecondStart{{"orvel"}, "/"});
    ASSERT_TRUE(outcome) << outcome.error().chain();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*outcome));
    auto primary = std::move(std::get<0>(*outcome));
    primary->listen([this](SecondStart start) { received.push_back(std::move(start)); });
    // The space and the non-ASCII letters must arrive unchanged, with each argument still
    // separate.
    SecondStart later{{"/usr/bin/orvel", "--autostart", "two words", "ünïcode"}, "/home/u/work"};
    auto handed = std::async(std::launch::async, [&] {
        auto outcome = SingleInstance::acquire(folder, later);
        return outcome && std::holds_alternative<SingleInstance::HandedOver>(*outcome);
    });
    pump_until(handed);
    ASSERT_TRUE(handed.get());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, later.args);
    EXPECT_EQ(received[0].cwd, later.cwd);
    EXPECT_TRUE(std::filesystem::exists(folder / "instance.sock"))
        << "the socket lives in the folder, beside its lock";

    // The lock and socket are released with the instance: the next start runs.
    primary.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.sock"));
    auto next = SingleInstance::acquire(folder, SecondStart{{"orvel"}, "/"});
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*next));
}

// A socket address holds 107 bytes of path.
INSTANTIATE_TEST_SUITE_P(ShortAndLong, SingleInstanceFolderTest,
                         testing::Values(std::size_t{0}, std::size_t{100}, std::size_t{300}),
                         [](const auto& info) {
                             // Test names may hold only letters and digits here, as in
                             // PathOf300BytesOrMore.
                             return "PathOf" + std::to_string(info.param) + "BytesOrMore";
                         });

TEST_F(SingleInstanceTest, ALeftoverSocketFileDoesNotStopTheFirstStart) {
    // Binding a socket to a name that exists fails, so the file must not be in the way; nor may it
    // pass for a running instance, as nobody holds the lock.
    testing_support::write_file(dir / "instance.sock", "left behind");
    auto outcome = SingleInstance::acquire(dir.path(), SecondStart{{"orvel"}, "/"});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*outcome));
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedWithoutAnAnswer) {
    auto primary = become_primary();
    // In order: no JSON, args that are no array, an argument that is no string, no cwd, and 2 <<
    // 20 = 2097152 bytes of filler.
    for (std::string message : {std::string("not json"), std::string(R"({"args":"x","cwd":"/"})"),
                                std::string(R"({"args":[1],"cwd":"/"})"),
                                std::string(R"({"args":[]})"), std::string(2 << 20, 'x')}) {
        auto answer = std::async(std::launch::async,
                                 [&] { return raw_exchange(primary->socket_path(), message); });
        pump_until(answer);
        EXPECT_EQ(answer.get(), "") << message.substr(0, 40);
    }
    EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstanceTest, MessagesFromAnotherUserAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    auto primary = become_primary();
    // Open the way through the file system, so that only the peer check is left.
    chmod(dir.path().c_str(), 0755);
    chmod(primary->socket_path().c_str(), 0777);

    auto answer = std::async(std::launch::async, [&] {
        // Only the child changes its user, so the test process stays root; _exit ends it without
        // running the exit handlers it inherited.
        pid_t child = fork();
        if (child == 0) {
            // The group goes first, since after setuid the process may no longer change it.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            std::string reply =
                raw_exchange(primary->socket_path(), R"({"args":["intruder"],"cwd":"/"})");
            // 1 means the message was accepted; 2 above means the user could not be changed, which
            // must not count as a refusal.
            _exit(reply.rfind("ok", 0) == 0 ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    pump_until(answer);
    EXPECT_EQ(answer.get(), 0) << "the other user's message was answered";
    EXPECT_TRUE(received.empty());
}

}  // namespace
