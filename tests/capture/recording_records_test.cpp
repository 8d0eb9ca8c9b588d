// The registry hands a recording no page finishes to its completer once: what
// lands while the completer has it (a lost page's save or append that was
// still under way, another page lost) hands it over no second time, or two
// completions would store its lines and keep its audio twice.
#include "capture/recording_records.h"
#include "core/json.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RecordingHandover, ARecordTheCompleterHasIsNotHandedOverAgain) {
    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    env.set("HOME", tmp.path().string());
    env.set("XDG_CACHE_HOME", (tmp / "cache").string());
    env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
    struct Case {
        std::string name;
        std::vector<std::string> after_handover;
    };
    const Case cases[] = {
        {"the lost page's save lands, holding fewer lines", {"saved"}},
        {"the lost page's save and its append land", {"saved", "appended"}},
        {"another page is lost", {"lost"}},
        {"a page loads, adopts it and is lost", {"adopted", "lost"}},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::vector<std::uint64_t> handed;
        capture::RecordingRecords records(
            [&handed](std::uint64_t capture_id, capture::RecordingJournal) {
                handed.push_back(capture_id);
            });
        records.started(id, true, false, {});
        for (int line = 0; line < 3; ++line)
            records.line_delivered(id, core::Json{{"startCs", line * 100}, {"text", "Words."}});
        records.stopped(id, {}, records.generation());
        const std::string row = records.claim_row(id, 1);
        records.page_lost();
        records.live_finished(id, false, 12.5);
        ASSERT_EQ(handed, std::vector<std::uint64_t>{id});
        for (const auto& step : c.after_handover) {
            if (step == "saved")
                records.committed(id, row, 1);
            else if (step == "appended")
                records.lines_appended(row, 1);
            else if (step == "lost")
                records.page_lost();
            else if (step == "adopted")
                records.adopted(id);
        }
        EXPECT_EQ(handed, std::vector<std::uint64_t>{id});
        records.completed(id);
    }
}

}  // namespace
