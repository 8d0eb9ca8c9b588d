// type_text through the command table into real windows of the virtual
// display, with the GTK clipboard of this process and xclip as the other
// clipboard client.
#include "api/command_table.h"
#include "platform/clipboard.h"
#include "platform/x11/clipboard_text.h"
#include "platform/x11/focused_input.h"
#include "x_desktop.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using namespace std::chrono_literals;
using core::Json;
using input_test::clipboard_text;
using input_test::copy_elsewhere;
using input_test::run_loop_for;
using input_test::TextWindow;
using input_test::XClient;

Json answer_of(bool sent, bool confirmed, Json reason, bool on_clipboard) {
    Json json = Json::object();
    json["sent"] = sent;
    json["confirmed"] = confirmed;
    json["reason"] = reason;
    json["onClipboard"] = on_clipboard;
    return json;
}

// Takes the keysyms of one key away for a test and gives them back after.
class KeyRemoval {
  public:
    KeyRemoval(Display* display, KeySym keysym) : display_(display) {
        code_ = XKeysymToKeycode(display, keysym);
        KeySym* syms = XGetKeyboardMapping(display, code_, 1, &per_code_);
        saved_.assign(syms, syms + per_code_);
        XFree(syms);
        std::vector<KeySym> none(static_cast<std::size_t>(per_code_), NoSymbol);
        XChangeKeyboardMapping(display, code_, per_code_, none.data(), 1);
        XSync(display, False);
    }
    ~KeyRemoval() {
        XChangeKeyboardMapping(display_, code_, per_code_, saved_.data(), 1);
        XSync(display_, False);
    }

  private:
    Display* display_;
    KeyCode code_;
    int per_code_ = 0;
    std::vector<KeySym> saved_;
};

class TypeTextTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    TypeTextTest()
        : runtime(1, 1),
          app(std::make_unique<core::App>(runtime, core::App::Hooks{})),
          dispatcher(*app, api::command_table()) {}

    Json type_text(const std::string& text) {
        core::Answer answer;
        bool answered = false;
        EXPECT_TRUE(dispatcher.dispatch(
            {"type_text", {{"text", text}}, "main", core::Responder([&](core::Answer a) {
                 answer = std::move(a);
                 answered = true;
             })}));
        EXPECT_TRUE(answered);
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.value;
    }

    XClient x;
    core::Runtime runtime;
    // Dropped before the test's X client: the typing desktop gives borrowed
    // key codes back when it goes.
    std::unique_ptr<core::App> app;
    core::Dispatcher dispatcher;
};

TEST_F(TypeTextTest, PastesIntoTheFocusedWindowAndGivesThePreviousTextBack) {
    copy_elsewhere("previous text");
    TextWindow window;
    x.focus_and_wait(window.window());

    EXPECT_EQ(type_text("Hello from dictation"), answer_of(true, true, nullptr, true));
    EXPECT_EQ(window.wait_text("Hello from dictation"), "Hello from dictation");
    EXPECT_TRUE(input_test::run_loop_until([] { return clipboard_text() == "previous text"; }))
        << clipboard_text();
}

TEST_F(TypeTextTest, LeavesTheClipboardAloneWhenSomethingWasCopiedMeanwhile) {
    copy_elsewhere("previous text");
    x.focus_and_wait(x.bare_window());  // names no process: a confirmed target

    EXPECT_EQ(type_text("dictated"), answer_of(true, true, nullptr, true));
    copy_elsewhere("copied meanwhile");  // before the main loop runs the restore
    run_loop_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(clipboard_text(), "copied meanwhile");
}

// The clipboard's owner never answers the read of what it holds: the text is
// pasted all the same once the read's bound has passed (the previous text is
// not known, so none is given back), well before the display toolkit's own
// 30 s wait would end.
TEST_F(TypeTextTest, AClipboardOwnerThatNeverAnswersHoldsThePasteOnlyForTheReadsBound) {
    TextWindow window;
    x.focus_and_wait(window.window());
    XClient hung;
    ASSERT_NO_FATAL_FAILURE(input_test::take_clipboard_and_never_answer(hung));
    input_test::LoopMark mark(platform::x11::kClipboardReadBound + 8s);

    EXPECT_EQ(type_text("words kept whatever holds the clipboard"),
              answer_of(true, true, nullptr, true));
    EXPECT_FALSE(mark.passed()) << "the paste waited past the read's bound";
    EXPECT_EQ(window.wait_text("words kept whatever holds the clipboard"),
              "words kept whatever holds the clipboard");
}

TEST_F(TypeTextTest, HoldsTheTextOnTheClipboardForItsOwnWindowOrNoWindow) {
    copy_elsewhere("previous text");
    GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(own), entry);
    gtk_widget_show_all(own);
    Window own_window = None;
    input_test::run_loop_until([&] {
        GdkWindow* gdk = gtk_widget_get_window(own);
        own_window = gdk ? gdk_x11_window_get_xid(gdk) : None;
        return own_window != None && gtk_widget_get_mapped(own);
    });
    x.focus_and_wait(own_window);

    EXPECT_EQ(type_text("for my own window"), answer_of(false, false, "own_window", true));
    run_loop_for(std::chrono::milliseconds(500));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "");
    EXPECT_EQ(clipboard_text(), "for my own window");
    gtk_widget_destroy(own);

    x.focus(PointerRoot);
    EXPECT_EQ(type_text("for no window"), answer_of(false, false, "no_window", true));
    EXPECT_EQ(clipboard_text(), "for no window");
}

TEST_F(TypeTextTest, ActiveWindowWithoutTheKeyboardFocusIsUnconfirmed) {
    TextWindow window;
    x.focus_and_wait(x.bare_window());
    // A window manager's word that the text window is active.
    Atom active = XInternAtom(x.display(), "_NET_ACTIVE_WINDOW", False);
    Window id = window.window();
    XChangeProperty(x.display(), x.root(), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&id), 1);
    XSync(x.display(), False);

    EXPECT_EQ(type_text("unconfirmed"), answer_of(true, false, "no_keyboard_focus", true));

    XDeleteProperty(x.display(), x.root(), active);
    XSync(x.display(), False);
}

TEST_F(TypeTextTest, ReleasesHeldShiftBeforeThePaste) {
    TextWindow window;
    x.focus_and_wait(window.window());
    input_test::xdotool({"keydown", "shift"});

    EXPECT_EQ(type_text("with shift up"), answer_of(true, true, nullptr, true));
    EXPECT_EQ(window.wait_text("with shift up"), "with shift up");
    EXPECT_FALSE(x.key_down(XK_Shift_L));
    input_test::xdotool({"keyup", "shift"});
}

TEST_F(TypeTextTest, TypesKeyByKeyWhenThePasteCannotBeSent) {
    KeyRemoval no_v(x.display(), XK_v);  // no key gives the V of Ctrl+V
    TextWindow window;
    x.focus_and_wait(window.window());

    const std::string text = "Grüße, Welt ✓ ÀÉ\tend\nTwo ñ €";
    EXPECT_EQ(type_text(text), answer_of(true, true, nullptr, true));
    EXPECT_EQ(window.wait_text(text), text);
    app.reset();  // the borrowed key codes go back before the V is restored
}

TEST_F(TypeTextTest, KeystrokeTypingRefusesANullByteAndTypesNothing) {
    TextWindow window;
    x.focus_and_wait(window.window());
    platform::x11::FocusedInput input;

    auto typed = input.type_text(std::string("ab\0c", 4));
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message(), "the text contained a null byte");
    ASSERT_TRUE(input.type_text("abc"));
    EXPECT_EQ(window.wait_text("abc"), "abc");
}

}  // namespace
