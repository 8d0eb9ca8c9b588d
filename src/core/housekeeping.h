// Start-up housekeeping: model files of an older layout moved into the models
// folder, what earlier runs left in the scratch folders removed (scratch
// folders of other days, and today's derived files and live-meeting
// journals; the raw recordings of interrupted captures are settled by
// capture first), daily logs of other days removed. Problems are logged;
// none stops the start.
#pragma once

namespace paths {
// Moves "ggml-<id>.bin" files from the top of the local data folder into the
// models folder.
void migrate_models();
}  // namespace paths

namespace housekeeping {

void startup_cleanup();

}  // namespace housekeeping
