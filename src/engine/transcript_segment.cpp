/*
 * Writes a segment as JSON, testing whether each optional is set rather than its value, so speaker
 * 0 still gets its key.
 */
#include "engine/transcript_segment.h"

namespace engine {

core::Json TranscriptSegment::to_json() const {
    core::Json out = core::Json::object();
    out["startCs"] = start_cs;
    out["stopCs"] = stop_cs;
    out["text"] = text;
    if (speaker)
        out["speaker"] = *speaker;
    if (speaker_name)
        out["speakerName"] = *speaker_name;
    if (provisional)
        out["provisional"] = true;
    if (live_session)
        out["liveSession"] = *live_session;
    return out;
}

}  // namespace engine
