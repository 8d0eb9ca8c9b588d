/*
 * Turns a model file into weights laid out for evaluation. load_model reads the file whole and
 * compares its digest before parsing anything, then checks the header and collects the tensors in
 * a map. Each weight is moved out of that map by name, with an exact shape check, and tensors
 * nobody asks for are dropped with it. A failure at any step ends the load, so the caller gets a
 * complete model or an error.
 */
#include "capture/silero_model.h"

#include "capture/silero_file.h"
#include "core/ascii.h"
#include "core/sha256.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace capture::silero {

namespace {

using Dims = std::vector<std::uint32_t>;

struct LayerSpec {
    std::uint32_t in, out, stride;
};
// Inputs and outputs repeat the shapes read_header insists on; the strides are not among the
// header's fields and are set here. From the detector's 4 columns they leave 4, 2, 1 and 1, which
// is why the encoder ends in a single column.
constexpr std::array<LayerSpec, kEncoderLayerCount> kLayers = {
    {{129, 128, 1}, {128, 64, 2}, {64, 64, 2}, {64, 128, 1}}};
constexpr std::uint32_t kKernel = 3;
constexpr std::uint32_t kGateRows = 4 * kHidden;

std::string dims_text(const Dims& dims) {
    return fmt::format("[{}]", fmt::join(dims, ", "));
}

core::Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return core::AppError::from_errno().context(fmt::format("read {}", path.string()));
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
        return core::AppError::from_errno().context(fmt::format("read {}", path.string()));
    }
    return bytes;
}

// The values of the tensor `name`, which must have exactly `expected` dimensions.
core::Result<std::vector<float>> take_tensor(TensorMap& tensors, const std::string& name,
                                             const Dims& expected) {
    auto found = tensors.find(name);
    if (found == tensors.end())
        return core::AppError::format("VAD model: missing {}", name);
    if (found->second.dims != expected) {
        return core::AppError::format("VAD model: {} has shape {}, expected {}", name,
                                      dims_text(found->second.dims), dims_text(expected));
    }
    // The entry stays in the map with its dimensions but without its values, so a name can be
    // taken only once: a second take would still pass the shape check.
    return std::move(found->second.values);
}

// Encoder layer `index`, its weights rearranged from the file's
// [output][input][tap] to [tap][output][input].
core::Result<EncoderLayer> take_encoder_layer(TensorMap& tensors, std::size_t index) {
    const LayerSpec spec = kLayers[index];
    const std::string prefix = fmt::format("_model.encoder.{}.reparam_conv.", index);
    // Dimensions run fastest first, so {3, in, out} means the three taps of one input and output
    // pair lie side by side.
    const std::vector<float> stored =
        ORVEL_TRY(take_tensor(tensors, prefix + "weight", {kKernel, spec.in, spec.out}));
    EncoderLayer layer;
    layer.bias = ORVEL_TRY(take_tensor(tensors, prefix + "bias", {spec.out}));
    layer.out_channels = spec.out;
    layer.in_channels = spec.in;
    layer.stride = spec.stride;
    layer.weights.resize(stored.size());
    // The convolution handles one tap at a time and needs each output's input weights in one
    // contiguous row. In layer 0, output 1, input 2, tap 1 moves from (1 x 129 + 2) x 3 + 1 = 394
    // to (1 x 128 + 1) x 129 + 2 = 16643.
    for (std::size_t o = 0; o < spec.out; ++o) {
        for (std::size_t i = 0; i < spec.in; ++i) {
            for (std::size_t k = 0; k < kKernel; ++k) {
                layer.weights[(k * spec.out + o) * spec.in + i] =
                    stored[(o * spec.in + i) * kKernel + k];
            }
        }
    }
    return layer;
}

}  // namespace

core::Result<SileroModel> load_model(const std::filesystem::path& path,
                                     std::string_view expected_sha256) {
    const std::vector<std::uint8_t> bytes = ORVEL_TRY(read_whole_file(path));
    const std::string digest = ORVEL_TRY(core::sha256_hex(bytes));
    // Only the expected digest is lowered, so the comparison relies on sha256_hex giving lower
    // case.
    if (digest != core::ascii::to_lower(expected_sha256)) {
        return core::AppError::format("VAD model: {} is not the audited file (SHA-256 {})",
                                      path.string(), digest);
    }

    ModelReader reader{bytes};
    ORVEL_TRY_VOID(read_header(reader));
    TensorMap tensors = ORVEL_TRY(read_tensors(reader));

    SileroModel model;
    for (std::size_t i = 0; i < kEncoderLayerCount; ++i)
        model.encoder[i] = ORVEL_TRY(take_encoder_layer(tensors, i));
    const auto bins = static_cast<std::uint32_t>(kStftBins);
    const auto hidden = static_cast<std::uint32_t>(kHidden);
    // 258 rows of 256 taps, stored row after row as dot_rows reads them.
    model.stft_basis = ORVEL_TRY(take_tensor(tensors, "_model.stft.forward_basis_buffer",
                                             {static_cast<std::uint32_t>(kStftTaps), 1, 2 * bins}));
    model.weight_ih =
        ORVEL_TRY(take_tensor(tensors, "_model.decoder.rnn.weight_ih", {hidden, kGateRows}));
    model.weight_hh =
        ORVEL_TRY(take_tensor(tensors, "_model.decoder.rnn.weight_hh", {hidden, kGateRows}));
    model.bias_ih = ORVEL_TRY(take_tensor(tensors, "_model.decoder.rnn.bias_ih", {kGateRows}));
    model.bias_hh = ORVEL_TRY(take_tensor(tensors, "_model.decoder.rnn.bias_hh", {kGateRows}));
    model.output_weights =
        ORVEL_TRY(take_tensor(tensors, "_model.decoder.decoder.2.weight", {hidden}));
    // An empty dimension list means a scalar, for which data_size counts one element, so index 0
    // exists once the shape has matched.
    model.output_bias = ORVEL_TRY(take_tensor(tensors, "_model.decoder.decoder.2.bias", {}))[0];
    return model;
}

}  // namespace capture::silero
