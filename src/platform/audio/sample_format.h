// Sample formats and stream configurations of audio devices.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);

// How a stream on a device is opened: its rate, channel count and the format
// the samples arrive in.
struct StreamConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

}  // namespace platform::audio
