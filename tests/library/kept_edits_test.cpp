// The library edits the page has not stored yet, kept in the data folder: a
// list in the file is read back as it was written; what the file takes is
// checked; a kill or a power loss at any point of a replacement leaves the
// list before or the list after, whole.
#include "library/kept_edits.h"
#include "core/json.h"
#include "support/killed_at.h"
#include "support/power_loss.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using library::KeptEdit;
using library::KeptEdits;

// Builds an edit through the same parser the refusal test uses. If the text is refused, the test
// is marked as failed and an empty edit comes back, so the result is not read when it holds an
// error.
KeptEdit edit(const std::string& key, const char* json) {
    auto kept = KeptEdit::from_json(core::Json{{"key", key}, {"edit", core::Json::parse(json)}});
    EXPECT_TRUE(kept.ok()) << json;
    return kept.ok() ? *kept : KeptEdit{};
}

// The list before a replacement and the one after.
const std::vector<KeptEdit>& before() {
    // Built on first use rather than at program start, so a refused edit is reported inside the
    // running test.
    static const std::vector<KeptEdit> list{
        edit("a-1", R"({"kind":"item-add","meetingId":"m1","text":"Call the caterer"})")};
    return list;
}
const std::vector<KeptEdit>& after() {
    // Starts with the same edit as the shorter list, so a replacement looks like a list that grew.
    // The edits differ in kind, and the quotation marks around 2027 check that text beyond ASCII
    // survives the file.
    static const std::vector<KeptEdit> list{
        edit("a-1", R"({"kind":"item-add","meetingId":"m1","text":"Call the caterer"})"),
        edit("a-2", R"({"kind":"title","meetingId":"m1","title":"Budget „2027“"})"),
        edit("a-3", R"({"kind":"speaker","meetingId":"m1","speaker":1,"name":"Dana"})"),
        edit("a-4",
             R"({"kind":"item-done","meetingId":"m1","itemId":4,"done":true,"text":"Send notes"})"),
        edit("a-5", R"({"kind":"item-text","meetingId":"m1","itemId":4,"text":"Send the notes"})")};
    return list;
}

TEST(KeptEdits, KeepsEachKindOfEditAsWrittenAndNothingOnceTheListIsEmpty) {
    testing_support::TempDir tmp;
    // The test does not create the "data" folder itself; the first replacement has to succeed
    // without it.
    KeptEdits kept(tmp.path() / "data" / library::kKeptEditsFileName);
    // A file that does not exist reads as an empty list, not as an error.
    EXPECT_EQ(kept.read().value(), std::vector<KeptEdit>{});
    ASSERT_TRUE(kept.replace(after()).ok());
    // A second object does the reading, so the list must come from the disk and not from memory.
    EXPECT_EQ(KeptEdits(kept.file()).read().value(), after());
    EXPECT_EQ(fs::status(kept.file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(kept.replace({}).ok());
    // Storing an empty list removes the file, which then reads as empty again.
    EXPECT_FALSE(fs::exists(kept.file()));
    EXPECT_EQ(kept.read().value(), std::vector<KeptEdit>{});
}

TEST(KeptEdits, RefusesAnEditItCouldNotHandBack) {
    // In order: an unknown kind, a missing title, a title that is a number, a field that does not
    // belong to the kind, a fractional speaker, a missing key and an extra field beside the edit.
    const char* refused[] = {
        R"({"key":"k","edit":{"kind":"delete","meetingId":"m1"}})",
        R"({"key":"k","edit":{"kind":"title","meetingId":"m1"}})",
        R"({"key":"k","edit":{"kind":"title","meetingId":"m1","title":7}})",
        R"({"key":"k","edit":{"kind":"item-add","meetingId":"m1","text":"x","itemId":3}})",
        R"({"key":"k","edit":{"kind":"speaker","meetingId":"m1","speaker":1.5,"name":"Dana"}})",
        R"({"edit":{"kind":"title","meetingId":"m1","title":"x"}})",
        R"({"key":"k","edit":{"kind":"title","meetingId":"m1","title":"x"},"more":1})",
    };
    for (const char* json : refused)
        EXPECT_FALSE(KeptEdit::from_json(core::Json::parse(json)).ok()) << json;
}

TEST(KeptEdits, AKillAtAnyPointOfAReplacementLeavesOneWholeList) {
    // The delays run from an immediate kill to 10 ms; the empty value lets the child finish.
    const std::optional<std::chrono::microseconds> kill_points[] = {
        std::chrono::microseconds(0),     std::chrono::microseconds(50),
        std::chrono::microseconds(200),   std::chrono::microseconds(500),
        std::chrono::microseconds(1000),  std::chrono::microseconds(3000),
        std::chrono::microseconds(10000), std::nullopt};
    for (const auto& delay : kill_points) {
        SCOPED_TRACE(delay ? std::to_string(delay->count()) + " us" : "not killed");
        testing_support::TempDir tmp;
        const fs::path file = tmp.path() / library::kKeptEditsFileName;
        ASSERT_TRUE(KeptEdits(file).replace(before()).ok());
        // the list after replaces it in a child killed at this point
        ASSERT_NO_FATAL_FAILURE(testing_support::killed_at(
            delay, [&file] { return KeptEdits(file).replace(after()).ok(); }));
        auto read = KeptEdits(file).read();
        ASSERT_TRUE(read.ok()) << read.error().chain();
        // Timing decides which list is found, so both are accepted. A file that had vanished would
        // read as an empty list and match neither.
        EXPECT_TRUE(*read == before() || *read == after()) << read->size() << " edits";
        if (!delay) {
            EXPECT_EQ(*read, after());
        }
    }
}

TEST(KeptEdits, APowerLossAfterAnyFlushLeavesOneWholeListAndTheNewOneOnceKept) {
    // Covers both ways a replacement can end: a file with new content and a file removed.
    for (const bool emptied : {false, true}) {
        SCOPED_TRACE(emptied ? "the list emptied" : "the list grown");
        const std::vector<KeptEdit> next = emptied ? std::vector<KeptEdit>{} : after();
        testing_support::TempDir tmp;
        const fs::path folder = tmp.path() / "data";
        const fs::path file = folder / library::kKeptEditsFileName;
        // Written before the recording starts, so the old list is the state the losses fall back
        // to.
        ASSERT_TRUE(KeptEdits(file).replace(before()).ok());
        testing_support::PowerLoss power(folder);
        ASSERT_TRUE(KeptEdits(file).replace(next).ok());
        power.stop();
        ASSERT_GE(power.flushes(), 1u);
        // Zero stands for a loss before the first flush. With two flushes the states checked are
        // 0, 1 and 2.
        for (std::size_t n = 0; n <= power.flushes(); ++n) {
            SCOPED_TRACE("power lost after flush " + std::to_string(n));
            power.leave_after(n);
            auto read = KeptEdits(file).read();
            ASSERT_TRUE(read.ok()) << read.error().chain();
            EXPECT_TRUE(*read == before() || *read == next) << read->size() << " edits";
            if (n == power.flushes()) {
                // The replacement had already reported success, so after its last flush the old
                // list is no longer acceptable.
                EXPECT_EQ(*read, next);
            }
        }
    }
}

}  // namespace
