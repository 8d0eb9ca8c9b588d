#include "capture/silero_vad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace capture::silero {

namespace {

constexpr std::size_t kStftHop = 128;
constexpr std::size_t kBlockColumns = 4;

// Rows taken together with `Columns` vectors: four row-and-vector pairs, whose
// eight partial sums stay in registers.
template <std::size_t Columns>
constexpr std::size_t kBlockRows = std::max<std::size_t>(1, 4 / Columns);

// Four lanes of single-precision floats; two of them hold the eight partial
// sums of a dot product.
using Quad = float __attribute__((vector_size(16)));

using QuadMask = std::int32_t __attribute__((vector_size(16)));

Quad load_quad(const float* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four quads turned a quarter: lane l of quad p becomes lane p of quad l.
void transpose(Quad (&q)[4]) {
    const Quad ab_low = __builtin_shuffle(q[0], q[1], QuadMask{0, 4, 1, 5});
    const Quad ab_high = __builtin_shuffle(q[0], q[1], QuadMask{2, 6, 3, 7});
    const Quad cd_low = __builtin_shuffle(q[2], q[3], QuadMask{0, 4, 1, 5});
    const Quad cd_high = __builtin_shuffle(q[2], q[3], QuadMask{2, 6, 3, 7});
    q[0] = __builtin_shuffle(ab_low, cd_low, QuadMask{0, 1, 4, 5});
    q[1] = __builtin_shuffle(ab_low, cd_low, QuadMask{2, 3, 6, 7});
    q[2] = __builtin_shuffle(ab_high, cd_high, QuadMask{0, 1, 4, 5});
    q[3] = __builtin_shuffle(ab_high, cd_high, QuadMask{2, 3, 6, 7});
}

// The dot products of `Rows` rows stored one after another (`length` values
// each) with `Columns` vectors: per row and vector, the arithmetic of dot().
// The partial sums are independent, so their additions overlap instead of
// waiting on each other, and each row is read once for all the vectors.
// out[c * out_stride + r] is row r times vector c.
template <std::size_t Rows, std::size_t Columns>
void dot_block(const float* rows, std::size_t length, const float* const* xs, float* out,
               std::size_t out_stride) {
    static_assert(Rows * Columns <= 4);
    const std::size_t whole = length - length % 8;
    // Per row-and-vector pair p = c * Rows + r, the partial sums of elements
    // 0-3 and 4-7 of each group of eight.
    Quad low[4] = {};
    Quad high[4] = {};
    for (std::size_t i = 0; i < whole; i += 8) {
#pragma GCC unroll 4
        for (std::size_t r = 0; r < Rows; ++r) {
            const Quad row_low = load_quad(rows + r * length + i);
            const Quad row_high = load_quad(rows + r * length + i + 4);
#pragma GCC unroll 4
            for (std::size_t c = 0; c < Columns; ++c) {
                low[c * Rows + r] += row_low * load_quad(xs[c] + i);
                high[c * Rows + r] += row_high * load_quad(xs[c] + i + 4);
            }
        }
    }
    // The pairs' sums side by side, one lane each: the eight partial sums in
    // order, then the elements past the last whole group of eight.
    transpose(low);
    transpose(high);
    Quad sum = low[0];
    for (std::size_t l = 1; l < 4; ++l)
        sum += low[l];
    for (const Quad& partial : high)
        sum += partial;
    for (std::size_t i = whole; i < length; ++i) {
        Quad row_values = {};
        Quad x_values = {};
        for (std::size_t c = 0; c < Columns; ++c) {
            for (std::size_t r = 0; r < Rows; ++r) {
                row_values[c * Rows + r] = rows[r * length + i];
                x_values[c * Rows + r] = xs[c][i];
            }
        }
        sum += row_values * x_values;
    }
    for (std::size_t c = 0; c < Columns; ++c) {
        for (std::size_t r = 0; r < Rows; ++r)
            out[c * out_stride + r] = sum[c * Rows + r];
    }
}

// dot_rows() for up to kBlockColumns vectors.
template <std::size_t Columns>
void dot_rows_block(const float* rows, std::size_t count, std::size_t length,
                    const float* const* xs, float* out) {
    constexpr std::size_t block = kBlockRows<Columns>;
    const std::size_t blocked = count - count % block;
    for (std::size_t r = 0; r < blocked; r += block)
        dot_block<block, Columns>(rows + r * length, length, xs, out + r, count);
    for (std::size_t r = blocked; r < count; ++r)
        dot_block<1, Columns>(rows + r * length, length, xs, out + r, count);
}

float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

// One convolution of kernel 3, zero padding 1, then ReLU. `in` holds
// `in_time` columns (at most SileroVad::kStftFrames) of the layer's input
// channels, time-major; returns the number of output columns written to `out`.
// `taps` holds the products of one tap for every output column.
std::size_t convolve(const EncoderLayer& layer, const float* in, std::size_t in_time, float* out,
                     float* taps) {
    const std::size_t out_time = (in_time - 1) / layer.stride + 1;
    const std::size_t in_ch = layer.in_channels;
    const std::size_t out_ch = layer.out_channels;
    for (std::size_t n = 0; n < out_time; ++n)
        std::copy_n(layer.bias.begin(), out_ch, out + n * out_ch);
    for (std::size_t k = 0; k < 3; ++k) {
        // The output columns this tap reaches, and the input column each reads.
        std::array<const float*, SileroVad::kStftFrames> inputs{};
        std::array<std::size_t, SileroVad::kStftFrames> reached{};
        std::size_t count = 0;
        for (std::size_t n = 0; n < out_time; ++n) {
            const std::size_t t = n * layer.stride + k;  // input time + 1
            if (t == 0 || t > in_time)
                continue;
            inputs[count] = in + (t - 1) * in_ch;
            reached[count++] = n;
        }
        dot_rows(layer.weights.data() + k * out_ch * in_ch, out_ch, {inputs.data(), count}, in_ch,
                 taps);
        for (std::size_t j = 0; j < count; ++j) {
            float* column = out + reached[j] * out_ch;
            for (std::size_t o = 0; o < out_ch; ++o)
                column[o] += taps[j * out_ch + o];
        }
    }
    for (std::size_t i = 0; i < out_time * out_ch; ++i)
        out[i] = std::max(out[i], 0.0f);
    return out_time;
}

}  // namespace

float dot(std::span<const float> a, std::span<const float> b) {
    const float* x = b.data();
    float sum = 0.0f;
    dot_block<1, 1>(a.data(), std::min(a.size(), b.size()), &x, &sum, 1);
    return sum;
}

void dot_rows(const float* rows, std::size_t count, std::span<const float* const> xs,
              std::size_t length, float* out) {
    for (std::size_t c = 0; c < xs.size(); c += kBlockColumns) {
        const float* const* group = xs.data() + c;
        float* group_out = out + c * count;
        switch (std::min(kBlockColumns, xs.size() - c)) {
            case 4:
                dot_rows_block<4>(rows, count, length, group, group_out);
                break;
            case 3:
                dot_rows_block<3>(rows, count, length, group, group_out);
                break;
            case 2:
                dot_rows_block<2>(rows, count, length, group, group_out);
                break;
            default:
                dot_rows_block<1>(rows, count, length, group, group_out);
                break;
        }
    }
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
    float* parts = products_.data();  // per window, 129 real parts, then 129 imaginary ones
    std::array<const float*, kStftFrames> windows{};
    for (std::size_t t = 0; t < kStftFrames; ++t)
        windows[t] = s + t * kStftHop;
    dot_rows(m.stft_basis.data(), 2 * kStftBins, windows, kStftTaps, parts);
    for (std::size_t t = 0; t < kStftFrames; ++t) {
        const float* window = parts + t * 2 * kStftBins;
        for (std::size_t f = 0; f < kStftBins; ++f) {
            const float re = window[f];
            const float im = window[kStftBins + f];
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
    const float* input = x.data();
    const float* state = h_.data();
    dot_rows(m.weight_ih.data(), gates_.size(), {&input, 1}, kHidden, gates_.data());
    dot_rows(m.weight_hh.data(), gates_.size(), {&state, 1}, kHidden, products_.data());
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
