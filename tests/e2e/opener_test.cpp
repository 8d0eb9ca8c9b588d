// The desktop opener against a stand-in file manager on the session bus and
// stand-in default applications.
#include "platform/opener.h"
#include "support/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GDBus checks incoming calls against this description before the callback runs: a method it does
// not name, or arguments of another signature, get an error reply. That is why the callback can
// take each call for ShowItems and its first argument for a string array without checking.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>)";

class OpenerTest : public testing::Test {
  protected:
    // GIO reads these folders once per process: set them before any GIO call.
    static void SetUpTestSuite() {
        home = new testing_support::TempDir();
        // The last argument, 1, replaces a value already set, so the desktop user's own
        // applications and defaults are not read from these two folders.
        setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home->path() / "config").c_str(), 1);
        // Stand-ins for the file manager and the browser: they write down what they got.
        std::string script = (home->path() / "record.sh").string();
        // The script appends its second argument as one line to the file named by its first.
        // Because it appends, the record files only grow and the counts the tests wait for are
        // running totals.
        testing_support::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> \"$1\"\n");
        chmod(script.c_str(), 0755);
        for (const char* kind : {"folders", "links"}) {
            // For "folders" this writes record-folders.desktop, whose Exec runs the script with
            // <home>/folders as the first argument and the opened item, put in for %u, as the
            // second. The names must match those in mimeapps.list below.
            testing_support::write_file(
                home->path() / "data" / "applications" /
                    (std::string("record-") + kind + ".desktop"),
                "[Desktop Entry]\nType=Application\nName=Record\nExec=" + script + " " +
                    (home->path() / kind).string() + " %u\n");
        }
        // Folders are matched by their MIME type and links by their scheme, which is how GIO finds
        // the default application for each.
        testing_support::write_file(
            home->path() / "config" / "mimeapps.list",
            "[Default Applications]\ninode/directory=record-folders.desktop\n"
            "x-scheme-handler/https=record-links.desktop\n"
            "x-scheme-handler/mailto=record-links.desktop\n");
    }
    static void TearDownTestSuite() { delete home; }

    // Lines a stand-in application wrote, waiting a while for `count` of them.
    static std::vector<std::string> recorded(const char* kind, std::size_t count) {
        std::vector<std::string> lines;
        // The applications are processes of their own and may write after the opener has returned.
        // A hundred rounds of 50 ms wait about five seconds; after that the lines found so far are
        // returned, so the caller has to check how many came.
        for (int i = 0; i < 100; ++i) {
            // Each round reads the whole file again; without this the lines of earlier rounds
            // would be counted twice.
            lines.clear();
            std::istringstream text(testing_support::read_file(home->path() / kind));
            for (std::string line; std::getline(text, line);)
                lines.push_back(line);
            if (lines.size() >= count)
                break;
            pump(50ms);
        }
        return lines;
    }

    // Handles what is waiting on the default main context without blocking, then sleeps 5 ms,
    // until `duration` has passed. D-Bus callbacks registered on the test's thread are run only
    // while something iterates that context.
    static void pump(std::chrono::milliseconds duration) {
        auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    // The form in which the file manager is asked for a file: absolute and escaped, so "My
    // Talk.txt" ends in "My%20Talk.txt". Both GIO results belong to the caller and are released
    // once the text is copied.
    static std::string uri(const fs::path& path) {
        GFile* file = g_file_new_for_path(path.c_str());
        char* text = g_file_get_uri(file);
        std::string out(text);
        g_free(text);
        g_object_unref(file);
        return out;
    }

    static testing_support::TempDir* home;
    platform::SystemOpener opener;
};

testing_support::TempDir* OpenerTest::home = nullptr;

// A stand-in org.freedesktop.FileManager1 on the session bus.
struct FakeFileManager {
    // Registers the object before asking for the name, so whoever finds the name owned also finds
    // the object. The callback runs on the default main context, which the test's thread iterates;
    // `shown` and `fail` therefore need no lock.
    FakeFileManager() {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                GVariant* uris = g_variant_get_child_value(parameters, 0);
                gsize n = 0;
                const gchar** items = g_variant_get_strv(uris, &n);
                for (gsize i = 0; i < n; ++i)
                    static_cast<FakeFileManager*>(self)->shown.push_back(items[i]);
                // Only the array is freed: its strings belong to `uris`, which must live until
                // they have been copied into `shown`.
                g_free(items);
                g_variant_unref(uris);
                // The request is recorded before it is refused, so a test can tell a refusal from
                // never having been asked.
                if (static_cast<FakeFileManager*>(self)->fail) {
                    g_dbus_method_invocation_return_dbus_error(
                        invocation, "org.freedesktop.DBus.Error.Failed", "cannot show that");
                    return;
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // `this` goes to the callback as its user data, so the object must stay at its address
        // until the destructor unregisters it.
        object =
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration holds its own reference to the interface description, so the node can
        // go now.
        g_dbus_node_info_unref(node);
        owner = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1",
                                             G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                             nullptr);
    }
    // The connection is the process's shared one and outlives this object, so name and object have
    // to be given back by hand. Otherwise a later test that needs the file manager absent would
    // still find it.
    ~FakeFileManager() {
        g_bus_unown_name(owner);
        g_dbus_connection_unregister_object(bus, object);
        g_object_unref(bus);
    }
    GDBusConnection* bus;
    guint object;
    guint owner;
    std::vector<std::string> shown;
    bool fail = false;  // answers every ShowItems with an error
};

// Shows `item` off this thread, as the app does, serving the stand-in file
// manager here until the answer comes.
core::Result<void> show(platform::Opener& opener, const fs::path& item) {
    // On this thread a blocking show_item() would wait for a reply that only this thread can give.
    // The references captured stay valid because get() below waits for the task to end.
    auto answer = std::async(std::launch::async, [&] { return opener.show_item(item); });
    while (answer.wait_for(5ms) != std::future_status::ready) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    return answer.get();
}

TEST_F(OpenerTest, AFileIsShownSelectedByTheFileManager) {
    FakeFileManager manager;
    fs::path file = home->path() / "My Talk.txt";
    testing_support::write_file(file, "x");
    EXPECT_TRUE(show(opener, file));
    // The callback fills `shown` before it replies, so the list is complete once show() has
    // returned.
    EXPECT_EQ(manager.shown, std::vector<std::string>{uri(file)}) << "asked before the answer";
}

// A file manager that is absent or refuses: the file's folder is opened, never
// the file, and the answer comes after; with no way to open that either, the
// answer is a failure that says why.
TEST_F(OpenerTest, WithoutAFileManagerTheFilesFolderIsOpenedNotTheFile) {
    fs::path folder = home->path() / "talks";
    testing_support::write_file(folder / "run-me.sh", "#!/bin/sh\n");
    EXPECT_TRUE(show(opener, folder / "run-me.sh"));
    auto folders = recorded("folders", 1);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], folder.string());

    {
        FakeFileManager refusing;
        refusing.fail = true;
        EXPECT_TRUE(show(opener, folder / "run-me.sh"));
        EXPECT_EQ(refusing.shown.size(), 1u);
        // The total is two: one line from the absent file manager above and one from this refusal.
        EXPECT_EQ(recorded("folders", 2).size(), 2u);
    }

    ASSERT_TRUE(opener.open_folder(home->path()));
    EXPECT_EQ(recorded("folders", 3).back(), home->path().string());

    // the folder's opener cannot run either
    std::string script = (home->path() / "record.sh").string();
    // Without its execute bit the script named in Exec cannot be started, so the last way to open
    // the folder fails too.
    chmod(script.c_str(), 0644);
    auto shown = show(opener, folder / "run-me.sh");
    // Set back before the checks, since a failed ASSERT leaves the test at once and the other
    // tests use the same script.
    chmod(script.c_str(), 0755);
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().message().find("no file manager could show " +
                                           (folder / "run-me.sh").string()),
              std::string_view::npos)
        << shown.error().message();
}

TEST_F(OpenerTest, OnlyWebMailAndPhoneLinksAreOpened) {
    EXPECT_TRUE(opener.open_url("https://example.invalid/page"));
    EXPECT_TRUE(opener.open_url("mailto:someone@example.invalid"));
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm"}) {
        auto opened = opener.open_url(refused);
        ASSERT_FALSE(opened) << refused;
        // The message repeats the refused url in full, which the caller can show as it is.
        EXPECT_EQ(opened.error().message(), std::string("Not allowed to open url ") + refused);
    }
    auto links = recorded("links", 2);
    std::sort(links.begin(), links.end());  // the two handlers run side by side
    // Comparing the whole list also shows that none of the refused urls had reached the link
    // handler by then.
    EXPECT_EQ(links, (std::vector<std::string>{"https://example.invalid/page",
                                               "mailto:someone@example.invalid"}));
}

}  // namespace
