// Closing phrases that speech recognisers invent over silence or music
// ("thank you for watching").
#pragma once

#include <string_view>

namespace engine {

// Whether the text, compared as normalize_line gives it, is one of the known
// closing phrases.
bool is_hallucination_phrase(std::string_view text);

}  // namespace engine
