/*
 * Turns the parts of a form into TranscribeOptions and works out a text context size.
 * parse_transcribe_form picks a parser by each part's name, and a repeated, unknown or invalid
 * field ends it with a RequestError. The audio is decoded last, so a bad field is refused before
 * that work is done. text_context_budget stands apart because it needs the prompt's token count,
 * which the form does not give.
 */
#include "transcribe_options.h"

#include "request_error.h"
#include "text.h"
#include "wav.h"

#include <charconv>
#include <cmath>
#include <set>

namespace kesto {
namespace {

constexpr int kWhisperDefaultTextContext = 16384;
constexpr std::uint32_t kMaxThreads = 512;
// Around field values: form clients may end a value with a line break.
constexpr std::string_view kBlanks = " \t\r\n";

RequestError invalid(const std::string& field, const std::string& why) {
    return RequestError(400, "bad_request", "invalid " + field + ": " + why);
}

// A decimal unsigned 32-bit integer; 0 counts as not given.
std::optional<std::uint32_t> parse_count(const std::string& field, std::string_view text) {
    text = trim(text, kBlanks);
    std::uint32_t value = 0;
    // from_chars stops at the first character that is not a digit, so end must reach the end of
    // the text: "12x" is refused that way, and 4294967296 through the overflow error. Signs are
    // not accepted either.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw invalid(field, "expected an unsigned 32-bit integer");
    }
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

// Only the exact lower-case words count; "True" or "1" is refused.
bool parse_flag(const std::string& field, std::string_view text) {
    text = trim(text, kBlanks);
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    throw invalid(field, "expected true or false");
}

float parse_temperature(std::string_view text) {
    text = trim(text, kBlanks);
    float value = 0.0f;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". A NaN would pass both range comparisons, as each is
    // false for it, so it needs the isfinite test.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0.0f || value > 1.0f) {
        throw invalid("temperature", "expected a number from 0 to 1");
    }
    return value;
}

}  // namespace

TranscribeOptions parse_transcribe_form(const std::vector<FormPart>& parts) {
    TranscribeOptions options;
    std::set<std::string> seen;
    const FormPart* file = nullptr;
    for (const FormPart& part : parts) {
        // The insertion fails for a name already seen, so no field can overwrite an earlier one.
        if (!seen.insert(part.name).second) {
            throw RequestError(400, "bad_request", "the form field " + part.name + " is repeated");
        }
        const std::string& name = part.name;
        if (name == "file") {
            file = &part;
        } else if (name == "stream") {
            // The field may be left out, but false is refused.
            if (!parse_flag(name, part.data)) {
                throw invalid(name, "only streamed answers are served");
            }
        } else if (name == "language") {
            options.language = std::string(trim(part.data, kBlanks));
            // "auto" and an empty value both end as an empty language.
            if (options.language == "auto") {
                options.language.clear();
            }
        } else if (name == "prompt") {
            // The limit counts bytes, not characters, and is tested before the copy is made. The
            // prompt keeps its surrounding blanks.
            if (part.data.size() > kMaxPromptBytes) {
                throw RequestError(413, "prompt_too_long",
                                   "the prompt is " + std::to_string(part.data.size()) +
                                       " bytes long; at most " + std::to_string(kMaxPromptBytes) +
                                       " are accepted");
            }
            options.prompt = std::string(part.data);
        } else if (name == "temperature") {
            options.temperature = parse_temperature(part.data);
        } else if (name == "max_text_ctx") {
            options.max_text_ctx = parse_count(name, part.data);
        } else if (name == "n_threads") {
            options.n_threads = parse_count(name, part.data);
            // A value of 0 has already become "not given" in parse_count, so it passes here and
            // leaves the option unset.
            if (options.n_threads && *options.n_threads > kMaxThreads) {
                throw invalid(name, "at most " + std::to_string(kMaxThreads) + " threads");
            }
        } else if (name == "vad_model") {
            options.vad_model = std::string(part.data);
        } else if (name == "stable_timestamps") {
            parse_flag(name, part.data);
        } else {
            throw RequestError(400, "bad_request", "unknown form field " + name);
        }
    }
    // Only an absent field is caught here; the content is left to decode_wav.
    if (file == nullptr) {
        throw RequestError(400, "bad_request", "the form has no file field");
    }
    options.samples = decode_wav(file->data);
    return options;
}

int text_context_budget(int prompt_tokens, std::optional<std::uint32_t> max_text_ctx) {
    if (!max_text_ctx) {
        return kWhisperDefaultTextContext;
    }
    // The sum is made in 64 bits because max_text_ctx can be as large as 4294967295. A prompt of
    // 100 tokens with 200 allowed gives 300; with 20000 allowed, the result is capped at 16384.
    long long budget = static_cast<long long>(prompt_tokens) + *max_text_ctx;
    return budget > kWhisperDefaultTextContext ? kWhisperDefaultTextContext
                                               : static_cast<int>(budget);
}

}  // namespace kesto
