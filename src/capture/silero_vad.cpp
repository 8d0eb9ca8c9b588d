#include "capture/silero_vad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capture::silero {

namespace {

constexpr std::size_t kStftHop = 128;
constexpr std::size_t kBlockRows = 4;

// Four lanes of single-precision floats; two of them hold the eight partial
// sums of a dot product.
using Quad = float __attribute__((vector_size(16)));

Quad load_quad(const float* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The dot products of `x` (`length` values) with `Rows` rows stored one after
// another: per row, the arithmetic of dot(). The rows' partial sums are
// independent, so their additions overlap instead of waiting on each other.
template <std::size_t Rows>
void dot_block(const float* rows, std::size_t length, const float* x, float* out) {
    const std::size_t whole = length - length % 8;
    Quad low[Rows] = {};
    Quad high[Rows] = {};
    for (std::size_t i = 0; i < whole; i += 8) {
        const Quad x_low = load_quad(x + i);
        const Quad x_high = load_quad(x + i + 4);
#pragma GCC unroll 4
        for (std::size_t r = 0; r < Rows; ++r) {
            low[r] += load_quad(rows + r * length + i) * x_low;
            high[r] += load_quad(rows + r * length + i + 4) * x_high;
        }
    }
    for (std::size_t r = 0; r < Rows; ++r) {
        float sum = low[r][0];
        for (int l = 1; l < 4; ++l)
            sum += low[r][l];
        for (int l = 0; l < 4; ++l)
            sum += high[r][l];
        for (std::size_t i = whole; i < length; ++i)
            sum += rows[r * length + i] * x[i];
        out[r] = sum;
    }
}

float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

// One convolution of kernel 3, zero padding 1, then ReLU. `in` holds
// `in_time` columns of the layer's input channels, time-major; returns the
// number of output columns written to `out`. `taps` holds one output column.
std::size_t convolve(const EncoderLayer& layer, const float* in, std::size_t in_time, float* out,
                     float* taps) {
    const std::size_t out_time = (in_time - 1) / layer.stride + 1;
    const std::size_t in_ch = layer.in_channels;
    const std::size_t out_ch = layer.out_channels;
    for (std::size_t n = 0; n < out_time; ++n) {
        float* column = out + n * out_ch;
        std::copy_n(layer.bias.begin(), out_ch, column);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t t = n * layer.stride + k;  // input time + 1
            if (t == 0 || t > in_time)
                continue;
            dot_rows(layer.weights.data() + k * out_ch * in_ch, out_ch,
                     {in + (t - 1) * in_ch, in_ch}, taps);
            for (std::size_t o = 0; o < out_ch; ++o)
                column[o] += taps[o];
        }
        for (std::size_t o = 0; o < out_ch; ++o)
            column[o] = std::max(column[o], 0.0f);
    }
    return out_time;
}

}  // namespace

float dot(std::span<const float> a, std::span<const float> b) {
    float sum = 0.0f;
    dot_block<1>(a.data(), std::min(a.size(), b.size()), b.data(), &sum);
    return sum;
}

void dot_rows(const float* rows, std::size_t count, std::span<const float> x, float* out) {
    const std::size_t length = x.size();
    const std::size_t blocked = count - count % kBlockRows;
    for (std::size_t r = 0; r < blocked; r += kBlockRows)
        dot_block<kBlockRows>(rows + r * length, length, x.data(), out + r);
    for (std::size_t r = blocked; r < count; ++r)
        dot_block<1>(rows + r * length, length, x.data(), out + r);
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
    float* parts = products_.data();  // 129 real parts, then 129 imaginary ones
    for (std::size_t t = 0; t < kStftFrames; ++t) {
        dot_rows(m.stft_basis.data(), 2 * kStftBins, {s + t * kStftHop, kStftTaps}, parts);
        for (std::size_t f = 0; f < kStftBins; ++f) {
            const float re = parts[f];
            const float im = parts[kStftBins + f];
            spectrum[t * kStftBins + f] = std::sqrt(im * im + re * re);
        }
    }

    // Encoder: four convolutions down to one column of 128 channels.
    float* in = layer_a_.data();
    float* out = layer_b_.data();
    std::size_t time = kStftFrames;
    for (const EncoderLayer& layer : m.encoder) {
        time = convolve(layer, in, time, out, products_.data());
        std::swap(in, out);
    }
    const std::span<const float> x(in, kHidden);

    // LSTM cell, gates in the order input, forget, cell, output.
    dot_rows(m.weight_ih.data(), gates_.size(), x, gates_.data());
    dot_rows(m.weight_hh.data(), gates_.size(), h_, products_.data());
    for (std::size_t r = 0; r < gates_.size(); ++r)
        gates_[r] = gates_[r] + m.bias_ih[r] + products_[r] + m.bias_hh[r];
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
