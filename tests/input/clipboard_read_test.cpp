// Reading the clipboard on the virtual display while its owner never answers
// (a second X client that takes the selection and ignores every request): the
// read waits only for its bound, the quit ends a waiting read at once, and a
// read given up on leaves later reads working.
#include "platform/x11/clipboard_text.h"
#include "x_desktop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using namespace std::chrono_literals;
using input_test::copy_elsewhere;
using input_test::LoopMark;
using input_test::take_clipboard_and_never_answer;
using input_test::XClient;
using platform::x11::read_clipboard_text;

std::string error_of(const core::Result<std::optional<std::string>>& read) {
    return read ? std::string("(read)") : std::string(read.error().message());
}

TEST(ClipboardRead, AnOwnerThatNeverAnswersHoldsTheReadOnlyForItsBound) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    XClient hung;
    ASSERT_NO_FATAL_FAILURE(take_clipboard_and_never_answer(hung));
    for (auto bound : {300ms, platform::x11::kClipboardReadBound}) {
        // far past the bound, well before the display toolkit's own 30 s
        LoopMark mark(bound + 8s);
        auto read = read_clipboard_text(bound);
        EXPECT_FALSE(read);
        EXPECT_NE(error_of(read).find("did not answer"), std::string::npos) << error_of(read);
        EXPECT_FALSE(mark.passed()) << "the read outlived its bound";
    }
    // An owner that answers next is read, the requests given up on aside
    // (given all the time a busy machine may take to answer).
    copy_elsewhere("copied after the hang");
    auto read = read_clipboard_text(30s);
    ASSERT_TRUE(read) << error_of(read);
    EXPECT_EQ(read->value_or("(no text)"), "copied after the hang");
}

// Last in this file: from the quit on, no read waits.
TEST(ClipboardRead, TheQuitEndsAWaitingReadAndEveryLaterOne) {
    if (!gdk_display_get_default()) {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    XClient hung;
    ASSERT_NO_FATAL_FAILURE(take_clipboard_and_never_answer(hung));
    // The quit arrives on the main loop while the read waits, as the
    // application's exit request does.
    g_timeout_add(
        50,
        [](gpointer) {
            platform::x11::end_clipboard_reads();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    LoopMark mark(10s);
    auto read = read_clipboard_text(10min);
    EXPECT_NE(error_of(read).find("quitting"), std::string::npos) << error_of(read);
    EXPECT_FALSE(mark.passed()) << "the quit did not end the read";

    copy_elsewhere("copied during the quit");
    read = read_clipboard_text(10min);
    EXPECT_NE(error_of(read).find("quitting"), std::string::npos) << error_of(read);
    EXPECT_FALSE(mark.passed());
}

}  // namespace
