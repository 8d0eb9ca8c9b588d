// The raw recordings that a capture cut short (the application killed or
// crashed while it recorded) left in the scratch folders. At the next start
// a meeting's follows the user's choice to keep meeting audio: copied into
// the export folder's "Recordings" (0600), named by the time it was last
// written, when the choice is on; removed when it is off. A dictation's is
// removed, as a finished dictation's would be. One WARN line says which
// files went where.
#pragma once

#include <filesystem>
#include <string>

namespace capture {

void settle_interrupted_recordings();

// One raw recording: copied into "Recordings" when `keep`, then removed.
// Says what became of it ("<file> -> <copy>", "<file> removed", or why it
// stays where it is).
std::string settle_raw_recording(const std::filesystem::path& raw, bool keep);

}  // namespace capture
