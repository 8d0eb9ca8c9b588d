// The shared state objects of the engine, capture, meetings, file job and
// updater, created empty at set-up in this order: engine, capture, dictation
// audio, live meeting, meeting polish, file transcription, meeting link,
// updater, the pages' pending work.
#pragma once

#include "capture/capture_state.h"
#include "capture/recording_records.h"
#include "core/app.h"
#include "meet/live_lines.h"

#include <functional>
#include <memory>

namespace app {

// What a starting live session tells the record of the meeting that records
// (nothing while none records): each of its lines, what its finish still
// owes, and its end.
std::function<meet::LiveLinesListener()> lines_to_records(
    std::weak_ptr<capture::RecordingRecords> records, std::weak_ptr<capture::CaptureState> capture);

// Also connects capture to the tray's recording look and the meeting link.
void create_shared_states(core::App& app);

}  // namespace app
