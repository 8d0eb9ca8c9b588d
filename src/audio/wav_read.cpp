/*
 * Decodes WAV files into mono float samples. read_wav_header walks the chunks to the data chunk,
 * read_layout turns what it found into a layout whose data size the file can back, and
 * MonoWavReader::open sizes its buffers from that. Each next() then reads a block of bytes,
 * decodes it sample by sample and averages the channels, carrying an unfinished frame in sum_ and
 * in_group_. read_wav_mono joins the blocks until an empty one ends them.
 */
#include "audio/wav_read.h"

#include "audio/wav_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

namespace {

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct WavLayout {
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t bits;
    std::size_t container;  // bytes per sample
    bool is_float;
    std::uint64_t data_bytes;
};

// Leaves `in` at the first data byte; the data size is cut to what the file
// holds after the header, and to nothing for a layout read_scaled_sample
// cannot decode.
core::Result<WavLayout> read_layout(std::istream& in, std::uint64_t file_size) {
    WavHeader header = ORVEL_TRY(read_wav_header(in));
    if (header.format_tag != wav_format::kPcm && header.format_tag != wav_format::kFloat) {
        return core::AppError::format("unsupported WAV format tag {}", header.format_tag);
    }
    // Fewer bytes than channels would give a container of 0, and later code divides by it.
    if (header.channels == 0 || header.block_align < header.channels) {
        return core::AppError("malformed format chunk");
    }
    const std::size_t container = header.block_align / header.channels;
    const bool is_float = header.format_tag == wav_format::kFloat;
    // Samples of a layout that does not decode are none to read, whatever
    // size the header gives them.
    const unsigned char silence[4] = {};
    // Zero bytes are decoded as a trial to see whether the layout is known; the size test comes
    // first because the trial has only 4 bytes to read.
    if (container > sizeof silence ||
        !read_scaled_sample(silence, container, header.bits, is_float)) {
        return WavLayout{header.channels, header.sample_rate, header.bits, container, is_float, 0};
    }
    // tellg gives -1 on a failed stream, which is taken as position 0.
    const auto at = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    const std::uint64_t in_file = file_size > at ? file_size - at : 0;
    // A header that claims 5000 bytes where 1200 follow gives 1200; one that claims 0 gives 0,
    // even if samples follow.
    return WavLayout{header.channels, header.sample_rate, header.bits,
                     container,       is_float,           std::min(header.data_bytes, in_file)};
}

bool read_bytes(std::istream& in, unsigned char* out, std::size_t n) {
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
}

}  // namespace

core::Result<WavHeader> read_wav_header(std::istream& in) {
    unsigned char riff[12];
    if (!read_bytes(in, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return core::AppError("not a RIFF/WAVE file");
    }
    std::optional<WavHeader> header;
    while (true) {
        unsigned char chunk[8];
        if (!read_bytes(in, chunk, sizeof chunk))
            return core::AppError("no data chunk");
        std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The upper bound limits what a damaged size can make the vector allocate.
            if (size < 16 || size > 1024)
                return core::AppError("malformed format chunk");
            // The pad byte of an odd-sized chunk is read along with it, so the stream then stands
            // at the next chunk's header.
            std::vector<unsigned char> fmt(size + size % 2);
            if (!read_bytes(in, fmt.data(), fmt.size())) {
                return core::AppError("malformed format chunk");
            }
            std::uint16_t tag = le16(fmt.data());
            if (tag == wav_format::kExtensible) {
                if (size < 40)
                    return core::AppError("malformed format chunk");
                // The sub-format identifier takes bytes 24 to 39, and its first two are the real
                // tag.
                tag = le16(fmt.data() + 24);
            }
            // Bytes 8 to 11, the byte rate, are not used. A later format chunk replaces this one.
            header = WavHeader{tag,
                               le16(fmt.data() + 2),
                               le32(fmt.data() + 4),
                               le16(fmt.data() + 12),
                               le16(fmt.data() + 14),
                               0};
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!header)
                return core::AppError("data chunk before the format chunk");
            header->data_bytes = size;
            return *header;
        } else {
            // A seek past the end of a file may succeed; then the next chunk's read fails with the
            // same error.
            in.seekg(static_cast<std::streamoff>(size) + size % 2, std::ios::cur);
            if (!in)
                return core::AppError("no data chunk");
        }
    }
}

std::optional<float> read_scaled_sample(const unsigned char* bytes, std::size_t container,
                                        std::uint16_t bits, bool is_float) {
    // Floats are passed on as stored, without clamping to -1..1.
    if (is_float) {
        if (container != 4 || bits != 32)
            return std::nullopt;
        float value;
        std::uint32_t raw = le32(bytes);
        std::memcpy(&value, &raw, 4);
        return value;
    }
    std::int32_t value;
    if (container == 1 && bits == 8) {
        // 8-bit samples are unsigned with silence at 128: 0 becomes -128 and 255 becomes 127.
        value = static_cast<std::int32_t>(bytes[0]) - 128;
    } else if (container == 2 && bits == 16) {
        value = static_cast<std::int16_t>(le16(bytes));
    } else if ((container == 3 || container == 4) && bits == 24) {
        // In a 4-byte container the lowest three bytes are the sample and the fourth is ignored.
        std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) |
                            static_cast<std::uint32_t>(bytes[1]) << 8 |
                            static_cast<std::uint32_t>(bytes[2]) << 16;
        // Extends the sign bit upwards: 0x800000 becomes 0xFF800000, which is -8388608.
        if (raw & 0x800000u)
            raw |= 0xFF000000u;
        value = static_cast<std::int32_t>(raw);
    } else if (container == 4 && bits == 32) {
        value = static_cast<std::int32_t>(le32(bytes));
    } else {
        return std::nullopt;
    }
    // Dividing by 2^(bits - 1) maps the most negative value to exactly -1; at 16 bits, 32767 gives
    // just under 1.
    return static_cast<float>(value) / static_cast<float>(std::ldexp(1.0, bits - 1));
}

core::Result<MonoWavReader> MonoWavReader::open(const std::filesystem::path& path) {
    MonoWavReader reader;
    reader.in_.open(path, std::ios::binary);
    std::error_code size_error;
    const std::uint64_t file_size = std::filesystem::file_size(path, size_error);
    auto layout = !reader.in_  ? core::Result<WavLayout>(core::AppError::from_errno())
                  : size_error ? core::Result<WavLayout>(core::AppError(size_error.message()))
                               : read_layout(reader.in_, file_size);
    if (!layout) {
        return std::move(layout).error().context(
            core::AppError::format("failed to open {} as WAV", path.string()));
    }
    reader.sample_rate_ = layout->sample_rate;
    reader.channels_ = layout->channels;
    reader.bits_ = layout->bits;
    reader.container_ = layout->container;
    reader.is_float_ = layout->is_float;
    reader.data_bytes_ = layout->data_bytes;
    reader.left_ = layout->data_bytes;
    // Whole samples only, and never more than the file holds.
    const std::uint64_t whole = layout->data_bytes - layout->data_bytes % layout->container;
    // A short file gets a buffer no larger than its data. The size is a whole number of samples,
    // so each read starts on a sample boundary.
    reader.bytes_.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(layout->container * layout->channels * kBlockFrames, whole)));
    reader.block_.reserve(kBlockFrames);
    return reader;
}

std::span<const float> MonoWavReader::next() {
    block_.clear();
    if (over_)
        return block_;
    if (left_ >= container_) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size(), left_));
        in_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in_.gcount());
        left_ -= got;
        // A sample cut off by the end of the data is dropped.
        for (std::size_t at = 0; at + container_ <= got; at += container_) {
            // The layout was checked: every sample decodes.
            const float sample =
                *read_scaled_sample(bytes_.data() + at, container_, bits_, is_float_);
            if (channels_ == 1) {
                block_.push_back(sample);
                continue;
            }
            sum_ += sample;
            if (++in_group_ == channels_) {
                block_.push_back(sum_ / static_cast<float>(channels_));
                sum_ = 0.0f;
                in_group_ = 0;
            }
        }
        // A short read means the file gave less than was measured at open, so reading stops for
        // good.
        if (got < want || got % container_ != 0)
            left_ = 0;
    }
    // For stereo samples 0.2, 0.4 and 0.6 the output is 0.3, then 0.6 from the unfinished frame,
    // which is divided by in_group_ and not by channels_.
    if (left_ < container_) {
        // The last frame, when the data ends inside it, is what it has.
        if (in_group_ > 0)
            block_.push_back(sum_ / static_cast<float>(in_group_));
        in_group_ = 0;
        // The samples in block_ are still returned; the following call gives the empty block that
        // marks the end.
        over_ = true;
    }
    return block_;
}

core::Result<MonoAudio> read_wav_mono(const std::filesystem::path& path) {
    MonoWavReader reader = ORVEL_TRY(MonoWavReader::open(path));
    MonoAudio audio;
    audio.sample_rate = reader.sample_rate();
    // Reserves at most 2^26 samples up front; a longer file makes the vector grow as blocks
    // arrive.
    audio.samples.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(reader.frame_count(), 1u << 26)));
    for (auto block = reader.next(); !block.empty(); block = reader.next())
        audio.samples.insert(audio.samples.end(), block.begin(), block.end());
    return audio;
}

}  // namespace audio
