// Where the tests find the checkout, the build folder and the fixed test
// files, and the files of the build they run. The folders are compiled into
// one file of the support library only, so every other test object is the same
// in every clone.
#pragma once

#include <filesystem>

namespace testing_support {

const std::filesystem::path& source_dir();
const std::filesystem::path& binary_dir();
// The fixed test files of tests/data.
const std::filesystem::path& test_data_dir();

// The engine executable, and the model of generated weights whose script the
// engine recites.
inline const std::filesystem::path kKesto = binary_dir() / "kesto";
inline const std::filesystem::path kScriptModel =
    binary_dir() / "testdata" / "ggml-script-tiny.bin";
// A short recording of speech, and whisper.cpp's vocabulary-only test model.
inline const std::filesystem::path kSpeech = test_data_dir() / "jfk.wav";
inline const std::filesystem::path kStubModel = test_data_dir() / "for-tests-ggml-tiny.en.bin";
// The voice-activity models the build converts.
inline const std::filesystem::path kVadModels = binary_dir() / "resources" / "vad";

}  // namespace testing_support
