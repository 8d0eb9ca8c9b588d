// Reading the ggml file of a Silero voice-activity model: the header, which
// must describe the 16 kHz architecture this program evaluates, and the tensor
// records that follow it up to the end of the file.
//
// Every length and offset taken from the file is checked before use, with
// arithmetic that cannot overflow: a record never reads outside the bytes.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace capture::silero {

// A read position in the file's bytes.
struct ModelReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

// The next unsigned 32-bit little-endian integer.
core::Result<std::uint32_t> read_u32(ModelReader& reader);
// The next `count` bytes.
core::Result<std::span<const std::uint8_t>> take_bytes(ModelReader& reader, std::size_t count);

// Little-endian 32-bit floats, and IEEE half floats widened exactly (subnormals,
// infinities and NaN included); a trailing partial element is ignored.
std::vector<float> decode_f32_tensor(std::span<const std::uint8_t> bytes);
std::vector<float> decode_f16_tensor(std::span<const std::uint8_t> bytes);

struct Tensor {
    std::vector<std::uint32_t> dims;  // fastest-varying first
    std::vector<float> values;
};

// Tensors by name; a later record of the same name replaces an earlier one.
using TensorMap = std::unordered_map<std::string, Tensor>;

// Checks the header against the expected architecture and leaves the reader
// at the first tensor record.
core::Result<void> read_header(ModelReader& reader);

// Every tensor record from the reader's position to the end of the bytes.
core::Result<TensorMap> read_tensors(ModelReader& reader);

}  // namespace capture::silero
