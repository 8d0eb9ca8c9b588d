// The speech models the application offers, and where they and the faster
// builds are downloaded from.
#pragma once

#include "core/app.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The download hosts and how transfers from them behave. The application
// uses the values this program was built with, unless it manages a
// ModelHosts of its own (tests point the downloads at a loopback server).
struct ModelHosts {
    // The Whisper ggml repository, up to and including "/resolve/main".
    std::string whisper_repository;
    // The whole address of the ivrit-ai model file.
    std::string ivrit_model_file;
    // The faster builds' release address, ending in "/models".
    std::string release;
    // Certificates trusted for these hosts in place of the system's.
    std::optional<std::filesystem::path> ca_file;
    // A transfer that moves no byte for this long is given up.
    std::chrono::seconds stall_time{60};
};

// The hosts this program was built with.
const ModelHosts& built_in_model_hosts();

// The application's own ModelHosts when it manages one, else the built-in.
ModelHosts model_hosts(const core::App& app);

// The single-file models, in the order they are offered.
inline constexpr std::array<std::string_view, 10> kCatalogueModels = {
    "tiny",
    "base",
    "small",
    "medium",
    "large-v2",
    "large-v3-turbo-q5_0",
    "large-v3-turbo-q8_0",
    "large-v3-turbo",
    "large-v3",
    "ivrit-ai-large-v3-turbo",
};

// The download address of a catalogue model; none for any other id (ids are
// compared exactly, case included).
std::optional<std::string> catalogue_url(const ModelHosts& hosts, std::string_view model_id);

// The download address of one part of a faster build.
std::string build_part_url(const ModelHosts& hosts, std::string_view part_file);

}  // namespace engine
