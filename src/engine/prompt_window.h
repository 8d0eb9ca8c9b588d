// Fitting a final pass's prompt to the loaded model's prompt window: an
// over-long prompt loses its last comma-separated terms, so that the context
// sentence and the first terms remain.
#pragma once

#include "engine/prompt_tokens.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace engine {

struct FittedPrompt {
    std::optional<std::string> prompt;    // what to send
    std::uint64_t chars = 0;              // its characters (Unicode scalar values)
    std::optional<std::uint64_t> tokens;  // its tokens; none without a vocabulary
    std::uint64_t cuts = 0;               // trailing terms dropped
};

// Without a vocabulary the prompt is sent as it is. Logs one INFO line when
// terms were dropped.
FittedPrompt fit_prompt_to_window(
    const std::shared_ptr<const prompt_tokens::PromptVocabulary>& vocabulary,
    const std::optional<std::string>& prompt);

}  // namespace engine
