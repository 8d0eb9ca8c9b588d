// Downloading a catalogue model through engine_download_model from a loopback
// HTTPS server: redirects, resuming, the answers that end a download and the
// ones that are retried, broken and stalled transfers, two downloads of one
// model at once, and the progress events.
#include "download_fixture.h"
#include "engine/prepare_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine_test::ProcessLog;
using engine_test::SeenRequest;
using engine_test::TlsConnection;

// Runs the download command against the HTTPS server and compares the installed file, the recorded
// requests, the progress events and the log. A test supplies just the answer for the file itself;
// serve_base puts the redirect in front of it.
class ModelDownload : public engine_test::DownloadFixture {
  protected:
    // The model "base" served at the end of a redirect, as public hosts do.
    void serve_base(std::function<void(const SeenRequest&, TlsConnection&, int)> answer) {
        // The test's answer is copied into the handler, which is still called after serve_base has
        // returned. What the answer itself captures by reference has to live until the download is
        // over.
        serve([this, answer](const SeenRequest& request, TlsConnection& connection) {
            if (request.target == "/repo/resolve/main/ggml-base.bin") {
                connection.answer(302, "", {"Location: " + server_->base_url() + "/cdn/base"});
                return;
            }
            // Counts from 1 and leaves the redirects out, so n == 1 in a test means the first
            // attempt at the file. A test with several cases sets it back to 0 for each.
            answer(request, connection, ++served_);
        });
    }
    // The requests that reached the file itself, after the redirect.
    std::vector<SeenRequest> file_requests() const {
        auto all = requests();
        std::erase_if(all, [](const SeenRequest& r) { return r.target != "/cdn/base"; });
        return all;
    }
    std::string installed() const { return testing_support::read_file(model_file("base")); }

    // Far below the 2 MiB step between progress events, so a quick download reports little more
    // than its start and its end.
    const std::string content_ = engine_test::pattern_bytes(100000);
    // Raised on the server's connection threads and reset by the test's thread, hence atomic.
    std::atomic<int> served_{0};
};

TEST_F(ModelDownload, APresentFileOrABadIdNeverReachesTheServer) {
    // The server would answer 500, so a download that did ask it could not succeed. The empty
    // request list at the end confirms that it was not reached.
    serve([](const SeenRequest&, TlsConnection& connection) { connection.answer(500, ""); });
    testing_support::write_file(model_file("tiny"), "abc");  // even with a wrong size
    EXPECT_EQ(download("tiny").value, Json(nullptr));
    EXPECT_EQ(testing_support::read_file(model_file("tiny")), "abc");

    // An id that could lead out of the models directory is refused for its form, whereas the
    // well-formed but unknown id below is refused because the catalogue lacks it. The two give
    // different messages.
    auto bad = download("../tiny");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value["code"], "internal_error");
    EXPECT_TRUE(bad.value["message"].get<std::string>().starts_with("invalid model id"))
        << bad.value.dump();

    EXPECT_EQ(
        download("whisper-xl").value,
        engine_test::command_error("internal_error", "whisper-xl is not a model Orvel offers"));
    EXPECT_FALSE(fs::exists(partial_file("whisper-xl")));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(progress().empty());
}

TEST_F(ModelDownload, FollowsTheRedirectAndInstallsTheWholeFile) {
    serve_base([this](const SeenRequest& request, TlsConnection& connection, int) {
        engine_test::serve_content(request, connection, content_);
    });
    // The process log is shared by the tests, so the mark limits the search to messages written
    // from here on.
    auto mark = ProcessLog::get().mark();
    EXPECT_EQ(download("base").value, Json(nullptr));

    EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
    EXPECT_FALSE(fs::exists(partial_file("base")));
    ASSERT_EQ(file_requests().size(), 1u);
    // With no partial file there is nothing to resume, so the file is asked for from its start
    // without a Range header.
    EXPECT_FALSE(file_requests()[0].header("range"));
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), (Json{{"phase", "download"},
                                    {"pct", 0.0},
                                    {"downloadedBytes", 0},
                                    {"totalBytes", content_.size()}}));
    EXPECT_EQ(events.back(), (Json{{"phase", "download"},
                                   {"pct", 100.0},
                                   {"downloadedBytes", content_.size()},
                                   {"totalBytes", content_.size()}}));
    auto info = ProcessLog::get().messages(mark, "INFO");
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "model base downloaded to " + model_file("base").string()),
              info.end());
}

TEST_F(ModelDownload, TheIvritModelComesFromItsOwnAddressUnderTheLocalName) {
    serve([this](const SeenRequest& request, TlsConnection& connection) {
        // The remote file name differs from the local one, so this checks both the address asked
        // for and the name the model is stored under. Any other target gets a 404, which ends the
        // download.
        if (request.target == "/ivrit/resolve/main/ggml-model.bin")
            engine_test::serve_content(request, connection, content_);
        else
            connection.answer(404, "");
    });
    EXPECT_EQ(download("ivrit-ai-large-v3-turbo").value, Json(nullptr));
    EXPECT_TRUE(engine_test::same_bytes(
        testing_support::read_file(model_file("ivrit-ai-large-v3-turbo")), content_));
}

TEST_F(ModelDownload, APartialFileIsResumedOrRestartedAsTheServerAnswers) {
    for (bool honours_range : {true, false}) {
        SCOPED_TRACE(honours_range ? "206" : "200");
        // The file installed by the first round has to go, since a model that is present is not
        // downloaded again. The events are cleared because the checks below look at the first one.
        fs::remove(model_file("base"));
        events_.clear();
        served_ = 0;
        serve_base([&](const SeenRequest& request, TlsConnection& connection, int) {
            if (honours_range)
                engine_test::serve_content(request, connection, content_);
            else
                connection.answer(200, content_);
        });
        // These are the true first 300 bytes, so a file continued from them is right only if the
        // rest is appended at exactly that place.
        testing_support::write_file(partial_file("base"), content_.substr(0, 300));

        EXPECT_EQ(download("base").value, Json(nullptr));
        EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
        ASSERT_EQ(file_requests().size(), 1u);
        EXPECT_EQ(file_requests()[0].header("range"), "bytes=300-");
        // After a 206 the count goes on from the 300 bytes kept. A 200 brings the whole file, so
        // the kept bytes are given up and the count starts at 0; appending would leave 100300
        // bytes.
        EXPECT_EQ(progress().front()["downloadedBytes"], honours_range ? 300 : 0);
        EXPECT_EQ(progress().front()["totalBytes"], content_.size());
    }
}

TEST_F(ModelDownload, AStaleRangeAnswered416IsDiscardedAndStartedOver) {
    serve_base([this](const SeenRequest& request, TlsConnection& connection, int) {
        if (request.header("range"))
            connection.answer(416, "");
        else
            connection.answer(200, content_);
    });
    // These bytes do not match the content, so if any of them were kept, the comparison of the
    // installed file would fail.
    testing_support::write_file(partial_file("base"), std::string(300, 'x'));
    auto mark = ProcessLog::get().mark();

    EXPECT_EQ(download("base").value, Json(nullptr));
    EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
    ASSERT_EQ(file_requests().size(), 2u);
    // The second attempt asks for the whole file, which shows that the partial file was thrown
    // away before the retry.
    EXPECT_FALSE(file_requests()[1].header("range"));
    EXPECT_EQ(ProcessLog::get().messages(mark, "WARN"),
              (std::vector<std::string>{"model download attempt 2/4 (retrying in 1s): discarded a "
                                        "stale partial download (HTTP 416)"}));
}

TEST_F(ModelDownload, AClientErrorEndsAtOnceAndServerErrorsAreTriedFourTimes) {
    // The handler reads this variable by reference, so changing it later switches the same server
    // from 404 to 503.
    int status = 404;
    serve_base([&](const SeenRequest&, TlsConnection& connection, int) {
        connection.answer(status, "oops");
    });
    EXPECT_EQ(download("base").value,
              engine_test::command_error("internal_error",
                                         "model download rejected: HTTP 404 Not Found"));
    EXPECT_EQ(file_requests().size(), 1u);

    status = 503;
    auto mark = ProcessLog::get().mark();
    EXPECT_EQ(download("base").value,
              engine_test::command_error("internal_error",
                                         "model download failed after 4 attempts: model download "
                                         "returned an error status: HTTP 503"));
    // One request from the 404 and four from the 503 make five; the list is not cleared between
    // the downloads.
    EXPECT_EQ(file_requests().size(), 5u);
    // Four attempts give three warnings, because a warning names the attempt to come and the wait
    // before it, which doubles from 1 to 2 to 4 seconds. The last failure appears in the command's
    // error instead.
    EXPECT_EQ(ProcessLog::get().messages(mark, "WARN"),
              (std::vector<std::string>{
                  "model download attempt 2/4 (retrying in 1s): model download returned an "
                  "error status: HTTP 503",
                  "model download attempt 3/4 (retrying in 2s): model download returned an "
                  "error status: HTTP 503",
                  "model download attempt 4/4 (retrying in 4s): model download returned an "
                  "error status: HTTP 503",
              }));
    EXPECT_FALSE(fs::exists(model_file("base")));
}

// Only the body of a 200 or 206 answer is a part of the model, and a
// download that completes with no byte at all is no model.
TEST_F(ModelDownload, OnlyFileAnswersAreWrittenAndAnEmptyOneFails) {
    struct Case {
        int status;
        std::string body;
        std::string cause;
    };
    // The 203 shows that a status in the success range is not enough. The empty 200 shows that a
    // transfer which ends properly still fails when it brought no byte.
    for (const Case& c : std::vector<Case>{
             {503, "oops", "model download returned an error status: HTTP 503"},
             {203, "oops", "model download returned an error status: HTTP 203"},
             {200, "", "model download received no data"},
         }) {
        SCOPED_TRACE(c.status);
        serve_base([&](const SeenRequest&, TlsConnection& connection, int) {
            connection.answer(c.status, c.body);
        });
        EXPECT_EQ(download("base").value,
                  engine_test::command_error("internal_error",
                                             "model download failed after 4 attempts: " + c.cause));
        EXPECT_FALSE(fs::exists(model_file("base")));
        // The text of an error answer must not reach the partial file, where a later resume would
        // treat it as the beginning of the model.
        EXPECT_EQ(testing_support::read_file(partial_file("base")).find("oops"), std::string::npos);
    }
}

TEST_F(ModelDownload, AMissingModelIsDownloadedBeforeItIsLoaded) {
    serve_base(
        [](const SeenRequest&, TlsConnection& connection, int) { connection.answer(404, ""); });
    // Calls the loading step directly, not the download command. The error is the download's own,
    // which shows that a missing file leads to a download first and that its failure ends the
    // preparation.
    auto prepared = run(engine::prepare_model(state_, app_, "base", "cpu"));
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().chain(), "model download rejected: HTTP 404 Not Found");
    EXPECT_EQ(file_requests().size(), 1u);
}

// The first answer breaks off halfway; the second attempt must continue from
// the bytes kept, and nothing may be in place before it does.
TEST_F(ModelDownload, ABodyThatBreaksOffIsResumedNeverInstalled) {
    struct Case {
        const char* name;
        std::function<void(TlsConnection&, const std::string& half)> break_off;
    };
    // The client has a different sign of the break in each case: fewer bytes than announced, no
    // TLS closing message, and no final chunk. Missing any one of them would let half a model pass
    // as a whole one.
    const std::vector<Case> cases = {
        {"shorter than its length",
         [&](TlsConnection& c, const std::string& half) {
             c.head(200, {"Content-Length: " + std::to_string(content_.size())});
             // This connection is closed properly, so the announced length is the one thing that
             // shows the body is too short.
             c.send(half);
         }},
        {"no length, connection dropped",
         [](TlsConnection& c, const std::string& half) {
             c.head(200, {});
             c.send(half);
             c.drop();
         }},
        {"chunked, connection dropped",
         [](TlsConnection& c, const std::string& half) {
             char size[32];
             // Half of the content is 50000 bytes, written as "c350" in hexadecimal. The chunk
             // itself is complete, but the zero chunk that ends a body never comes.
             std::snprintf(size, sizeof size, "%zx\r\n", half.size());
             c.head(200, {"Transfer-Encoding: chunked"});
             c.send(size + half + "\r\n");
             c.drop();
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(model_file("base"));
        served_ = 0;
        // Set on a server thread while the download is still running and read by the test once it
        // is over.
        std::atomic<bool> installed_early{false};
        serve_base([&](const SeenRequest& request, TlsConnection& connection, int n) {
            if (n == 1)
                return test.break_off(connection, content_.substr(0, content_.size() / 2));
            // Looked at when the second request arrives, the moment when half a file would already
            // be in place if the first attempt had been taken for complete.
            installed_early = fs::exists(model_file("base"));
            engine_test::serve_content(request, connection, content_);
        });
        EXPECT_EQ(download("base").value, Json(nullptr));
        EXPECT_FALSE(installed_early);
        ASSERT_EQ(file_requests().size(), 2u);
        // The Range header must start at the 50000 bytes kept from the first attempt:
        // "bytes=50000-".
        EXPECT_EQ(file_requests()[1].header("range"),
                  "bytes=" + std::to_string(content_.size() / 2) + "-");
        EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
    }
}

TEST_F(ModelDownload, ABodyWithoutLengthEndingCleanlyIsComplete) {
    serve_base([this](const SeenRequest&, TlsConnection& connection, int) {
        // No length is announced and drop() is not called, so the server sends the TLS closing
        // message. That is the difference from the dropped connection in the test above, and it
        // makes the body complete.
        connection.head(200, {});
        connection.send(content_);
    });
    EXPECT_EQ(download("base").value, Json(nullptr));
    EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
    auto events = progress();
    // While the total is unknown, events carry the bytes so far but no total and no percentage
    // beyond 0. The final event can name the total, since by then it equals the bytes received.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["pct"], 0.0);
        EXPECT_FALSE(events[i].contains("totalBytes"));
    }
    EXPECT_EQ(events.back(), (Json{{"phase", "download"},
                                   {"pct", 100.0},
                                   {"downloadedBytes", content_.size()},
                                   {"totalBytes", content_.size()}}));
}

TEST_F(ModelDownload, APartialAnswerFromTheWrongPlaceIsNotAppended) {
    // The download asks for the bytes from 300 on, but the first answer is a 206 that claims to
    // start at 0 or does not say where it starts. Appending its body to the 300 bytes kept would
    // give a file of 100300 bytes.
    const std::vector<std::vector<std::string>> wrong_heads = {
        {"Content-Range: bytes 0-" + std::to_string(content_.size() - 1) + "/" +
         std::to_string(content_.size())},
        {},  // no Content-Range at all
    };
    for (const auto& head : wrong_heads) {
        SCOPED_TRACE(head.empty() ? "none" : head[0]);
        fs::remove(model_file("base"));
        served_ = 0;
        serve_base([&](const SeenRequest& request, TlsConnection& connection, int n) {
            if (n == 1)
                connection.answer(206, content_, head);
            else
                engine_test::serve_content(request, connection, content_);
        });
        testing_support::write_file(partial_file("base"), content_.substr(0, 300));
        auto mark = ProcessLog::get().mark();

        EXPECT_EQ(download("base").value, Json(nullptr));
        EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
        ASSERT_EQ(file_requests().size(), 2u);
        // After such an answer the partial file is no longer relied on: the second attempt starts
        // from the beginning.
        EXPECT_FALSE(file_requests()[1].header("range"));
        auto warnings = ProcessLog::get().messages(mark, "WARN");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("asked for the bytes from 300 on"), std::string::npos)
            << warnings[0];
    }
}

TEST_F(ModelDownload, AStalledTransferIsGivenUpAndResumed) {
    struct Case {
        const char* name;
        bool send_head;
        // The start of the expected warning. It tells a stall before any answer arrived from one
        // during the body, which fail at different steps of the download.
        const char* error;
    };
    for (const Case& test : {Case{"before its head", false, "failed to start model download"},
                             Case{"in its body", true, "error while downloading model"}}) {
        SCOPED_TRACE(test.name);
        fs::remove(model_file("base"));
        served_ = 0;
        serve_base([&](const SeenRequest& request, TlsConnection& connection, int n) {
            if (n == 1) {
                if (test.send_head) {
                    connection.head(200, {"Content-Length: " + std::to_string(content_.size())});
                    connection.send(content_.substr(0, 1000));
                }
                // Returns once the client gives up and closes, so the connection thread is freed
                // before the server is torn down.
                return connection.stall();
            }
            engine_test::serve_content(request, connection, content_);
        });
        auto mark = ProcessLog::get().mark();
        EXPECT_EQ(download("base").value, Json(nullptr));
        EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
        auto warnings = ProcessLog::get().messages(mark, "WARN");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with(std::string("model download attempt 2/4 (retrying in "
                                                        "1s): ") +
                                            test.error))
            << warnings[0];
        // The 1000 bytes that arrived before the stall are kept and resumed from. When the answer
        // never began there is nothing to keep, so no Range header is sent.
        EXPECT_EQ(file_requests().back().header("range"),
                  test.send_head ? std::optional<std::string>("bytes=1000-") : std::nullopt);
    }
}

TEST_F(ModelDownload, TwoDownloadsOfOneModelNeverWriteTheFileTogether) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // Sends the head and 500 bytes, then holds the transfer until the test releases it. This keeps
    // the first download in the middle of its file for as long as the second one needs to start.
    serve_base([&](const SeenRequest& request, TlsConnection& connection, int) {
        connection.head(200, {"Content-Length: " + std::to_string(content_.size())});
        connection.send(content_.substr(0, 500));
        std::unique_lock lock(mutex);
        // The condition is checked before waiting, so a release that was set earlier is not
        // missed.
        changed.wait(lock, [&] { return release; });
        lock.unlock();
        connection.send(content_.substr(500));
        (void)request;
    });
    // The held transfer must not count as stalled meanwhile.
    app_.state<engine::ModelHosts>()->stall_time = std::chrono::seconds(60);
    auto mark = ProcessLog::get().mark();
    auto first = commands_.start("engine_download_model", {{"modelId", "base"}});
    // Counts the log lines that announce a download, the one outward sign that the second command
    // has begun while it waits for the first.
    auto started = [&](std::size_t count) {
        auto info = ProcessLog::get().messages(mark, "INFO");
        return std::count_if(info.begin(), info.end(), [](const std::string& line) {
                   return line.starts_with("downloading model base from");
               }) >= static_cast<long>(count);
    };
    // Once a request for the file is recorded, the first download is under way and cannot be
    // overtaken by the second.
    while (file_requests().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The second starts while the first is halfway through its transfer.
    auto second = commands_.start("engine_download_model", {{"modelId", "base"}});
    // Releasing earlier could let the first download finish before the second starts. The second
    // would then simply find the file, and the test would show nothing about two at once.
    while (!started(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();

    EXPECT_EQ(async_test::await_future(first).value, Json(nullptr));
    EXPECT_EQ(async_test::await_future(second).value, Json(nullptr));
    // A single request for the file means that the second download waited and then succeeded with
    // the file the first one installed, without a transfer of its own.
    EXPECT_EQ(file_requests().size(), 1u);
    EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
}

TEST_F(ModelDownload, ProgressComesEveryTwoMebibytesOrHalfSecond) {
    // Fast: one event per 2 MiB, plus what half-second pauses add.
    const std::string big = engine_test::pattern_bytes(11 * 1024 * 1024);
    serve_base([&](const SeenRequest& request, TlsConnection& connection, int) {
        engine_test::serve_content(request, connection, big);
    });
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(download("base").value, Json(nullptr));
    // Whole half seconds that passed during the download. Each can add at most one event caused by
    // time, so a slow machine raises the upper limit instead of failing the test.
    auto half_seconds = (std::chrono::steady_clock::now() - began) / std::chrono::milliseconds(500);
    auto events = progress();
    // 11 MiB hold five full steps of 2 MiB with 1 MiB left over, so 1 + 5 + 1 events are the least
    // to expect.
    EXPECT_GE(events.size(), 7u);  // the start, five 2 MiB steps at least, the end
    EXPECT_LE(events.size(), 7u + static_cast<std::size_t>(half_seconds));
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i]["downloadedBytes"], events[i - 1]["downloadedBytes"]);

    // Slow: a piece arriving half a second after the last event sends one.
    fs::remove(model_file("base"));
    events_.clear();
    serve_base([&](const SeenRequest&, TlsConnection& connection, int) {
        connection.head(200, {"Content-Length: 3000"});
        // Pauses of 600 ms exceed the half second between events, so each piece of 1000 bytes is
        // reported although it is far below 2 MiB.
        for (int piece = 0; piece < 3; ++piece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            connection.send(content_.substr(static_cast<std::size_t>(piece) * 1000, 1000));
        }
    });
    EXPECT_EQ(download("base").value, Json(nullptr));
    std::vector<std::uint64_t> counts;
    for (const auto& event : progress())
        counts.push_back(event["downloadedBytes"]);
    // The first 0 is the start and the next three are the pieces. The second 3000 is the closing
    // event, sent on completion even though the count has not changed.
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{0, 1000, 2000, 3000, 3000}));
}

}  // namespace
