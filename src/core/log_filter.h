// Log filters: which events of which targets an output takes.
//
// Directive text is a comma-separated list of directives, each either
// "target=level" or a bare level for every target. A level is trace, debug,
// info, warn, error or off in any letter case, or a digit 0 (off) to 5 (trace).
// Targets are module paths and match at "::" boundaries: "halvorn" covers
// "halvorn" and "halvorn::engine", never "halvornx"; the longest matching
// target wins, and a later directive for the same target replaces an earlier one.
#pragma once

#include "core/log.h"

#include <string>
#include <string_view>
#include <vector>

namespace core::log {

class Filter {
  public:
    // Parses leniently: a directive that cannot be parsed is skipped. Text
    // without any valid directive gives ERROR for every target; otherwise a
    // target matched by no directive and no bare level passes nothing.
    static Filter parse(std::string_view directives);

    bool allows(Level level, std::string_view target) const;

  private:
    // The lowest level a directive passes, as a number comparable with Level;
    // kOff passes nothing.
    static constexpr int kOff = static_cast<int>(Level::Error) + 1;

    struct Directive {
        std::string target;
        int lowest;
    };

    std::vector<Directive> targeted_;  // longest target first
    int everywhere_ = kOff;            // the bare level, if any
    int most_verbose_ = kOff;          // the lowest level any directive passes
};

}  // namespace core::log
