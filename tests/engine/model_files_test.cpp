// engine_list_downloaded_models and engine_delete_model against a real models
// folder and a real settings.json.
#include "engine_commands.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine_test::EngineFixture;

// Both refusals carry the code model_in_use, so only the message tells which check answered; the
// tests compare it in full.
constexpr const char* kLoadedMessage =
    "This model is loaded in the engine right now. Switch to another model first.";
constexpr const char* kActiveMessage =
    "This is your active model. Set another model as active before deleting it.";

class ModelFiles : public EngineFixture {
  protected:
    // Maps an id to its file the way the listing maps it back: "base" gives ggml-base.bin. The id
    // goes in unchecked.
    fs::path model_file(const std::string& id) const {
        return models_dir() / ("ggml-" + id + ".bin");
    }
    void add_model(const std::string& id) { testing_support::write_file(model_file(id), "model"); }
    // settings.json, written before anything reads it.
    void write_settings(const std::string& text) {
        testing_support::write_file(tmp_ / "data" / "com.orvel.app" / "settings.json", text);
    }
    // What the engine holds.
    void load(const std::optional<std::string>& id, const std::optional<fs::path>& path) {
        // The guard is dropped when load returns, so a later remove can take the engine itself. A
        // failed assertion here leaves load only, and the calling test goes on.
        auto engine = state_->try_lock();
        ASSERT_TRUE(engine);
        (*engine)->model_id = id;
        (*engine)->loaded_path = path;
    }
    core::Answer list() { return commands_.call("engine_list_downloaded_models", Json::object()); }
    core::Answer remove(const std::string& id) {
        return commands_.call("engine_delete_model", {{"modelId", id}});
    }

    engine_test::EngineCommands commands_{app_};
};

core::Json refusal(const std::string& code, const std::string& message) {
    return {{"code", code}, {"message", message}};
}

TEST_F(ModelFiles, OnlyPlainModelFilesAreListedInByteOrder) {
    // A missing models folder lists as an empty array.
    fs::remove_all(models_dir());
    EXPECT_EQ(list().value, Json::array());

    // Each name left out breaks one part of the pattern: .part is the wrong ending, ggml-.bin has
    // an empty id, and GGML- differs in case.
    for (const char* name : {"ggml-small.bin", "ggml-base.bin", "ggml-large-v3.part", "ggml-.bin",
                             "GGML-tiny.bin", "notes.txt", "ggml-ivrit-ai-large-v3-turbo-q8_0.bin"})
        testing_support::write_file(models_dir() / name, "x");
    // These two names do match, but one is a folder and the other a symlink. The link points at a
    // real model, so following it would add "link" to the list.
    fs::create_directories(models_dir() / "ggml-x.bin");
    fs::create_symlink(models_dir() / "ggml-small.bin", models_dir() / "ggml-link.bin");
    auto answer = list();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, (Json{"base", "ivrit-ai-large-v3-turbo-q8_0", "small"}));
}

TEST_F(ModelFiles, TheLoadedModelIsRefusedByIdEvenWhenTheSettingsNameAnother) {
    write_settings(R"({"engine": {"modelId": "small"}})");
    add_model("base");
    // Id and path both match the model being deleted, while the settings name "small". The loaded
    // message therefore has to come from what the engine holds.
    load("base", model_file("base"));
    EXPECT_EQ(remove("base").value, refusal("model_in_use", kLoadedMessage));
    EXPECT_TRUE(fs::exists(model_file("base")));
}

TEST_F(ModelFiles, TheLoadedFileIsRefusedWhateverIdItWasLoadedUnder) {
    // A faster build loaded under its model's id: its file is in use all the same.
    add_model("ivrit-ai-large-v3-turbo-q8_0");
    // The held id lacks the -q8_0 ending, so comparing ids would find no match. Only the
    // comparison of paths can refuse this deletion.
    load("ivrit-ai-large-v3-turbo", model_file("ivrit-ai-large-v3-turbo-q8_0"));
    EXPECT_EQ(remove("ivrit-ai-large-v3-turbo-q8_0").value,
              refusal("model_in_use", kLoadedMessage));
    EXPECT_TRUE(fs::exists(model_file("ivrit-ai-large-v3-turbo-q8_0")));
}

TEST_F(ModelFiles, TheActiveModelIsRefusedWhileNothingIsLoaded) {
    write_settings(R"({"engine": {"modelId": "small", "device": "cpu"}})");
    add_model("small");
    // The engine holds nothing here, so the refusal rests on the settings alone and carries the
    // other message.
    EXPECT_EQ(remove("small").value, refusal("model_in_use", kActiveMessage));
    EXPECT_TRUE(fs::exists(model_file("small")));
}

TEST_F(ModelFiles, ALoadHoldingTheEngineSkipsTheEngineCheckOnly) {
    write_settings(R"({"engine": {"modelId": "small"}})");
    add_model("base");
    add_model("small");
    // Has to come before the block below: load takes the same lock and would fail its own
    // assertion while busy is held.
    load("base", model_file("base"));
    {
        // Held to the end of the block, so both deletions must answer without getting the engine.
        // "small" is still refused through the settings, while "base" goes although it is the
        // loaded model.
        auto busy = state_->try_lock();  // a model load in progress
        ASSERT_TRUE(busy);
        EXPECT_EQ(remove("small").value, refusal("model_in_use", kActiveMessage));
        EXPECT_EQ(remove("base").value, Json(nullptr));
    }
    EXPECT_FALSE(fs::exists(model_file("base")));
}

TEST_F(ModelFiles, DeletingTouchesOnlyTheOneFile) {
    // The id deleted below is also the beginning of the -q8_0 name, and the .part file differs
    // from the target in its ending only. A match by prefix would take the neighbours too.
    for (const char* name :
         {"ggml-ivrit-ai-large-v3-turbo.bin", "ggml-ivrit-ai-large-v3-turbo.part",
          "ggml-ivrit-ai-large-v3-turbo-q8_0.bin"})
        testing_support::write_file(models_dir() / name, "x");
    EXPECT_EQ(remove("ivrit-ai-large-v3-turbo").value, Json(nullptr));
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-ivrit-ai-large-v3-turbo.bin"));
    EXPECT_TRUE(fs::exists(models_dir() / "ggml-ivrit-ai-large-v3-turbo.part"));
    EXPECT_TRUE(fs::exists(models_dir() / "ggml-ivrit-ai-large-v3-turbo-q8_0.bin"));
    // Already gone: nothing to do.
    EXPECT_EQ(remove("ivrit-ai-large-v3-turbo").value, Json(nullptr));
}

TEST_F(ModelFiles, UnreadableSettingsDoNotPreventADeletion) {
    write_settings("{ not json");
    add_model("small");
    // Settings that do not parse name no active model, so nothing stands against the deletion.
    EXPECT_EQ(remove("small").value, Json(nullptr));
    EXPECT_FALSE(fs::exists(model_file("small")));
}

TEST_F(ModelFiles, ABadIdAndAFailedDeletionAreReported) {
    auto bad = remove("../small");
    EXPECT_EQ(bad.value["code"], "internal_error");
    // Only the start of the message is fixed; the rest is printed if the check fails.
    EXPECT_TRUE(bad.value["message"].get<std::string>().starts_with("invalid model id"))
        << bad.value.dump();

    fs::create_directories(model_file("odd"));  // a folder cannot be unlinked
    // The words after the colon are the system's text for EISDIR, which unlink gives for a folder
    // on Linux.
    EXPECT_EQ(remove("odd").value, refusal("io_error", "failed to delete model: Is a directory"));
}

}  // namespace
