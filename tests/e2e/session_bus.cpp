/*
 * Plays D-Bus services for the tests and calls services on the session bus. A FakeBusService has a
 * thread, a connection and a main loop of its own: the constructor waits until serve() owns the
 * name or has failed, on_method() then answers and records calls, and the destructor stops the
 * loop and joins the thread. One mutex guards the recorded calls and the start-up state, and one
 * condition variable announces changes to either. bus_call() uses the process's shared connection
 * instead, so a test can block in it while a fake answers from its own thread.
 */
#include "session_bus.h"

#include <stdexcept>

namespace e2e {

namespace {

void collect_texts(GVariant* value, std::vector<std::string>& texts) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        texts.emplace_back(g_variant_get_string(value, nullptr));
        return;
    }
    if (g_variant_is_container(value)) {
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        while (GVariant* child = g_variant_iter_next_value(&iter)) {
            collect_texts(child, texts);
            // The iterator hands out a new reference for each child.
            g_variant_unref(child);
        }
    }
}

GDBusConnection* session_bus() {
    // Made on first use and kept for the whole process. If the connection fails, the exception
    // leaves the static unset and the next call tries again.
    static GDBusConnection* bus = [] {
        GError* error = nullptr;
        GDBusConnection* made = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!made)
            throw std::runtime_error(error ? error->message : "no session bus");
        return made;
    }();
    return bus;
}

}  // namespace

FakeBusService::FakeBusService(std::string name, std::string path, std::string interface_xml,
                               Answer answer, Properties properties)
    : name_(std::move(name)),
      path_(std::move(path)),
      xml_(std::move(interface_xml)),
      answer_(std::move(answer)),
      properties_(std::move(properties)) {
    // Started last, when all that serve() and its callbacks read has been set.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
    if (!failure_.empty()) {
        lock.unlock();
        // The destructor does not run for an object whose constructor throws, and destroying a
        // std::thread that was not joined ends the program, so it is joined here.
        thread_.join();
        throw std::runtime_error("fake " + name_ + ": " + failure_);
    }
}

FakeBusService::~FakeBusService() {
    {
        std::lock_guard lock(mutex_);
        if (loop_)
            g_main_loop_quit(loop_);
    }
    if (thread_.joinable())
        thread_.join();
}

void FakeBusService::serve() {
    context_ = g_main_context_new();
    // GDBus delivers an object's calls to the context that was the thread's default at
    // registration. This must therefore come before the connection and the object are made, or the
    // callbacks would wait on a context this thread does not run.
    g_main_context_push_thread_default(context_);
    auto fail = [this](const std::string& why) {
        std::lock_guard lock(mutex_);
        failure_ = why;
        ready_ = true;
        changed_.notify_all();
    };
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A private connection rather than the shared one, so the fake is a separate peer on the bus
    // and can be closed without touching the test's other traffic.
    GDBusConnection* bus =
        address
            ? g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error)
            : nullptr;
    g_free(address);
    // From here each step runs only if the one before it worked, and `error` keeps the reason of
    // the first that failed. The clean-up at the end releases just what was made.
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(xml_.c_str(), &error) : nullptr;
    guint registration = 0;
    if (node) {
        static const GDBusInterfaceVTable vtable = {
            &FakeBusService::on_method, &FakeBusService::on_get_property, nullptr, {}};
        registration = g_dbus_connection_register_object(bus, path_.c_str(), node->interfaces[0],
                                                         &vtable, this, nullptr, &error);
    }
    // The object is registered before the name is asked for, so no caller can reach the name and
    // find nothing behind it. Calls that come before the loop runs wait in the context.
    GVariant* owned =
        registration
            ? g_dbus_connection_call_sync(
                  bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)
            : nullptr;
    guint result = 0;
    if (owned) {
        g_variant_get(owned, "(u)", &result);
        g_variant_unref(owned);
    }
    // `result` stays 0 when an earlier step or the call itself failed. If another peer holds the
    // name, the bus answers with another number and sets no error, hence the fixed text.
    if (result != 1 /* primary owner */) {
        fail(error ? error->message : "the name is taken");
    } else {
        std::lock_guard lock(mutex_);
        // The loop is made under the lock, together with `ready_`, because the destructor reads it
        // from another thread.
        loop_ = g_main_loop_new(context_, FALSE);
        ready_ = true;
        changed_.notify_all();
    }
    if (loop_)
        g_main_loop_run(loop_);
    g_clear_error(&error);
    if (registration)
        g_dbus_connection_unregister_object(bus, registration);
    if (node)
        g_dbus_node_info_unref(node);
    if (bus) {
        // Closing the connection also makes the bus drop the name, so a later fake can take it.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (loop_)
        g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

// Runs on the fake's thread, and so does `answer_`: whatever that function shares with the test
// needs its own protection.
void FakeBusService::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeBusService*>(data);
    Call call{method, sender ? sender : "", {}};
    collect_texts(parameters, call.texts);
    // Called without the lock, so an answer may take its time or read calls() without a deadlock.
    // A null reply is sent as one without values, which suits methods that return nothing.
    GVariant* reply = self->answer_ ? self->answer_(call) : nullptr;
    {
        std::lock_guard lock(self->mutex_);
        // Recorded after the answer was worked out and before it is sent: a caller that has its
        // reply will find its call in the list.
        self->calls_.push_back(call);
        self->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, reply);
}

GVariant* FakeBusService::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* property, GError** error,
                                          gpointer data) {
    auto* self = static_cast<FakeBusService*>(data);
    GVariant* value = self->properties_ ? self->properties_(property) : nullptr;
    // GDBus needs an error set whenever no value is returned, so an unknown property becomes an
    // error reply.
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
    return value;
}

// Looks through all calls since the start, so one that came before the wait counts too. Calls are
// not used up: waiting twice for the same method gives the same first call, and nothing is
// returned once `timeout` passes.
std::optional<FakeBusService::Call> FakeBusService::wait_call(const std::string& method,
                                                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Call> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& call : calls_) {
            if (call.method == method) {
                found = call;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<FakeBusService::Call> FakeBusService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Without an answer function each registration gets an empty reply and is only recorded; the list
// of registered items stays empty whatever was registered.
std::unique_ptr<FakeBusService> fake_status_notifier_watcher() {
    static const char* xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";
    return std::make_unique<FakeBusService>("org.kde.StatusNotifierWatcher",
                                            "/StatusNotifierWatcher", xml, nullptr,
                                            [](const std::string& name) -> GVariant* {
                                                // Tells an application that a tray is there to show
                                                // its icon.
                                                if (name == "IsStatusNotifierHostRegistered")
                                                    return g_variant_new_boolean(TRUE);
                                                if (name == "ProtocolVersion")
                                                    return g_variant_new_int32(0);
                                                if (name == "RegisteredStatusNotifierItems")
                                                    return g_variant_new_strv(nullptr, 0);
                                                return nullptr;
                                            });
}

// Accepts both requests without opening anything; the asked URIs are found in the recorded call's
// texts.
std::unique_ptr<FakeBusService> fake_file_manager() {
    static const char* xml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";
    return std::make_unique<FakeBusService>("org.freedesktop.FileManager1",
                                            "/org/freedesktop/FileManager1", xml);
}

// Waits up to ten seconds for the reply. Newly made `args` are taken over by the call, while the
// reply belongs to the caller, who must unref it. On failure the result is null and the reason
// goes to `error_text` if one was given.
GVariant* bus_call(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& method, GVariant* args,
                   std::string* error_text) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(session_bus(), destination.c_str(), path.c_str(),
                                                  interface.c_str(), method.c_str(), args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply && error_text)
        *error_text = error ? error->message : "failed";
    g_clear_error(&error);
    return reply;
}

}  // namespace e2e
