// The update feed: one JSON object naming the newest release and, for each
// platform, where its installer is and the installer's minisign signature:
// {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url",
// "signature"}}}. Versions are compared as MAJOR.MINOR.PATCH with an
// optional pre-release part.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// This build's platform key in the feed; none on a processor the updater
// does not serve.
std::optional<std::string_view> platform_key();

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // empty: a release

    // Release order: 1.2.0-beta < 1.2.0 < 1.2.1.
    int compare(const Version& other) const;
};

// "1.7.3", "v1.8.0", "2.0.0-rc.1" (build metadata after "+" is ignored).
std::optional<Version> parse_version(std::string_view text);

// A newer release than the running one.
struct UpdateRecord {
    std::string version;
    std::string running_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;        // https
    std::string signature;  // the .minisig file's text
};

// The record when the feed offers a version newer than `running`; none when
// it offers the same or an older one. An unreadable feed, a feed without
// this platform or with an installer address that is not https is an error.
core::Result<std::optional<UpdateRecord>> read_feed(std::string_view feed_text,
                                                    const Version& running,
                                                    std::string_view running_text,
                                                    std::string_view platform);

}  // namespace updater
