/*
 * Parses the model's bytes through one moving position, which take_bytes alone advances after
 * checking bounds; read_u32 goes through it too. read_header has to run first, because
 * read_tensors takes whatever follows the position as records until the bytes end. A record holds
 * rank, name length, element type, dimensions, name and values, in that order. Spans handed out
 * view the caller's buffer, which must outlive them, while names and decoded values are copies.
 * After an error the position stays where the last successful read left it, possibly in the middle
 * of a record.
 */
#include "capture/silero_file.h"

#include "core/unicode.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <string_view>

namespace capture::silero {

namespace {

constexpr std::uint32_t kMagic = 0x67676D6C;  // "lmgg" in file order
constexpr std::string_view kModelType = "silero-16k";
constexpr std::uint32_t kWindow = 512;
constexpr std::uint32_t kContext = 64;
constexpr std::uint32_t kEncoderLayers = 4;
constexpr std::uint32_t kMaxRank = 4;

// Equality over all fields lets read_header compare the whole encoder at once.
struct ConvShape {
    std::uint32_t in, out, kernel;
    bool operator==(const ConvShape&) const = default;
};
constexpr std::array<ConvShape, kEncoderLayers> kEncoderShapes = {
    {{129, 128, 3}, {128, 64, 3}, {64, 64, 3}, {64, 128, 3}}};
constexpr std::array<std::uint32_t, 4> kDecoderShape = {128, 128, 128, 1};

enum class ElementType : std::uint32_t { F32 = 0, F16 = 1 };

core::AppError truncated() {
    return core::AppError("VAD model: truncated file");
}
core::AppError offset_overflow() {
    return core::AppError("VAD model: offset overflow");
}

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters. The casts
// come before the shifts because a byte would otherwise promote to signed int, where a shift by 24
// can reach the sign bit. Needs four readable bytes.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FF;
    if (exponent == 0) {
        // Zero or subnormal: mantissa x 2^-24, exact in single precision.
        float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        // Negating the float keeps the sign of zero: 0x8000 becomes -0.0.
        return sign ? -magnitude : magnitude;
    }
    // Infinity has a zero mantissa, NaN a nonzero one that is kept in the top bits. The normal
    // formula would turn this exponent into 31 - 15 + 127 = 143, a finite number.
    if (exponent == 0x1F)
        return std::bit_cast<float>(sign | 0x7F800000u | mantissa << 13);
    // Swaps the half's exponent bias of 15 for the float's 127 and widens the mantissa from 10 to
    // 23 bits. For example, 0xC100 has the sign set, exponent 16 and mantissa 256: the exponent
    // becomes 128 and the result is -(2 x 1.25) = -2.5.
    return std::bit_cast<float>(sign | (exponent - 15 + 127) << 23 | mantissa << 13);
}

std::string shape_text(const std::array<ConvShape, kEncoderLayers>& shapes) {
    std::string text = "[";
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (i)
            text += ", ";
        text += fmt::format("({}, {}, {})", shapes[i].in, shapes[i].out, shapes[i].kernel);
    }
    return text + "]";
}

// The number of data bytes of a tensor with these dimensions.
core::Result<std::size_t> data_size(std::span<const std::uint32_t> dims, std::size_t element) {
    // Starting from the element size makes a tensor without dimensions hold one element. Half
    // floats with dimensions 3, 129 and 128 take 2 x 3 x 129 x 128 = 99072 bytes.
    std::size_t size = element;
    for (std::uint32_t d : dims) {
        if (__builtin_mul_overflow(size, static_cast<std::size_t>(d), &size))
            return offset_overflow();
    }
    return size;
}

core::Result<std::pair<std::string, Tensor>> read_tensor(ModelReader& reader) {
    const std::uint32_t rank = ORVEL_TRY(read_u32(reader));
    // Tested before the reserve and the loop below, so a corrupt rank cannot size them.
    if (rank > kMaxRank)
        return core::AppError("VAD model: bad tensor rank");
    const std::uint32_t name_length = ORVEL_TRY(read_u32(reader));
    const std::uint32_t type = ORVEL_TRY(read_u32(reader));
    Tensor tensor;
    tensor.dims.reserve(rank);
    for (std::uint32_t i = 0; i < rank; ++i)
        tensor.dims.push_back(ORVEL_TRY(read_u32(reader)));

    const auto name_bytes = ORVEL_TRY(take_bytes(reader, name_length));
    std::string name(name_bytes.begin(), name_bytes.end());
    // Judged before the element type, whose error message quotes the name.
    if (!core::unicode::is_valid_utf8(name)) {
        return core::AppError("invalid UTF-8").context("VAD model: tensor name");
    }

    std::size_t element = 0;
    // The enum has a fixed underlying type, so any 32-bit number may be cast to it; those without
    // an enumerator reach the default.
    switch (static_cast<ElementType>(type)) {
        case ElementType::F32:
            element = 4;
            break;
        case ElementType::F16:
            element = 2;
            break;
        default:
            return core::AppError::format("VAD model: tensor {} has unsupported type {}", name,
                                          type);
    }
    const std::size_t size = ORVEL_TRY(data_size(tensor.dims, element));
    // Decoding allocates only once these bytes are known to exist, so huge dimensions fail as a
    // truncated file. The size comes from the dimensions, so the number of values equals their
    // product, which later shape checks rely on.
    const auto data = ORVEL_TRY(take_bytes(reader, size));
    tensor.values = element == 4 ? decode_f32_tensor(data) : decode_f16_tensor(data);
    return std::pair{std::move(name), std::move(tensor)};
}

}  // namespace

core::Result<std::uint32_t> read_u32(ModelReader& reader) {
    const auto bytes = ORVEL_TRY(take_bytes(reader, 4));
    return le32(bytes.data());
}

core::Result<std::span<const std::uint8_t>> take_bytes(ModelReader& reader, std::size_t count) {
    std::size_t end = 0;
    // A sum that wrapped round would be small and pass the size check below, so overflow is tested
    // first. With 12 bytes and the offset at 10, a count of 4 gives an end of 14: the call fails
    // and the offset stays at 10.
    if (__builtin_add_overflow(reader.offset, count, &end))
        return offset_overflow();
    if (end > reader.bytes.size())
        return truncated();
    auto taken = reader.bytes.subspan(reader.offset, count);
    reader.offset = end;
    return taken;
}

std::vector<float> decode_f32_tensor(std::span<const std::uint8_t> bytes) {
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::bit_cast<float>(le32(bytes.data() + 4 * i));
    return values;
}

std::vector<float> decode_f16_tensor(std::span<const std::uint8_t> bytes) {
    std::vector<float> values(bytes.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = half_to_float(static_cast<std::uint16_t>(
            bytes[2 * i] | static_cast<unsigned>(bytes[2 * i + 1]) << 8));
    }
    return values;
}

// Keeps nothing of what it reads: fields are matched or passed over, and the order of the reads is
// the file's layout.
core::Result<void> read_header(ModelReader& reader) {
    if (ORVEL_TRY(read_u32(reader)) != kMagic)
        return core::AppError("VAD model: not a ggml file");
    const std::uint32_t type_length = ORVEL_TRY(read_u32(reader));
    const auto type = ORVEL_TRY(take_bytes(reader, type_length));
    if (std::string_view(reinterpret_cast<const char*>(type.data()), type.size()) != kModelType) {
        return core::AppError("VAD model: not a 16 kHz Silero model");
    }
    for (int i = 0; i < 3; ++i)
        ORVEL_TRY(read_u32(reader));  // the model's version, unused
    if (ORVEL_TRY(read_u32(reader)) != kWindow) {
        return core::AppError("VAD model: unexpected window size");
    }
    if (ORVEL_TRY(read_u32(reader)) != kContext) {
        return core::AppError("VAD model: unexpected context size");
    }
    const std::uint32_t layers = ORVEL_TRY(read_u32(reader));
    if (layers != kEncoderLayers) {
        return core::AppError::format("VAD model: expected 4 encoder layers, found {}", layers);
    }
    // All four shapes are read before the comparison, so the error can show the whole encoder.
    std::array<ConvShape, kEncoderLayers> shapes{};
    for (ConvShape& shape : shapes) {
        shape.in = ORVEL_TRY(read_u32(reader));
        shape.out = ORVEL_TRY(read_u32(reader));
        shape.kernel = ORVEL_TRY(read_u32(reader));
    }
    if (shapes != kEncoderShapes) {
        return core::AppError::format("VAD model: unexpected encoder shape {}", shape_text(shapes));
    }
    for (std::uint32_t expected : kDecoderShape) {
        if (ORVEL_TRY(read_u32(reader)) != expected) {
            return core::AppError("VAD model: unexpected decoder shape");
        }
    }
    return core::Ok{};
}

core::Result<TensorMap> read_tensors(ModelReader& reader) {
    TensorMap tensors;
    // No record count is read, so the end of the bytes is the only regular end, and a few stray
    // bytes after the last record fail as truncated. Each record takes at least its three leading
    // integers, 12 bytes, so the loop always advances.
    while (reader.offset < reader.bytes.size()) {
        auto [name, tensor] = ORVEL_TRY(read_tensor(reader));
        tensors.insert_or_assign(std::move(name), std::move(tensor));
    }
    return tensors;
}

}  // namespace capture::silero
