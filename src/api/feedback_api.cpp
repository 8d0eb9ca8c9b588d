/*
 * Sends the feedback dialog's contact messages and bug reports to the service. Both commands clean
 * the user's text first and stop with a coded error if that fails, then build a body and hand it
 * with its path to send, which posts it on the blocking pool. The page gets null once the post
 * went through, or else the error that post returned.
 */
#include "api/feedback_api.h"

#include "core/log.h"
#include "core/unicode.h"
#include "desktop/feedback.h"
#include "desktop/https_request.h"

namespace api::feedback_api {

namespace {

constexpr const char* kFeedbackApiLog = "halvorn::api::feedback_api";

feedback::Service service(core::App& app) {
    feedback::Service service{feedback::service_base_url(), std::nullopt,
                              desktop::https::abandoned_at_quit(app)};
    // The CA file stays unset unless the application holds a Trust state.
    if (auto trust = app.state<desktop::https::Trust>())
        service.ca_file = trust->ca_file;
    return service;
}

// Sends on the blocking pool; `what` names the message in the log lines.
asio::awaitable<core::CommandResult> send(core::App& app, std::string path, core::Json body,
                                          std::string what) {
    auto to = service(app);
    auto job = [to = std::move(to), path = std::move(path), body = std::move(body)] {
        return feedback::post(to, path, body);
    };
    auto failed = co_await app.runtime().run_blocking(std::move(job));
    // post returns an error or nothing, so an empty result means sent. The log gets the error's
    // code only, not the user's text.
    if (failed) {
        LOG_INFO(kFeedbackApiLog, "{} not sent: {}", what, failed->code);
        co_return std::move(*failed);
    }
    LOG_INFO(kFeedbackApiLog, "{} sent", what);
    co_return core::Json(nullptr);
}

}  // namespace

asio::awaitable<core::CommandResult> send_contact(core::App& app, std::string email,
                                                  std::string message) {
    // The check sees the address as it was typed; the trimming comes later, for the body.
    if (!feedback::is_valid_email(email))
        co_return command_error("invalid_email", "That doesn't look like an email address.");
    auto cleaned = feedback::clean_feedback_text(message, "empty_message");
    // The result holds either an error or the cleaned text. Without this early return, the
    // std::get below would throw on an error.
    if (auto* error = std::get_if<CommandError>(&cleaned))
        co_return std::move(*error);
    auto body = feedback::contact_body(core::unicode::trim(email), std::get<std::string>(cleaned));
    std::string path = "/v1/contact";
    std::string what = "contact message";
    co_return co_await send(app, std::move(path), std::move(body), std::move(what));
}

asio::awaitable<core::CommandResult> send_bug_report(core::App& app, std::string description) {
    std::string os_line = feedback::os_version_line();
    auto cleaned = feedback::clean_feedback_text(description, "empty_description");
    if (auto* error = std::get_if<CommandError>(&cleaned))
        co_return std::move(*error);
    auto body = feedback::bug_body(std::get<std::string>(cleaned), ORVEL_APP_VERSION, os_line);
    std::string path = "/v1/bug";
    std::string what = "bug report";
    co_return co_await send(app, std::move(path), std::move(body), std::move(what));
}

void add_feedback_commands(core::CommandTable& table) {
    // A plain lambda, not a coroutine: the arguments are read from the call here and moved into
    // send_contact's by-value parameters, so its body doesn't need the call.
    table.add_async("feedback_send_contact", [](core::Call& call) {
        return send_contact(call.app(), call.arg<std::string>("email"),
                            call.arg<std::string>("message"));
    });
    table.add_async("feedback_send_bug_report", [](core::Call& call) {
        return send_bug_report(call.app(), call.arg<std::string>("description"));
    });
}

}  // namespace api::feedback_api
