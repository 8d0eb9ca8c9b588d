#!/usr/bin/python3
"""Converts a Silero VAD ONNX model into the ggml VAD file that whisper.cpp loads.

The ONNX export holds two complete parameter sets, one per sample rate, in the
branches of an If node. Only the 16 kHz set is written. Layout (little-endian
int32 unless said otherwise):

    magic 0x67676d6c, model type ("silero-16k", length-prefixed),
    version major/minor/patch, window size, context size,
    encoder layer count, then per layer in/out channels and kernel size,
    LSTM input and hidden size, final conv in/out channels,
    then each tensor: dims, name length, type (0 f32, 1 f16),
    dims innermost first, name, data.

Convolution weights and the STFT basis are stored as f16, everything else as
f32. The output is written to a temporary file and renamed into place, so a
failed run never leaves a truncated model behind.

Usage: convert_silero_vad.py --version 6.2.0 silero_vad.onnx ggml-silero-v6.2.0.bin
"""

import argparse
import os
import struct
import sys
import tempfile

import numpy as np
import onnx
from onnx import numpy_helper

MAGIC = 0x67676D6C
MODEL_TYPE = "silero-16k"
WINDOW_SIZE = 512  # samples per frame at 16 kHz
CONTEXT_SIZE = 64  # samples carried over from the previous frame
ENCODER_LAYERS = 4
STFT_BINS = 129  # input channels of the first encoder layer at 16 kHz

STFT_BASIS = "stft.forward_basis_buffer"
ENCODER = [(f"encoder.{i}.reparam_conv.weight", f"encoder.{i}.reparam_conv.bias")
           for i in range(ENCODER_LAYERS)]
LSTM = ["decoder.rnn.weight_ih", "decoder.rnn.weight_hh",
        "decoder.rnn.bias_ih", "decoder.rnn.bias_hh"]
FINAL_CONV = ["decoder.decoder.2.weight", "decoder.decoder.2.bias"]
REQUIRED = [STFT_BASIS] + [n for pair in ENCODER for n in pair] + LSTM + FINAL_CONV
HALF_PRECISION = {STFT_BASIS, FINAL_CONV[0]} | {weight for weight, _ in ENCODER}


class ConversionError(Exception):
    pass


def float_tensors(graph):
    """Float tensors defined directly in a graph (initializers and Constant nodes), by name."""
    found = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
    for node in graph.node:
        if node.op_type != "Constant":
            continue
        for attr in node.attribute:
            if attr.name == "value" and attr.type == onnx.AttributeProto.TENSOR:
                found[node.output[0]] = numpy_helper.to_array(attr.t)
    return {name: a for name, a in found.items() if a.dtype == np.float32}


def parameter_set(tensors):
    """Maps each required parameter to its tensor when the set holds all of them.

    Exporters prefix names with the scope they inlined them from, so a parameter
    is found by the suffix that follows a separator."""
    params = {}
    for key in REQUIRED:
        matches = [a for name, a in tensors.items()
                   if name == key or name.endswith("__" + key) or name.endswith("/" + key)]
        if len(matches) != 1:
            return None
        params[key] = matches[0]
    return params


def candidate_graphs(model):
    yield model.graph
    for node in model.graph.node:
        for attr in node.attribute:
            if attr.type == onnx.AttributeProto.GRAPH:
                yield attr.g


def load_16k_parameters(path):
    try:
        model = onnx.load(path)
    except Exception as e:
        raise ConversionError(f"cannot read ONNX model {path}: {e}") from e
    sets = [p for p in map(parameter_set, map(float_tensors, candidate_graphs(model)))
            if p is not None and p[ENCODER[0][0]].shape[1] == STFT_BINS]
    if len(sets) != 1:
        raise ConversionError(
            f"{path}: expected one 16 kHz Silero parameter set, found {len(sets)}")
    return sets[0]


def check_shapes(p):
    expected = {
        STFT_BASIS: (2 * STFT_BINS, 1, 2 * (STFT_BINS - 1)),
        "decoder.rnn.weight_ih": (512, 128),
        "decoder.rnn.weight_hh": (512, 128),
        "decoder.rnn.bias_ih": (512,),
        "decoder.rnn.bias_hh": (512,),
        FINAL_CONV[0]: (1, 128, 1),
        FINAL_CONV[1]: (1,),
    }
    channels = [STFT_BINS, 128, 64, 64, 128]
    for i, (weight, bias) in enumerate(ENCODER):
        expected[weight] = (channels[i + 1], channels[i], 3)
        expected[bias] = (channels[i + 1],)
    for key, shape in expected.items():
        if p[key].shape != shape:
            raise ConversionError(f"{key} has shape {p[key].shape}, expected {shape}")


def i32(*values):
    return struct.pack(f"<{len(values)}i", *values)


def header(p, version):
    out = i32(MAGIC)
    out += i32(len(MODEL_TYPE)) + MODEL_TYPE.encode("ascii")
    out += i32(*version)
    out += i32(WINDOW_SIZE, CONTEXT_SIZE, ENCODER_LAYERS)
    for weight, _ in ENCODER:
        out_ch, in_ch, kernel = p[weight].shape
        out += i32(in_ch, out_ch, kernel)
    hidden4, lstm_in = p["decoder.rnn.weight_ih"].shape
    out += i32(lstm_in, hidden4 // 4)
    final_out, final_in, _ = p[FINAL_CONV[0]].shape
    out += i32(final_in, final_out)
    return out


def tensor_record(key, array):
    # The STFT basis keeps its singleton middle axis; other tensors drop theirs.
    data = array if key == STFT_BASIS else np.squeeze(array)
    half = key in HALF_PRECISION
    data = data.astype("<f2" if half else "<f4")  # a 0-d bias must stay 0-d
    name = ("_model." + key).encode("ascii")
    dims = list(reversed(data.shape))
    out = i32(len(dims), len(name), 1 if half else 0)
    out += i32(*dims) if dims else b""
    return out + name + data.tobytes()


def convert(onnx_path, version):
    p = load_16k_parameters(onnx_path)
    check_shapes(p)
    out = header(p, version)
    order = [n for pair in ENCODER for n in pair] + LSTM + FINAL_CONV + [STFT_BASIS]
    for key in order:
        out += tensor_record(key, p[key])
    return out


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-", suffix=".bin")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def parse_version(text):
    parts = text.split(".")
    if len(parts) != 3 or not all(part.isdigit() for part in parts):
        raise argparse.ArgumentTypeError(f"version must be MAJOR.MINOR.PATCH, got {text!r}")
    return tuple(int(part) for part in parts)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", type=parse_version, required=True,
                        help="model version written into the header, e.g. 6.2.0")
    parser.add_argument("onnx", help="Silero VAD ONNX model")
    parser.add_argument("output", help="ggml VAD file to write")
    args = parser.parse_args(argv)
    try:
        write_atomically(args.output, convert(args.onnx, args.version))
    except ConversionError as e:
        print(f"convert_silero_vad: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
