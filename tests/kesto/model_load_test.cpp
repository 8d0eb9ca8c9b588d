// Model loads on a real kesto engine: the three body forms, the GPU that
// cannot be used, bodies and files that cannot be loaded, and the
// vocabulary-only stub.
#include "kesto_client.h"
#include "support/build_files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace kesto_test {
namespace {

// Posts load requests to a fresh engine in each test and checks the status together with the error
// code or message. A three-second transcription serves as the probe for what a load left behind:
// it yields events when a model is in place and a 409 when none is. Tests with several cases send
// them all to the same engine, so each case also shows that the engine survived the ones before
// it.
std::vector<Field> short_form() {
    return {{"file", wav_pcm16(speech(3.0))}, {"stream", "true"}, {"n_threads", "1"}};
}

void expect_no_model_loaded(std::uint16_t port) {
    // The request itself is well formed, so the refusal can only come from the missing model.
    Response response = round_trip(port, transcription_request(port, short_form()));
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(error_of(response).at("code"), "no_model_loaded");
}

TEST(KestoModelLoad, LoadsWithAutomaticPlacementAndOnTheCpu) {
    Engine engine;
    // The loads follow each other on one engine, so the second and third arrive while a model is
    // already loaded.
    for (nlohmann::json body : {nlohmann::json{{"path", script_model()}},
                                nlohmann::json{{"no_gpu", true}, {"path", script_model()}},
                                nlohmann::json{{"no_gpu", false}, {"path", script_model()}}}) {
        SCOPED_TRACE(body.dump());
        Response response = load_model(engine.port(), body.dump());
        EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(response.body, R"({"status":"loaded"})");
        std::vector<nlohmann::json> events = transcribe(engine.port(), short_form());
        // Three seconds of audio fit into the script model's first five-second segment, hence
        // exactly one.
        EXPECT_EQ(of_type(events, "segment").size(), 1u);
    }
}

TEST(KestoModelLoad, AGpuThatCannotBeUsedFailsInsteadOfFallingBackToTheCpu) {
    Engine engine;
    // The listing's CPU and an index past its end are no usable GPU, on any
    // machine.
    Child listing = spawn_child(kesto_binary(), {"devices"}, false);
    // The output is read to its end before the child is waited for; a child blocked on a full pipe
    // would never exit.
    nlohmann::json devices = nlohmann::json::parse(read_all(listing.out));
    ::close(listing.out);
    wait_child(listing.pid);
    // The largest 32-bit value is a valid number for the field but lies past the end of the
    // listing, so it gets a 422 and not the 400 of a malformed body.
    std::vector<std::uint32_t> unusable{4294967295u};
    for (const auto& device : devices) {
        if (device.at("type") == "cpu") {
            // The CPU's position comes from the listing because it can differ between machines.
            unusable.push_back(device.at("index"));
        }
    }
    for (std::uint32_t index : unusable) {
        SCOPED_TRACE(index);
        Response response = load_model(
            engine.port(), nlohmann::json{{"gpu_device", index}, {"path", script_model()}}.dump());
        EXPECT_EQ(response.status, 422) << response.body;
        EXPECT_EQ(error_of(response).at("code"), "gpu_unavailable");
        // Nothing is left loaded to run on the CPU instead.
        expect_no_model_loaded(engine.port());
    }
}

TEST(KestoModelLoad, RefusesBodiesThatAreNotALoadRequest) {
    Engine engine;
    // dump() adds the quotes and escapes, so the text can be spliced in directly after "path":.
    const std::string path = nlohmann::json(script_model()).dump();
    // The bodies with a real path name a model that would load, so the other field has to be the
    // reason for the refusal. 4294967296 is one more than 32 bits can hold, and a chosen device
    // contradicts no_gpu.
    for (const std::string& body :
         {std::string("not json"), std::string("[]"), std::string("{}"),
          std::string(R"({"path":""})"), std::string(R"({"path":7})"),
          R"({"no_gpu":"yes","path":)" + path + "}", R"({"gpu_device":-1,"path":)" + path + "}",
          R"({"gpu_device":1.5,"path":)" + path + "}",
          R"({"gpu_device":4294967296,"path":)" + path + "}",
          R"({"gpu_device":0,"no_gpu":true,"path":)" + path + "}",
          R"({"model":"tiny","path":)" + path + "}"}) {
        SCOPED_TRACE(body);
        Response response = load_model(engine.port(), body);
        EXPECT_EQ(response.status, 400) << response.body;
        EXPECT_EQ(error_of(response).at("code"), "bad_request");
    }
}

// The first `bytes` of a file.
std::string head_of(const std::string& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    // gcount() is what was really read: a file shorter than `bytes` is returned whole, and one
    // that cannot be opened gives an empty string.
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

TEST(KestoModelLoad, FilesThatAreNoModelFailToLoadAndTheEngineLivesOn) {
    testing_support::TempDir dir;
    // A download cut short, and a tensor record claiming five dimensions.
    testing_support::write_file(dir / "cut.bin", head_of(script_model(), 8 << 20));
    // At most 1 MiB, so a smaller stub is taken whole and the record below follows its last byte.
    std::string stub = head_of(shared_file("for-tests-ggml-tiny.en.bin"), 1 << 20);
    std::string record;
    // The leading 5 is the dimension count and the five 2s are the sizes; the 4 matches the length
    // of "name", which is appended after the record.
    for (std::uint32_t value : {5u, 4u, 1u, 2u, 2u, 2u, 2u, 2u}) {
        // Writes each value low byte first, so 5 becomes 05 00 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            record += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    testing_support::write_file(dir / "five_dims.bin",
                                stub + record + "name" + std::string(64, '\0'));

    Engine engine;
    for (const std::string& path :
         {std::string("/nonexistent/ggml-tiny.bin"), testing_support::test_data_dir().string(),
          shared_file("jfk.wav"), shared_file("ggml-silero-v5.1.2.bin"), (dir / "cut.bin").string(),
          (dir / "five_dims.bin").string()}) {
        SCOPED_TRACE(path);
        Response response = load_model_file(engine.port(), path);
        EXPECT_EQ(response.status, 422) << response.body;
        EXPECT_EQ(error_of(response).at("code"), "model_load_failed");
        // The message has to contain the path, so that a user can tell which file failed.
        EXPECT_NE(error_of(response).at("message").get<std::string>().find(path),
                  std::string::npos);
    }
    // The engine is still serving: a good model loads after them.
    EXPECT_EQ(load_model_file(engine.port(), script_model()).status, 200);
}

// A path that is no file at all is named for what it is.
TEST(KestoModelLoad, PathsThatAreNoFileSayWhatTheyAre) {
    testing_support::TempDir dir;
    // Nothing ever writes to this pipe, so an ordinary open for reading would wait forever; the
    // answer has to come without one.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    Engine engine;
    struct Case {
        std::string path;
        std::string message;
    };
    // The whole message is compared here, so a change of wording in the engine has to be repeated
    // in these cases. /dev/zero would never reach an end if it were read as a file.
    for (const Case& c : std::vector<Case>{
             {"/nonexistent/ggml-tiny.bin", "model file not found: /nonexistent/ggml-tiny.bin"},
             {dir.path().string(), "model path is a folder, not a file: " + dir.path().string()},
             {(dir / "pipe").string(),
              "model path is a named pipe, not a file: " + (dir / "pipe").string()},
             {"/dev/zero", "model path is a device, not a file: /dev/zero"},
         }) {
        SCOPED_TRACE(c.path);
        Response response = load_model_file(engine.port(), c.path);
        EXPECT_EQ(response.status, 422) << response.body;
        EXPECT_EQ(error_of(response).at("message"), c.message);
    }
}

TEST(KestoModelLoad, TranscriptionsBeforeAnyLoadAreRefused) {
    Engine engine;
    expect_no_model_loaded(engine.port());
}

TEST(KestoModelLoad, TheVocabularyOnlyStubLoadsAndRecognisesNothing) {
    Engine engine;
    // Stops the test at once, since without a loaded model the transcription below would only meet
    // a refusal.
    ASSERT_EQ(load_model_file(engine.port(), shared_file("for-tests-ggml-tiny.en.bin")).status,
              200);
    std::vector<nlohmann::json> events =
        transcribe(engine.port(),
                   {{"file", wav_pcm16(jfk_samples())}, {"stream", "true"}, {"n_threads", "1"}});
    EXPECT_TRUE(of_type(events, "segment").empty());
    // back() on an empty vector is undefined, so this has to be an ASSERT.
    ASSERT_FALSE(events.empty());
    // Even with nothing recognised the stream ends in a result event. The comparison is of the
    // whole object, so an additional key would fail it.
    EXPECT_EQ(events.back(), (nlohmann::json{{"type", "result"}, {"text", ""}}));
}

}  // namespace
}  // namespace kesto_test
