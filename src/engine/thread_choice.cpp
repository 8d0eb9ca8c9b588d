/*
 * Works out which thread counts to time, picks the best from the timings and keeps that pick in a
 * JSON file. probe_candidates supplies the counts, choose_threads judges the measured times, and
 * keep_thread_choice writes the result together with the machine's fingerprint. load_thread_choice
 * rebuilds the fingerprint and hands out the stored count only when both match. Nothing is cached
 * in memory, so each load reads the file and the processor data again.
 */
#include "engine/thread_choice.h"

#include "core/atomic_file.h"
#include "core/float_format.h"
#include "core/json_dump.h"
#include "core/json_read.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace engine::threads {

namespace {

constexpr const char* kFileName = "cpu-threads.json";
constexpr std::uint32_t kWhisperThreads = 4;
constexpr std::uint32_t kMaxThreads = 16;
// One more than kWhisperThreads, so that a probe has at least two different counts to compare: 5
// available threads give 4 and 5.
constexpr std::uint32_t kMinAvailable = 5;

core::Result<Timing> read_timing(const core::Json& value) {
    if (!value.is_array() || value.size() != 2)
        return core::json_wrong_type(value, "a tuple of size 2");
    auto threads = ORVEL_TRY(core::read_json<std::uint32_t>(value[0]));
    auto seconds = ORVEL_TRY(core::read_json<float>(value[1]));
    return Timing{threads, seconds};
}

core::Result<ThreadChoice> read_choice(const core::Json& value) {
    core::Json object = value;
    if (value.is_array()) {
        if (value.size() != 3)
            return core::AppError("invalid length, expected struct ThreadChoice with 3 elements");
        // The array form is rewritten as an object so that both forms pass through the same member
        // checks below. The order is fixed: machine, threads, timings.
        object = core::Json{{"machine", value[0]}, {"threads", value[1]}, {"timings", value[2]}};
    }
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(object, "struct ThreadChoice"));
    ThreadChoice choice;
    choice.machine = ORVEL_TRY(reader.required<std::string>("machine"));
    choice.threads = ORVEL_TRY(reader.required<std::uint32_t>("threads"));
    auto timings = ORVEL_TRY(reader.required<core::Json>("timings"));
    if (!timings.is_array())
        return core::json_wrong_type(timings, "a sequence");
    for (const auto& timing : timings)
        choice.timings.push_back(ORVEL_TRY(read_timing(timing)));
    return choice;
}

std::optional<std::filesystem::path> choice_file() {
    auto folder = paths::app_data_dir();
    if (!folder)
        return std::nullopt;
    return *folder / kFileName;
}

}  // namespace

std::uint32_t hardware_threads() {
    // sysconf returns -1 on failure, which must not be cast to a huge unsigned count.
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

std::string cpu_model_name(std::string_view cpuinfo) {
    std::istringstream lines{std::string(cpuinfo)};
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // /proc/cpuinfo pads its keys with tabs before the colon, hence the trim. Splitting at the
        // first colon keeps a name that itself contains one whole.
        if (core::unicode::trim(line.substr(0, colon)) == "model name")
            return core::unicode::trim(line.substr(colon + 1));
    }
    return "";
}

// A change of processor model or of the online count makes a stored choice stop matching. If
// /proc/cpuinfo cannot be opened, the name part is simply empty.
std::string machine_fingerprint(std::uint32_t logical_processors) {
    std::ifstream in("/proc/cpuinfo");
    std::string cpuinfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fmt::format("{} logical / {}", logical_processors, cpu_model_name(cpuinfo));
}

std::string thread_choice_text(const ThreadChoice& choice) {
    core::Json timings = core::Json::array();
    for (const auto& [threads, seconds] : choice.timings)
        timings.push_back(core::Json::array({threads, core::json_float(seconds)}));
    core::Json file = core::Json::object();
    file["machine"] = choice.machine;
    file["threads"] = choice.threads;
    file["timings"] = std::move(timings);
    return core::dump_json(file, 2);
}

std::optional<ThreadChoice> parse_thread_choice(std::string_view text) {
    auto parsed = core::parse_json_strict(text);
    if (!parsed)
        return std::nullopt;
    // The reason for a rejection is dropped here; callers learn only that there is no usable
    // choice.
    auto choice = read_choice(*parsed);
    if (!choice)
        return std::nullopt;
    return std::move(choice).value();
}

std::optional<std::uint32_t> load_thread_choice() {
    auto file = choice_file();
    if (!file)
        return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    auto choice = parse_thread_choice(text);
    // The cheap tests come first, so the fingerprint is built only for a choice that parsed and
    // holds a count.
    if (!choice || choice->threads == 0 ||
        choice->machine != machine_fingerprint(hardware_threads()))
        return std::nullopt;
    return choice->threads;
}

void keep_thread_choice(const ThreadChoice& choice) {
    auto file = choice_file();
    if (!file)
        return;
    // Mode 0600 lets only the owner read or write the file.
    auto written = core::replace_file_atomically(*file, thread_choice_text(choice), 0600);
    if (!written)
        LOG_WARN("halvorn::engine", "could not keep the thread choice: {}",
                 written.error().chain());
}

// Works in two passes, as the limit depends on the fastest time. For (4, 10.0), (7, 8.0), (10,
// 7.8) the best is 7.8 and the limit about 8.19, so 7 is chosen over the slightly faster 10. The
// order of the timings does not matter.
std::optional<std::uint32_t> choose_threads(const std::vector<Timing>& timings) {
    std::optional<float> best;
    for (const auto& [threads, seconds] : timings) {
        if (std::isfinite(seconds) && seconds > 0 && (!best || seconds < *best))
            best = seconds;
    }
    if (!best)
        return std::nullopt;
    float limit = *best * 1.05f;
    std::optional<std::uint32_t> choice;
    for (const auto& [threads, seconds] : timings) {
        if (std::isfinite(seconds) && seconds <= limit && (!choice || threads < *choice))
            choice = threads;
    }
    // The fastest run lies within its own limit, so a choice exists whenever a best time was
    // found.
    return choice;
}

// With 12 threads the reserve is 3, the top 9 and the middle (9 + 4 + 1) / 2 = 7, giving 4, 7, 9.
// With 32 the reserve is 8 and the 24 left are capped at 16, giving 4, 10, 16. With 6 only 4 are
// left and nothing is probed.
std::vector<std::uint32_t> probe_candidates(std::uint32_t hardware_threads) {
    std::uint32_t reserve = std::max<std::uint32_t>(hardware_threads / 4, 2);
    // On a machine with one or two threads the reserve is at least the total, and the unsigned
    // subtraction would wrap around.
    std::uint32_t available = hardware_threads > reserve ? hardware_threads - reserve : 0;
    if (available < kMinAvailable)
        return {};
    std::uint32_t top = std::min(available, kMaxThreads);
    std::vector<std::uint32_t> candidates;
    // The counts never decrease, since top is at least 5 here, so comparing with the last one
    // finds every duplicate.
    for (std::uint32_t count : {kWhisperThreads, (top + kWhisperThreads + 1) / 2, top}) {
        if (candidates.empty() || candidates.back() != count)
            candidates.push_back(count);
    }
    return candidates;
}

std::string timings_text(const std::vector<Timing>& timings) {
    std::string out = "[";
    for (std::size_t i = 0; i < timings.size(); ++i) {
        if (i > 0)
            out += ", ";
        // The seconds pass through json_float as they do for the stored file.
        out += fmt::format("({}, {})", timings[i].first,
                           core::dump_json(core::json_float(timings[i].second)));
    }
    return out + "]";
}

}  // namespace engine::threads
