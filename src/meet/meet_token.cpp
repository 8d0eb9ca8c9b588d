/*
 * Takes the link token from the settings store if it passes the character check, and otherwise
 * makes a UUID, saves it and returns it. A store that cannot be opened or saved ends the call with
 * an error.
 */
#include "meet/meet_token.h"

#include "core/log.h"
#include "core/settings_store.h"
#include "core/unicode.h"
#include "core/uuid.h"

#include <algorithm>

namespace meet {

namespace {

constexpr const char* kMeetTokenLog = "halvorn::meet";

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

// The empty case needs its own test, as all_of holds for an empty range.
bool is_usable_token(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), is_token_char);
}

core::Result<std::string> link_token() {
    auto store = core::settings_store();
    if (!store)
        return std::move(store).error().context("settings store unavailable");
    auto meet = (*store)->get("meet");
    if (meet && meet->is_object()) {
        auto token = meet->find("token");
        if (token != meet->end() && token->is_string()) {
            const auto& text = token->get_ref<const std::string&>();
            if (is_usable_token(text))
                return text;
            // A blank token is replaced without a warning; the warning leaves the token's text out
            // of the log.
            if (!core::unicode::trim(text).empty())
                LOG_WARN(kMeetTokenLog,
                         "meet-link token in settings.json is not URL-safe; replacing it");
        }
    }
    std::string fresh = core::uuid_v4();
    (*store)->set("meet", core::Json{{"token", fresh}});
    // A token that did not reach the disk is not handed out, since a later start could not find it
    // again.
    if (auto saved = (*store)->save(); !saved)
        return std::move(saved).error().context("failed to persist meet token");
    LOG_INFO(kMeetTokenLog, "meet-link token generated (settings.json → meet.token)");
    return fresh;
}

}  // namespace meet
