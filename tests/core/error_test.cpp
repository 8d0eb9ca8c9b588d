/*
 * Checks errors that gather context on their way up and the Result type that carries them. Each
 * context becomes the new top message: display() gives that one, chain() joins all levels from the
 * outermost inwards, and causes() lists those below the top. The last test turns such an error
 * into the JSON a command answers with, where the causes are dropped.
 */
#include "core/error.h"
#include "core/command_error.h"

#include <gtest/gtest.h>

namespace {

using core::AppError;
using core::Result;

// Two contexts over one system error make depth 3, and causes() holds the lower two.
TEST(AppError, ChainOfContextsOverIoError) {
    AppError io = AppError::from(std::make_error_code(std::errc::no_such_file_or_directory));
    AppError e = std::move(io).context("reading model header").context("model load failed");
    EXPECT_EQ(e.display(), "model load failed");
    EXPECT_EQ(e.chain(), "model load failed: reading model header: No such file or directory");
    EXPECT_EQ(e.depth(), 3u);
    EXPECT_EQ(e.causes(),
              (std::vector<std::string>{"reading model header", "No such file or directory"}));
    EXPECT_EQ(AppError("alone").causes(), std::vector<std::string>{});
}

TEST(AppError, FormatWithoutArgumentsIsLiteral) {
    AppError e = AppError::format("100% done");
    EXPECT_EQ(e.display(), "100% done");
    EXPECT_EQ(AppError::format("port {} of {}", 80, "x").display(), "port 80 of x");
}

// An empty optional becomes an error with the given text as its single level; a filled one passes
// its value through.
TEST(AppError, EmptyOptionalGivesOneLevel) {
    Result<int> r = core::value_or_error(std::optional<int>{}, "no port");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().depth(), 1u);
    EXPECT_EQ(r.error().chain(), "no port");
    EXPECT_EQ(*core::value_or_error(std::optional<int>{7}, "no port"), 7);
}

// The result of to_string() is the text this fault shows in the chain.
struct EngineFault {
    std::string code;
    std::string to_string() const { return "engine said " + code; }
};

// The search reaches below the added context to the typed value, and gives null when no level
// holds that type.
TEST(AppError, TypedValueIsFoundThroughTheChain) {
    AppError e = AppError::typed(EngineFault{"busy"}).context("transcription failed");
    const EngineFault* found = e.find<EngineFault>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->code, "busy");
    EXPECT_EQ(e.chain(), "transcription failed: engine said busy");
    EXPECT_EQ(AppError("plain").find<EngineFault>(), nullptr);
}

TEST(AppError, ResultContextOnlyWrapsFailures) {
    Result<int> good = 3;
    EXPECT_EQ(*std::move(good).context("outer"), 3);
    Result<void> bad = AppError("inner");
    auto wrapped = std::move(bad).context("outer");
    EXPECT_EQ(wrapped.error().chain(), "outer: inner");
}

Result<int> parse_positive(int v) {
    if (v <= 0)
        return AppError::format("{} is not positive", v);
    return v;
}

// On failure ORVEL_TRY returns the error from this function, so -1 never reaches the doubling,
// while 4 gives 8.
Result<int> doubled(int v) {
    int x = ORVEL_TRY(parse_positive(v));
    return 2 * x;
}

TEST(AppError, TryPropagatesTheError) {
    EXPECT_EQ(*doubled(4), 8);
    EXPECT_EQ(doubled(-1).error().display(), "-1 is not positive");
}

TEST(CommandError, JsonHasCodeThenMessageOnly) {
    auto json = api::command_error_json(
        api::internal_error(AppError("inner cause").context("ffmpeg normalize failed")));
    EXPECT_EQ(json.dump(), R"({"code":"internal_error","message":"ffmpeg normalize failed"})");
}

}  // namespace
