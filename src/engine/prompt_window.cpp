/*
 * Shortens an over-long prompt by cutting it at its last ", " again and again, counting tokens
 * after each cut, until it fits the window or has no ", " left. The punctuation that ended the
 * prompt is set aside first and put back behind each candidate, so that the text counted after a
 * cut is the text returned. A prompt that is absent, empty or already fits comes back unchanged.
 */
#include "engine/prompt_window.h"

#include "core/log.h"
#include "engine/text_keys.h"

namespace engine {

namespace {

std::uint64_t char_count(std::string_view text) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < text.size(); i = decode_char(text, i).next)
        ++count;
    return count;
}

// The text without the characters at its end that `drop` selects.
std::string_view trim_end(std::string_view text, bool (*drop)(char32_t)) {
    // `end` moves only past characters that stay, so a selected character in the middle survives,
    // and a text made up of selected characters alone gives an empty view.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, next] = decode_char(text, i);
        if (!drop(c))
            end = next;
        i = next;
    }
    return text.substr(0, end);
}

bool is_not_alphanumeric(char32_t c) {
    return !is_alphanumeric(c);
}

}  // namespace

FittedPrompt fit_prompt_to_window(
    const std::shared_ptr<const prompt_tokens::PromptVocabulary>& vocabulary,
    const std::optional<std::string>& prompt) {
    FittedPrompt fitted;
    fitted.prompt = prompt;
    if (!prompt || prompt->empty()) {
        if (vocabulary)
            fitted.tokens = 0;
        return fitted;
    }
    fitted.chars = char_count(*prompt);
    if (!vocabulary)
        return fitted;

    std::uint64_t tokens = prompt_tokens::count_tokens(*vocabulary, *prompt);
    fitted.tokens = tokens;
    if (tokens <= vocabulary->window)
        return fitted;

    std::string_view trimmed = trim_end(*prompt, is_white_space);
    // For "Terms: Anna, Bob. " the trimmed text ends in "Bob.", the core in "Bob", and the suffix
    // is "."; one cut then gives "Terms: Anna.".
    std::string_view core_text = trim_end(trimmed, is_not_alphanumeric);
    std::string suffix(trimmed.substr(core_text.size()));
    std::string core(core_text);
    std::uint64_t cuts = 0;
    for (;;) {
        auto comma = core.rfind(", ");
        // With no separator left the loop ends although the count may still be above the window.
        if (comma == std::string::npos)
            break;
        core.resize(comma);
        ++cuts;
        tokens = prompt_tokens::count_tokens(*vocabulary, core + suffix);
        if (tokens <= vocabulary->window)
            break;
    }
    fitted.prompt = core + suffix;
    fitted.chars = char_count(*fitted.prompt);
    fitted.tokens = tokens;
    fitted.cuts = cuts;
    if (cuts > 0) {
        LOG_INFO("halvorn::engine",
                 "initial prompt exceeded whisper's {} token window; dropped {} trailing term(s)",
                 vocabulary->window, cuts);
    }
    return fitted;
}

}  // namespace engine
