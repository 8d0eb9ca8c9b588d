#!/usr/bin/python3
"""Reference Silero voice-activity detector in NumPy, for checking the app's own.

Reads the ggml VAD model file and a file of raw little-endian 32-bit float
samples (16 kHz mono) and prints the speech probability of each whole frame of
512 samples, one per line, carrying the detector's state from frame to frame
as the app does. Written independently of the app's C++ code: its own file
reader, and the forward pass in double precision with NumPy's matrix products.

Forward pass, per frame x of 512 samples:
    signal = previous 64 samples (zeros at first) + x + reflection of x's last
             64 samples before its edge sample (640 samples);
    spectrum = |STFT| with the stored basis: 4 windows of 256, hop 128, 129 bins;
    four conv1d layers (kernel 3, padding 1, strides 1, 2, 2, 1), each + ReLU;
    one LSTM cell (gates i, f, g, o) on the single 128-channel column;
    probability = sigmoid(w . relu(h) + b).

Usage: silero_vad_reference.py MODEL SAMPLES_F32
"""

import struct
import sys

import numpy as np

FRAME = 512
CONTEXT = 64
STRIDES = [1, 2, 2, 1]


def read_model(path):
    data = open(path, "rb").read()
    pos = 0

    def u32():
        nonlocal pos
        (value,) = struct.unpack_from("<I", data, pos)
        pos += 4
        return value

    if u32() != 0x67676D6C:
        raise ValueError("not a ggml file")
    type_length = u32()
    if data[pos:pos + type_length] != b"silero-16k":
        raise ValueError("not a 16 kHz Silero model")
    pos += type_length
    header = [u32() for _ in range(3 + 3 + 12 + 4)]
    if header[3:6] != [512, 64, 4]:
        raise ValueError(f"unexpected header {header}")

    tensors = {}
    while pos < len(data):
        rank, name_length, kind = u32(), u32(), u32()
        dims = [u32() for _ in range(rank)]
        name = data[pos:pos + name_length].decode("utf-8")
        pos += name_length
        count = int(np.prod(dims)) if dims else 1
        dtype = {0: "<f4", 1: "<f2"}[kind]
        values = np.frombuffer(data, dtype=dtype, count=count, offset=pos)
        pos += count * values.itemsize
        # dims are fastest-varying first: NumPy's shape is their reverse.
        tensors[name] = values.astype(np.float64).reshape(list(reversed(dims)))
    return tensors


class Detector:
    def __init__(self, t):
        self.basis = t["_model.stft.forward_basis_buffer"][:, 0, :]  # (258, 256)
        self.layers = [(t[f"_model.encoder.{i}.reparam_conv.weight"],  # (out, in, 3)
                        t[f"_model.encoder.{i}.reparam_conv.bias"], STRIDES[i])
                       for i in range(4)]
        self.w_ih = t["_model.decoder.rnn.weight_ih"]  # (512, 128)
        self.w_hh = t["_model.decoder.rnn.weight_hh"]
        self.b_ih = t["_model.decoder.rnn.bias_ih"]
        self.b_hh = t["_model.decoder.rnn.bias_hh"]
        self.w_out = t["_model.decoder.decoder.2.weight"]  # (128,)
        self.b_out = float(t["_model.decoder.decoder.2.bias"])
        self.h = np.zeros(128)
        self.c = np.zeros(128)
        self.context = np.zeros(CONTEXT)

    def process(self, x):
        signal = np.concatenate([self.context, x, x[-2:-CONTEXT - 2:-1]])
        self.context = x[-CONTEXT:].copy()

        windows = np.stack([signal[128 * t:128 * t + 256] for t in range(4)], axis=1)
        spectrum = self.basis @ windows  # (258, 4)
        features = np.hypot(spectrum[:129], spectrum[129:])  # (channels, time)

        for weight, bias, stride in self.layers:
            padded = np.pad(features, ((0, 0), (1, 1)))
            steps = (features.shape[1] - 1) // stride + 1
            columns = []
            for n in range(steps):
                patch = padded[:, n * stride:n * stride + 3]  # (in, 3)
                columns.append(np.einsum("oik,ik->o", weight, patch) + bias)
            features = np.maximum(np.stack(columns, axis=1), 0.0)

        gates = self.w_ih @ features[:, 0] + self.b_ih + self.w_hh @ self.h + self.b_hh
        i, f, g, o = np.split(gates, 4)
        sigmoid = lambda v: 1.0 / (1.0 + np.exp(-v))
        self.c = sigmoid(i) * np.tanh(g) + sigmoid(f) * self.c
        self.h = np.tanh(self.c) * sigmoid(o)
        return float(sigmoid(np.maximum(self.h, 0.0) @ self.w_out + self.b_out))


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    detector = Detector(read_model(argv[0]))
    samples = np.fromfile(argv[1], dtype="<f4").astype(np.float64)
    for start in range(0, len(samples) - FRAME + 1, FRAME):
        print(repr(detector.process(samples[start:start + FRAME])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
