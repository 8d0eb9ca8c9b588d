// Sets the local time zone for one scope (POSIX forms such as "XST-5:30" need
// no zone files) and puts the old one back.
#pragma once

#include "support/env_guard.h"

#include <ctime>
#include <optional>
#include <string>

namespace library_testing {

class TimeZone {
  public:
    explicit TimeZone(const std::string& tz) {
        env_.emplace();
        env_->set("TZ", tz);
        tzset();
    }
    ~TimeZone() {
        env_.reset();
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::optional<testing_support::EnvGuard> env_;
};

}  // namespace library_testing
