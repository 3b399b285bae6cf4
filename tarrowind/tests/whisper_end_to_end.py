#!/usr/bin/python3
"""A small multilingual Whisper model with random weights, in the end-to-end
form scripts/whisper-convert.py reads (python3-onnx).

usage: whisper_end_to_end.py <model.onnx> <gpt2.json> [faulty folder [front end.onnx]]

The file is what a real one holds: the log-mel front end on "audio_pcm", a
com.microsoft BeamSearch node (model_type 2) whose encoder graph runs the
audio encoder and the prompt and whose decoder graph runs one step over past
keys and values, with MultiHeadAttention for self- and cross-attention in the
real model's input layouts, and an ai.onnx.contrib BpeDecoder holding the
vocabulary. Dimensions are small (width 64, 4 heads of 16, 2 decoder layers)
but the frame counts, positions and the multilingual vocabulary of 51865 are
Whisper's: text tokens 0..50256 (the GPT-2 rank table, then " multilingual"
as the merge of " mult" and "ilingual"), <|endoftext|> 50257,
<|startoftranscript|> 50258, 99 languages from 50259, the task and marker
tokens to <|notimestamps|> 50363, timestamps from 50364.

The weights are random with a shape that keeps the decoding short and its
choices clear: after <|startoftranscript|> one of a dozen languages wins,
then one of 16 words at each step, and after five words <|endoftext|>; which
ones depends on the audio (the cross-attention listens to the loud frames of
the clip) and on the prompt. The package keeps logits and caches in half
precision, which moves a logit by about 0.1 in 1000: the seed was chosen so
that, on the inputs of tarrowind/tests/EndToEndConversionTests.cpp, every
choice wins by more than 3 logits and 2 % of its size (the test checks the
margins it sees). Another shape or scale needs another seed.

With a third argument, also writes copies that are not in that form, one file
per fault: no-beam-search.onnx, not-whisper-search.onnx, no-bpe-decoder.onnx,
not-rank-table.onnx. With a fourth, also the front end alone: "audio_pcm"
[1, n] to "log_mel" [1, 80, 3000], to compare a converted front end with.
"""
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
SEED = 43
WIDTH, HEADS, DECODER_LAYERS, ENCODER_LAYERS = 64, 4, 2, 2
HEAD = WIDTH // HEADS
MELS, MEL_FRAMES, FRAMES, POSITIONS = 80, 3000, 1500, 448
TEXT_TOKENS, VOCABULARY = 50257, 51865
END, START = 50257, 50258
LANGUAGES = [
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id", "hi", "fi",
    "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml",
    "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs",
    "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am",
    "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln",
    "ha", "ba", "jw", "su",
]
EXTRA_WORD, EXTRA_PARTS = " multilingual", (" mult", "ilingual")
# The languages and word tokens that may win a step (the words looked up in
# the rank table); every other token stays far behind.
SPOKEN = ["en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "it", "nl", "pl"]
WORDS = [" the", " meeting", " price", " contract", " Monday", " we", " will", " send", " you", " thank", " yes",
         " no", " call", " offer", " budget"]

# Dimension 0 of the decoder's residual stream marks <|startoftranscript|>
# as input, dimension 1 is a clock that turns at END_STEP: language tokens
# read the first, the end of text the second. Dimension 0 of the encoder's
# is the loudness the cross-attention listens for.
MARK, CLOCK, LOUD = 0, 1, 0
END_STEP = 8
SIGNAL, SIGNAL_GAIN, SWITCH = 4.0, 10.0, 125.0
SPREAD = 16.0
POSITION_SCALE = 2.0
SELF_SHARPNESS, SELF_WEIGHT = 2.0, 1.5
CROSS_SHARPNESS, CROSS_WEIGHT, LISTEN, LOUDNESS_GAIN = 3.0, 3.0, 8.0, 4.0
CHANGE_GAIN, ENCODER_SELF_WEIGHT = 4.0, 0.5
BIAS = 1.0


def bytes_to_unicode():
    """GPT-2's byte-level alphabet: byte -> character."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    chars = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            chars.append(256 + extra)
            extra += 1
    return {b: chr(c) for b, c in zip(printable, chars)}


def rank_table(path):
    with open(path) as f:
        table = json.load(f)
    ranks = {}
    for line in table["bpe_ranks"].split("\n"):
        fields = line.split(" ")
        if len(fields) < 2:
            continue
        for i, token in enumerate(fields[2:]):
            ranks[base64.b64decode(token)] = int(fields[1]) + i
    if sorted(ranks.values()) != list(range(TEXT_TOKENS - 1)):
        sys.exit("whisper_end_to_end: %s is not the GPT-2 rank table" % path)
    return ranks


def bpe(piece, ranks):
    parts = [piece[i:i + 1] for i in range(len(piece))]
    while len(parts) > 1:
        pairs = [(ranks.get(parts[i] + parts[i + 1]), i) for i in range(len(parts) - 1)]
        pairs = [p for p in pairs if p[0] is not None]
        if not pairs:
            break
        _, at = min(pairs)
        parts[at:at + 2] = [parts[at] + parts[at + 1]]
    return parts


def text_vocabulary(ranks):
    """Tokens 0..50256 as bytes: the rank table, then one more merge."""
    extra = EXTRA_WORD.encode("utf-8")
    if extra in ranks or bpe(extra, ranks) != [p.encode("utf-8") for p in EXTRA_PARTS]:
        sys.exit("whisper_end_to_end: %r is not a merge the rank table lacks" % EXTRA_WORD)
    tokens = [b""] * (TEXT_TOKENS - 1)
    for token, rank in ranks.items():
        tokens[rank] = token
    return tokens + [extra]


def special_tokens():
    names = ["<|endoftext|>", "<|startoftranscript|>"] + ["<|%s|>" % code for code in LANGUAGES]
    names += ["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>", "<|notimestamps|>"]
    first_time = END + len(names)
    assert first_time == 50364
    names += ["<|%.2f|>" % (i * 0.02) for i in range(1501)]
    return {END + i: name for i, name in enumerate(names)}, first_time


def bpe_decoder_node(text_tokens, special, first_time):
    char_of = bytes_to_unicode()
    lines = ["".join(char_of[b] for b in token) for token in text_tokens] + [special[END]]
    added = "\n".join("%d\t%s" % (i, name) for i, name in sorted(special.items()))
    all_special = "\n".join(str(i) for i in sorted(special) if i < first_time)
    byte_decoder = "\n".join("%d\t%d" % (ord(c), b) for b, c in sorted(char_of.items(), key=lambda item: ord(item[1])))
    return helper.make_node("BpeDecoder", ["generated_ids"], ["str"], domain="ai.onnx.contrib",
                            id_vocab="\n".join(lines).encode("utf-8"), added_tokens=added.encode("utf-8"),
                            all_special_ids=all_special.encode("utf-8"), byte_decoder=byte_decoder.encode("utf-8"),
                            skip_special_tokens=1)


# Front end


def mel_filters(rate=16000, size=400, bands=MELS):
    """Slaney-style mel filters, area-normalised: [bands, size // 2 + 1]."""
    def to_mel(hz):
        hz = np.asarray(hz, dtype=np.float64)
        linear = hz / (200.0 / 3)
        return np.where(hz >= 1000, 15 + np.log(np.maximum(hz, 1000) / 1000) / (np.log(6.4) / 27), linear)

    def to_hz(mel):
        mel = np.asarray(mel, dtype=np.float64)
        return np.where(mel >= 15, 1000 * np.exp((np.log(6.4) / 27) * (mel - 15)), mel * (200.0 / 3))

    bins = np.linspace(0, rate / 2, size // 2 + 1)
    points = to_hz(np.linspace(to_mel(0), to_mel(rate / 2), bands + 2))
    gaps = np.diff(points)
    ramps = points[:, None] - bins[None, :]
    weights = np.maximum(0, np.minimum(-ramps[:-2] / gaps[:-1, None], ramps[2:] / gaps[1:, None]))
    return (weights * (2.0 / (points[2:] - points[:-2]))[:, None]).astype(np.float32)


class Graph:
    def __init__(self, prefix):
        self.prefix, self.nodes, self.initializers, self.count = prefix, [], [], 0

    def name(self, hint):
        self.count += 1
        return "%s%s_%d" % (self.prefix, hint, self.count)

    def const(self, values, dtype=np.float32, hint="c"):
        name = self.name(hint)
        self.initializers.append(numpy_helper.from_array(np.asarray(values, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, output=None, domain=None, outputs=None, **attributes):
        outs = outputs or [output or self.name(op_type)]
        self.nodes.append(helper.make_node(op_type, inputs, outs, domain=domain, **attributes))
        return outs[0] if len(outs) == 1 else outs


def front_end(g):
    """The log-mel front end of the real file, node for node."""
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    constant = lambda values, dtype: g.op("Constant", [], value=numpy_helper.from_array(np.asarray(values, dtype=dtype)))
    padded = g.op("Pad", ["audio_pcm", constant([0, 200, 0, 200], np.int64)], mode="reflect")
    stft = g.op("STFT", [padded, constant(160, np.int64), constant(window, np.float32), constant(400, np.int64)],
                onesided=1)
    bins = g.op("Transpose", [stft], perm=[0, 2, 1, 3])
    start, end, axis, step = ([0], [-1], [2], [1])
    framed = g.op("Slice", [bins] + [constant(v, np.int64) for v in (start, end, axis, step)])
    real = g.op("Gather", [framed, g.op("Constant", [], value_int=0)], axis=3)
    imag = g.op("Gather", [framed, g.op("Constant", [], value_int=1)], axis=3)
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imag, imag])])
    power = g.op("Slice", [power] + [constant(v, np.int64) for v in (start, end, axis, step)])
    mel = g.op("MatMul", [constant(mel_filters(), np.float32), power])
    log = g.op("Div", [g.op("Log", [g.op("Clip", [mel, constant(1e-10, np.float32), ""])]),
                       constant([np.log(10.0)], np.float32)])
    floor = g.op("Sub", [g.op("ReduceMax", [log], keepdims=0), constant(8.0, np.float32)])
    clamped = g.op("Max", [log, floor])
    dims = [g.op("Gather", [g.op("Shape", [clamped]), constant(i, np.int64)], axis=0) for i in range(3)]
    missing = g.op("Sub", [constant(MEL_FRAMES, np.int64), dims[2]])
    shape = g.op("Concat", [g.op("Unsqueeze", [d, constant([0], np.int64)]) for d in dims[:2] + [missing]], axis=0)
    filler = g.op("Mul", [g.op("ConstantOfShape", [shape], value=numpy_helper.from_array(np.ones(1, np.float32))), floor])
    full = g.op("Concat", [clamped, filler], axis=2)
    return g.op("Div", [g.op("Add", [full, constant(4.0, np.float32)]), constant(4.0, np.float32)], output="log_mel")


# Weights


class Weights:
    """Every weight, drawn once. The decoder's weights that both graphs use
    live in the outer graph, as the real file keeps them; the runtime hands
    the outer values to both graphs, so each graph's own stay in it."""

    def __init__(self, ranks_of_words):
        rng = np.random.default_rng(SEED)
        normal = lambda *shape, scale=1.0: (rng.standard_normal(shape) * scale).astype(np.float32)
        d = WIDTH
        # Mostly the change between neighbouring frames: the shape every
        # spectrum shares cancels, what is said stays.
        change = normal(d, MELS, scale=CHANGE_GAIN / np.sqrt(MELS))
        self.conv1 = normal(d, MELS, 3, scale=1 / np.sqrt(MELS * 3))
        self.conv1[:, :, 0] -= change
        self.conv1[:, :, 2] += change
        self.conv1_bias = normal(d, scale=0.1)
        self.conv2 = normal(d, d, 3, scale=1 / np.sqrt(d * 3))
        self.conv2_bias = normal(d, scale=0.1)
        self.encoder_positions = normal(FRAMES, d, scale=0.3)
        self.encoder_layers = [self.layer(normal, cross=False, weight=ENCODER_SELF_WEIGHT) for _ in range(ENCODER_LAYERS)]
        self.encoder_norm = (1 + normal(d, scale=0.1), normal(d, scale=0.1))
        # The loudness channel: the frame's mean log-mel level, which the
        # padding after the clip lacks, carried past the encoder's layers.
        self.conv1[LOUD] = 0.0
        self.conv1[LOUD, :, 1] = 4.0 / MELS
        self.conv1_bias[LOUD] = 2.0
        self.conv2[LOUD] = 0.0
        self.conv2[LOUD, LOUD, 1] = 1.0
        self.conv2_bias[LOUD] = 0.0
        self.encoder_positions[:, LOUD] = 0.0
        for layer in self.encoder_layers:
            untouched(layer, [LOUD])
        self.encoder_norm[0][LOUD], self.encoder_norm[1][LOUD] = LOUDNESS_GAIN, 0.0

        self.tokens = normal(VOCABULARY, d)
        self.tokens[:, MARK] = -SIGNAL
        self.tokens[START, MARK] = SIGNAL
        self.tokens[:, CLOCK] = 0.0
        # Little else at the first position: the audio chooses the language.
        self.tokens[START, 2:] *= 0.1
        self.positions = normal(POSITIONS, d, scale=POSITION_SCALE)
        self.positions[0] *= 0.1
        self.positions[:, MARK] = 0.0
        self.positions[:, CLOCK] = np.where(np.arange(POSITIONS) < END_STEP, -SIGNAL, SIGNAL)
        self.decoder_layers = [self.layer(normal, cross=True) for _ in range(DECODER_LAYERS)]
        for layer in self.decoder_layers:
            untouched(layer, [MARK, CLOCK])
            # Each head's first key dimension is the frame's loudness, which
            # its query always asks for: the heads listen to the clip, and
            # hear what it says, not how loud.
            layer["cross_v"][LOUD] = 0.0
            for head in range(HEADS):
                column = head * HEAD
                layer["cross_k"][:, column] = 0.0
                layer["cross_k"][LOUD, column] = LISTEN
                layer["cross_q"][:, column] = 0.0
                layer["cross_bias"][column] = LISTEN
        # Small in the stream, so the layers' norms hardly see them; the final
        # norm makes them loud.
        self.decoder_norm = (1 + normal(d, scale=0.1), normal(d, scale=0.1))
        self.decoder_norm[0][[MARK, CLOCK]] = SIGNAL_GAIN
        self.decoder_norm[1][[MARK, CLOCK]] = 0.0
        # The crowd of tokens stays far below the few that compete, whose
        # logits spread wide.
        out = normal(d, VOCABULARY, scale=0.02)
        languages = [START + 1 + LANGUAGES.index(code) for code in SPOKEN]
        words = sorted(set(ranks_of_words) | {TEXT_TOKENS - 1})
        for column in languages + words + [END]:
            out[:, column] = normal(d, scale=SPREAD)
            out[MARK, column] = 0.0
            out[CLOCK, column] = 0.0
        out[MARK, languages] = SWITCH
        out[CLOCK, END] = SWITCH
        self.out = out

    @staticmethod
    def layer(normal, cross, weight=None):
        d = WIDTH
        w = lambda rows, cols, scale=1.0: normal(rows, cols, scale=scale / np.sqrt(rows))
        layer = {
            "norm1": (1 + normal(d, scale=0.1), normal(d, scale=0.1)),
            "qkv": w(d, 3 * d, SELF_SHARPNESS),
            # q and v have biases, k has none (as Whisper's projections).
            "qkv_bias": np.concatenate([normal(d, scale=BIAS), np.zeros(d, np.float32), normal(d, scale=BIAS)]),
            "out": w(d, d, weight or SELF_WEIGHT), "out_bias": normal(d, scale=0.1),
            "norm3": (1 + normal(d, scale=0.1), normal(d, scale=0.1)),
            "fc1": w(d, 4 * d), "fc1_bias": normal(4 * d, scale=0.1),
            "fc2": w(4 * d, d), "fc2_bias": normal(d, scale=0.1),
        }
        if cross:
            layer.update({
                "norm2": (1 + normal(d, scale=0.1), normal(d, scale=0.1)),
                "cross_q": w(d, d, CROSS_SHARPNESS), "cross_k": w(d, d, CROSS_SHARPNESS), "cross_v": w(d, d, 2.0),
                "cross_bias": np.concatenate([normal(d, scale=BIAS), np.zeros(d, np.float32), normal(d, scale=BIAS)]),
                "cross_out": w(d, d, CROSS_WEIGHT), "cross_out_bias": normal(d, scale=0.1),
            })
        return layer


def untouched(layer, dims):
    """Keeps a layer from reading or writing the residual stream's `dims`."""
    for key in ("qkv", "cross_q", "fc1"):
        if key in layer:
            layer[key][dims, :] = 0.0
    for key in ("out", "cross_out", "fc2", "out_bias", "cross_out_bias", "fc2_bias"):
        if key in layer:
            layer[key][..., dims] = 0.0


def outer_name(layer, key):
    return "decoder.layers.%d.%s" % (layer, key)


def outer_initializers(weights):
    tensors = {"decoder.embed_tokens": weights.tokens, "decoder.embed_positions": weights.positions,
               "decoder.norm.weight": weights.decoder_norm[0], "decoder.norm.bias": weights.decoder_norm[1],
               "decoder.proj_out": weights.out}
    for index, layer in enumerate(weights.decoder_layers):
        for key, value in layer.items():
            if key in ("cross_k", "cross_v", "cross_bias"):
                continue  # the encoder graph's own
            if isinstance(value, tuple):
                tensors[outer_name(index, key + ".weight")], tensors[outer_name(index, key + ".bias")] = value
            else:
                tensors[outer_name(index, key)] = value
    return [numpy_helper.from_array(v, k) for k, v in tensors.items()]


# Graph pieces shared by the encoder and decoder graphs


def norm(g, x, pair_names, output=None):
    return g.op("LayerNormalization", [x] + list(pair_names), output=output, axis=-1, epsilon=1e-5)


def linear(g, x, weight, bias=None):
    y = g.op("MatMul", [x, weight])
    return g.op("Add", [y, bias]) if bias else y


def gelu(g, x):
    half = g.op("Mul", [x, g.const(0.5)])
    return g.op("Mul", [half, g.op("Add", [g.op("Erf", [g.op("Mul", [x, g.const(1 / np.sqrt(2))])]), g.const(1.0)])])


def heads(g, x):
    """[B, T, d] -> [B, heads, T, head]."""
    return g.op("Transpose", [g.op("Reshape", [x, g.const([0, 0, HEADS, HEAD], np.int64)])], perm=[0, 2, 1, 3])


def merge_heads(g, x):
    return g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1, 3]), g.const([0, 0, WIDTH], np.int64)])


def attend(g, q, k, v, mask=None):
    """Plain attention over [B, heads, T, head] tensors."""
    scores = g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]), g.const(1 / np.sqrt(HEAD))])
    if mask:
        scores = g.op("Add", [scores, mask])
    return g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])


def feed_forward(g, x, prefix):
    h = norm(g, x, (prefix + "norm3.weight", prefix + "norm3.bias"))
    h = gelu(g, linear(g, h, prefix + "fc1", prefix + "fc1_bias"))
    return g.op("Add", [x, linear(g, h, prefix + "fc2", prefix + "fc2_bias")])


def split_qkv(g, qkv):
    return [g.op("Slice", [qkv, g.const([i * WIDTH], np.int64), g.const([(i + 1) * WIDTH], np.int64),
                           g.const([-1], np.int64)]) for i in range(3)]


def logits(g, x, output):
    h = norm(g, x, ("decoder.norm.weight", "decoder.norm.bias"))
    return g.op("MatMul", [h, "decoder.proj_out"], output=output)


def tensor_info(name, dtype, shape):
    return helper.make_tensor_value_info(name, dtype, shape)


# Encoder graph: the audio encoder and the prompt


def encoder_graph(weights):
    g = Graph("e_")
    own = {}

    def weight(name, value):
        own[name] = value
        return name

    x = g.op("Conv", ["encoder_input_ids", weight("e.conv1", weights.conv1), weight("e.conv1_bias", weights.conv1_bias)],
             kernel_shape=[3], pads=[1, 1], strides=[1])
    x = g.op("Gelu", [x], domain="com.microsoft")
    x = g.op("Conv", [x, weight("e.conv2", weights.conv2), weight("e.conv2_bias", weights.conv2_bias)],
             kernel_shape=[3], pads=[1, 1], strides=[2])
    x = g.op("Gelu", [x], domain="com.microsoft")
    x = g.op("Add", [g.op("Transpose", [x], perm=[0, 2, 1]), weight("e.positions", weights.encoder_positions)])
    for index, layer in enumerate(weights.encoder_layers):
        prefix = "e.layers.%d." % index
        for key, value in layer.items():
            if isinstance(value, tuple):
                weight(prefix + key + ".weight", value[0])
                weight(prefix + key + ".bias", value[1])
            else:
                weight(prefix + key, value)
        h = norm(g, x, (prefix + "norm1.weight", prefix + "norm1.bias"))
        q, k, v = split_qkv(g, g.op("Add", [g.op("MatMul", [h, prefix + "qkv"]), prefix + "qkv_bias"]))
        mixed = merge_heads(g, attend(g, heads(g, q), heads(g, k), heads(g, v)))
        x = g.op("Add", [x, linear(g, mixed, prefix + "out", prefix + "out_bias")])
        x = feed_forward(g, x, prefix)
    hidden = norm(g, x, (weight("e.norm.weight", weights.encoder_norm[0]), weight("e.norm.bias", weights.encoder_norm[1])),
                  output="encoder_hidden_states")

    # The prompt: every position at once, each attending to those before it.
    y = g.op("Gather", ["decoder.embed_tokens", "decoder_input_ids"], axis=0)
    length = g.op("Gather", [g.op("Shape", ["decoder_input_ids"]), g.const(1, np.int64)], axis=0)
    length1 = g.op("Unsqueeze", [length, g.const([0], np.int64)])
    y = g.op("Add", [y, g.op("Slice", ["decoder.embed_positions", g.const([0], np.int64), length1,
                                       g.const([0], np.int64), g.const([1], np.int64)])])
    places = g.op("Range", [g.const(0, np.int64), length, g.const(1, np.int64)])
    later = g.op("Less", [g.op("Unsqueeze", [places, g.const([1], np.int64)]),
                          g.op("Unsqueeze", [places, g.const([0], np.int64)])])
    mask = g.op("Where", [later, g.const(-1e9), g.const(0.0)])
    for index in range(DECODER_LAYERS):
        prefix = "decoder.layers.%d." % index
        h = norm(g, y, (prefix + "norm1.weight", prefix + "norm1.bias"))
        # The bias is added whole: slicing an outer weight by constants would be
        # folded away, and the runtime feeds every graph the same outer values.
        qh, kh, vh = (heads(g, part) for part in
                      split_qkv(g, g.op("Add", [g.op("MatMul", [h, prefix + "qkv"]), prefix + "qkv_bias"])))
        g.op("Identity", [kh], output="present_key_self_%d" % index)
        g.op("Identity", [vh], output="present_value_self_%d" % index)
        mixed = merge_heads(g, attend(g, qh, kh, vh, mask))
        y = g.op("Add", [y, linear(g, mixed, prefix + "out", prefix + "out_bias")])

        h = norm(g, y, (prefix + "norm2.weight", prefix + "norm2.bias"))
        cq = g.op("MatMul", [h, prefix + "cross_q"])
        layer = weights.decoder_layers[index]
        ck = g.op("MatMul", [hidden, weight("e.cross_k_%d" % index, layer["cross_k"])])
        cv = g.op("MatMul", [hidden, weight("e.cross_v_%d" % index, layer["cross_v"])])
        bias = weight("e.cross_bias_%d" % index, layer["cross_bias"])
        attended, _, _ = g.op("MultiHeadAttention", [cq, ck, cv, bias], domain="com.microsoft",
                              outputs=[g.name("crossAttention"), "present_key_cross_%d" % index,
                                       "present_value_cross_%d" % index], num_heads=HEADS)
        y = g.op("Add", [y, linear(g, attended, prefix + "cross_out", prefix + "cross_out_bias")])
        y = feed_forward(g, y, prefix)
    logits(g, y, "logits")

    for name, value in own.items():
        g.initializers.append(numpy_helper.from_array(value, name))
    batch, prompt = "batch_size", "decode_sequence_length"
    outs = [tensor_info("logits", F32, [batch, prompt, VOCABULARY]),
            tensor_info("encoder_hidden_states", F32, [batch, FRAMES, WIDTH])]
    outs += [tensor_info("present_%s_self_%d" % (kind, i), F32, [batch, HEADS, prompt, HEAD])
             for i in range(DECODER_LAYERS) for kind in ("key", "value")]
    outs += [tensor_info("present_%s_cross_%d" % (kind, i), F32, [batch, HEADS, FRAMES, HEAD])
             for i in range(DECODER_LAYERS) for kind in ("key", "value")]
    ins = [tensor_info("encoder_input_ids", F32, [batch, MELS, MEL_FRAMES]),
           tensor_info("decoder_input_ids", I32, [batch, prompt])]
    return helper.make_graph(g.nodes, "encoder_decoder_init subgraph", ins, outs, g.initializers)


# Decoder graph: one step over the past keys and values


def decoder_graph(weights):
    g = Graph("d_")
    y = g.op("Gather", ["decoder.embed_tokens", "input_ids"], axis=0)
    # The position is the length of the past, read from its shape.
    length = g.op("Gather", [g.op("Shape", ["input_ids"]), g.const(1, np.int64)], axis=0)
    past = g.op("Gather", [g.op("Shape", ["past_key_self_0"]), g.const(2, np.int64)], axis=0)
    start = g.op("Unsqueeze", [past, g.const([0], np.int64)])
    end = g.op("Unsqueeze", [g.op("Add", [past, length]), g.const([0], np.int64)])
    y = g.op("Add", [y, g.op("Slice", ["decoder.embed_positions", start, end, g.const([0], np.int64),
                                       g.const([1], np.int64)])])
    for index in range(DECODER_LAYERS):
        prefix = "decoder.layers.%d." % index
        h = norm(g, y, (prefix + "norm1.weight", prefix + "norm1.bias"))
        q, k, v = split_qkv(g, g.op("MatMul", [h, prefix + "qkv"]))
        attended, _, _ = g.op("MultiHeadAttention", [q, k, v, prefix + "qkv_bias", "", "", "past_key_self_%d" % index,
                                                     "past_value_self_%d" % index], domain="com.microsoft",
                              outputs=[g.name("selfAttention"), "present_key_self_%d" % index,
                                       "present_value_self_%d" % index], num_heads=HEADS)
        y = g.op("Add", [y, linear(g, attended, prefix + "out", prefix + "out_bias")])
        h = norm(g, y, (prefix + "norm2.weight", prefix + "norm2.bias"))
        cq = g.op("MatMul", [h, prefix + "cross_q"])
        # The cross keys and values were biased when the encoder graph made them.
        query_bias = weights.decoder_layers[index]["cross_bias"].copy()
        query_bias[WIDTH:] = 0
        attended = g.op("MultiHeadAttention", [cq, "past_key_cross_%d" % index, "past_value_cross_%d" % index,
                                               g.const(query_bias, hint="crossBias")],
                        domain="com.microsoft", num_heads=HEADS)
        y = g.op("Add", [y, linear(g, attended, prefix + "cross_out", prefix + "cross_out_bias")])
        y = feed_forward(g, y, prefix)
    logits(g, y, "logits")

    batch, past_length, total = "batch_size", "past_decode_sequence_length", "total_decode_sequence_length"
    ins = [tensor_info("input_ids", I32, [batch, 1])]
    ins += [tensor_info("past_%s_self_%d" % (kind, i), F32, [batch, HEADS, past_length, HEAD])
            for i in range(DECODER_LAYERS) for kind in ("key", "value")]
    ins += [tensor_info("past_%s_cross_%d" % (kind, i), F32, [batch, HEADS, "encode_sequence_length", HEAD])
            for i in range(DECODER_LAYERS) for kind in ("key", "value")]
    outs = [tensor_info("logits", F32, [batch, 1, VOCABULARY])]
    outs += [tensor_info("present_%s_self_%d" % (kind, i), F32, [batch, HEADS, total, HEAD])
             for i in range(DECODER_LAYERS) for kind in ("key", "value")]
    return helper.make_graph(g.nodes, "decoder subgraph", ins, outs, g.initializers)


def end_to_end(rank_path):
    ranks = rank_table(rank_path)
    text_tokens = text_vocabulary(ranks)
    special, first_time = special_tokens()
    assert len(text_tokens) + len(special) == VOCABULARY
    word_ids = []
    for word in WORDS:
        parts = bpe(word.encode("utf-8"), ranks)
        if len(parts) != 1:
            sys.exit("whisper_end_to_end: %r is not one token" % word)
        word_ids.append(ranks[parts[0]])
    weights = Weights(word_ids)

    g = Graph("")
    log_mel = front_end(g)
    search = helper.make_node(
        "BeamSearch", [log_mel, "max_length", "min_length", "num_beams", "num_return_sequences", "length_penalty",
                       "repetition_penalty", "", "", "", "", ""], ["sequences"], name="BeamSearch_node",
        domain="com.microsoft", eos_token_id=END, pad_token_id=END, decoder_start_token_id=START,
        no_repeat_ngram_size=0, early_stopping=1, model_type=2,
        decoder=decoder_graph(weights), encoder=encoder_graph(weights))
    g.nodes.append(search)
    g.op("Cast", ["sequences"], output="generated_ids", to=I64)
    g.nodes.append(bpe_decoder_node(text_tokens, special, first_time))
    scalar = lambda name, dtype: tensor_info(name, dtype, [1])
    inputs = [tensor_info("audio_pcm", F32, [1, "sample_len"]), scalar("max_length", I32), scalar("min_length", I32),
              scalar("num_beams", I32), scalar("num_return_sequences", I32), scalar("length_penalty", F32),
              scalar("repetition_penalty", F32)]
    graph = helper.make_graph(g.nodes, "whisper end to end", inputs,
                              [helper.make_tensor_value_info("str", TensorProto.STRING, ["N", "text"])],
                              outer_initializers(weights) + g.initializers)
    model = helper.make_model(graph, producer_name="orvanta-tests", opset_imports=[
        helper.make_opsetid("ai.onnx", 17), helper.make_opsetid("com.microsoft", 1),
        helper.make_opsetid("ai.onnx.contrib", 1)])
    model.ir_version = 8
    return model


# Inputs the converter must refuse


def faulty(model):
    def copy():
        other = onnx.ModelProto()
        other.CopyFrom(model)
        return other, next(n for n in other.graph.node if n.op_type == "BeamSearch")

    cases = {}
    other, search = copy()
    search.op_type = "GreedySearch"
    cases["no-beam-search"] = other
    other, search = copy()
    next(a for a in search.attribute if a.name == "model_type").i = 1
    cases["not-whisper-search"] = other
    other, _ = copy()
    other.graph.node.remove(next(n for n in other.graph.node if n.op_type == "BpeDecoder"))
    cases["no-bpe-decoder"] = other
    # " the" moved to rank 256, ahead of the tokens it is merged from.
    other, _ = copy()
    node = next(n for n in other.graph.node if n.op_type == "BpeDecoder")
    vocab = next(a for a in node.attribute if a.name == "id_vocab")
    lines = vocab.s.decode("utf-8").split("\n")
    at = lines.index("Ġthe")
    lines[256], lines[at] = lines[at], lines[256]
    vocab.s = "\n".join(lines).encode("utf-8")
    cases["not-rank-table"] = other
    return cases


def front_end_model():
    g = Graph("")
    out = front_end(g)
    graph = helper.make_graph(g.nodes, "whisper front end", [tensor_info("audio_pcm", F32, [1, "sample_len"])],
                              [tensor_info(out, F32, [1, MELS, MEL_FRAMES])], g.initializers)
    model = helper.make_model(graph, producer_name="orvanta-tests", opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) not in (3, 4, 5):
        sys.exit(__doc__.split("\n\n")[1])
    model = end_to_end(sys.argv[2])
    # The real file spells the default domain "ai.onnx", which this checker
    # does not take for "".
    checked = onnx.ModelProto()
    checked.CopyFrom(model)
    checked.opset_import[0].domain = ""
    onnx.checker.check_model(checked)
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    onnx.save(model, sys.argv[1])
    if len(sys.argv) >= 4:
        os.makedirs(sys.argv[3], exist_ok=True)
        for name, other in faulty(model).items():
            onnx.save(other, os.path.join(sys.argv[3], name + ".onnx"))
    if len(sys.argv) == 5:
        onnx.save(front_end_model(), sys.argv[4])


if __name__ == "__main__":
    main()
