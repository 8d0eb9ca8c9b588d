// The Silero voice-activity model's weights, loaded from its ggml file after
// checking the file's digest and the architecture it describes. Immutable once
// loaded; every detector of a session shares one.
#pragma once

#include "core/error.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace capture::silero {

// The model file shipped in the resources' vad folder, and its digest.
inline constexpr std::string_view kModelFileName = "ggml-silero-v6.2.0.bin";
inline constexpr std::string_view kModelSha256 =
    "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987";

inline constexpr std::size_t kFrameSamples = 512;  // one frame of 16 kHz audio
inline constexpr std::size_t kContextSamples = 64;
inline constexpr std::size_t kStftBins = 129;
inline constexpr std::size_t kStftTaps = 256;
inline constexpr std::size_t kHidden = 128;  // LSTM state size
inline constexpr std::size_t kEncoderLayerCount = 4;

// One 1-D convolution of kernel 3 and padding 1.
struct EncoderLayer {
    std::vector<float> weights;  // [tap][output channel][input channel]
    std::vector<float> bias;     // per output channel
    std::size_t out_channels = 0;
    std::size_t in_channels = 0;
    std::size_t stride = 1;
};

struct SileroModel {
    std::vector<float> stft_basis;  // 2 x 129 filters (real, then imaginary) of 256 taps
    std::array<EncoderLayer, kEncoderLayerCount> encoder;
    std::vector<float> weight_ih;  // 512 gate rows of 128: input, forget, cell, output
    std::vector<float> weight_hh;
    std::vector<float> bias_ih;
    std::vector<float> bias_hh;
    std::vector<float> output_weights;  // 128
    float output_bias = 0.0f;
};

// Reads the model file, checks its SHA-256 against `expected_sha256` (64
// hexadecimal digits, any case), then its header and tensors. The first
// failure is returned.
core::Result<SileroModel> load_model(const std::filesystem::path& path,
                                     std::string_view expected_sha256);

}  // namespace capture::silero
