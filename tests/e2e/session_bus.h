// Stand-ins for desktop services on the test's session bus, and plain calls
// to the application's own objects there.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// A service that owns a bus name and serves one interface at one object
// path from a thread of its own, answering every method with an empty reply
// (or what `answer` gives) and recording each call.
class FakeBusService {
  public:
    struct Call {
        std::string method;
        std::string sender;
        std::vector<std::string> texts;  // every text among the arguments, in order
    };
    using Answer = std::function<GVariant*(const Call&)>;
    // Property values by name, read when a client asks.
    using Properties = std::function<GVariant*(const std::string& name)>;

    FakeBusService(std::string name, std::string path, std::string interface_xml,
                   Answer answer = nullptr, Properties properties = nullptr);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // The first call of `method`, waiting up to `timeout` for it.
    std::optional<Call> wait_call(const std::string& method,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<Call> calls() const;

  private:
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer self);
    void serve();

    std::string name_, path_, xml_;
    Answer answer_;
    Properties properties_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::string failure_;
    std::vector<Call> calls_;
};

// A StatusNotifierWatcher with a host: tray icons register with it.
std::unique_ptr<FakeBusService> fake_status_notifier_watcher();
// A file manager that records the items it is asked to show.
std::unique_ptr<FakeBusService> fake_file_manager();

// A synchronous call on the session bus; the reply, or none (with the error
// text in `error` when given).
GVariant* bus_call(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& method, GVariant* args,
                   std::string* error = nullptr);

}  // namespace e2e
