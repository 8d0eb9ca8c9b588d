// The desktop shell: GTK windows hosting WebKit views of the embedded front
// end, the bridge between their pages and the back end, and the main loop.
//
// Built in order: facilities and hooks are registered on a ShellBuilder, then
// build() runs the single-instance guard (a later start hands its arguments
// over and ends there), opens the display and returns the Shell; run() calls
// the set-up hook and then runs the main loop until exit() is requested.
#pragma once

#include "core/dispatch.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/embedded_assets.h"
#include "platform/main_queue.h"
#include "platform/page_garbage_timer.h"
#include "platform/single_instance.h"
#include "platform/windows.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace platform {

// What the shell is configured with, built once at start.
struct ShellContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string content_security_policy;
    std::string updater_endpoint;
    std::string updater_pubkey;
    // The shell operations the pages may call; anything else is refused.
    std::set<std::string, std::less<>> permissions;
    AssetTable assets;
    // A WebDriver may drive the windows (end-to-end tests; see automation.h).
    bool automation = false;
    // Modules WebKit loads into the pages' web process; empty: none.
    std::string web_extensions_dir;
};

struct WindowSpec {
    std::string label;
    std::string page;   // "index.html?hud=1"
    std::string title;  // empty: none
    int width = 0;      // inner size, logical pixels
    int height = 0;
    std::optional<Size> min_size;
    bool resizable = true;
    bool decorated = true;
    bool transparent = false;
    bool always_on_top = false;
    bool focusable = true;
    bool in_taskbar = true;
    bool centred = false;
    // Handles a close request (the window manager's close button) in place of
    // the default, which ends the application; the window stays open.
    std::function<void()> on_close_request;
    // The window's page was lost, with everything it held: its web process
    // ended (the page is then loaded again), or another page was committed
    // in its place (a reload). Main thread.
    std::function<void()> on_page_lost;
};

// The main loop's ending: exit() was asked for, then the loop has stopped.
enum class RunEvent { ExitRequested, Exit };

class Shell;
struct BridgeRequest;

// One call of a shell operation from a page.
struct FacilityCall {
    Shell& shell;
    std::string window;
    core::Json args;
    core::Responder respond;
};
using FacilityHandler = std::function<void(FacilityCall)>;

class Shell : public Windows {
  public:
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const ShellContext& context() const { return context_; }

    // Main thread only. Windows are created hidden; their pages start loading.
    core::Result<void> create_window(const WindowSpec& spec);
    GtkWindow* gtk_window(std::string_view label) const;
    // Sends an event to one window only (drag and drop).
    void emit_to(std::string_view label, std::string_view event, const core::Json& payload);

    // Any thread.
    void emit(std::string_view event, const core::Json& payload);
    void run_on_main(std::function<void()> work) { queue_.post(std::move(work)); }
    void exit(int code);

    // Runs set-up, then the main loop until exit(); returns the exit code.
    // A set-up failure ends here with the error; no window is shown then.
    core::Result<int> run();

    // Windows
    bool exists(std::string_view label) const override;
    core::Result<void> show(std::string_view label) override;
    core::Result<void> hide(std::string_view label) override;
    core::Result<void> unminimize(std::string_view label) override;
    core::Result<void> focus(std::string_view label) override;
    std::optional<Monitor> monitor_of(std::string_view label) const override;
    std::optional<Monitor> primary_monitor() const override;
    std::optional<Size> outer_size(std::string_view label) const override;
    core::Result<void> move(std::string_view label, int x, int y) override;
    std::optional<unsigned long> native_id(std::string_view label) const override;

    struct Window;

  private:
    friend class ShellBuilder;
    friend struct ShellCallbacks;
    Shell(ShellContext context);

    Window* find(std::string_view label) const;
    core::Result<void> ensure_web_context();
    void deliver(Window& window, const std::string& event, const std::string& payload_text);
    // Asks the pages' web process for a full collection of their script garbage.
    void collect_page_garbage();
    void handle_message(Window& window, BridgeRequest request, core::Responder respond);
    // Hands a reply to the page that waits for it under `call`.
    void answer(Window& window, const std::string& call, const std::string& reply_text);

    ShellContext context_;
    MainQueue queue_;
    std::vector<std::unique_ptr<Window>> windows_;
    PageGarbageTimer page_garbage_{{}, [this] { collect_page_garbage(); }};
    struct WebState;
    std::unique_ptr<WebState> web_;
    std::unique_ptr<SingleInstance> instance_;
    std::function<void(SecondStart)> on_second_start_;
    std::function<core::Result<void>(Shell&)> setup_;
    std::function<bool(core::Invocation)> on_command_;
    std::function<void(RunEvent)> on_run_event_;
    std::vector<std::pair<std::string, FacilityHandler>> facilities_;
    void* loop_ = nullptr;  // GMainLoop
    int exit_code_ = 0;
};

class ShellBuilder {
  public:
    // A shell operation the pages may call (if the context permits it).
    ShellBuilder& facility(std::string name, FacilityHandler handler);
    // Called on the main thread for each later start of the program.
    ShellBuilder& on_second_start(std::function<void(SecondStart)> callback);
    // Called once on the main thread before the main loop runs.
    ShellBuilder& setup(std::function<core::Result<void>(Shell&)> hook);
    // Every command a page invokes; false for a name it does not know.
    ShellBuilder& commands(std::function<bool(core::Invocation)> handler);
    // Called on the main thread for each exit request and once after the main
    // loop has stopped; it cannot cancel the exit.
    ShellBuilder& on_run_event(std::function<void(RunEvent)> handler);

    struct HandedOver {};
    using Built = std::variant<std::unique_ptr<Shell>, HandedOver>;
    // `self` is this start's arguments and working folder, handed to the
    // running instance when there is one.
    core::Result<Built> build(ShellContext context, const SecondStart& self);

  private:
    std::vector<std::pair<std::string, FacilityHandler>> facilities_;
    std::function<void(SecondStart)> on_second_start_;
    std::function<core::Result<void>(Shell&)> setup_;
    std::function<bool(core::Invocation)> commands_;
    std::function<void(RunEvent)> on_run_event_;
};

}  // namespace platform
