// The real application's tray as a StatusNotifier host sees it: the item and
// its menu over the session bus, with a stand-in watcher the item registers
// with.
#include "app_process.h"
#include "session_bus.h"
#include "x_window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;
using namespace std::chrono_literals;

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

struct MenuEntry {
    int id = 0;
    std::string label;  // "-" for a separator
};

// Width and height from a PNG file's header.
std::pair<int, int> png_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    return {be32(16), be32(20)};
}

class TrayTest : public testing::Test {
  protected:
    void SetUp() override {
        watcher = e2e::fake_status_notifier_watcher();
        probe =
            std::make_unique<AppProcess>(std::vector<std::string>{ORVEL_PROBE_BINARY}, home.env());
        ASSERT_TRUE(probe->wait_report("loaded", "main")) << probe->output();
        auto registered = watcher->wait_call("RegisterStatusNotifierItem");
        ASSERT_TRUE(registered) << probe->output();
        ASSERT_EQ(registered->texts.size(), 1u);
        const std::string& given = registered->texts[0];
        service = given.starts_with("/") ? registered->sender : given;
        path = given.starts_with("/") ? given : "/StatusNotifierItem";
        menu_path = property("Menu");
        ASSERT_FALSE(menu_path.empty());
        Json ids = run("probe_windows")["value"];
        main_window = ids["main"].get<unsigned long>();
    }

    Json run(const std::string& command, Json args = Json::object()) {
        return probe->run_in_page(Json{{"command", command}, {"args", std::move(args)}});
    }

    // A text property of the item; empty when it cannot be read.
    std::string property(const std::string& name) {
        GVariant* reply = e2e::bus_call(service, path, "org.freedesktop.DBus.Properties", "Get",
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
    std::string property_becomes(const std::string& name, const std::string& expected) {
        std::string value;
        for (int i = 0; i < 200; ++i) {
            value = property(name);
            if (value == expected)
                break;
            std::this_thread::sleep_for(50ms);
        }
        return value;
    }

    std::vector<MenuEntry> menu() {
        std::string error;
        const char* all_properties[] = {nullptr};
        GVariant* reply = e2e::bus_call(service, menu_path, kMenu, "GetLayout",
                                        g_variant_new("(ii^as)", 0, -1, all_properties), &error);
        EXPECT_TRUE(reply) << error;
        std::vector<MenuEntry> entries;
        if (!reply)
            return entries;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            MenuEntry entry;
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

    std::vector<std::string> labels() {
        std::vector<std::string> found;
        for (const auto& entry : menu())
            found.push_back(entry.label);
        return found;
    }

    void click(const std::string& label) {
        for (const auto& entry : menu()) {
            if (entry.label == label) {
                std::string error;
                GVariant* reply = e2e::bus_call(
                    service, menu_path, kMenu, "Event",
                    g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u),
                    &error);
                ASSERT_TRUE(reply) << error;
                g_variant_unref(reply);
                return;
            }
        }
        FAIL() << "no menu entry " << label;
    }

    bool main_viewable(bool expected) {
        for (int i = 0; i < 200; ++i) {
            auto info = e2e::xwininfo(main_window);
            if (info && info->viewable == expected)
                return expected;
            std::this_thread::sleep_for(50ms);
        }
        return !expected;
    }

    std::optional<Json> event(const std::string& name, std::size_t nth = 0) {
        return probe->wait_report([&, seen = std::size_t{0}](const Json& r) mutable {
            return r.value("what", "") == "event" && r.value("name", "") == name && seen++ == nth;
        });
    }

    DesktopHome home;
    std::unique_ptr<e2e::FakeBusService> watcher;
    std::unique_ptr<AppProcess> probe;
    std::string service, path, menu_path;
    unsigned long main_window = 0;
};

TEST_F(TrayTest, TheIdleTrayShowsItsMenuTitleAndImages) {
    EXPECT_EQ(property("Id"), "main-tray");
    EXPECT_EQ(property("Title"), "ORVEL");
    EXPECT_EQ(property("Status"), "Active");
    EXPECT_EQ(property("IconName"), "orvel-tray");
    std::filesystem::path images = property("IconThemePath");
    EXPECT_EQ(png_size(images / "orvel-tray.png"), std::make_pair(64, 64));
    EXPECT_EQ(png_size(images / "orvel-tray-recording.png"), std::make_pair(16, 16));
    EXPECT_EQ(labels(), (std::vector<std::string>{"Open ORVEL", "-", "Start / stop dictation",
                                                  "Start / stop meeting", "-", "Quit ORVEL"}));
}

TEST_F(TrayTest, MenuChoicesReachTheFrontEndAndTheMainWindow) {
    click("Start / stop dictation");
    auto dictate = event("hotkey:dictate");
    ASSERT_TRUE(dictate) << probe->output();
    EXPECT_EQ((*dictate)["payload"], Json({{"kind", "toggle"}}));
    click("Start / stop meeting");
    auto meeting = event("hotkey:meeting");
    ASSERT_TRUE(meeting);
    EXPECT_EQ((*meeting)["payload"], Json::object());

    ASSERT_TRUE(main_viewable(true));
    ASSERT_TRUE(e2e::request_close(main_window));
    ASSERT_FALSE(main_viewable(false));
    click("Open ORVEL");
    EXPECT_TRUE(main_viewable(true));

    // A middle click on the icon opens the main window too.
    ASSERT_TRUE(e2e::request_close(main_window));
    ASSERT_FALSE(main_viewable(false));
    std::string error;
    GVariant* reply = e2e::bus_call(service, path, kItem, "SecondaryActivate",
                                    g_variant_new("(ii)", 0, 0), &error);
    ASSERT_TRUE(reply) << error;
    g_variant_unref(reply);
    EXPECT_TRUE(main_viewable(true));
}

TEST_F(TrayTest, ARecordedMeetingChangesTheLookAndBack) {
    run("probe_tray_recording", {{"on", true}});
    EXPECT_EQ(property_becomes("Title", "ORVEL \u00b7 Recording a meeting"),
              "ORVEL \u00b7 Recording a meeting");
    EXPECT_EQ(property_becomes("IconName", "orvel-tray-recording"), "orvel-tray-recording");
    EXPECT_EQ(labels()[3], "Stop meeting");

    run("probe_tray_recording", {{"on", false}});
    EXPECT_EQ(property_becomes("Title", "ORVEL"), "ORVEL");
    EXPECT_EQ(property_becomes("IconName", "orvel-tray"), "orvel-tray");
    EXPECT_EQ(labels()[3], "Start / stop meeting");
}

TEST_F(TrayTest, QuitEndsTheApplicationWithZero) {
    click("Quit ORVEL");
    EXPECT_EQ(probe->wait_exit(), 0) << probe->output();
}

}  // namespace
