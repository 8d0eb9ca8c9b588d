/*
 * Registers named operations on the shell builder that turn a page's JSON arguments into calls on
 * dialogs, clipboard, settings store and opener. A handler reads its arguments through Args, stops
 * if one was refused, does the work and answers through the call's responder. Most answer before
 * returning; dialogs and revealing an item move the responder into a callback and answer later.
 * The helpers keep to one answer per call: whichever one rejects has already responded, so its
 * caller just returns.
 */
#include "platform/facilities.h"

#include "core/settings_store.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

namespace platform {

namespace {

constexpr std::string_view kStoreFile = "settings.json";

// Reads one member of a facility's arguments; a wrong type is refused with
// the shell's text. Missing and null are none.
class Args {
  public:
    // Keeps a reference to the call, so the call must outlive this object and its responder must
    // not be moved out while a read can still fail.
    explicit Args(FacilityCall& call, std::string_view facility)
        : call_(call), facility_(facility) {}

    bool failed() const { return failed_; }

    std::optional<std::string> text(std::string_view key) {
        const core::Json* v = member(key);
        if (!v)
            return std::nullopt;
        // The comma expression sends the rejection and then returns none, so a wrong type looks
        // like a missing value until failed() is checked.
        if (!v->is_string())
            return fail(key, "expected a string"), std::nullopt;
        return v->get<std::string>();
    }
    std::optional<bool> flag(std::string_view key) {
        const core::Json* v = member(key);
        if (!v)
            return std::nullopt;
        if (!v->is_boolean())
            return fail(key, "expected a boolean"), std::nullopt;
        return v->get<bool>();
    }
    std::optional<std::string> required_text(std::string_view key) {
        auto value = text(key);
        // For {"url": 5}, text() has already refused the type, so "missing required key" is kept
        // for a key that is absent or null.
        if (!value && !failed_)
            fail(key, "missing required key");
        return value;
    }
    // The pointer refers into the call's own arguments and is valid only while those stay
    // unchanged.
    const core::Json* member(std::string_view key) const {
        auto it = call_.args.find(key);
        if (it == call_.args.end() || it->is_null())
            return nullptr;
        return &*it;
    }
    void fail(std::string_view key, std::string_view detail) {
        // Only the first failure is answered. Callers can therefore read several arguments in a
        // row and check failed() once, without responding twice.
        if (failed_)
            return;
        failed_ = true;
        call_.respond(core::Answer::rejected(
            fmt::format("invalid args `{}` for {}: {}", key, facility_, detail)));
    }

  private:
    FacilityCall& call_;
    std::string_view facility_;
    bool failed_ = false;
};

// Does not mark an Args as failed, so the caller has to return right after it.
void reject(FacilityCall& call, std::string text) {
    call.respond(core::Answer::rejected(std::move(text)));
}

// Takes a list such as [{"name": "Audio", "extensions": ["wav", "flac"]}]. On a bad entry it
// returns the filters read so far; the caller must check failed() before using them.
std::vector<FileFilter> read_filters(Args& args) {
    std::vector<FileFilter> filters;
    const core::Json* list = args.member("filters");
    if (!list)
        return filters;
    if (!list->is_array())
        return args.fail("filters", "expected a list"), filters;
    for (const auto& item : *list) {
        auto name = item.find("name");
        auto extensions = item.find("extensions");
        if (!item.is_object() || name == item.end() || !name->is_string() ||
            extensions == item.end() || !extensions->is_array()) {
            args.fail("filters", "expected {name, extensions}");
            return filters;
        }
        FileFilter filter{name->get<std::string>(), {}};
        for (const auto& extension : *extensions) {
            if (!extension.is_string())
                return args.fail("filters", "expected texts"), filters;
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// Serves both the open and the save operation. The call is taken by value so that its responder
// can be moved into the dialog's callback.
void file_dialog(FacilityCall call, std::string_view facility, bool save) {
    Args args(call, facility);
    FileDialogOptions options;
    options.title = args.text("title").value_or("");
    options.default_path = args.text("defaultPath");
    options.filters = read_filters(args);
    // When saving, the short circuit leaves "directory" and "multiple" unread, so even a wrong
    // type there is not refused.
    bool directory = !save && args.flag("directory").value_or(false);
    options.multiple = !save && args.flag("multiple").value_or(false);
    // Checked before anything is shown: a refused argument has been answered, and its default
    // above must not open a dialog.
    if (args.failed())
        return;
    options.mode = save        ? FileDialogOptions::Mode::Save
                   : directory ? FileDialogOptions::Mode::OpenFolder
                               : FileDialogOptions::Mode::OpenFile;
    // The callback runs after options is gone, so it captures its own copy of the flag.
    bool multiple = options.multiple;
    show_file_dialog(
        call.shell.gtk_window(call.window), options,
        [respond = std::move(call.respond), multiple](std::vector<std::string> paths) mutable {
            // The page gets null for a cancelled dialog, a list when it asked for multiple, and a
            // single string otherwise. With multiple set, one chosen file still comes as a list of
            // one.
            if (paths.empty())
                return respond(core::Answer::success(nullptr));
            if (multiple)
                return respond(core::Answer::success(paths));
            respond(core::Answer::success(paths.front()));
        });
}

void message_dialog(FacilityCall call) {
    Args args(call, "dialog.message");
    MessageDialogOptions options;
    auto message = args.required_text("message");
    options.title = args.text("title").value_or("");
    // A missing kind falls back to "info". A wrong type such as 5 also yields "info" here, but the
    // failed() check below stops before it is used.
    auto kind = args.text("kind").value_or("info");
    auto buttons = args.text("buttons").value_or("ok");
    if (args.failed())
        return;
    // The required text is present once failed() is false, so the dereference holds.
    options.message = *message;
    using Kind = MessageDialogOptions::Kind;
    using Buttons = MessageDialogOptions::Buttons;
    if (kind == "info") {
        options.kind = Kind::Info;
    } else if (kind == "warning") {
        options.kind = Kind::Warning;
    } else if (kind == "error") {
        options.kind = Kind::Error;
    } else {
        // An unknown word is refused rather than replaced by the default, and no dialog is shown.
        return args.fail("kind", "expected info, warning or error");
    }
    if (buttons == "ok") {
        options.buttons = Buttons::Ok;
    } else if (buttons == "ok-cancel") {
        options.buttons = Buttons::OkCancel;
    } else if (buttons == "yes-no") {
        options.buttons = Buttons::YesNo;
    } else {
        return args.fail("buttons", "expected ok, ok-cancel or yes-no");
    }
    show_message_dialog(call.shell.gtk_window(call.window), options,
                        [respond = std::move(call.respond)](bool chosen) mutable {
                            respond(core::Answer::success(chosen));
                        });
}

// The application's store, when the page names it.
std::shared_ptr<core::SettingsStore> open_store(FacilityCall& call, std::string_view facility) {
    // A null result means the call has already been answered with a rejection, so callers return
    // without responding.
    Args args(call, facility);
    auto path = args.required_text("path");
    if (args.failed())
        return nullptr;
    // The name is compared exactly, not resolved as a path: "./settings.json" is refused too.
    if (*path != kStoreFile) {
        reject(call, fmt::format("{}: only {} can be opened", facility, kStoreFile));
        return nullptr;
    }
    auto store = core::settings_store();
    if (!store) {
        reject(call, std::string(store.error().message()));
        return nullptr;
    }
    return *store;
}

// State of one reveal request, shared by the worker thread and the completion callback in turn.
// The shared opener keeps it alive while the worker uses it.
struct RevealItem {
    std::shared_ptr<Opener> opener;
    std::string path;
    core::Responder respond;
    core::Result<void> shown = core::Ok{};
};

void reveal_item_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* reveal = static_cast<RevealItem*>(data);
    // The worker only stores the outcome; it does not touch the responder.
    reveal->shown = reveal->opener->show_item(reveal->path);
    // The boolean just marks the work as finished. Success or failure travels in `shown`, which is
    // written before this call hands the item back.
    g_task_return_boolean(task, TRUE);
}

void reveal_item_done(GObject*, GAsyncResult*, gpointer data) {
    // The task's data has no destroy function, so this is where the item is freed, on both paths.
    std::unique_ptr<RevealItem> reveal(static_cast<RevealItem*>(data));
    if (!reveal->shown) {
        reveal->respond(core::Answer::rejected(std::string(reveal->shown.error().message())));
        return;
    }
    reveal->respond(core::Answer::success(nullptr));
}

}  // namespace

void add_opener_facility(ShellBuilder& builder, std::shared_ptr<Opener> opener) {
    builder.facility("opener.open_url", [opener](FacilityCall call) {
        Args args(call, "opener.open_url");
        auto url = args.required_text("url");
        if (args.failed())
            return;
        auto opened = opener->open_url(*url);
        if (!opened)
            return reject(call, std::string(opened.error().message()));
        call.respond(core::Answer::success(nullptr));
    });
    builder.facility("opener.reveal_item_in_dir", [opener](FacilityCall call) {
        Args args(call, "opener.reveal_item_in_dir");
        auto path = args.required_text("path");
        if (args.failed())
            return;
        std::error_code ec;
        // With the error_code overload a failed check counts as not existing instead of throwing.
        if (!std::filesystem::exists(*path, ec)) {
            return reject(call, fmt::format("path does not exist: {}", *path));
        }
        // the file manager's answer is waited for on GIO's worker threads,
        // never on this one; the answer comes back here
        auto* reveal = new RevealItem{opener, *path, std::move(call.respond)};
        // The callback runs in the main context that is the thread's default here, which brings
        // the answer back from the worker.
        GTask* task = g_task_new(nullptr, nullptr, reveal_item_done, reveal);
        g_task_set_task_data(task, reveal, nullptr);
        g_task_run_in_thread(task, reveal_item_in_thread);
        // GTask holds its own reference while the thread runs, so ours can go now.
        g_object_unref(task);
    });
}

void add_clipboard_facility(ShellBuilder& builder) {
    builder.facility("clipboard.write_text", [](FacilityCall call) {
        Args args(call, "clipboard.write_text");
        auto text = args.required_text("text");
        if (args.failed())
            return;
        auto written = write_clipboard_text(*text);
        if (!written)
            return reject(call, written.error().display());
        call.respond(core::Answer::success(nullptr));
    });
}

void add_store_facility(ShellBuilder& builder) {
    builder.facility("store.load", [](FacilityCall call) {
        // Opening is the whole operation; no handle is returned, and the later store calls name
        // the path again.
        if (open_store(call, "store.load"))
            call.respond(core::Answer::success(nullptr));
    });
    builder.facility("store.get", [](FacilityCall call) {
        auto store = open_store(call, "store.get");
        if (!store)
            return;
        // A second reader for the same call is fine: getting here means the one inside open_store
        // refused nothing.
        Args args(call, "store.get");
        auto key = args.required_text("key");
        if (args.failed())
            return;
        // An absent key and a stored null both answer null; "store.has" tells them apart.
        call.respond(core::Answer::success(store->get(*key).value_or(nullptr)));
    });
    builder.facility("store.has", [](FacilityCall call) {
        auto store = open_store(call, "store.has");
        if (!store)
            return;
        Args args(call, "store.has");
        auto key = args.required_text("key");
        if (args.failed())
            return;
        call.respond(core::Answer::success(store->get(*key).has_value()));
    });
    builder.facility("store.set", [](FacilityCall call) {
        auto store = open_store(call, "store.set");
        if (!store)
            return;
        Args args(call, "store.set");
        auto key = args.required_text("key");
        if (args.failed())
            return;
        const core::Json* value = args.member("value");
        // A missing or null value is stored as JSON null, so the key then exists. Writing to disk
        // is asked for separately with "store.save".
        store->set(*key, value ? *value : core::Json());
        call.respond(core::Answer::success(nullptr));
    });
    builder.facility("store.save", [](FacilityCall call) {
        auto store = open_store(call, "store.save");
        if (!store)
            return;
        auto saved = store->save();
        if (!saved)
            return reject(call, std::string(saved.error().message()));
        call.respond(core::Answer::success(nullptr));
    });
}

void add_dialog_facility(ShellBuilder& builder) {
    builder.facility("dialog.open",
                     [](FacilityCall call) { file_dialog(std::move(call), "dialog.open", false); });
    builder.facility("dialog.save",
                     [](FacilityCall call) { file_dialog(std::move(call), "dialog.save", true); });
    builder.facility("dialog.message", [](FacilityCall call) { message_dialog(std::move(call)); });
}

void add_autostart_facility(ShellBuilder& builder, std::function<core::Result<bool>()> is_enabled) {
    builder.facility("autostart.is_enabled", [is_enabled](FacilityCall call) {
        // Asked anew on every call, so a change made meanwhile shows up.
        auto enabled = is_enabled();
        if (!enabled)
            return reject(call, enabled.error().chain());
        call.respond(core::Answer::success(*enabled));
    });
}

}  // namespace platform
