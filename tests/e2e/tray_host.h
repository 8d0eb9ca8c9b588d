// The application's tray item as a desktop's tray sees it on the session
// bus: a stand-in StatusNotifierWatcher the item registers with, the item's
// text properties, and its menu, whose entries are clicked the way a tray's
// menu clicks them.
#pragma once

#include "session_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct TrayMenuEntry {
    int id = 0;
    std::string label;  // "-" for a separator
};

class TrayHost {
  public:
    static constexpr const char* kItem = "org.kde.StatusNotifierItem";
    static constexpr const char* kMenu = "com.canonical.dbusmenu";

    // The watcher is on the bus from here on: start the application after.
    TrayHost() : watcher_(fake_status_notifier_watcher()) {}

    // Waits for the next item to register (that of an application started
    // after the last one seen) and takes it as the item spoken to; whether
    // one came within `bound`.
    bool wait_item(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        auto give_up = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < give_up) {
            std::vector<FakeBusService::Call> registered;
            for (auto& call : watcher_->calls()) {
                if (call.method == "RegisterStatusNotifierItem")
                    registered.push_back(std::move(call));
            }
            if (registered.size() > seen_) {
                const auto& call = registered[seen_++];
                if (call.texts.size() != 1)
                    return false;
                const std::string& given = call.texts[0];
                service_ = given.starts_with("/") ? call.sender : given;
                path_ = given.starts_with("/") ? given : "/StatusNotifierItem";
                menu_path_ = property("Menu");
                return !menu_path_.empty();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    const std::string& service() const { return service_; }
    const std::string& path() const { return path_; }

    // A text property of the item; empty when it cannot be read.
    std::string property(const std::string& name) const {
        GVariant* reply = bus_call(service_, path_, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", kItem, name.c_str()));
        if (!reply)
            return "";
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        std::string text = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return text;
    }

    // Waits until the property reads `expected`; what it read last.
    std::string property_becomes(const std::string& name, const std::string& expected) const {
        std::string value;
        for (int i = 0; i < 200; ++i) {
            value = property(name);
            if (value == expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return value;
    }

    std::vector<TrayMenuEntry> menu() const {
        std::string error;
        const char* all_properties[] = {nullptr};
        GVariant* reply = bus_call(service_, menu_path_, kMenu, "GetLayout",
                                   g_variant_new("(ii^as)", 0, -1, all_properties), &error);
        EXPECT_TRUE(reply) << error;
        std::vector<TrayMenuEntry> entries;
        if (!reply)
            return entries;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            TrayMenuEntry entry;
            GVariant* properties = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
            const char* text = nullptr;
            if (g_variant_lookup(properties, "type", "&s", &text) &&
                std::string(text) == "separator") {
                entry.label = "-";
            } else if (g_variant_lookup(properties, "label", "&s", &text)) {
                entry.label = text;
            }
            entries.push_back(entry);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return entries;
    }

    std::vector<std::string> labels() const {
        std::vector<std::string> found;
        for (const auto& entry : menu())
            found.push_back(entry.label);
        return found;
    }

    // Clicks the menu entry labelled `label`; a missing entry fails the test.
    void click(const std::string& label) const {
        for (const auto& entry : menu()) {
            if (entry.label != label)
                continue;
            std::string error;
            GVariant* reply = bus_call(
                service_, menu_path_, kMenu, "Event",
                g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), &error);
            ASSERT_TRUE(reply) << error;
            g_variant_unref(reply);
            return;
        }
        FAIL() << "no menu entry " << label;
    }

  private:
    std::unique_ptr<FakeBusService> watcher_;
    std::size_t seen_ = 0;
    std::string service_, path_, menu_path_;
};

}  // namespace e2e
