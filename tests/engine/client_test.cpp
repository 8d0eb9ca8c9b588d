// The engine client against a loopback HTTP server standing in for the
// engine: the address check, model loads with their retries, the
// transcription form, the streamed events and every way a request fails.
#include "engine/client.h"

#include "core/async_test_support.h"
#include "core/runtime.h"
#include "engine/loopback_http_server.h"
#include "engine/process_support.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include <condition_variable>
#include <mutex>

namespace {

using engine::TranscribeRequest;
using engine::client::EngineClient;
using engine::client::KestoApiError;
using engine_test::HttpConnection;
using engine_test::HttpRequestSeen;
using engine_test::LoopbackHttpServer;

// Upper limit for the waits on emitted segments and on a closed connection. A passing test
// normally ends its wait much sooner, so only a failure costs the full time.
constexpr auto kBound = std::chrono::seconds(20);

// Gives each test a runtime, an app that records what it would show the front end, and a small
// audio file. The helpers turn the client's coroutines into blocking calls, so test bodies read in
// order while the loopback server answers from its handler.
class ClientTest : public ::testing::Test {
  protected:
    ClientTest()
        : runtime_(2, 2),
          app_(runtime_,
               core::App::Hooks{[this](std::string_view event, const core::Json& payload) {
                                    std::lock_guard lock(mutex_);
                                    // An event is stored as its name, a space and its JSON, so
                                    // tests can compare name, payload and order in one go. The
                                    // notification wakes wait_for_emitted.
                                    emitted_.push_back(std::string(event) + " " + payload.dump());
                                    changed_.notify_all();
                                },
                                nullptr, nullptr}) {
        testing_support::write_file(wav_, std::string("RIFF\0\xFF audio", 11));
    }

    // Runs a task on the runtime and waits here for its result.
    template <typename Task>
    auto run(Task task) {
        return async_test::run(runtime_.executor(), std::move(task));
    }

    core::Result<std::vector<engine::StreamSegment>> transcribe(
        const std::string& base_url, const TranscribeRequest& request = {},
        const engine::StreamOptions& options = {}) {
        auto client = EngineClient::create(base_url);
        EXPECT_TRUE(client.ok());
        // Held in an optional: a task's result must have a default value.
        using Outcome = std::optional<core::Result<std::vector<engine::StreamSegment>>>;
        // The lambda may capture by reference because run() blocks until the task is done, so the
        // client and the arguments outlive it. The leading star takes the result back out of the
        // optional.
        return *run([&]() -> asio::awaitable<Outcome> {
            co_return co_await engine::client::transcribe(*client, wav_, request, options, app_);
        });
    }

    // The model path is fixed; tests vary only the address and the choice between processor and
    // device.
    core::Result<void> load(const std::string& base_url, bool cpu,
                            std::optional<std::uint32_t> gpu) {
        auto client = EngineClient::create(base_url);
        EXPECT_TRUE(client.ok());
        return run([&]() -> asio::awaitable<core::Result<void>> {
            co_return co_await engine::client::load_model(*client, "/m/ggml-tiny.bin", cpu, gpu);
        });
    }

    // Waits until the front end has been shown `count` segments.
    bool wait_for_emitted(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so segments emitted earlier count as well. The
        // result is false if the bound passes first.
        return changed_.wait_for(lock, kBound, [&] { return emitted_.size() >= count; });
    }

    testing_support::TempDir dir_;
    std::filesystem::path wav_ = dir_ / "clip.wav";
    // Declaration order matters: app_ is constructed from runtime_, as wav_ above is from dir_, so
    // each must come after what it uses.
    core::Runtime runtime_;
    core::App app_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> emitted_;
};

// A port on this machine where nobody listens.
std::uint16_t closed_port() {
    // The server takes a port, and its end on return gives the port up again. A connection to that
    // number is then refused at once, without waiting for a timeout.
    LoopbackHttpServer server([](const HttpRequestSeen&, HttpConnection&) {});
    return server.port();
}

TEST(EngineClient, AcceptsOnlyAddressesOnThisMachine) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST:8080", true},
        {"http://[::1]:8080", true},
        {"http://127.0.0.2:8080", false},
        {"http://0.0.0.0:8080", false},
        {"http://example.com:8080", false},
        {"http://127.0.0.1.example.com", false},
        {"127.0.0.1:8080", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto client = EngineClient::create(c.url);
        EXPECT_EQ(client.ok(), c.accepted) << c.url;
        if (!client.ok()) {
            // The message quotes the address exactly as it was given.
            EXPECT_EQ(client.error().chain(),
                      std::string("refusing a kesto address off this machine: ") + c.url);
        }
    }
}

TEST(LoadModelBody, NamesTheDeviceOrTheCpu) {
    // The processor wins over a device: device 1 is passed here, yet the body names only no_gpu.
    // The comparison is on text, so the order of the keys counts too.
    EXPECT_EQ(engine::client::load_model_body("/m/a.bin", true, 1),
              R"({"no_gpu":true,"path":"/m/a.bin"})");
    EXPECT_EQ(engine::client::load_model_body("/m/a.bin", false, 1),
              R"({"gpu_device":1,"path":"/m/a.bin"})");
    // With neither choice made, the body carries just the path and leaves the device to the
    // engine.
    EXPECT_EQ(engine::client::load_model_body("/m/a.bin", false, std::nullopt),
              R"({"path":"/m/a.bin"})");
}

TEST(TranscriptionForm, SendsOnlyTheFieldsThatAreSet) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    TranscribeRequest empty;
    empty.language = "";
    empty.prompt = "";
    // A number that is set to zero counts as not set: temperature, context size and thread count
    // all stay out of the form.
    empty.temperature = 0.0f;
    empty.max_text_ctx = 0;
    empty.n_threads = 0;
    empty.vad_model = std::filesystem::path();
    EXPECT_EQ(engine::client::transcription_fields(empty), (Fields{{"stream", "true"}}));

    TranscribeRequest full;
    full.language = "en";
    full.prompt = "Orvel, kesto";
    full.temperature = 0.5f;
    full.max_text_ctx = 1;
    full.n_threads = 6;
    full.vad_model = "/res/vad/ggml-silero-v5.1.2.bin";
    // The order of the fields is compared as well. stable_timestamps comes last although the
    // request never sets it; the first request above, with nothing to send but "stream", goes
    // without it.
    EXPECT_EQ(engine::client::transcription_fields(full),
              (Fields{{"stream", "true"},
                      {"language", "en"},
                      {"prompt", "Orvel, kesto"},
                      {"temperature", "0.5"},
                      {"max_text_ctx", "1"},
                      {"n_threads", "6"},
                      {"vad_model", "/res/vad/ggml-silero-v5.1.2.bin"},
                      {"stable_timestamps", "true"}}));
    TranscribeRequest small;
    small.temperature = 0.2f;
    // 0.2f has no exact binary form and widens to about 0.200000003 as a double, so the text must
    // be made from the float's own short form. Index 1 is the first field after "stream".
    EXPECT_EQ(engine::client::transcription_fields(small)[1].second, "0.2");

    EXPECT_EQ(engine::client::audio_file_name("/tmp/x/rec 1.wav"), "rec 1.wav");
    // A path that ends in a slash has no file name, so the fixed name steps in.
    EXPECT_EQ(engine::client::audio_file_name("/tmp/x/"), "audio.wav");
}

TEST_F(ClientTest, LoadsAModelPastAnyProxySetting) {
    testing_support::EnvGuard env;
    // Every proxy variable points at a port where nobody listens. A request that went through one
    // of them would fail, so a successful load shows a direct connection.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.set(name, "http://127.0.0.1:" + std::to_string(closed_port()));
    }
    // An exemption for local addresses in these variables would hide a client that does follow the
    // proxy settings.
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    std::mutex seen_mutex;
    std::vector<HttpRequestSeen> seen;
    LoopbackHttpServer server([&](const HttpRequestSeen& request, HttpConnection& connection) {
        {
            std::lock_guard lock(seen_mutex);
            seen.push_back(request);
        }
        connection.respond(200, "application/json", R"({"status":"loaded"})");
    });
    // Processor and device are both given, so the body below also checks that the processor choice
    // wins on the way to the wire.
    auto loaded = load(server.base_url(), true, 3);
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
    // One request in all: a load that succeeds is not repeated.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/models/load");
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    // With an Expect header the client could hold back the body until the server sends an interim
    // answer.
    EXPECT_EQ(seen[0].headers.count("expect"), 0u);
    EXPECT_EQ(seen[0].headers.count("origin"), 0u);
    EXPECT_EQ(seen[0].body, R"({"no_gpu":true,"path":"/m/ggml-tiny.bin"})");
}

TEST_F(ClientTest, AnEngineThatRefusesALoadIsNotAskedAgain) {
    // An answer with an error status still means the engine was reached, so the retries meant for
    // connection failures must not start. The connection count below proves it, and the body
    // becomes the reason in the error.
    LoopbackHttpServer server([](const HttpRequestSeen&, HttpConnection& connection) {
        connection.respond(400, "text/plain", "gpu_device 3 cannot be used");
    });
    auto loaded = load(server.base_url(), false, 3);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().chain(), "kesto load_model failed: gpu_device 3 cannot be used");
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(ClientTest, AnUnreachableEngineIsTriedThreeTimes) {
    auto loaded = load("http://127.0.0.1:" + std::to_string(closed_port()), false, std::nullopt);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "failed to reach kesto load_model after 3 attempts");
    // Three failed attempts give an error two levels deep, not one level for each attempt.
    EXPECT_EQ(loaded.error().depth(), 2u);
}

TEST_F(ClientTest, StreamsSegmentsAsTheEngineSendsThem) {
    // Large enough that an "Expect: 100-continue" would be in the way.
    std::string audio = "RIFF" + std::string(3 << 20, '\xFF');
    // Replaces the fixture's small clip with four letters and 3 << 20 = 3145728 bytes of 0xFF.
    // That byte never occurs in valid UTF-8, so the comparison with the received part also shows
    // that the audio is not treated as text.
    testing_support::write_file(wav_, audio);
    std::mutex seen_mutex;
    std::optional<HttpRequestSeen> seen;
    // Becomes true only if the first segment was shown while the response was still open. A client
    // that collected the whole body first would let the handler's wait run out and leave this
    // false.
    bool first_shown = false;
    LoopbackHttpServer server([&](const HttpRequestSeen& request, HttpConnection& connection) {
        {
            std::lock_guard lock(seen_mutex);
            seen = request;
        }
        connection.start_chunked(200);
        // The chunk ends in the middle of a JSON object, so the client has to keep the unfinished
        // line until the next chunk completes it. The progress event before it must not appear
        // among the emitted segments.
        connection.chunk("{\"type\":\"progress\",\"progress\":0}\n{\"type\":\"seg");
        // Completes the object and ends it with a carriage return and a newline, then adds an
        // empty line; neither may break the parsing.
        connection.chunk("ment\",\"start\":0,\"end\":1.5,\"text\":\" one\"}\r\n\n");
        // The first segment reaches the front end before the engine goes on.
        first_shown = wait_for_emitted(1);
        connection.chunk("{\"type\":\"segment\",\"start\":1.5,\"end\":3.004,\"text\":\" two\"}\n");
        // The last event has no newline, so the end of the stream has to end the line. It repeats
        // the full text but adds no segment.
        connection.chunk("{\"type\":\"result\",\"text\":\"one two\"}");
        connection.end_chunks();
    });
    TranscribeRequest request;
    request.language = "en";
    request.temperature = 0.5f;
    request.vad_model = "/res/vad/v.bin";
    engine::StreamOptions options;
    // The offset is in hundredths of a second and is added to both ends of a segment. 1.5 s
    // becomes 150 + 100 = 250, and 3.004 s becomes 300.4, rounded to 300, + 100 = 400.
    options.offset_cs = 100;
    auto segments = transcribe(server.base_url(), request, options);
    ASSERT_TRUE(segments.ok()) << segments.error().chain();
    EXPECT_TRUE(first_shown);
    ASSERT_EQ(segments->size(), 2u);
    EXPECT_EQ((*segments)[1].segment.to_json().dump(),
              R"({"startCs":250,"stopCs":400,"text":" two"})");
    EXPECT_EQ(emitted_, (std::vector<std::string>{
                            R"(engine:segment {"startCs":100,"stopCs":250,"text":" one"})",
                            R"(engine:segment {"startCs":250,"stopCs":400,"text":" two"})"}));

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->target, "/v1/audio/transcriptions");
    EXPECT_EQ(seen->headers.count("expect"), 0u);
    auto parts = seen->parts();
    // The audio file comes first and five form fields follow, which is why the loop below starts
    // at 1.
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].file_name, "clip.wav");
    EXPECT_EQ(parts[0].content_type, "application/octet-stream");
    EXPECT_EQ(parts[0].data, audio);
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = 1; i < parts.size(); ++i)
        fields.emplace_back(parts[i].name, parts[i].data);
    EXPECT_EQ(fields,
              (std::vector<std::pair<std::string, std::string>>{{"stream", "true"},
                                                                {"language", "en"},
                                                                {"temperature", "0.5"},
                                                                {"vad_model", "/res/vad/v.bin"},
                                                                {"stable_timestamps", "true"}}));
}

TEST_F(ClientTest, AnErrorEventFailsTheRequestAfterTheStream) {
    LoopbackHttpServer server([](const HttpRequestSeen&, HttpConnection& connection) {
        connection.start_chunked(200);
        // The error comes first, followed by a valid segment and a line that is not JSON. The
        // request must still report the engine's error, not a parsing failure from the later line
        // and not a success with one segment.
        connection.chunk(R"({"type":"error","code":"decode_failed","message":"bad audio"})"
                         "\n"
                         R"({"type":"segment","start":0,"end":1,"text":"late"})"
                         "\n"
                         "garbage\n");
        connection.end_chunks();
    });
    auto segments = transcribe(server.base_url());
    ASSERT_FALSE(segments.ok());
    // The typed error can be found in the chain, so callers can act on the code without taking the
    // message apart.
    const auto* engine_error = segments.error().find<KestoApiError>();
    ASSERT_NE(engine_error, nullptr);
    EXPECT_EQ(engine_error->code, "decode_failed");
    EXPECT_EQ(segments.error().chain(), "[decode_failed] bad audio");
}

TEST_F(ClientTest, RefusalsCarryTheEnginesErrorWhenItGaveOne) {
    struct Case {
        std::string body;
        std::string expected;
        // Empty when the chain should hold no KestoApiError at all, as for a body that is not the
        // engine's JSON error.
        std::optional<std::string> code;
    };
    // A null code is replaced by internal_error while the message is kept. The plain text body is
    // quoted as it is, even though the server labels it as JSON.
    const Case cases[] = {
        {R"({"error":{"code":"busy","message":"a transcription is running"}})",
         "[busy] a transcription is running", "busy"},
        {R"({"error":{"code":null,"message":"no model loaded"}})",
         "[internal_error] no model loaded", "internal_error"},
        {"Service Unavailable", "kesto transcribe failed: Service Unavailable", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        LoopbackHttpServer server([&](const HttpRequestSeen&, HttpConnection& connection) {
            connection.respond(503, "application/json", c.body);
        });
        auto segments = transcribe(server.base_url());
        ASSERT_FALSE(segments.ok());
        EXPECT_EQ(segments.error().chain(), c.expected);
        const auto* engine_error = segments.error().find<KestoApiError>();
        // The missing error and the missing code both become an empty optional, so one comparison
        // covers all the cases.
        EXPECT_EQ(engine_error ? std::optional(engine_error->code) : std::nullopt, c.code);
    }
}

TEST_F(ClientTest, ReportsWhereARequestBrokeOff) {
    // The handler returns without end_chunks(), so the closing chunk never arrives. The progress
    // line itself was complete, yet a cut stream must not pass for a finished transcription
    // without segments.
    LoopbackHttpServer broken([](const HttpRequestSeen&, HttpConnection& connection) {
        connection.start_chunked(200);
        connection.chunk(R"({"type":"progress","progress":5})"
                         "\n");
        // The engine goes away before the end of the stream.
    });
    auto cut = transcribe(broken.base_url());
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().message(), "error reading kesto stream chunk");

    // Here no answer ever begins, and the message says that sending failed, not reading.
    auto unreachable = transcribe("http://127.0.0.1:" + std::to_string(closed_port()));
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().message(), "failed to send transcribe request to kesto");

    // This server only counts. The audio file is removed before the request, and zero connections
    // show that the file is opened before the engine is contacted.
    LoopbackHttpServer unused([](const HttpRequestSeen&, HttpConnection&) {});
    std::filesystem::remove(wav_);
    auto missing = transcribe(unused.base_url());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "failed to read audio file " + wav_.string());
    EXPECT_EQ(unused.connections(), 0);
}

// A request whose task goes away (cancelled, or its caller gave up) closes its
// connection, so the engine stops decoding for nobody.
TEST_F(ClientTest, AbandoningARequestClosesItsConnection) {
    // Atomic because the server's handler writes it while the test thread polls it.
    std::atomic<bool> closed{false};
    LoopbackHttpServer server([&](const HttpRequestSeen&, HttpConnection& connection) {
        connection.start_chunked(200);
        connection.chunk(R"({"type":"segment","start":0,"end":1,"text":"one"})"
                         "\n");
        // Keeps the response open until the client hangs up, so the transcription cannot finish by
        // itself. If the bound passes first, the result is false.
        closed = connection.wait_for_client_close(std::chrono::milliseconds(kBound));
    });
    auto client = EngineClient::create(server.base_url());
    ASSERT_TRUE(client.ok());
    engine::StreamOptions options;
    bool timed_out = run([&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        auto shown = [&]() -> asio::awaitable<void> {
            // Gives up once the first segment has been shown.
            while (true) {
                {
                    // The lock ends with the inner block, before the coroutine suspends. Held
                    // across the wait, it would block the hook that adds the segment, and the
                    // coroutine might resume on another thread.
                    std::lock_guard lock(mutex_);
                    if (!emitted_.empty())
                        co_return;
                }
                // Waiting on a timer gives the thread back to the runtime between looks, so the
                // transcription can go on.
                asio::steady_timer tick(co_await asio::this_coro::executor,
                                        std::chrono::milliseconds(10));
                co_await tick.async_wait(asio::use_awaitable);
            }
        };
        // The operator ends when one side succeeds and cancels the other. Index 1 means shown()
        // finished first, so the request was given up while its stream was still open.
        auto outcome =
            co_await (engine::client::transcribe(*client, wav_, {}, options, app_) || shown());
        co_return outcome.index() == 1;
    });
    EXPECT_TRUE(timed_out);
    // The handler may notice the closed connection only after the cancelled task has returned, so
    // the flag is polled.
    EXPECT_TRUE(engine_test::eventually([&] { return closed.load(); }));
}

}  // namespace
