// The Silero VAD models that the build converts from the npm packages, and how the
// converter fails on input that is not a Silero model.
#include "core/sha256.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Two parameterised suites check the model conversion from both ends. The first reads the models
// already present in the build tree and compares size, digest and, where a reference copy exists,
// every byte. The second starts the converter as a child process on bad input, then inspects its
// exit status, its stderr and the folder it wrote to. Each of those runs gets its own temporary
// folder, so the final listing shows just what that run left.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A failed digest becomes an empty string, which cannot equal a 64-digit pinned value, so the test
// fails instead of dereferencing an empty result.
std::string sha256_hex(const std::string& bytes) {
    auto digest = core::sha256_hex(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return digest ? *digest : std::string();
}

struct BuiltModel {
    const char* file;
    const char* sha256;
};

constexpr BuiltModel kBuiltModels[] = {
    {"ggml-silero-v6.2.0.bin", "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987"},
    {"ggml-silero-v5.1.2.bin", "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf"},
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a failing
// parameter instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BuiltModel& model) {
    return out << model.file;
}

class BuiltVadModel : public ::testing::TestWithParam<BuiltModel> {};

TEST_P(BuiltVadModel, MatchesPinnedDigestAndReference) {
    const fs::path built = testing_support::binary_dir() / "resources" / "vad" / GetParam().file;
    ASSERT_TRUE(fs::exists(built)) << built;
    const std::string bytes = read_file(built);
    EXPECT_EQ(bytes.size(), 885098u);
    EXPECT_EQ(sha256_hex(bytes), GetParam().sha256);

    const fs::path reference = testing_support::test_data_dir() / GetParam().file;
    if (fs::exists(reference)) {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files into the
        // log.
        EXPECT_TRUE(bytes == read_file(reference)) << built << " differs from " << reference;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, BuiltVadModel, ::testing::ValuesIn(kBuiltModels));

// Runs the converter with stderr sent to `errors`; returns its exit status, -1 if it
// did not exit normally.
int run_converter(const fs::path& input, const fs::path& output, const fs::path& errors) {
    std::vector<std::string> args = {
        ORVEL_PYTHON,   (testing_support::source_dir() / "tools/convert_silero_vad.py").string(),
        "--version",    "1.0.0",
        input.string(), output.string()};
    // These pointers refer to the strings in args, so args must stay alive and unchanged until the
    // spawn; the closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A child killed by a signal also gives -1, which no real exit status (0 to 255) can match.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct BadInput {
    const char* name;
    const char* content;  // nullptr: the input file does not exist
};

constexpr BadInput kBadInputs[] = {
    {"MissingFile", nullptr},
    {"EmptyModel", ""},  // parses as an ONNX model with no graph at all
    {"NotOnnx", "not a model\n"},
};

std::ostream& operator<<(std::ostream& out, const BadInput& input) {
    return out << input.name;
}

class ConverterRejects : public ::testing::TestWithParam<BadInput> {};

TEST_P(ConverterRejects, FailsAndKeepsPreviousOutput) {
    TempDir dir;
    const fs::path input = dir / "model.onnx";
    const fs::path output = dir / "model.bin";
    const fs::path errors = dir / "errors.txt";
    // This tests the pointer, not the length: "" still creates an empty file, and only nullptr
    // leaves the input missing.
    if (GetParam().content)
        write_file(input, GetParam().content);
    write_file(output, "previous model");

    EXPECT_EQ(run_converter(input, output, errors), 1);
    // An uncaught Python exception also exits with 1, so the prefix with its colon and space tells
    // a reported error from a traceback.
    EXPECT_NE(read_file(errors).find("convert_silero_vad: "), std::string::npos)
        << read_file(errors);
    EXPECT_EQ(read_file(output), "previous model");

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so both lists are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"errors.txt", "model.bin"};
    if (GetParam().content)
        expected.push_back("model.onnx");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << "a temporary file was left behind";
}

// The names become part of the test names, so they must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, ConverterRejects, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
