/*
 * Turns the command line into either a short-lived dialog process or the application itself. The
 * main path creates the runtime, the app and the dispatcher, registers facilities and callbacks on
 * a builder, then builds the shell and runs its loop. The app reaches the shell through one local
 * pointer that its hooks share, because the app has to exist before the shell does. After the
 * loop, work is stopped and state written out in a fixed order before the exit code is returned.
 */
#include "app/entry.h"

#include "api/command_table.h"
#include "app/context.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/start_failure.h"
#include "core/app.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "desktop/autostart.h"
#include "platform/automation.h"
#include "platform/crash_dialog.h"
#include "platform/facilities.h"
#include "platform/heap_policy.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "platform/start_failure_dialog.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace app {

namespace {

constexpr unsigned kBlockingThreads = 8;

unsigned runtime_workers() {
    // The standard lets hardware_concurrency return 0 when the count is unknown; that becomes 2
    // workers, and 16 hardware threads become 8.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

std::string working_folder() {
    std::error_code ec;
    // The error_code overload does not throw for an unreadable folder, which is reported as an
    // empty string.
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

}  // namespace

int run(int argc, char** argv, const EntryOptions& options) {
    // The crash dialog of a failing instance runs in a process of its own.
    if (argc == 3 && argv[1] == platform::kCrashDialogArg)
        return platform::run_crash_dialog(argv[2]);
    if (argc == 3 && argv[1] == platform::kStartFailureDialogArg)
        return platform::run_start_failure_dialog(argv[2]);

    platform::keep_heap_compact();  // before the runtime's threads exist
    std::vector<std::string> args(argv, argv + argc);

    core::Runtime runtime(runtime_workers(), kBlockingThreads);
    platform::Shell* shell = nullptr;  // set once built; the hooks are used only after that
    // The hooks capture the pointer variable by reference, so the later assignment reaches them.
    // While it is null, events, main-thread work and exit requests are dropped without an error.
    core::App app(runtime, core::App::Hooks{
                               [&shell](std::string_view event, const core::Json& payload) {
                                   if (shell)
                                       shell->emit(event, payload);
                               },
                               [&shell](std::function<void()> work) {
                                   if (shell)
                                       shell->run_on_main(std::move(work));
                               },
                               [&shell](int code) {
                                   if (shell)
                                       shell->exit(code);
                               },
                           });
    core::CommandTable table = api::command_table();
    if (options.extra_commands)
        options.extra_commands(table);
    // The table is moved away here, so extra commands have to be added before this line.
    core::Dispatcher dispatcher(app, std::move(table));
    if (options.prepare)
        options.prepare(app);

    auto opener = std::make_shared<platform::SystemOpener>();
    platform::ShellBuilder builder;
    platform::add_opener_facility(builder, opener);
    platform::add_clipboard_facility(builder);
    platform::add_store_facility(builder);
    platform::add_dialog_facility(builder);
    platform::add_autostart_facility(builder, []() -> core::Result<bool> {
        // A failed read is passed on as an error; a successful read without an entry answers
        // false.
        auto entry = ORVEL_TRY(autostart::read_run_entry());
        return entry.has_value();
    });
    builder.on_second_start(
        [&app](platform::SecondStart start) { on_second_instance(app, start.args, start.cwd); });
    builder.setup([&app, &args](platform::Shell& built) { return setup(app, built, args); });
    builder.commands([&dispatcher](core::Invocation invocation) {
        return dispatcher.dispatch(std::move(invocation));
    });
    builder.on_run_event([&app](platform::RunEvent event) { on_run_event(app, event); });

    platform::ShellContext context = build_context_on_its_thread(options.assets);
    context.automation = platform::automation_requested(args);
    if (auto extensions = paths::web_extensions_dir())
        context.web_extensions_dir = extensions->string();
    // Runs after the automation flag and extensions folder are set, so the adjustment sees them
    // and may replace them.
    if (options.adjust_context)
        options.adjust_context(context);

    auto built = builder.build(std::move(context), platform::SecondStart{args, working_folder()});
    if (!built)
        start_cannot_go_on("error while building the application: " + built.error().chain(), args);
    // Another instance has taken over this start: there is no shell to run, so the process reports
    // success.
    if (std::holds_alternative<platform::ShellBuilder::HandedOver>(*built))
        return 0;
    std::unique_ptr<platform::Shell>& owned = std::get<0>(*built);
    // Assigned before the loop runs, so the app's hooks reach the shell from here on.
    shell = owned.get();
    // The shell outlives every command: it is released after the runtime stops.
    app.manage<platform::Windows>(std::shared_ptr<platform::Windows>(shell, [](auto*) {}));
    app.manage<platform::Opener>(opener);

    auto code = owned->run();
    if (!code) {
        start_cannot_go_on("Failed to setup app: error encountered during setup hook: " +
                               std::string(code.error().message()),
                           args);
    }
    // The runtime stops first, while the shell still exists for work that is ending. The capture
    // is dropped next and the settings are flushed, and the log finishes after them so that these
    // steps can still write to it.
    runtime.shutdown();
    drop_running_capture(app);
    core::SettingsStore::flush_all();
    core::log::finish();
    shell = nullptr;
    return *code;
}

}  // namespace app
