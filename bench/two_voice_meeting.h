// A generated two-speaker meeting for the benchmarks: two espeak-ng voices
// taking turns with pauses, one channel each (the microphone and the system
// side), with where each spoken line ends.
#pragma once

#include "audio/wav_read.h"
#include "audio/wav_writer.h"
#include "bench_support.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

inline const char* const kMeetingLines[] = {
    "Good morning everyone, thanks for joining the weekly planning call.",
    "Let us start with the budget for the next quarter.",
    "The numbers are ready and I will share my screen in a moment.",
    "Marketing asked for a larger share this time.",
    "I think we should look at the results of last year first.",
    "Sales grew by twelve percent, mostly in the second half.",
    "That is good news, but the costs grew as well.",
    "Can we move the product launch to October?",
    "October works for the design team, not for support.",
    "Then let us agree on the first week of November.",
    "I will write the summary and send it after the call.",
    "Does anyone have questions before we move on?",
};

// One espeak-ng phrase as mono samples at its own rate.
inline audio::MonoAudio phrase(const fs::path& folder, int index, const char* voice) {
    fs::path wav = folder / ("line-" + std::to_string(index) + "-" + voice + ".wav");
    std::string command = std::string("espeak-ng -v ") + voice + " -w '" + wav.string() + "' '" +
                          kMeetingLines[index % std::size(kMeetingLines)] + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("espeak-ng failed");
    return bench::checked(audio::read_wav_mono(wav), "read a phrase");
}

// One spoken line: its speaker (0 the microphone, 1 the system side, as the
// live lines are numbered) and where it ends, in samples of the meeting.
struct Line {
    int speaker = 0;
    std::size_t end = 0;
};

struct Meeting {
    std::vector<float> mic;
    std::vector<float> system;
    std::vector<Line> lines;  // in the order they end
    std::uint32_t rate = 0;
};

// Two voices taking turns with pauses of 0.4 to 2.5 s until `length` seconds.
inline Meeting build_meeting(const fs::path& folder, double length) {
    Meeting m;
    std::vector<audio::MonoAudio> a, b;
    for (int i = 0; i < static_cast<int>(std::size(kMeetingLines)); ++i) {
        a.push_back(phrase(folder, i, "en-us"));
        b.push_back(phrase(folder, i + 5, "en-gb"));
    }
    m.rate = a[0].sample_rate;
    const auto total = static_cast<std::size_t>(length * m.rate);
    std::size_t turn = 0;
    while (m.mic.size() < total) {
        const auto& line = (turn % 2 == 0 ? a : b)[turn / 2 % a.size()].samples;
        auto& speaking = turn % 2 == 0 ? m.mic : m.system;
        auto& listening = turn % 2 == 0 ? m.system : m.mic;
        speaking.insert(speaking.end(), line.begin(), line.end());
        listening.insert(listening.end(), line.size(), 0.0f);
        if (speaking.size() <= total)
            m.lines.push_back({turn % 2 == 0 ? 0 : 1, speaking.size()});
        const auto pause =
            static_cast<std::size_t>((0.4 + 0.3 * static_cast<double>(turn % 8)) * m.rate);
        m.mic.insert(m.mic.end(), pause, 0.0f);
        m.system.insert(m.system.end(), pause, 0.0f);
        ++turn;
    }
    m.mic.resize(total);
    m.system.resize(total);
    return m;
}

// The meeting's two channels as the recorders leave them: float WAV files.
inline std::vector<fs::path> write_channels(const fs::path& folder, const Meeting& meeting) {
    std::vector<fs::path> raw;
    for (const auto* channel : {&meeting.mic, &meeting.system}) {
        raw.push_back(folder / ("raw-" + std::to_string(raw.size()) + ".wav"));
        auto writer = bench::checked(
            audio::WavWriter::create(raw.back(), {1, meeting.rate, 32, true}), "write a recording");
        writer.write(std::span<const float>(*channel));
        bench::checked(writer.finalize(), "write a recording");
    }
    return raw;
}

}  // namespace bench
