// WebDriver sessions started all at once each reach the app started for
// them. The ports the system hands out to whoever asks (port 0) are made few
// in this test's network of its own, so that the starts' ports meet every
// time, as they do now and again in a full run on the usual range.
#include "e2e/app_process.h"
#include "e2e/webdriver.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kPortRange = "/proc/sys/net/ipv4/ip_local_port_range";

bool narrow_port_range(const std::string& range) {
    std::ofstream out(kPortRange);
    out << range << "\n";
    out.close();
    return static_cast<bool>(out);
}

TEST(DriverSessions, ManyStartedAtOnceEachReachTheirOwnApp) {
    if (!narrow_port_range("40000 40059"))
        GTEST_SKIP() << "cannot narrow " << kPortRange << " (not in a network of its own?)";
    constexpr int kSessions = 8;
    std::vector<std::unique_ptr<e2e::DesktopHome>> homes;
    for (int i = 0; i < kSessions; ++i)
        homes.push_back(std::make_unique<e2e::DesktopHome>());
    std::latch all_ready(kSessions);
    std::mutex failures_lock;
    std::vector<std::string> failures;
    std::vector<std::thread> starts;
    for (int i = 0; i < kSessions; ++i) {
        starts.emplace_back([&, i] {
            all_ready.arrive_and_wait();
            try {
                e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, homes[i]->env(),
                                      std::chrono::seconds(150));
                if (driver.execute("return document.title;") != "ORVEL")
                    throw std::runtime_error("the session's page is not the app's");
            } catch (const std::exception& e) {
                std::lock_guard lock(failures_lock);
                failures.push_back("session " + std::to_string(i) + ": " + e.what());
            }
        });
    }
    for (auto& start : starts)
        start.join();
    for (const auto& failure : failures)
        ADD_FAILURE() << failure.substr(0, 2000);
    // Each app took exactly the session started for it.
    for (int i = 0; i < kSessions; ++i) {
        const std::string log = homes[i]->app_logs();
        std::size_t sessions = 0;
        for (auto at = log.find("a WebDriver session started"); at != std::string::npos;
             at = log.find("a WebDriver session started", at + 1))
            ++sessions;
        EXPECT_EQ(sessions, 1u) << "app " << i;
    }
}

}  // namespace
