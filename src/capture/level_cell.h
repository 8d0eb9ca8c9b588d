// The microphone's latest input level (linear amplitude, 0..1), shared without
// a lock between the recorder's data callback, the pause command and the HUD
// ticker.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace capture {

class LevelCell {
  public:
    void store(float level) { bits_.store(std::bit_cast<std::uint32_t>(level)); }
    float load() const { return std::bit_cast<float>(bits_.load()); }

  private:
    std::atomic<std::uint32_t> bits_{std::bit_cast<std::uint32_t>(0.0f)};
};

}  // namespace capture
