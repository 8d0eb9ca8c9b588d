// Warming a freshly loaded graphics card up with one short transcription, and
// the generated second of audio it (and the thread probe) transcribes.
#pragma once

#include "core/error.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>

namespace engine {

inline constexpr std::chrono::seconds kWarmUpLimit{60};

// One second of two quiet tones: 16 kHz, mono, 16-bit PCM.
core::Result<void> write_warmup_wav(const std::filesystem::path& path);

// Transcribes the warm-up WAV once on the engine at `base_url`, within
// kWarmUpLimit. Never fails: every outcome is logged.
asio::awaitable<void> warm_up_engine(std::string base_url);

}  // namespace engine
