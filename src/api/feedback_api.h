// Commands of the feedback dialog: a contact message and an anonymous bug
// report to the maker's service.
#pragma once

#include "core/app.h"
#include "core/dispatch.h"

#include <asio/awaitable.hpp>

#include <string>

namespace api::feedback_api {

// feedback_send_contact {email, message}
asio::awaitable<core::CommandResult> send_contact(core::App& app, std::string email,
                                                  std::string message);
// feedback_send_bug_report {description}
asio::awaitable<core::CommandResult> send_bug_report(core::App& app, std::string description);

void add_feedback_commands(core::CommandTable& table);

}  // namespace api::feedback_api
