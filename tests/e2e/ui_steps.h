// Steps the end-to-end tests of the real application's screens share:
// onboarding with the model from the test's host, screenshots of the main
// window, typing into a field and running a command from the page.
#pragma once

#include "core/json.h"
#include "webdriver.h"

#include <filesystem>
#include <string>

namespace e2e {

// Onboarding from the language question to Home, the first model downloaded
// from the host the app was pointed at; fails the test where a screen does
// not come.
void onboard(WebDriver& driver);

// The main window shot into `folder` at 800x700 as `name`.png and at 600x700
// as `name`-narrow.png, then left at 800x700 (the narrow sidebar shows icons
// only).
void window_shots(const std::filesystem::path& folder, const std::string& name);

// Sets a React-controlled field's text at once, as pasting would, then
// leaves it.
void type_into(WebDriver& driver, const std::string& selector, const std::string& text);

// Runs a back-end command from the page; its reply.
core::Json invoke(WebDriver& driver, const std::string& command, const core::Json& args);

}  // namespace e2e
