// Writing the clipboard on the virtual display, with xclip as the other
// clipboard client: a write that took is readable elsewhere, and a write that
// could not take the clipboard says so instead of answering success.
#include "platform/clipboard.h"
#include "x_desktop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using input_test::clipboard_text;

TEST(Clipboard, AWriteThatCannotTakeTheClipboardFails) {
    // Before the display is opened nothing can hold the clipboard.
    ASSERT_EQ(gdk_display_get_default(), nullptr);
    auto written = platform::write_clipboard_text("lost words");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("clipboard could not be taken over"),
              std::string::npos)
        << written.error().message();

    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    for (const std::string& text :
         {std::string("dictated text"), std::string("ünïcödé ✓ and\nlines"),
          std::string(300'000, 'x')}) {
        ASSERT_TRUE(platform::write_clipboard_text(text)) << text.substr(0, 20);
        EXPECT_EQ(clipboard_text(), text) << text.substr(0, 20);
    }
}

}  // namespace
