// The shortcut commands through the command table, with keys pressed by
// xdotool on the virtual display.
#include "api/command_table.h"
#include "x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <ostream>

namespace {

using core::Json;
using input_test::run_loop_until;
using input_test::xdotool;

struct Event {
    std::string name;
    Json payload;
    bool operator==(const Event&) const = default;
    friend void PrintTo(const Event& event, std::ostream* os) {
        *os << event.name << " " << event.payload.dump();
    }
};

Event dictate(const char* kind) {
    return {"hotkey:dictate", {{"kind", kind}}};
}
Event meeting() {
    return {"hotkey:meeting", Json::object()};
}

// Held keys repeat after `delay_ms`, every `interval_ms`, until it goes:
// then as they did before.
class RepeatRate {
  public:
    RepeatRate(unsigned delay_ms, unsigned interval_ms) {
        XkbGetAutoRepeatRate(x_.display(), XkbUseCoreKbd, &delay_, &interval_);
        set(delay_ms, interval_ms);
    }
    ~RepeatRate() { set(delay_, interval_); }
    RepeatRate(const RepeatRate&) = delete;
    RepeatRate& operator=(const RepeatRate&) = delete;

  private:
    void set(unsigned delay_ms, unsigned interval_ms) {
        XkbSetAutoRepeatRate(x_.display(), XkbUseCoreKbd, delay_ms, interval_ms);
        XSync(x_.display(), False);
    }
    input_test::XClient x_;
    unsigned delay_ = 0;
    unsigned interval_ = 0;
};

class HotkeysTest : public testing::Test {
  protected:
    HotkeysTest()
        : runtime(1, 1),
          app(runtime, core::App::Hooks{[this](std::string_view name, const Json& payload) {
                                            events.push_back({std::string(name), payload});
                                        },
                                        nullptr, nullptr}),
          dispatcher(app, api::command_table()) {}

    core::Answer call(const std::string& name, Json args = Json::object()) {
        core::Answer answer;
        bool answered = false;
        EXPECT_TRUE(dispatcher.dispatch(
            {name, std::move(args), "main", core::Responder([&](core::Answer a) {
                 answer = std::move(a);
                 answered = true;
             })}));
        EXPECT_TRUE(answered);
        return answer;
    }
    Json set_hotkeys(const std::string& dictate, const std::string& meeting, bool hold_mode) {
        auto answer = call("system_set_hotkeys",
                           {{"dictate", dictate}, {"meeting", meeting}, {"holdMode", hold_mode}});
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.value;
    }
    // Runs the main loop until `count` events have arrived.
    void wait_events(std::size_t count) {
        EXPECT_TRUE(run_loop_until([&] { return events.size() >= count; }))
            << "only " << events.size() << " of " << count << " events";
    }
    // Whether another client can grab the combination now (nobody holds it).
    bool free_for_others(unsigned modifiers, KeySym keysym) {
        input_test::XClient other;
        Display* d = other.display();
        static bool refused;
        refused = false;
        auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            refused = refused || e->error_code == BadAccess;
            return 0;
        });
        const KeyCode keycode = XKeysymToKeycode(d, keysym);
        XGrabKey(d, keycode, modifiers, other.root(), False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        XSetErrorHandler(previous);
        // Let go of it before returning: a grab left to the connection's
        // close is released whenever the server sees the close, which on a
        // busy machine can come after the next test grabs the same keys.
        if (!refused) {
            XUngrabKey(d, keycode, modifiers, other.root());
            XSync(d, False);
        }
        return !refused;
    }

    core::Runtime runtime;
    std::vector<Event> events;
    core::App app;
    core::Dispatcher dispatcher;
};

TEST_F(HotkeysTest, HoldModeGivesOnePressAndOneReleaseForAHeldKey) {
    EXPECT_EQ(set_hotkeys(" Ctrl + Alt + D ", "ctrl+alt+m", true),
              (Json{{"dictate", true}, {"meeting", true}}));

    // Held keys repeat after 100 ms, every 20 ms.
    RepeatRate repeat_rate(100, 20);

    xdotool({"keydown", "ctrl+alt+d"});
    input_test::run_loop_for(std::chrono::milliseconds(600));  // held: it repeats
    // The modifiers let go before the key.
    xdotool({"keyup", "ctrl+alt"});
    xdotool({"keyup", "d"});
    // The meeting shortcut comes after all of it: once it is seen, so is
    // everything before it.
    xdotool({"key", "ctrl+alt+m"});
    wait_events(3);
    EXPECT_EQ(events, (std::vector<Event>{dictate("press"), dictate("release"), meeting()}));
}

// A page that loads registers the shortcuts again while the user still holds
// the dictation key: its repeats are no new press, and its release still ends
// the dictation.
TEST_F(HotkeysTest, AKeyHeldAcrossANewRegistrationIsNoNewPress) {
    RepeatRate repeat_rate(100, 20);

    for (bool hold_mode : {true, false}) {
        SCOPED_TRACE(hold_mode ? "hold mode" : "toggle mode");
        events.clear();
        set_hotkeys("ctrl+alt+d", "ctrl+alt+m", hold_mode);
        xdotool({"keydown", "ctrl+alt+d"});
        wait_events(1);
        set_hotkeys("ctrl+alt+d", "ctrl+alt+m", hold_mode);
        input_test::run_loop_for(std::chrono::milliseconds(600));  // held: it repeats
        xdotool({"keyup", "ctrl+alt"});
        xdotool({"keyup", "d"});
        xdotool({"key", "ctrl+alt+m"});
        const std::vector<Event> expected =
            hold_mode ? std::vector<Event>{dictate("press"), dictate("release"), meeting()}
                      : std::vector<Event>{dictate("toggle"), meeting()};
        wait_events(expected.size());
        input_test::run_loop_for(std::chrono::milliseconds(200));
        EXPECT_EQ(events, expected);
    }
}

// A shortcut set by pressing it is registered while its keys are still
// down; let go before they repeat, their release goes to the focused window,
// and the next press is a press all the same.
TEST_F(HotkeysTest, AKeyLetGoBeforeItRepeatsAfterARegistrationIsPressedAnewNextTime) {
    RepeatRate repeat_rate(5000, 20);

    set_hotkeys("ctrl+alt+j", "ctrl+alt+m", false);
    xdotool({"keydown", "ctrl+alt+d"});
    set_hotkeys("ctrl+alt+d", "ctrl+alt+m", false);
    xdotool({"keyup", "ctrl+alt+d"});
    input_test::run_loop_for(std::chrono::milliseconds(300));
    xdotool({"key", "ctrl+alt+d"});
    xdotool({"key", "ctrl+alt+m"});
    wait_events(2);
    EXPECT_EQ(events, (std::vector<Event>{dictate("toggle"), meeting()}));
}

// A page that loads while the user holds the dictation key: the keys are
// looked at until they are up, and a release that reaches the app as they
// are looked at still ends the dictation. The release is made while the
// look is due, after the main loop last heard from the server.
TEST_F(HotkeysTest, AHeldKeysReleaseArrivingAsTheKeysAreLookedAtIsTold) {
    // A source of the main loop's, ahead of the look at the keys armed after
    // it: once asked to, it lets go of the keys in the turn the look is due.
    struct LetGo {
        GSource base;
        bool asked;
        bool done;
    };
    static GSourceFuncs funcs = {[](GSource* source, gint* timeout) -> gboolean {
                                     *timeout = -1;
                                     auto* self = reinterpret_cast<LetGo*>(source);
                                     return self->asked && !self->done;
                                 },
                                 [](GSource* source) -> gboolean {
                                     auto* self = reinterpret_cast<LetGo*>(source);
                                     return self->asked && !self->done;
                                 },
                                 [](GSource* source, GSourceFunc, gpointer) -> gboolean {
                                     xdotool({"keyup", "ctrl+alt+d"});
                                     reinterpret_cast<LetGo*>(source)->done = true;
                                     return G_SOURCE_CONTINUE;
                                 },
                                 nullptr,
                                 nullptr,
                                 nullptr};
    auto* let_go = reinterpret_cast<LetGo*>(g_source_new(&funcs, sizeof(LetGo)));
    let_go->asked = let_go->done = false;

    EXPECT_EQ(set_hotkeys("ctrl+alt+d", "ctrl+alt+m", true),
              (Json{{"dictate", true}, {"meeting", true}}));
    xdotool({"keydown", "ctrl+alt+d"});
    wait_events(1);
    g_source_attach(&let_go->base, nullptr);
    set_hotkeys("ctrl+alt+d", "ctrl+alt+m", true);
    // The look at the keys comes due while the main loop is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    let_go->asked = true;
    EXPECT_TRUE(run_loop_until([&] { return let_go->done; }));
    g_source_destroy(&let_go->base);
    g_source_unref(&let_go->base);
    input_test::run_loop_for(std::chrono::milliseconds(300));
    xdotool({"key", "ctrl+alt+m"});
    wait_events(3);
    EXPECT_EQ(events, (std::vector<Event>{dictate("press"), dictate("release"), meeting()}));
}

TEST_F(HotkeysTest, ToggleModeGivesOneToggleAPressAndNothingOnRelease) {
    EXPECT_EQ(set_hotkeys("ctrl+alt+d", "ctrl+alt+m", false),
              (Json{{"dictate", true}, {"meeting", true}}));
    xdotool({"key", "ctrl+alt+d"});
    xdotool({"key", "ctrl+alt+m"});
    xdotool({"key", "ctrl+alt+d"});
    wait_events(3);
    EXPECT_EQ(events, (std::vector<Event>{dictate("toggle"), meeting(), dictate("toggle")}));
}

TEST_F(HotkeysTest, FiresWithCapsLockAndNumLockOn) {
    set_hotkeys("super+F5", "", false);
    xdotool({"key", "Caps_Lock", "Num_Lock"});
    xdotool({"key", "super+F5"});
    xdotool({"key", "Caps_Lock", "Num_Lock"});
    xdotool({"key", "super+F5"});
    wait_events(2);
    EXPECT_EQ(events, (std::vector<Event>{dictate("toggle"), dictate("toggle")}));
}

TEST_F(HotkeysTest, ACombinationHeldByAnotherClientOrUnparsedIsReportedFalse) {
    input_test::XClient other;
    Display* d = other.display();
    XGrabKey(d, XKeysymToKeycode(d, XK_d), ControlMask | Mod1Mask, other.root(), False,
             GrabModeAsync, GrabModeAsync);
    XSync(d, False);

    EXPECT_EQ(set_hotkeys("ctrl+alt+d", "ctrl+plus", false),
              (Json{{"dictate", false}, {"meeting", false}}));
    // The same combination twice: the second is refused.
    EXPECT_EQ(set_hotkeys("ctrl+alt+k", "alt+ctrl+K", false),
              (Json{{"dictate", true}, {"meeting", false}}));

    XUngrabKey(d, XKeysymToKeycode(d, XK_d), ControlMask | Mod1Mask, other.root());
    XSync(d, False);
    EXPECT_EQ(set_hotkeys("ctrl+alt+d", "", false), (Json{{"dictate", true}, {"meeting", true}}));
    // Ours now: nobody else gets it, with or without Caps Lock.
    EXPECT_FALSE(free_for_others(ControlMask | Mod1Mask, XK_d));
    EXPECT_FALSE(free_for_others(ControlMask | Mod1Mask | LockMask, XK_d));
}

TEST_F(HotkeysTest, NewShortcutsReplaceTheOldAndSuspendReleasesAll) {
    set_hotkeys("ctrl+alt+d", "ctrl+alt+m", true);
    set_hotkeys("ctrl+alt+j", "ctrl+alt+m", true);
    EXPECT_TRUE(free_for_others(ControlMask | Mod1Mask, XK_d));
    EXPECT_FALSE(free_for_others(ControlMask | Mod1Mask, XK_j));

    auto suspended = call("system_suspend_hotkeys");
    EXPECT_TRUE(suspended.ok);
    EXPECT_EQ(suspended.value, Json(nullptr));
    EXPECT_TRUE(free_for_others(ControlMask | Mod1Mask, XK_j));
    EXPECT_TRUE(free_for_others(ControlMask | Mod1Mask | Mod2Mask, XK_m));
}

}  // namespace
