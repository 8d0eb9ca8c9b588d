// Helpers of the tests that run under a virtual X display: the main loop,
// programs run while it keeps serving our clipboard, a second X client, and
// the text window program to type into.
#pragma once

#include "core/json.h"
#include "support/beside_self.h"
#include "support/child_process.h"
#include "support/json_lines.h"
#include "support/main_loop.h"

// Before Xlib, whose None and Bool macros would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace input_test {

using namespace std::chrono_literals;

using testing_support::run_loop_for;
using testing_support::run_loop_until;

// Runs a program to its end while the main loop keeps serving (it may ask
// this process for the clipboard).
inline testing_support::ChildResult run_serving(const std::vector<std::string>& argv,
                                                const std::string& input = "") {
    auto child =
        std::async(std::launch::async, [&] { return testing_support::run_child(argv, input); });
    EXPECT_TRUE(
        run_loop_until([&] { return child.wait_for(0s) == std::future_status::ready; }, 30s))
        << argv.at(0) << " did not finish";
    return child.get();
}

// The clipboard's text as another client (xclip) reads it.
inline std::string clipboard_text() {
    return run_serving({"/usr/bin/xclip", "-o", "-selection", "clipboard"}).out;
}

inline void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = testing_support::run_child(argv, "");
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

// A second X client of the test's own.
class XClient {
  public:
    XClient() : display_(XOpenDisplay(nullptr)) { EXPECT_NE(display_, nullptr); }
    ~XClient() { XCloseDisplay(display_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // A window not viewable yet refuses the focus (BadMatch): no error then.
    void focus(Window window) {
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
        XSetErrorHandler(previous);
    }
    Window focused() const {
        Window window = None;
        int revert = 0;
        XGetInputFocus(display_, &window, &revert);
        return window;
    }
    // Focuses the window and waits until the server says it has the focus.
    void focus_and_wait(Window window) {
        ASSERT_TRUE(run_loop_until([&] {
            focus(window);
            return focused() == window;
        })) << "the window did not get the focus";
    }
    // A plain mapped window that names no process.
    Window bare_window() {
        Window window = XCreateSimpleWindow(display_, root(), 0, 0, 200, 100, 0, 0, 0);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }
    bool key_down(KeySym keysym) const {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        KeyCode code = XKeysymToKeycode(display_, keysym);
        return code != 0 && ((keys[code / 8] >> (code % 8)) & 1);
    }

  private:
    Display* display_;
};

// Another client (xclip) takes the clipboard with this text. Returns once it
// owns it, without running the main loop: xclip's own process ends before
// the one it leaves to serve the clipboard may have told the server.
inline void copy_elsewhere(const std::string& text) {
    XClient watcher;
    const Atom clipboard = XInternAtom(watcher.display(), "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(watcher.display(), clipboard);
    auto result = testing_support::run_child(
        {"/bin/sh", "-c", "xclip -i -selection clipboard >/dev/null 2>&1"}, text);
    ASSERT_EQ(result.exit_code, 0);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (XGetSelectionOwner(watcher.display(), clipboard) == before) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "xclip never took the clipboard";
        std::this_thread::sleep_for(10ms);
    }
}

// Takes the clipboard for a window of `client` that never answers a request
// for it: a clipboard owner that hangs. It holds the clipboard until another
// client takes it.
inline void take_clipboard_and_never_answer(XClient& client) {
    Display* display = client.display();
    Window window = XCreateSimpleWindow(display, client.root(), 0, 0, 10, 10, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    XSync(display, False);
    ASSERT_EQ(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)), window);
}

// A mark on the main loop, `after` from now: whether the loop has reached it.
// What must end well before it shows it did so by the mark not being passed.
class LoopMark {
  public:
    explicit LoopMark(std::chrono::milliseconds after)
        : id_(g_timeout_add(static_cast<guint>(after.count()), &LoopMark::pass, &passed_)) {}
    ~LoopMark() {
        if (!passed_)
            g_source_remove(id_);
    }
    LoopMark(const LoopMark&) = delete;
    LoopMark& operator=(const LoopMark&) = delete;

    bool passed() const { return passed_; }

  private:
    static gboolean pass(gpointer passed) {
        *static_cast<bool*>(passed) = true;
        return G_SOURCE_REMOVE;
    }
    bool passed_ = false;
    guint id_;
};

// The text window program (a GTK text view with the focus), started for one
// test and killed afterwards.
class TextWindow {
  public:
    TextWindow() {
        gchar* argv[] = {const_cast<gchar*>(ORVEL_TEXT_WINDOW), nullptr};
        GError* error = nullptr;
        gboolean spawned =
            g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &pid_, nullptr, &out_, nullptr, &error);
        EXPECT_TRUE(spawned) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        if (spawned)
            fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
        EXPECT_TRUE(run_loop_until([this] {
            read_lines();
            return window_ != None;
        })) << "the text window did not show";
    }
    ~TextWindow() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    TextWindow(const TextWindow&) = delete;
    TextWindow& operator=(const TextWindow&) = delete;

    Window window() const { return window_; }
    pid_t pid() const { return pid_; }
    // Waits until the view holds `expected`; the text it holds then.
    std::string wait_text(const std::string& expected) {
        run_loop_until([&] {
            read_lines();
            return text_ == expected;
        });
        return text_;
    }

  private:
    void read_lines() {
        testing_support::take_json_lines(out_, pending_, [&](const core::Json& line) {
            if (line.contains("window"))
                window_ = line["window"].get<Window>();
            if (line.contains("text"))
                text_ = line["text"].get<std::string>();
        });
    }

    GPid pid_ = 0;
    int out_ = -1;
    std::string pending_;
    Window window_ = None;
    std::string text_;
};

}  // namespace input_test
