// The real application under a virtual display driven through WebKitWebDriver,
// its feedback service on a loopback host (ORVEL_SERVICE_URL): a bug report
// typed in the window meets a service error, which the dialog shows with the
// text kept, and goes through on the second try; a contact message goes
// through too. The host receives what was typed. Screenshots at 800x700 and
// at a narrow width go to <build>/e2e-screenshots/feedback/.
#include "core/json_dump.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/webdriver.h"
#include "engine/loopback_https_server.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFeedbackShots = testing_support::binary_dir() / "e2e-screenshots" / "feedback";

std::vector<core::Json> bodies_to(const engine_test::LoopbackHttpsServer& host,
                                  const std::string& target) {
    std::vector<core::Json> found;
    for (const auto& request : host.requests()) {
        if (request.target == target)
            found.push_back(core::Json::parse(request.body, nullptr, false));
    }
    return found;
}

TEST(FeedbackRoad, ABugReportMeetsAServiceErrorThenGoesThroughAndAContactMessageGoesThrough) {
    const std::string model = testing_support::read_file(fs::path(ORVEL_SCRIPT_MODEL));
    ASSERT_FALSE(model.empty());
    // One host for the model of onboarding and the feedback service: the
    // first bug report is answered with a server error.
    std::atomic<int> bug_reports{0};
    engine_test::LoopbackHttpsServer host(
        [&](const engine_test::SeenRequest& request, engine_test::TlsConnection& connection) {
            if (request.target == "/v1/bug") {
                connection.answer(++bug_reports == 1 ? 503 : 204, "");
                return;
            }
            if (request.target == "/v1/contact") {
                connection.answer(204, "");
                return;
            }
            connection.answer(200, model, {"Content-Type: application/octet-stream"});
        });
    e2e::DesktopHome home;
    auto env = home.env();
    env["ORVEL_E2E_MODEL_REPOSITORY"] = host.base_url() + "/repo/resolve/main";
    env["ORVEL_E2E_CA_FILE"] = host.ca_file().string();
    env["ORVEL_SERVICE_URL"] = host.base_url();

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    ASSERT_TRUE(driver.click("Account"));
    ASSERT_TRUE(driver.wait_for_text("Check for updates"));

    // The bug report: typed, refused by the service, kept, sent again.
    const std::string report = "The export button did nothing after I renamed a speaker.";
    ASSERT_TRUE(driver.click("Report a bug"));
    ASSERT_TRUE(driver.wait_for_text("Tell us what happened"));
    ASSERT_TRUE(driver.type("[role=dialog] textarea", report));
    ASSERT_TRUE(driver.click_within("[role=dialog]", "Send"));
    ASSERT_TRUE(driver.wait_for_text(
        "Couldn't send right now. Your text is still here. Try again in a few minutes."))
        << driver.page_text();
    auto kept = driver.execute("return document.querySelector('[role=dialog] textarea').value;");
    EXPECT_EQ(kept, report);
    e2e::window_shots(driver, kFeedbackShots, "01-bug-report-failed");

    ASSERT_TRUE(driver.click_within("[role=dialog]", "Try again"));
    ASSERT_TRUE(driver.wait_for_text("Sent. Thank you. The report is anonymous"))
        << driver.page_text();
    e2e::window_shots(driver, kFeedbackShots, "02-bug-report-sent");
    ASSERT_TRUE(driver.click_within("[role=dialog]", "Close"));

    auto reports = bodies_to(host, "/v1/bug");
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& body : reports) {
        EXPECT_EQ(body.value("description", ""), report) << core::dump_json(body);
        EXPECT_FALSE(body.value("appVersion", "").empty()) << core::dump_json(body);
    }

    // The contact message, with the address to answer.
    const std::string message = "Can ORVEL keep meetings in a folder of my own?";
    ASSERT_TRUE(driver.click("Contact us"));
    ASSERT_TRUE(driver.wait_for_text("we answer by email"));
    ASSERT_TRUE(driver.type("[role=dialog] input[type=email]", "ann@example.com"));
    ASSERT_TRUE(driver.type("[role=dialog] textarea", message));
    ASSERT_TRUE(driver.click_within("[role=dialog]", "Send"));
    ASSERT_TRUE(driver.wait_for_text("Sent. We will answer at ann@example.com."))
        << driver.page_text();
    e2e::window_shots(driver, kFeedbackShots, "03-contact-sent");

    auto contacts = bodies_to(host, "/v1/contact");
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0], (core::Json{{"email", "ann@example.com"}, {"message", message}}));
}

}  // namespace
