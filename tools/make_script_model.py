#!/usr/bin/env python3
"""Writes a Whisper model in the ggml format that recites a fixed script.

The model has the standard tiny dimensions (51864 tokens, audio and text state
384, 6 heads, 4 layers, 80 mel bins, f16 weights), so the engine runs it at the
cost of a real tiny model. Its encoder holds small random weights. Its decoder
is a lookup chain: every decoder block adds nothing to the residual stream
except the last block's feed-forward layer, which maps the embedding of each
script token onto the embedding of the token that follows it; the output
projection (the token embeddings) then picks that token with near certainty.

The script of every 30 s window is six segments of five seconds:

    <|0.00|> w1 ... w12 <|5.00|><|5.00|> w13 ... w24 <|10.00|><|10.00|> ...
    ... w61 ... w72 <|30.00|> <|endoftext|>

so any audio yields the segments [0, 5], [5, 10], ... (the last one ending with
the audio), each the text of twelve distinct words.

The vocabulary and mel filters are copied from a vocabulary-only model file
(the ggml tiny.en test stub).

usage: make_script_model.py VOCAB_MODEL OUTPUT
"""

import os
import re
import struct
import sys

import numpy as np

MAGIC = 0x67676D6C
# n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
# n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype (1 = f16)
TINY_HPARAMS = (51864, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1)

TOKEN_EOT = 50256
TOKEN_SOT = 50257
TOKEN_BEG = 50363  # <|0.00|>; each further timestamp adds 0.02 s

SEGMENTS_PER_WINDOW = 6
WORDS_PER_SEGMENT = 12
SEGMENT_SECONDS = 5

EMBEDDING_SCALE = 2.0  # logit of a predicted token ~ 19.5 x this
NEXT_WEIGHT = 10.0  # residual weight of the predicted token
SELF_WEIGHT = 5.0  # a segment's closing timestamp also predicts itself, weaker
HIDDEN_BIAS = -10.0  # keeps every feed-forward unit but the matching one at 0
RANDOM_STD = 0.02
SEED = 20240601


def read_vocab_model(path):
    """The file's bytes up to the end of its vocabulary, and the vocabulary."""
    data = open(path, "rb").read()
    offset = 0

    def i32():
        nonlocal offset
        (value,) = struct.unpack_from("<i", data, offset)
        offset += 4
        return value

    if i32() != MAGIC:
        sys.exit(f"{path}: not a ggml model file")
    hparams = tuple(i32() for _ in range(11))
    if hparams != TINY_HPARAMS:
        sys.exit(f"{path}: expected tiny.en dimensions {TINY_HPARAMS}, found {hparams}")
    n_mel, n_fft = i32(), i32()
    offset += 4 * n_mel * n_fft
    vocab = []
    for _ in range(i32()):
        (length,) = struct.unpack_from("<I", data, offset)
        offset += 4
        vocab.append(data[offset : offset + length])
        offset += length
    return data[:offset], vocab


def pick_words(vocab, count):
    """`count` distinct plain word tokens (" word"), spread over the vocabulary."""
    candidates = [i for i, t in enumerate(vocab[:TOKEN_EOT]) if re.fullmatch(rb" [a-z]{5,9}", t)]
    step = len(candidates) // count
    return [candidates[i * step] for i in range(count)]


def timestamp(seconds):
    return TOKEN_BEG + seconds * 50


def script_chain(words):
    """Token -> (next token, whether it also predicts itself)."""
    chain = {TOKEN_SOT: (timestamp(0), False), timestamp(0): (words[0], False)}
    for segment in range(SEGMENTS_PER_WINDOW):
        segment_words = words[segment * WORDS_PER_SEGMENT : (segment + 1) * WORDS_PER_SEGMENT]
        for here, after in zip(segment_words, segment_words[1:]):
            chain[here] = (after, False)
        closing = timestamp((segment + 1) * SEGMENT_SECONDS)
        chain[segment_words[-1]] = (closing, False)
        if segment + 1 < SEGMENTS_PER_WINDOW:
            # The closing timestamp is repeated to open the next segment.
            chain[closing] = (words[(segment + 1) * WORDS_PER_SEGMENT], True)
        else:
            chain[closing] = (TOKEN_EOT, False)
    return chain


def layer_norm(x, eps=1e-5):
    return (x - x.mean()) / np.sqrt(x.var() + eps)


def gelu(x):
    return 0.5 * x * (1.0 + np.tanh(np.sqrt(2.0 / np.pi) * (x + 0.044715 * x**3)))


class TensorWriter:
    def __init__(self, out):
        self.out = out

    def write(self, name, array, f16):
        """`array` in numpy order; ggml's dimensions are the reverse."""
        array = np.ascontiguousarray(array, dtype=np.float16 if f16 else np.float32)
        dims = array.shape[::-1]
        encoded = name.encode()
        self.out.write(struct.pack("<iii", len(dims), len(encoded), 1 if f16 else 0))
        self.out.write(struct.pack(f"<{len(dims)}i", *dims))
        self.out.write(encoded)
        self.out.write(array.tobytes())


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    vocab_model, output = sys.argv[1], sys.argv[2]
    head, vocab = read_vocab_model(vocab_model)
    n_vocab, _, state, _, n_audio_layer, n_text_ctx, _, _, n_text_layer, n_mels, _ = TINY_HPARAMS
    n_audio_ctx = TINY_HPARAMS[1]
    hidden = 4 * state
    rng = np.random.default_rng(SEED)

    def random(*shape):
        return rng.normal(0.0, RANDOM_STD, size=shape).astype(np.float32)

    words = pick_words(vocab, SEGMENTS_PER_WINDOW * WORDS_PER_SEGMENT)
    chain = script_chain(words)
    tokens = sorted(set(chain) | {TOKEN_EOT})
    slot = {token: i for i, token in enumerate(tokens)}
    if len(tokens) > state:
        sys.exit("script too long for the embedding width")

    embedding = np.zeros((n_vocab, state), np.float32)
    for token in tokens:
        embedding[token, slot[token]] = EMBEDDING_SCALE

    # The last block's feed-forward layer: one unit per script token fires on
    # that token's embedding and writes the next token's direction, removing
    # its own.
    up = np.zeros((hidden, state), np.float32)
    down = np.zeros((state, hidden), np.float32)
    for unit, (token, (after, repeats)) in enumerate(sorted(chain.items())):
        up[unit, slot[token]] = 1.0
        activation = gelu(layer_norm(embedding[token])[slot[token]] + HIDDEN_BIAS)
        column = np.zeros(state, np.float32)
        column[slot[after]] += NEXT_WEIGHT
        column[slot[token]] += (SELF_WEIGHT if repeats else 0.0) - EMBEDDING_SCALE
        down[:, unit] = column / activation

    ones, zeros = np.ones(state, np.float32), np.zeros(state, np.float32)
    temporary = output + ".tmp"
    with open(temporary, "wb") as out:
        out.write(head)
        w = TensorWriter(out)
        w.write("encoder.positional_embedding", random(n_audio_ctx, state), False)
        w.write("encoder.conv1.weight", random(state, n_mels, 3), True)
        w.write("encoder.conv1.bias", np.zeros((state, 1)), False)
        w.write("encoder.conv2.weight", random(state, state, 3), True)
        w.write("encoder.conv2.bias", np.zeros((state, 1)), False)
        w.write("encoder.ln_post.weight", ones, False)
        w.write("encoder.ln_post.bias", zeros, False)
        for i in range(n_audio_layer):
            p = f"encoder.blocks.{i}."
            w.write(p + "mlp_ln.weight", ones, False)
            w.write(p + "mlp_ln.bias", zeros, False)
            w.write(p + "mlp.0.weight", random(hidden, state), True)
            w.write(p + "mlp.0.bias", np.zeros(hidden), False)
            w.write(p + "mlp.2.weight", random(state, hidden), True)
            w.write(p + "mlp.2.bias", zeros, False)
            w.write(p + "attn_ln.weight", ones, False)
            w.write(p + "attn_ln.bias", zeros, False)
            w.write(p + "attn.query.weight", random(state, state), True)
            w.write(p + "attn.query.bias", zeros, False)
            w.write(p + "attn.key.weight", random(state, state), True)
            w.write(p + "attn.value.weight", random(state, state), True)
            w.write(p + "attn.value.bias", zeros, False)
            w.write(p + "attn.out.weight", random(state, state), True)
            w.write(p + "attn.out.bias", zeros, False)

        w.write("decoder.positional_embedding", np.zeros((n_text_ctx, state)), False)
        w.write("decoder.token_embedding.weight", embedding, True)
        w.write("decoder.ln.weight", ones, False)
        w.write("decoder.ln.bias", zeros, False)
        for i in range(n_text_layer):
            p = f"decoder.blocks.{i}."
            last = i == n_text_layer - 1
            w.write(p + "mlp_ln.weight", ones, False)
            w.write(p + "mlp_ln.bias", zeros, False)
            w.write(p + "mlp.0.weight", up if last else random(hidden, state), True)
            w.write(p + "mlp.0.bias", np.full(hidden, HIDDEN_BIAS) if last else np.zeros(hidden), False)
            w.write(p + "mlp.2.weight", down if last else np.zeros((state, hidden)), True)
            w.write(p + "mlp.2.bias", zeros, False)
            # Attention is computed at full cost but writes nothing back.
            for attn in ("attn", "cross_attn"):
                w.write(p + attn + "_ln.weight", ones, False)
                w.write(p + attn + "_ln.bias", zeros, False)
                w.write(p + attn + ".query.weight", random(state, state), True)
                w.write(p + attn + ".query.bias", zeros, False)
                w.write(p + attn + ".key.weight", random(state, state), True)
                w.write(p + attn + ".value.weight", random(state, state), True)
                w.write(p + attn + ".value.bias", zeros, False)
                w.write(p + attn + ".out.weight", np.zeros((state, state)), True)
                w.write(p + attn + ".out.bias", zeros, False)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
