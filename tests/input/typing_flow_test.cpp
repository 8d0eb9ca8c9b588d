/*
 * Checks how dictated text reaches the foreground window, and when it is held back, without
 * touching a real desktop. The first two tests feed tables to plain functions: target_of turns an
 * X11 Foreground into a Target, and decide turns a Target into a decision. The others hand a
 * FakeDesktop to type_text, set its fields to choose a path, and compare the answer and the
 * recorded calls, whose order matters. Delayed work does not run by itself: the fake collects it,
 * so a test can change the clipboard before running it.
 */
#include "input/system_desktop.h"
#include "input/typing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::Json;
using typing::Target;
using typing::TargetRefusal;
using typing::TypeTextResult;
using typing::TypingDecision;
using Answer = typing::TargetAnswer;
using Kind = TypingDecision::Kind;

// One letter per answer keeps the tables narrow. A Target lists foreground, is_own_window,
// accepts_input and keyboard_focus in that order, so {Y, N, U, Y} is another program's foreground
// window that has the keyboard focus and may or may not accept input.
constexpr Answer Y = Answer::Yes;
constexpr Answer N = Answer::No;
constexpr Answer U = Answer::Unknown;

// A desktop that records what type_text does to it.
class FakeDesktop : public typing::Desktop {
  public:
    // Selects what read_clipboard returns: the text, a success without a value, or an error. The
    // last two differ at restore time: other content means the clipboard changed, a failed read
    // does not.
    enum class Holding { Text, OtherContent, Unreadable };

    // This default leads to Send, so a test that leaves it alone takes the confirmed path.
    Target target{Y, N, Y, Y};
    Holding holding = Holding::Text;
    std::string clipboard = "previous";
    bool write_fails = false;
    bool paste_fails = false;
    std::optional<std::string> typing_error;

    // Calls are recorded on entry, so a failing one still appears. later() adds nothing here;
    // tests look at scheduled for that.
    std::vector<std::string> calls;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;

    Target probe_target() override {
        calls.push_back("probe");
        return target;
    }
    core::Result<std::optional<std::string>> read_clipboard() override {
        calls.push_back("read");
        if (holding == Holding::Unreadable)
            return "unreadable";
        if (holding == Holding::OtherContent)
            return std::optional<std::string>();
        return std::optional<std::string>(clipboard);
    }
    core::Result<void> write_clipboard(std::string_view text) override {
        calls.push_back("write " + std::string(text));
        if (write_fails)
            return "clipboard busy";
        // A successful write replaces content of whatever kind, so later reads must report text
        // again.
        holding = Holding::Text;
        clipboard = text;
        return core::Ok{};
    }
    core::Result<void> paste() override {
        calls.push_back("paste");
        if (paste_fails)
            return "paste keystroke: XTest accepted 2 of 4 events (BadValue)";
        return core::Ok{};
    }
    core::Result<void> type_keys(std::string_view text) override {
        calls.push_back("type " + std::string(text));
        if (typing_error)
            return core::AppError(*typing_error);
        return core::Ok{};
    }
    void later(std::chrono::milliseconds delay, std::function<void()> work) override {
        scheduled.emplace_back(delay, std::move(work));
    }

    void run_scheduled() {
        // The list is moved out first: work that calls later() again would otherwise grow the
        // vector being iterated. Such new work waits for the next run.
        auto work = std::move(scheduled);
        scheduled.clear();
        for (auto& [delay, run] : work)
            run();
    }
};

using Calls = std::vector<std::string>;

// The rows overlap on purpose to fix the precedence: {Y, Y, N, N} is held for OwnWindow although
// input is refused too, and {Y, N, N, N} reports InputRefused before the missing focus. An Unknown
// is no refusal, so {Y, U, U, U} is sent.
TEST(TypingDecision, FollowsTheTargetsAnswersInOrder) {
    struct Case {
        Target target;
        TypingDecision decision;
        std::string debug;
    };
    const Case cases[] = {
        {{N, U, U, U}, {Kind::Hold, TargetRefusal::NoWindow}, "Hold(NoWindow)"},
        {{Y, U, U, U}, {Kind::Send, std::nullopt}, "Send"},
        {{Y, Y, N, N}, {Kind::Hold, TargetRefusal::OwnWindow}, "Hold(OwnWindow)"},
        {{Y, N, N, N},
         {Kind::SendUnverified, TargetRefusal::InputRefused},
         "SendUnverified(InputRefused)"},
        {{Y, N, U, N},
         {Kind::SendUnverified, TargetRefusal::NoKeyboardFocus},
         "SendUnverified(NoKeyboardFocus)"},
        {{Y, N, Y, Y}, {Kind::Send, std::nullopt}, "Send"},
        {{Y, U, U, Y}, {Kind::Send, std::nullopt}, "Send"},
    };
    for (const auto& c : cases) {
        auto decision = typing::decide(c.target);
        EXPECT_EQ(decision, c.decision) << typing::debug_form(c.target);
        EXPECT_EQ(typing::debug_form(decision), c.debug);
    }
    EXPECT_EQ(typing::debug_form(Target{Y, N, U, Y}),
              "Target { foreground: Yes, is_own_window: No, accepts_input: Unknown, "
              "keyboard_focus: Yes }");
}

// X11 gives no answer about accepting input, so that column stays Unknown. The focus counts only
// once it is known whose window it is: the second row has a known focus and still yields Unknown.
TEST(TypingDecision, WhatX11KnowsBecomesTheTarget) {
    using platform::x11::Foreground;
    struct Case {
        Foreground foreground;
        Target target;
    };
    const Case cases[] = {
        {{false, std::nullopt, std::nullopt}, {N, U, U, U}},
        {{true, std::nullopt, true}, {Y, U, U, U}},  // no process named: nothing more
        {{true, true, true}, {Y, Y, U, Y}},
        {{true, false, false}, {Y, N, U, N}},
        {{true, false, std::nullopt}, {Y, N, U, U}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typing::target_of(c.foreground), c.target) << typing::debug_form(c.target);
}

// The restore must not overwrite anything newer than the dictated text. It compares the whole
// text, so "dictated text!" counts as a change. A read that fails proves no change, and the
// previous text is put back.
TEST(TypeText, ConfirmedPasteRestoresThePreviousTextUnlessTheClipboardChanged) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> meanwhile;
        std::string clipboard_after;
    };
    const Case cases[] = {
        {"unchanged", [](FakeDesktop&) {}, "previous"},
        {"read fails", [](FakeDesktop& d) { d.holding = FakeDesktop::Holding::Unreadable; },
         "previous"},
        {"user copied text", [](FakeDesktop& d) { d.clipboard = "copied later"; }, "copied later"},
        {"same text with more", [](FakeDesktop& d) { d.clipboard = "dictated text!"; },
         "dictated text!"},
        {"user copied an image",
         [](FakeDesktop& d) {
             // The code under test never sees this string, since the read reports no text. It is
             // there so that a wrong restore would show as "previous".
             d.holding = FakeDesktop::Holding::OtherContent;
             d.clipboard = "(image)";
         },
         "(image)"},
    };
    for (const auto& c : cases) {
        FakeDesktop desktop;
        auto answer = typing::type_text(desktop, "dictated text");
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->to_json().dump(),
                  R"({"sent":true,"confirmed":true,"reason":null,"onClipboard":true})");
        // The read has to come before the write, which destroys the text to be restored.
        EXPECT_EQ(desktop.calls, (Calls{"probe", "read", "write dictated text", "paste"}))
            << c.name;
        ASSERT_EQ(desktop.scheduled.size(), 1u) << c.name;
        EXPECT_EQ(desktop.scheduled[0].first, std::chrono::milliseconds(400));

        // Stands in for what the user does between the paste and the delayed restore.
        c.meanwhile(desktop);
        desktop.run_scheduled();
        EXPECT_EQ(desktop.clipboard, c.clipboard_after) << c.name;
    }
}

// A held text is still written to the clipboard, so the user can paste it by hand. Hence
// onClipboard is true, nothing is pasted or typed, and no restore is scheduled that would take the
// text away again.
TEST(TypeText, HeldBackTextStaysOnTheClipboardAndNothingIsSent) {
    for (Target target : {Target{N, U, U, U}, Target{Y, Y, Y, Y}}) {
        FakeDesktop desktop;
        desktop.target = target;
        auto answer = typing::type_text(desktop, "dictated");
        ASSERT_TRUE(answer);
        std::string reason = target.foreground == N ? "no_window" : "own_window";
        EXPECT_EQ(
            answer->to_json(),
            (Json{
                {"sent", false}, {"confirmed", false}, {"reason", reason}, {"onClipboard", true}}));
        EXPECT_EQ(desktop.calls, (Calls{"probe", "read", "write dictated"}));
        EXPECT_TRUE(desktop.scheduled.empty());
        EXPECT_EQ(desktop.clipboard, "dictated");
    }
}

// The paste is sent although the target looks doubtful, with confirmed false and the reason given.
// The dictated text stays on the clipboard in case the paste did not arrive.
TEST(TypeText, UnconfirmedPasteIsSentButThePreviousTextIsNotRestored) {
    struct Case {
        Target target;
        std::string reason;
    };
    for (const Case& c :
         {Case{{Y, N, N, Y}, "input_refused"}, Case{{Y, N, U, N}, "no_keyboard_focus"}}) {
        FakeDesktop desktop;
        desktop.target = c.target;
        auto answer = typing::type_text(desktop, "dictated");
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer,
                  (TypeTextResult{true, false,
                                  c.reason == "input_refused" ? TargetRefusal::InputRefused
                                                              : TargetRefusal::NoKeyboardFocus,
                                  true}));
        EXPECT_EQ(answer->to_json()["reason"], c.reason);
        EXPECT_EQ(desktop.calls, (Calls{"probe", "read", "write dictated", "paste"}));
        EXPECT_TRUE(desktop.scheduled.empty());
    }
}

// With an empty string the three kinds read as empty text, no value and an error. Each paste is
// confirmed, yet there is nothing to put back.
TEST(TypeText, NoRestoreWithoutAPreviousText) {
    for (auto holding : {FakeDesktop::Holding::Text, FakeDesktop::Holding::OtherContent,
                         FakeDesktop::Holding::Unreadable}) {
        FakeDesktop desktop;
        desktop.holding = holding;
        desktop.clipboard = "";  // an empty text is no previous text either
        auto answer = typing::type_text(desktop, "dictated");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->sent && answer->confirmed);
        EXPECT_TRUE(desktop.scheduled.empty());
    }
}

TEST(TypeText, FallsBackToTypingWhenThePasteOrTheClipboardFails) {
    {
        FakeDesktop desktop;
        desktop.paste_fails = true;
        auto answer = typing::type_text(desktop, "dictated");
        ASSERT_TRUE(answer);
        // Typing after a failed paste counts as confirmed, because the decision sets that flag,
        // not the way the text was sent. The earlier write succeeded, so the text is on the
        // clipboard as well.
        EXPECT_EQ(*answer, (TypeTextResult{true, true, std::nullopt, true}));
        EXPECT_EQ(desktop.calls,
                  (Calls{"probe", "read", "write dictated", "paste", "type dictated"}));
        EXPECT_EQ(desktop.scheduled.size(), 1u);  // the decision was Send
    }
    {
        // A failed clipboard write types whatever the decision.
        FakeDesktop desktop;
        desktop.write_fails = true;
        // Its own window would normally hold the text back. With the clipboard unavailable the
        // text would be lost, so it is typed, and the answer still carries the reason.
        desktop.target = {Y, Y, U, U};
        auto answer = typing::type_text(desktop, "dictated");
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, (TypeTextResult{true, false, TargetRefusal::OwnWindow, false}));
        EXPECT_EQ(desktop.calls, (Calls{"probe", "read", "write dictated", "type dictated"}));
        EXPECT_TRUE(desktop.scheduled.empty());
    }
}

TEST(TypeText, FailedTypingIsTheAnswerAndNothingIsRestored) {
    // Covers both ways into type_keys: after a failed write, and after a good write with a failed
    // paste.
    for (bool write_fails : {true, false}) {
        FakeDesktop desktop;
        desktop.write_fails = write_fails;
        desktop.paste_fails = !write_fails;
        desktop.typing_error = "the text contained a null byte";
        // The length is passed because the literal alone would end at the null byte and give "a".
        auto answer = typing::type_text(desktop, std::string("a\0b", 3));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), "the text contained a null byte");
        EXPECT_TRUE(desktop.scheduled.empty());
    }
}

}  // namespace
