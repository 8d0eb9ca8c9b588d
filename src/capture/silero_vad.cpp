#include "capture/silero_vad.h"

#include <algorithm>
#include <cmath>

namespace capture::silero {

namespace {

constexpr std::size_t kStftHop = 128;

float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

// One convolution of kernel 3, zero padding 1, then ReLU. `in` holds
// `in_time` columns of the layer's input channels, time-major; returns the
// number of output columns written to `out`.
std::size_t convolve(const EncoderLayer& layer, const float* in, std::size_t in_time, float* out) {
    const std::size_t out_time = (in_time - 1) / layer.stride + 1;
    const std::size_t in_ch = layer.in_channels;
    const std::size_t out_ch = layer.out_channels;
    for (std::size_t n = 0; n < out_time; ++n) {
        for (std::size_t o = 0; o < out_ch; ++o) {
            float value = layer.bias[o];
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t t = n * layer.stride + k;  // input time + 1
                if (t == 0 || t > in_time)
                    continue;
                value += dot({layer.weights.data() + (k * out_ch + o) * in_ch, in_ch},
                             {in + (t - 1) * in_ch, in_ch});
            }
            out[n * out_ch + o] = std::max(value, 0.0f);
        }
    }
    return out_time;
}

}  // namespace

float dot(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    const std::size_t whole = n - n % 8;
    float lanes[8] = {};
    for (std::size_t i = 0; i < whole; i += 8) {
        for (std::size_t l = 0; l < 8; ++l)
            lanes[l] += a[i + l] * b[i + l];
    }
    float sum = lanes[0];
    for (std::size_t l = 1; l < 8; ++l)
        sum += lanes[l];
    for (std::size_t i = whole; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

SileroVad::SileroVad(std::shared_ptr<const SileroModel> model) : model_(std::move(model)) {}

void SileroVad::reset() {
    h_.fill(0.0f);
    c_.fill(0.0f);
    context_.fill(0.0f);
}

float SileroVad::process(std::span<const float> frame) {
    const SileroModel& m = *model_;
    frame = frame.first(std::min(frame.size(), kFrameSamples));

    // The previous frame's tail, this frame, and a mirror of this frame's end
    // (without repeating the edge sample).
    float* s = signal_.data();
    std::copy(context_.begin(), context_.end(), s);
    std::copy(frame.begin(), frame.end(), s + kContextSamples);
    std::fill(s + kContextSamples + frame.size(), s + kContextSamples + kFrameSamples, 0.0f);
    const std::size_t edge = kContextSamples + kFrameSamples - 1;
    for (std::size_t i = 0; i < kContextSamples; ++i)
        s[edge + 1 + i] = s[edge - 1 - i];
    std::copy(s + kContextSamples + kFrameSamples - kContextSamples,
              s + kContextSamples + kFrameSamples, context_.begin());

    // Magnitude spectrum: 129 channels for each of 4 windows of 256 samples.
    float* spectrum = layer_a_.data();
    for (std::size_t t = 0; t < kStftFrames; ++t) {
        const std::span<const float> window(s + t * kStftHop, kStftTaps);
        for (std::size_t f = 0; f < kStftBins; ++f) {
            const float re = dot({m.stft_basis.data() + f * kStftTaps, kStftTaps}, window);
            const float im =
                dot({m.stft_basis.data() + (f + kStftBins) * kStftTaps, kStftTaps}, window);
            spectrum[t * kStftBins + f] = std::sqrt(im * im + re * re);
        }
    }

    // Encoder: four convolutions down to one column of 128 channels.
    float* in = layer_a_.data();
    float* out = layer_b_.data();
    std::size_t time = kStftFrames;
    for (const EncoderLayer& layer : m.encoder) {
        time = convolve(layer, in, time, out);
        std::swap(in, out);
    }
    const std::span<const float> x(in, kHidden);

    // LSTM cell, gates in the order input, forget, cell, output.
    for (std::size_t r = 0; r < gates_.size(); ++r) {
        gates_[r] = dot({m.weight_ih.data() + r * kHidden, kHidden}, x) + m.bias_ih[r] +
                    dot({m.weight_hh.data() + r * kHidden, kHidden}, h_) + m.bias_hh[r];
    }
    for (std::size_t k = 0; k < kHidden; ++k) {
        const float i = sigmoid(gates_[k]);
        const float f = sigmoid(gates_[kHidden + k]);
        const float g = std::tanh(gates_[2 * kHidden + k]);
        const float o = sigmoid(gates_[3 * kHidden + k]);
        c_[k] = i * g + f * c_[k];
        h_[k] = std::tanh(c_[k]) * o;
    }

    float sum = 0.0f;
    for (std::size_t k = 0; k < kHidden; ++k)
        sum += std::max(h_[k], 0.0f) * m.output_weights[k];
    return sigmoid(sum + m.output_bias);
}

}  // namespace capture::silero
