/*
 * Reads and orders version strings, and turns the feed's JSON text into an UpdateRecord when it
 * offers something newer. read_feed passes the feed's version through parse_version and
 * Version::compare, and looks at the platform entry only after the version has proved newer. No
 * update is an empty optional, a malformed feed an error. The functions work on their arguments
 * alone and share no state.
 */
#include "desktop/update_feed.h"

#include "core/json.h"

#include <algorithm>
#include <charconv>

namespace updater {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
    // A leading zero is refused unless it is the whole number: "0" passes, "01" does not.
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit and reports overflow, so "12a"
    // and values beyond 64 bits both end here.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_numeric(const std::string& id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pre-release identifiers: numbers below words, numbers by value, words by
// their bytes; a longer list wins when the shorter is its beginning.
int compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // An empty list means a release, which ranks above its pre-releases: 1.2.0 against 1.2.0-beta
    // gives 1.
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool a_num = is_numeric(a[i]), b_num = is_numeric(b[i]);
        if (a_num != b_num)
            return a_num ? -1 : 1;
        // Numbers are compared without conversion: with no leading zeros, the one with more digits
        // is larger, so "10" beats "9". Equal lengths fall through to the byte comparison. This
        // relies on parse_version refusing identifiers such as "01".
        if (a_num && a[i].size() != b[i].size())
            return a[i].size() < b[i].size() ? -1 : 1;
        if (int c = a[i].compare(b[i]); c != 0)
            return c < 0 ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<std::string> optional_text(const core::Json& feed, const char* key) {
    auto it = feed.find(key);
    // A value of another type counts as absent: numeric notes are dropped, a numeric version makes
    // read_feed fail.
    if (it == feed.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string_view> platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#else
    return std::nullopt;
#endif
}

int Version::compare(const Version& other) const {
    for (auto [a, b] : {std::pair{major, other.major}, std::pair{minor, other.minor},
                        std::pair{patch, other.patch}}) {
        // The first part that differs decides, by value: 1.10.0 is above 1.9.9 because 10 > 9.
        if (a != b)
            return a < b ? -1 : 1;
    }
    return compare_pre_release(pre_release, other.pre_release);
}

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);
    // Build metadata goes before the dash is looked for, so the dash in "1.2.0+a-b" does not start
    // a pre-release part.
    text = text.substr(0, text.find('+'));
    Version version;
    auto dash = text.find('-');
    std::string_view core_part = text.substr(0, dash);
    if (dash != std::string_view::npos) {
        std::string_view rest = text.substr(dash + 1);
        for (;;) {
            auto dot = rest.find('.');
            std::string id(rest.substr(0, dot));
            bool valid = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-';
            });
            // An all-digit identifier must also pass number(), so "rc.01" is refused, while
            // "rc.0a" is a word and passes.
            if (!valid || (is_numeric(id) && !number(id)))
                return std::nullopt;
            version.pre_release.push_back(std::move(id));
            if (dot == std::string_view::npos)
                break;
            rest.remove_prefix(dot + 1);
        }
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core_part.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        auto value = number(core_part.substr(0, dot));
        if (!value)
            return std::nullopt;
        *parts[i] = *value;
        core_part.remove_prefix(dot == std::string_view::npos ? core_part.size() : dot + 1);
    }
    return version;
}

core::Result<std::optional<UpdateRecord>> read_feed(std::string_view feed_text,
                                                    const Version& running,
                                                    std::string_view running_text,
                                                    std::string_view platform) {
    // With exceptions switched off, bad JSON comes back as a discarded value, tested next.
    auto feed = core::Json::parse(feed_text, nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return core::AppError("the update feed is not a JSON object");
    auto version_text = optional_text(feed, "version");
    if (!version_text)
        return core::AppError("the update feed names no version");
    auto version = parse_version(*version_text);
    if (!version)
        return core::AppError("the update feed's version \"" + *version_text + "\" cannot be read");
    // Returning before the platform lookup means a feed that is not newer gives no error even if
    // it lacks this platform. Running 1.7.3 and offered 1.7.3-rc.1, the result is none.
    if (version->compare(running) <= 0)
        return std::optional<UpdateRecord>();

    auto platforms = feed.find("platforms");
    // The order matters: the [] lookup is reached only for a key known to exist in an object.
    if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(platform) ||
        !(*platforms)[std::string(platform)].is_object())
        return core::AppError("the update feed has no entry for " + std::string(platform));
    const auto& entry = (*platforms)[std::string(platform)];
    auto url = optional_text(entry, "url");
    auto signature = optional_text(entry, "signature");
    if (!url || !signature)
        return core::AppError("the update feed's entry for " + std::string(platform) +
                              " lacks its url or signature");
    if (!url->starts_with("https://"))
        return core::AppError("the update feed's installer address is not https: " + *url);

    UpdateRecord record;
    // The feed's own spelling is kept, so "v1.8.0" retains its "v".
    record.version = *version_text;
    record.running_version = std::string(running_text);
    record.notes = optional_text(feed, "notes");
    record.date = optional_text(feed, "pub_date");
    record.url = *url;
    record.signature = *signature;
    return std::optional<UpdateRecord>(std::move(record));
}

}  // namespace updater
