// The loaded whisper model and every whisper call of the process. Only the
// worker thread (whisper_worker.h) touches it.
#pragma once

#include "load_options.h"
#include "transcription.h"

#include <whisper.h>

#include <string>

namespace kesto {

class WhisperEngine {
  public:
    WhisperEngine() = default;
    ~WhisperEngine();
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    // Replaces the loaded model (the old one is freed first, so a failed load
    // leaves none). Throws RequestError when the file cannot be loaded or the
    // asked GPU cannot be used.
    void load(const LoadOptions& options);

    // Runs one transcription to its end: refuses it, or opens its stream and
    // emits progress, segments and the result (or an error). Stops early when
    // it is cancelled. Never throws.
    void transcribe(Transcription& transcription);

  private:
    struct Settings;
    Settings prepare(const TranscribeOptions& options);
    void use_vad_model(const std::string& path);
    void run(Transcription& transcription, const Settings& settings);

    whisper_context* context_ = nullptr;
    // The voice-activity model of the last request that asked for one. The
    // speech is cut out here rather than by whisper_full, whose state would
    // keep the first model for good and map the times of later requests
    // without one through a stale table.
    whisper_vad_context* vad_ = nullptr;
    std::string vad_path_;
};

}  // namespace kesto
