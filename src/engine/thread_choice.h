// The CPU thread count measured once per machine: the stored choice
// ("cpu-threads.json" in the application data folder, with the machine's
// fingerprint), how the candidates are picked and how the best is chosen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::threads {

// One probe run: the thread count and its seconds.
using Timing = std::pair<std::uint32_t, float>;

struct ThreadChoice {
    std::string machine;
    std::uint32_t threads = 0;
    std::vector<Timing> timings;  // in run order
};

// Online logical processors; 1 when none are reported.
std::uint32_t hardware_threads();

// The processor's name: the first "model name" of /proc/cpuinfo text, trimmed;
// empty when there is none.
std::string cpu_model_name(std::string_view cpuinfo);

// "{count} logical / {processor name}".
std::string machine_fingerprint(std::uint32_t logical_processors);

// The file's text: pretty JSON, two spaces, no line feed at the end.
std::string thread_choice_text(const ThreadChoice& choice);
// A JSON object with machine, threads and timings (in any order, other
// members ignored) or an array of the three; none for anything else.
std::optional<ThreadChoice> parse_thread_choice(std::string_view text);

// The stored count for this machine; none when the file is missing,
// unreadable, malformed, for another machine or holds 0. Logs nothing.
std::optional<std::uint32_t> load_thread_choice();

// Writes the file, replacing an earlier one; a failure is logged (WARN).
void keep_thread_choice(const ThreadChoice& choice);

// The smallest count within 5 % of the fastest finite, positive time; none
// without such a time.
std::optional<std::uint32_t> choose_threads(const std::vector<Timing>& timings);

// The counts to probe on a machine with that many threads: 4, the middle and
// the top (at most 16) of what is left after a reserve, duplicates removed;
// empty when fewer than 5 threads are left.
std::vector<std::uint32_t> probe_candidates(std::uint32_t hardware_threads);

// "[(4, 10.0), (7, 8.0)]" for the log.
std::string timings_text(const std::vector<Timing>& timings);

}  // namespace engine::threads
