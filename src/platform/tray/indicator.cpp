/*
 * Shows the tray icon and its menu through libayatana-appindicator and rebuilds the icon when it
 * fails to register with the desktop's watcher. `build` makes the menu once and then the
 * indicator; the menu outlives every rebuild. The id, title, image and folder are kept as fields,
 * because a rebuild starts from them. The appearance of the watcher on the session bus starts a
 * timed check, which either ends or replaces the indicator and plans the next check.
 */
#include "platform/tray/indicator.h"

#include "core/main_thread.h"

#include <libayatana-appindicator/app-indicator.h>

#include <map>

namespace platform::tray {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long after the host's watcher appears the indicator may take to
// register with it before it is built again, and how often that is tried.
constexpr guint kRegistrationGraceSeconds = 3;
constexpr int kRebuilds = 3;

// The address of this entry is handed to the menu item's signal, and `handler` points into the
// owning `Indicator`, so both must stay where they are while the menu can be used.
struct EntryData {
    std::string id;
    const MenuHandler* handler;
};

void on_activate(GtkMenuItem*, gpointer data) {
    core::require_main_thread();
    auto* entry = static_cast<EntryData*>(data);
    (*entry->handler)(entry->id);
}

// libayatana watches for the host's watcher and fetches its bus connection in
// parallel; when the watcher is seen first the indicator never registers with
// it. The watcher is therefore watched here too, and an indicator that has not
// registered a moment after it appeared is built again.
class Indicator : public TrayIcon {
  public:
    Indicator(MenuHandler handler) : handler_(std::move(handler)) {}

    // The timer and the bus watch hold a raw `this`, so they are removed first. Each member is
    // checked because `build` may have failed halfway.
    ~Indicator() override {
        core::require_main_thread();
        if (check_)
            g_source_remove(check_);
        if (watch_)
            g_bus_unwatch_name(watch_);
        if (indicator_)
            g_object_unref(indicator_);
        if (menu_)
            g_object_unref(menu_);
    }

    core::Result<void> build(const TraySpec& spec) {
        core::require_main_thread();
        id_ = spec.id;
        title_ = spec.tooltip;
        image_ = spec.image.value_or("");
        folder_ = spec.image_folder ? spec.image_folder->string() : std::string();
        secondary_id_ = spec.secondary_entry;
        menu_ = gtk_menu_new();
        // Takes ownership of the new menu's floating reference, so the menu survives when an
        // indicator that uses it is released.
        g_object_ref_sink(menu_);
        for (const auto& entry : spec.menu) {
            GtkWidget* item;
            // An empty id stands for a separator, which has no handler and cannot be renamed
            // through `set_entry_text`.
            if (entry.id.empty()) {
                item = gtk_separator_menu_item_new();
            } else {
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                auto& data = entries_[entry.id];
                data = std::make_unique<EntryData>(EntryData{entry.id, &handler_});
                g_signal_connect(item, "activate", G_CALLBACK(on_activate), data.get());
                items_[entry.id] = GTK_MENU_ITEM(item);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        }
        gtk_widget_show_all(menu_);
        ORVEL_TRY_VOID(make_indicator());
        // Started only once there is an indicator for the check to look at. GLib also reports a
        // watcher that is already running, so the order in which the two start does not matter.
        watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  &Indicator::on_watcher_appeared, nullptr, this, nullptr);
        return core::Ok{};
    }

    core::Result<void> set_image(std::string_view image) override {
        core::require_main_thread();
        // Stored as well as applied, so that a rebuilt indicator shows the current image and not
        // the first one; `set_tooltip` does the same with the title.
        image_ = std::string(image);
        app_indicator_set_icon_full(indicator_, image_.c_str(), nullptr);
        return core::Ok{};
    }

    core::Result<void> set_tooltip(std::string_view text) override {
        core::require_main_thread();
        title_ = std::string(text);
        app_indicator_set_title(indicator_, title_.c_str());
        return core::Ok{};
    }

    core::Result<void> set_entry_text(std::string_view id, std::string_view text) override {
        core::require_main_thread();
        auto item = items_.find(std::string(id));
        if (item == items_.end())
            return core::AppError::format("the tray menu has no entry {}", id);
        std::string label(text);
        gtk_menu_item_set_label(item->second, label.c_str());
        return core::Ok{};
    }

  private:
    // Used for the first indicator and for every rebuild, so whatever must survive a rebuild has
    // to be set here from the fields.
    core::Result<void> make_indicator() {
        indicator_ = app_indicator_new_with_path(id_.c_str(), image_.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 folder_.empty() ? nullptr : folder_.c_str());
        if (!indicator_)
            return core::AppError("the tray icon could not be created");
        app_indicator_set_title(indicator_, title_.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        // A secondary id that names no menu entry leaves the icon without a secondary action.
        if (auto secondary = items_.find(secondary_id_); secondary != items_.end())
            app_indicator_set_secondary_activate_target(indicator_, GTK_WIDGET(secondary->second));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return core::Ok{};
    }

    bool registered() const {
        gboolean connected = FALSE;
        g_object_get(indicator_, "connected", &connected, nullptr);
        return connected;
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        core::require_main_thread();
        auto* self = static_cast<Indicator*>(data);
        // Each appearance of the watcher, such as after a restart of the desktop's panel, allows
        // the full number of rebuilds again.
        self->rebuilds_ = 0;
        self->schedule_check();
    }

    // At most one check is pending; a second appearance of the watcher during the wait adds no
    // other timer.
    void schedule_check() {
        if (!check_)
            check_ = g_timeout_add_seconds(kRegistrationGraceSeconds, &Indicator::on_check, this);
    }

    static gboolean on_check(gpointer data) {
        core::require_main_thread();
        auto* self = static_cast<Indicator*>(data);
        // This timer ends with the return below, so its id is cleared first: `schedule_check` can
        // then start a new one, and the destructor does not remove a source that is gone.
        self->check_ = 0;
        // With no registration at all, the checks at about 3, 6 and 9 seconds each rebuild the
        // indicator, and the one at 12 seconds finds the count at 3 and gives up.
        if (self->registered() || self->rebuilds_ >= kRebuilds)
            return G_SOURCE_REMOVE;
        ++self->rebuilds_;
        // Pending callbacks may still hold the old indicator: dispose of it now,
        // so that it leaves the bus before the new one arrives.
        g_object_run_dispose(G_OBJECT(self->indicator_));
        g_object_unref(self->indicator_);
        self->indicator_ = nullptr;
        // Only a new indicator that could be made is checked again.
        if (self->make_indicator())
            self->schedule_check();
        return G_SOURCE_REMOVE;
    }

    MenuHandler handler_;
    std::string id_, title_, image_, folder_, secondary_id_;
    GtkWidget* menu_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    std::map<std::string, std::unique_ptr<EntryData>> entries_;
    std::map<std::string, GtkMenuItem*> items_;
    guint watch_ = 0;
    guint check_ = 0;
    int rebuilds_ = 0;
};

}  // namespace

// When `build` fails, the half-built indicator is destroyed on return, and its destructor releases
// what was already made.
core::Result<std::unique_ptr<TrayIcon>> create_indicator(const TraySpec& spec,
                                                         MenuHandler on_menu) {
    auto indicator = std::make_unique<Indicator>(std::move(on_menu));
    ORVEL_TRY_VOID(indicator->build(spec));
    return std::unique_ptr<TrayIcon>(std::move(indicator));
}

}  // namespace platform::tray
