/*
 * Walks a ggml Whisper model file from front to back and returns the first problem found, or
 * nothing. One Reader carries the position through three stages, so header_problem, tables_problem
 * and tensors_problem must run in that order, each starting where the one before stopped. Counts,
 * sizes and types are read and range-checked, while filter values, token texts, tensor names and
 * weights are only skipped, once they are known to fit in the bytes left.
 */
#include "model_file.h"

#include <ggml.h>

#include <array>
#include <cstdint>
#include <fstream>

namespace kesto {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;

class Reader {
  public:
    // Opening at the end makes tellg give the file's size; the seek then returns to the start.
    // When opening fails the size stays 0 and the stream stays failed, which opened() reports.
    explicit Reader(const std::string& path) : in_(path, std::ios::binary | std::ios::ate) {
        size_ = in_ ? static_cast<std::uint64_t>(in_.tellg()) : 0;
        in_.seekg(0);
    }

    bool opened() const { return static_cast<bool>(in_); }
    // Meaningful only while the stream is good, since tellg gives -1 after a failed read. The
    // checks below therefore return at the first failure.
    std::uint64_t left() { return size_ - static_cast<std::uint64_t>(in_.tellg()); }

    bool read(std::int32_t& value) {
        char bytes[4];
        if (!in_.read(bytes, 4)) {
            return false;
        }
        // The bytes are joined lowest first, whatever the host's byte order: 01 02 00 00 gives
        // 513. Going through unsigned char keeps a byte of 0x80 or more from sign-extending over
        // the higher ones.
        value = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24));
        return true;
    }

    bool skip(std::uint64_t count) {
        // The bound is tested first because a file stream can seek past its end without failing.
        if (count > left()) {
            return false;
        }
        in_.seekg(static_cast<std::streamoff>(count), std::ios::cur);
        return static_cast<bool>(in_);
    }

  private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

bool within(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

// The weight layouts whisper's loader accepts (ggml_ftype_to_ggml_type).
bool known_file_type(std::int32_t ftype) {
    // ggml adds the quantisation version to the type as a multiple of this factor, 1000, so 2007
    // is judged as type 7.
    switch (static_cast<ggml_ftype>(ftype % GGML_QNT_VERSION_FACTOR)) {
        case GGML_FTYPE_ALL_F32:
        case GGML_FTYPE_MOSTLY_F16:
        case GGML_FTYPE_MOSTLY_BF16:
        case GGML_FTYPE_MOSTLY_Q4_0:
        case GGML_FTYPE_MOSTLY_Q4_1:
        case GGML_FTYPE_MOSTLY_Q1_0:
        case GGML_FTYPE_MOSTLY_Q5_0:
        case GGML_FTYPE_MOSTLY_Q5_1:
        case GGML_FTYPE_MOSTLY_Q8_0:
        case GGML_FTYPE_MOSTLY_MXFP4:
        case GGML_FTYPE_MOSTLY_NVFP4:
        case GGML_FTYPE_MOSTLY_Q2_K:
        case GGML_FTYPE_MOSTLY_Q3_K:
        case GGML_FTYPE_MOSTLY_Q4_K:
        case GGML_FTYPE_MOSTLY_Q5_K:
        case GGML_FTYPE_MOSTLY_Q6_K:
        case GGML_FTYPE_MOSTLY_IQ2_XXS:
        case GGML_FTYPE_MOSTLY_IQ2_XS:
        case GGML_FTYPE_MOSTLY_IQ3_XXS:
        case GGML_FTYPE_MOSTLY_IQ1_S:
        case GGML_FTYPE_MOSTLY_IQ1_M:
        case GGML_FTYPE_MOSTLY_IQ4_NL:
        case GGML_FTYPE_MOSTLY_IQ4_XS:
        case GGML_FTYPE_MOSTLY_IQ3_S:
        case GGML_FTYPE_MOSTLY_IQ2_S:
            // A negative multiple of the factor also leaves remainder 0 and would otherwise pass
            // as GGML_FTYPE_ALL_F32.
            return ftype >= 0;
        default:
            return false;
    }
}

std::optional<std::string> header_problem(Reader& reader) {
    std::int32_t magic;
    if (!reader.read(magic) || static_cast<std::uint32_t>(magic) != kMagic) {
        return "not a ggml model file";
    }
    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
    // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype
    std::array<std::int32_t, 11> h;
    for (auto& value : h) {
        if (!reader.read(value)) {
            return "truncated header";
        }
    }
    // The range tests come before the remainders, so neither head count can be 0 when it divides.
    // Audio and text widths must be equal and split evenly among their heads: a width of 512
    // passes with 8 heads but not with 6.
    bool plausible = within(h[0], 1, 1 << 20) && within(h[1], 1, 1 << 16) &&
                     within(h[2], 1, 1 << 14) && within(h[3], 1, 256) && within(h[4], 1, 256) &&
                     within(h[5], 1, 1 << 16) && h[6] == h[2] && within(h[7], 1, 256) &&
                     within(h[8], 1, 256) && within(h[9], 1, 1024) && h[2] % h[3] == 0 &&
                     h[6] % h[7] == 0;
    if (!plausible) {
        return "not a Whisper model (implausible dimensions)";
    }
    if (!known_file_type(h[10])) {
        return "unknown weight type " + std::to_string(h[10]);
    }
    return std::nullopt;
}

std::optional<std::string> tables_problem(Reader& reader) {
    std::int32_t n_mel, n_fft;
    // The product is formed only after both ranges hold, so it is at most 1024 * 16384 = 16777216
    // and fits a 32-bit integer. Each filter value takes four bytes.
    if (!reader.read(n_mel) || !reader.read(n_fft) || !within(n_mel, 1, 1024) ||
        !within(n_fft, 1, 1 << 14) ||
        !reader.skip(std::uint64_t{4} * static_cast<std::uint64_t>(n_mel * n_fft))) {
        return "bad mel filters";
    }
    std::int32_t n_tokens;
    if (!reader.read(n_tokens) || !within(n_tokens, 0, 1 << 20)) {
        return "bad vocabulary";
    }
    for (std::int32_t i = 0; i < n_tokens; ++i) {
        std::int32_t length;
        // A token is a length and that many bytes; length 0 is allowed. Testing the range first
        // keeps a negative length from turning into a huge unsigned count.
        if (!reader.read(length) || !within(length, 0, 1 << 16) ||
            !reader.skip(static_cast<std::uint64_t>(length))) {
            return "bad vocabulary";
        }
    }
    return std::nullopt;
}

std::optional<std::string> tensors_problem(Reader& reader) {
    // No record count is read: records follow one another until exactly no bytes are left, so
    // stray bytes at the end are judged as one more record.
    while (reader.left() > 0) {
        std::int32_t n_dims, name_length, type;
        if (!reader.read(n_dims) || !reader.read(name_length) || !reader.read(type)) {
            return "truncated tensor record";
        }
        if (!within(n_dims, 1, 4) || !within(name_length, 1, 1024) ||
            !within(type, 0, GGML_TYPE_COUNT - 1)) {
            return "bad tensor record";
        }
        auto ggml = static_cast<ggml_type>(type);
        std::int64_t block = ggml_blck_size(ggml);
        std::uint64_t block_bytes = ggml_type_size(ggml);
        // Both values come from ggml's type tables, and a zero block size would make the remainder
        // and division below divide by zero.
        if (block <= 0 || block_bytes == 0) {
            return "tensor of an unsupported type";
        }
        std::uint64_t elements = 1;
        for (std::int32_t i = 0; i < n_dims; ++i) {
            std::int32_t dim;
            if (!reader.read(dim) || !within(dim, 1, 1 << 26)) {
                return "bad tensor shape";
            }
            elements *= static_cast<std::uint64_t>(dim);
            if (elements > (std::uint64_t{1} << 40)) {
                return "bad tensor shape";
            }
        }
        // The name lies between the shape and the data, so it is skipped first. Data is stored in
        // whole blocks: with 32 elements in an 18-byte block, 4096 elements take 128 * 18 = 2304
        // bytes.
        if (elements % static_cast<std::uint64_t>(block) != 0 ||
            !reader.skip(static_cast<std::uint64_t>(name_length)) ||
            !reader.skip(elements / static_cast<std::uint64_t>(block) * block_bytes)) {
            return "truncated tensor data";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> whisper_model_problem(const std::string& path) {
    Reader reader(path);
    if (!reader.opened()) {
        return "cannot be read";
    }
    if (auto problem = header_problem(reader)) {
        return problem;
    }
    if (auto problem = tables_problem(reader)) {
        return problem;
    }
    return tensors_problem(reader);
}

}  // namespace kesto
