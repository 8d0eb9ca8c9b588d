// Putting a shell together: the hooks and facilities registered on the
// builder, the single-instance guard, the display, and the shell's own
// facilities "event.emit" and "app.version".
#include "platform/shell.h"

#include "platform/shell_parts.h"

namespace platform {

// The setters only store what they are given, and a successful build() moves it all into one
// Shell, so the hooks are gone from the builder afterwards. The single-instance guard comes before
// GTK, so a start that hands over never opens a display. Hooks and facilities are in place before
// the caller receives the Shell, whose run() uses them.
ShellBuilder& ShellBuilder::facility(std::string name, FacilityHandler handler) {
    facilities_.emplace_back(std::move(name), std::move(handler));
    return *this;
}

ShellBuilder& ShellBuilder::on_second_start(std::function<void(SecondStart)> callback) {
    on_second_start_ = std::move(callback);
    return *this;
}

ShellBuilder& ShellBuilder::setup(std::function<core::Result<void>(Shell&)> hook) {
    setup_ = std::move(hook);
    return *this;
}

ShellBuilder& ShellBuilder::commands(std::function<bool(core::Invocation)> handler) {
    commands_ = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::on_run_event(std::function<void(RunEvent)> handler) {
    on_run_event_ = std::move(handler);
    return *this;
}

core::Result<ShellBuilder::Built> ShellBuilder::build(ShellContext context,
                                                      const SecondStart& self) {
    auto folder = ORVEL_TRY(SingleInstance::default_folder(context.identifier));
    auto guard = ORVEL_TRY(SingleInstance::acquire(folder, self));
    if (std::holds_alternative<SingleInstance::HandedOver>(guard))
        return Built(HandedOver{});

    // The windows are placed by position, which only X11 allows.
    gdk_set_allowed_backends("x11");
    // GTK derives the X11 window class from the program name while it initialises, so the name is
    // set first; `context` is moved away further down.
    g_set_prgname(context.identifier.c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return core::AppError(
            "cannot open the display: Orvel needs a desktop session (DISPLAY is not set or not "
            "reachable)");
    }

    // The constructor claims the main thread, which run() later requires, so both belong on the
    // same thread.
    std::unique_ptr<Shell> shell(new Shell(std::move(context)));
    shell->instance_ = std::move(std::get<0>(guard));
    shell->on_second_start_ = std::move(on_second_start_);
    shell->setup_ = std::move(setup_);
    shell->on_command_ = std::move(commands_);
    shell->on_run_event_ = std::move(on_run_event_);
    // The handlers live inside the shell they point to, and moving the unique_ptr leaves its
    // address unchanged.
    Shell* raw = shell.get();
    shell->facilities_.emplace_back("event.emit", [raw](FacilityCall call) {
        auto event = call.args.find("event");
        if (event == call.args.end() || !event->is_string()) {
            call.respond(
                core::Answer::rejected("invalid args `event` for event.emit: missing text"));
            return;
        }
        auto payload = call.args.find("payload");
        // A missing payload is no error, and success does not mean that a page has handled the
        // event.
        raw->emit(event->get<std::string>(), payload == call.args.end() ? core::Json() : *payload);
        call.respond(core::Answer::success(nullptr));
    });
    shell->facilities_.emplace_back("app.version", [raw](FacilityCall call) {
        call.respond(core::Answer::success(raw->context().version));
    });
    // handle_message() takes the first name that matches, so the two built-in facilities win over
    // registered ones of the same name.
    for (auto& facility : facilities_)
        shell->facilities_.push_back(std::move(facility));
    return Built(std::move(shell));
}

}  // namespace platform
