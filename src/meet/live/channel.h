// One live tap's speech pipeline in speech-packed mode: the tap's audio is
// pulled in blocks, resampled to 16 kHz for the in-app Silero detector, its
// speech runs turned into padded pieces, and each piece's audio cut out at the
// tap's own rate. Pieces too faint are dropped, pieces far below the channel's
// recent level are flagged quiet. Times are tap seconds (sample index / rate).
#pragma once

#include "audio/resampler.h"
#include "capture/live_tap.h"
#include "capture/pieces.h"
#include "capture/silero_vad.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace meet::live {

struct ReadyPiece {
    std::vector<float> samples;  // at the tap rate
    std::uint64_t start = 0;     // tap sample index of samples[0]
    double speech_end_s = 0.0;   // when the piece became known
    bool quiet = false;
};

struct SpeechSpan {
    double start = 0.0;
    double end = 0.0;
};

// The ready pieces taken from one channel for one request.
struct LiveWindow {
    std::vector<ReadyPiece> pieces;
    std::uint32_t speaker = 0;
    std::uint32_t rate = 1;
    // its limit closed it while more pieces waited
    bool full = false;
};

inline constexpr double kWindowLimitSecs = 29.0;
inline constexpr double kWindowGapSecs = 0.5;

class LiveChannel {
  public:
    LiveChannel(std::shared_ptr<capture::live::LiveTap> tap,
                std::unique_ptr<capture::silero::VoiceActivityDetector> vad);

    // Runs the detector over the whole frames and moves the pieces it closes
    // into `finished`.
    void detect_speech(std::span<const float> samples_16k);
    // Moves finished pieces whose audio has arrived into `ready`.
    void cut_ready_pieces();
    // Speech held: ready, finished and still open.
    float buffered_speech_secs() const;
    // How far the oldest audio not yet sent lies behind the channel clock.
    float lag() const;
    // The first min(n, queued) ready pieces.
    LiveWindow take_pieces(std::size_t n);

    // Pulls one pass of audio from the tap (2 s blocks, up to 29 s queued).
    // With a stop mark the channel is finished once the mark is reached.
    void drain(std::optional<std::uint64_t> stop_mark);

    std::uint64_t clock() const { return base + raw.size(); }
    double clock_secs() const { return static_cast<double>(clock()) / div_rate(); }
    double div_rate() const { return rate == 0 ? 1.0 : static_cast<double>(rate); }
    // Seconds of the ready queue, gaps included.
    double queued_secs() const;
    // The detector's clock in tap seconds.
    double detector_secs() const;
    // speech_total over the time the detector has seen (1 while under 1 s).
    float speech_fraction() const;

    capture::pieces::SpeechPieceBuilder builder;  // frames, run state, open piece
    std::optional<std::uint64_t> silence_since;
    std::deque<float> probabilities;
    audio::Resampler resampler;
    std::vector<float> frame_buffer;
    std::vector<float> raw;
    std::uint64_t base = 0;
    std::uint64_t cut = 0;
    std::deque<capture::pieces::SpeechPiece> finished;
    std::deque<ReadyPiece> ready;
    std::deque<SpeechSpan> history;
    double speech_total = 0.0;
    std::optional<float> reference_db;
    std::shared_ptr<capture::live::LiveTap> tap;
    std::unique_ptr<capture::silero::VoiceActivityDetector> vad;
    double time_base = 0.0;
    std::uint64_t skipped = 0;
    double began_s = 0.0;
    std::uint32_t speaker = 0;
    std::uint32_t rate = 1;
    bool done = false;
    // Samples pushed into and taken out of the current resampler.
    std::uint64_t resampled_in = 0;
    std::uint64_t resampled_out = 0;

  private:
    void close_pieces(std::vector<capture::pieces::SpeechPiece> pieces);
    void flush_builder();
    void restart_at(std::uint64_t position);
    void finish_channel();
    void trim_raw();
};

// One drain pass over every channel (on the blocking pool); stop marks, one
// per channel, once the meeting has stopped.
void drain_taps(std::vector<LiveChannel>& channels,
                const std::optional<std::vector<std::uint64_t>>& stop_marks);

}  // namespace meet::live
