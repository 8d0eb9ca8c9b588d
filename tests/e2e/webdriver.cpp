#include "webdriver.h"

#include "core/json_dump.h"
#include "process_tree.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Finds the element to click by its text or accessible name, buttons first,
// inside the first match of the scope selector.
constexpr const char* kFindByLabel = R"JS(
const label = arguments[0];
const scope = document.querySelector(arguments[1]);
if (!scope) return null;
const candidates = scope.querySelectorAll(
  'button, [role="button"], [role="radio"], [role="switch"], a, label');
for (const element of candidates) {
  const name = (element.getAttribute('aria-label') || '') + ' ' + (element.innerText || '');
  if (name.includes(label) && !element.disabled) return element;
}
return null;
)JS";

// The driver's answer for a session it no longer has.
constexpr const char* kNoSession = "invalid session id";

constexpr const char* kBySelector = "return document.querySelector(arguments[0]);";

}  // namespace

int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

WebDriver::WebDriver(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     std::chrono::seconds session_bound) {
    const auto give_up = std::chrono::steady_clock::now() + session_bound;
    // The app listens for the driver on a port reserved here, and the driver
    // is told where: a port the driver picked itself for the app it started
    // was only free when it looked, and another program that asked for any
    // port (another driver, the app's engine) could take it before the app,
    // leaving the driver talking to that program and no session ever coming.
    const std::string inspector = "127.0.0.1:" + std::to_string(inspector_port_.number());
    std::vector<std::string> command{binary};
    command.insert(command.end(), args.begin(), args.end());
    auto app_env = env;
    app_env["WEBKIT_INSPECTOR_SERVER"] = inspector;
    app_ = std::make_unique<AppProcess>(command, app_env);
    driver_ = std::make_unique<AppProcess>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver",
                                 "--port=" + std::to_string(driver_port_.number()),
                                 "--target=" + inspector},
        env);
    bool up = false;
    for (int attempt = 0; attempt < 300 && !up; ++attempt) {
        try {
            auto status = request("GET", "/status");
            up = status.contains("value") && status["value"].value("ready", false);
        } catch (const std::exception&) {
        }
        if (!up)
            std::this_thread::sleep_for(100ms);
    }
    if (!up)
        throw std::runtime_error("WebKitWebDriver did not come up: " + driver_->output());
    // A script waits for the app's answer to a command as long as a request
    // to the driver may take: a meeting's stop, say, answers once its audio
    // is put away, which on a loaded machine takes far longer than the
    // driver's usual 30 s.
    core::Json timeouts = {{"script", 110'000}};
    core::Json capabilities = {{"capabilities", {{"alwaysMatch", {{"timeouts", timeouts}}}}}};
    // Asked for a session, the driver connects to the app, and tries again
    // until the app listens.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        give_up - std::chrono::steady_clock::now());
    auto created = request("POST", "/session", capabilities, std::max(left, 10s));
    if (!created.contains("value") || !created["value"].contains("sessionId"))
        throw std::runtime_error("no WebDriver session: " + core::dump_json(created) + "\n" +
                                 driver_output());
    session_ = created["value"]["sessionId"].get<std::string>();
}

WebDriver::~WebDriver() {
    if (!session_.empty()) {
        pid_t app = app_pid();
        if (!quit_app(kQuitBound) && app > 0) {
            if (!close_refused_.empty()) {
                // The app never heard of a close: it is asked to quit the
                // way a session's end asks it, and waited for again.
                std::cerr << "the driver could not close the main window (" << close_refused_
                          << "); asking the app to quit with SIGTERM" << std::endl;
                ::kill(app, SIGTERM);
            }
            if (close_refused_.empty() || !ended_within(app, kQuitBound)) {
                std::cerr << "the app did not end within " << kQuitBound.count()
                          << " s of being asked to quit; killing it" << std::endl;
                ::kill(app, SIGKILL);
            }
        }
    }
    driver_.reset();
    app_.reset();
}

pid_t WebDriver::app_pid() const {
    return alive(app_->pid()) ? app_->pid() : -1;
}

std::string WebDriver::driver_output() const {
    return driver_->output() + app_->output();
}

bool WebDriver::quit_app(std::chrono::seconds bound) {
    pid_t app = app_pid();
    if (!session_.empty()) {
        try {
            auto answer = request("DELETE", "/session/" + session_ + "/window");
            if (answer.contains("value") && answer["value"].is_object() &&
                answer["value"].contains("error"))
                close_refused_ = core::dump_json(answer["value"]);
        } catch (const std::exception&) {
            // The app may end before the driver answers.
        }
        session_.clear();
    }
    // A window the driver did not close quits nothing: no use waiting.
    return close_refused_.empty() && ended_within(app, bound);
}

bool WebDriver::ended_within(pid_t app, std::chrono::seconds bound) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (app > 0 && alive(app)) {
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

core::Json WebDriver::request(const std::string& method, const std::string& path,
                              const std::optional<core::Json>& body, std::chrono::seconds bound) {
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(driver_port_.number()) + path;
    std::string answer;
    std::string sent = body ? core::dump_json(*body) : std::string();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(bound.count()));
    if (body || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        throw std::runtime_error(method + " " + path + ": " + curl_easy_strerror(code));
    auto json = core::Json::parse(answer, nullptr, false);
    if (json.is_discarded())
        throw std::runtime_error(method + " " + path + ": not JSON: " + answer);
    return json;
}

core::Json WebDriver::command(const std::string& method, const std::string& path,
                              const std::optional<core::Json>& body) {
    auto answer = request(method, "/session/" + session_ + path, body);
    auto value = answer.contains("value") ? answer["value"] : core::Json();
    if (value.is_object() && value.contains("error")) {
        std::string refused = core::dump_json(value);
        if (lost_the_app(value))
            refused = "the driver lost its connection to the app: " + refused;
        // What the app printed last says why.
        std::string printed = app_->output();
        if (printed.size() > 6000)
            printed.erase(0, printed.size() - 6000);
        throw std::runtime_error(method + " " + path + ": " + refused +
                                 "\n--- the app's last output:\n" + printed);
    }
    return value;
}

bool WebDriver::lost_the_app(const core::Json& refusal) {
    const std::string error = refusal.value("error", "");
    if (error == kNoSession)
        return true;
    // The driver answers a command it was waiting on when the app went away
    // with an "unknown error" and no message, and drops the session; an
    // error of the app keeps the session.
    if (error != "unknown error" || !refusal.value("message", "").empty())
        return false;
    try {
        auto window = request("GET", "/session/" + session_ + "/window");
        return window.contains("value") && window["value"].is_object() &&
               window["value"].value("error", "") == kNoSession;
    } catch (const std::exception&) {
        return false;
    }
}

core::Json WebDriver::execute(const std::string& script, const core::Json& args) {
    return command("POST", "/execute/sync", core::Json{{"script", script}, {"args", args}});
}

std::string WebDriver::page_text() {
    return text_of("body");
}

bool WebDriver::wait_for_text(const std::string& text, std::chrono::milliseconds bound) {
    return wait_for_text_in("body", text, bound);
}

std::optional<std::string> WebDriver::wait_element(const std::string& script,
                                                   const core::Json& args,
                                                   std::chrono::milliseconds bound) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        auto element = execute(script, args);
        if (element.is_object() && !element.empty())
            return element.begin().value().get<std::string>();
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

bool WebDriver::click(const std::string& label, std::chrono::milliseconds bound) {
    return click_within("body", label, bound);
}

bool WebDriver::click_within(const std::string& scope, const std::string& label,
                             std::chrono::milliseconds bound) {
    auto id = wait_element(kFindByLabel, core::Json::array({label, scope}), bound);
    if (id)
        command("POST", "/element/" + *id + "/click", core::Json::object());
    return id.has_value();
}

bool WebDriver::click_css(const std::string& selector, std::chrono::milliseconds bound) {
    auto id = wait_element(kBySelector, core::Json::array({selector}), bound);
    if (id)
        command("POST", "/element/" + *id + "/click", core::Json::object());
    return id.has_value();
}

std::string WebDriver::text_of(const std::string& selector) {
    auto text = execute(
        "const element = document.querySelector(arguments[0]);"
        "return element ? element.textContent : '';",
        core::Json::array({selector}));
    return text.is_string() ? text.get<std::string>() : std::string();
}

bool WebDriver::wait_for_text_in(const std::string& selector, const std::string& text,
                                 std::chrono::milliseconds bound) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        if (text_of(selector).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

bool WebDriver::type(const std::string& selector, const std::string& text,
                     std::chrono::milliseconds bound) {
    auto id = wait_element(kBySelector, core::Json::array({selector}), bound);
    if (id)
        command("POST", "/element/" + *id + "/value", core::Json{{"text", text}});
    return id.has_value();
}

}  // namespace e2e
