#include "platform/x11/clipboard_text.h"

#include "core/main_thread.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// One question to the clipboard's owner. GTK answers through a callback that
// may come after the read gave up (its own wait ends after 30 s): the
// callback holds the question, never the reader.
struct Question {
    bool answered = false;
    bool has_targets = false;         // the targets question: any, and
    bool has_text_target = false;     // one of them text
    std::optional<std::string> text;  // the text question
    GMainLoop* waiting = nullptr;     // the loop of the read waiting for it
};
using Held = std::shared_ptr<Question>;

// The loops of the reads waiting now (a read may start inside another's
// wait), and whether the quit ended every read.
std::vector<GMainLoop*> waits;
bool reads_ended = false;

void answered(Question& question) {
    question.answered = true;
    if (question.waiting)
        g_main_loop_quit(question.waiting);
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
    std::unique_ptr<Held> held(static_cast<Held*>(data));
    (*held)->has_targets = atoms && count > 0;
    (*held)->has_text_target = (*held)->has_targets && gtk_targets_include_text(atoms, count);
    answered(**held);
}

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<Held> held(static_cast<Held*>(data));
    if (text)
        (*held)->text = std::string(text);
    answered(**held);
}

enum class Waited { Answered, OutOfTime, Ended };

// Runs the main loop until the question is answered, `deadline` has passed or
// the quit ends the read.
Waited wait_for(Question& question, Clock::time_point deadline) {
    if (question.answered)
        return Waited::Answered;
    if (reads_ended)
        return Waited::Ended;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return Waited::OutOfTime;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    question.waiting = loop;
    waits.push_back(loop);
    struct Timer {
        GMainLoop* loop;
        bool fired = false;
    } timer{loop};
    guint timer_id = g_timeout_add(
        static_cast<guint>(left.count()),
        [](gpointer data) {
            auto* timer = static_cast<Timer*>(data);
            timer->fired = true;
            g_main_loop_quit(timer->loop);
            return G_SOURCE_REMOVE;
        },
        &timer);
    g_main_loop_run(loop);
    if (!timer.fired)
        g_source_remove(timer_id);
    waits.erase(std::find(waits.begin(), waits.end(), loop));
    question.waiting = nullptr;
    g_main_loop_unref(loop);
    if (question.answered)
        return Waited::Answered;
    return reads_ended ? Waited::Ended : Waited::OutOfTime;
}

// Why a read that got no answer failed.
core::AppError unanswered(Waited waited, std::chrono::milliseconds bound) {
    if (waited == Waited::Ended)
        return "the clipboard was not read: the application is quitting";
    return core::AppError::format("the clipboard's owner did not answer within {} ms",
                                  bound.count());
}

}  // namespace

core::Result<std::optional<std::string>> read_clipboard_text(std::chrono::milliseconds bound) {
    core::require_main_thread();
    if (reads_ended)
        return unanswered(Waited::Ended, bound);
    const auto deadline = Clock::now() + bound;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);

    auto targets = std::make_shared<Question>();
    gtk_clipboard_request_targets(clipboard, on_targets, new Held(targets));
    if (auto waited = wait_for(*targets, deadline); waited != Waited::Answered)
        return unanswered(waited, bound);
    if (!targets->has_targets)
        return "the clipboard is empty or its owner did not answer";
    if (!targets->has_text_target)
        return std::optional<std::string>();

    auto text = std::make_shared<Question>();
    gtk_clipboard_request_text(clipboard, on_text, new Held(text));
    if (auto waited = wait_for(*text, deadline); waited != Waited::Answered)
        return unanswered(waited, bound);
    if (!text->text)
        return "the clipboard's text could not be read";
    return std::optional<std::string>(std::move(text->text));
}

void end_clipboard_reads() {
    core::require_main_thread();
    reads_ended = true;
    for (GMainLoop* loop : waits)
        g_main_loop_quit(loop);
}

}  // namespace platform::x11
