// The form of a transcription request, checked and decoded.
#pragma once

#include "multipart.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesto {

struct TranscribeOptions {
    std::vector<float> samples;  // 16 kHz mono
    std::string language;        // empty: detect it (multilingual models)
    std::string prompt;          // given to the decoder in every 30 s window
    float temperature = 0.0f;
    // Tokens of earlier text carried into the next window (whisper's own
    // count, so 1 carries none); none: whisper's default.
    std::optional<std::uint32_t> max_text_ctx;
    std::optional<std::uint32_t> n_threads;  // none: whisper's default
    std::string vad_model;                   // empty: no voice-activity pass
};

// The longest prompt accepted, in bytes: far more text than the model's
// prompt window holds, and short enough to tokenize at once.
inline constexpr std::size_t kMaxPromptBytes = 16 * 1024;

// Reads the fields file, stream, language, prompt, temperature, max_text_ctx,
// n_threads, vad_model and stable_timestamps, in any order (segment times are
// always times of the sent audio, so stable_timestamps is only checked). Throws
// RequestError for a missing file, an unknown or repeated field, a value out
// of range, a prompt over kMaxPromptBytes (413), or audio that is not a
// supported WAV file.
TranscribeOptions parse_transcribe_form(const std::vector<FormPart>& parts);

// whisper's n_max_text_ctx for a request: its default without a limit, else
// the prompt's tokens plus the limit, so that the prompt, kept in every
// window, leaves the carried text the budget the limit gives it alone.
int text_context_budget(int prompt_tokens, std::optional<std::uint32_t> max_text_ctx);

}  // namespace kesto
