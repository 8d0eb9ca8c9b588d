// A recording cut down to its speech before decoding, and the way back from
// times of the cut audio to times of the recording. The cut follows whisper's
// own: each speech span (with a little of the audio after it, except for the
// last), then a short silence before the next span.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kesto {

struct SpeechSpan {
    double start_cs;  // centiseconds of the recording
    double end_cs;
};

class SpeechAudio {
  public:
    SpeechAudio(const std::vector<float>& recording, const std::vector<SpeechSpan>& spans);

    const std::vector<float>& samples() const { return samples_; }

    // A time of the cut audio as a time of the recording (centiseconds):
    // inside a span it moves with the span, across a joining silence it spans
    // the gap the silence replaced.
    std::int64_t to_recording(std::int64_t cut_cs) const;

  private:
    std::vector<float> samples_;
    // (cut, recording) centisecond pairs, ascending in both.
    std::vector<std::pair<std::int64_t, std::int64_t>> map_;
};

}  // namespace kesto
