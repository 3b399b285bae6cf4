#!/usr/bin/python3
"""Generated Kokoro version 3 models whose audio spells out the tokens and their durations, made with python3-onnx.

usage: kokoro_v3_fixtures.py install <root> [key=value ...]

Writes <root>/base, <root>/fast and <root>/decoder as an installation holds
them: the seven base models, "KokoroAlbert_<b>" and "KokoroSourceGenerator"
plus "native-source.json" in fast, "KokoroDecoderPre_<B>" in decoder.

What the models do (C = 4 channels; f = frames; the test style has timbre
value 0 = 0.25 and prosody value 0 = 0.5, all other style values 0):
  Albert(_b)   "input_ids", "attention_mask" int32 [1, L] -> "bert_dur" float
               [1, L, 768]: channel 0 = id x mask, channel 1 = sum(mask),
               channel 2 = sum of ids where the mask is 0 (the padding).
  PostAlbert   "bert_dur" fp16 [1, n, 768], "input_ids", "attention_mask" int32
               [1, n], "style_s" fp16 [1, 128], "speed" fp16 [1] -> "duration"
               float [1, n] = ((id mod 3) + 1.4 + 1000 e) / speed, where e is
               nonzero when bert_dur disagrees with the ids or the mask;
               "d" float [1, n, C] and "t_en" float [1, C, n] = id.
  Alignment    "pred_dur" int32 [1, n], "d" float (declared float: the run
               converts), "t_en" fp16 -> "asr", "en" float [1, C, f]: each
               token's value repeated over its frames.
  Prosody      "en" fp16, "style_s" fp16 -> "F0", "N" fp16 [1, 2f]: two values
               a frame, F0 = 50 + id + 40 (style_s[0] - 0.5) Hz, N = id.
  Decoder_B    "asr" fp16 [1, C, B], "F0_curve", "N_pred" fp16 [1, 2B],
               "style_timbre" fp16 [1, 128], "mask" fp16 [1, 1, B] ->
               "features" fp16 [1, 2, 2B]: channel 0 = F0 - 50 + 40
               (timbre[0] - 0.25), channel 1 = (asr + N) / 2, both 999 where
               the mask is 0.
  SourceGenerator
    generator=plain: "features" float [1, 2, k], "har" float [1, 22, h],
               "style_timbre" fp16 [1, 128];
    generator=ref: "x_pre" float [1, 2, k], "har", "ref_s" float [1, 256],
               "mask" [1, 1, k], "mask_x10" [1, 1, 10k], "mask_x60" [1, 1, 60k+1]
               float, and with weights=channel|time "weights_x10" fp16
               [1, 1, a] | [1, a, 1] and "weights_x60" alike;
    output=audio|waveform: that output, float [1, 600f]; output=x_pre
               (plain only: ref already takes an input of that name):
               "x_pre" float [1, 1, 600f] at half amplitude for the tail.
               Frame t sounds id = (channel 0 + channel 1) / 2 at half-frame 2t
               (ref also adds 40 (ref_s[0] - 0.25) + 40 (ref_s[128] - 0.5)).
               The amplitude is 0.5, times 0 unless h = 60k + 1 (and, for ref,
               the masks are all ones of those lengths and the weights 2^-10).
  Noise        "F0_curve" float [1, 2f], "style_timbre" float [1, 128] ->
               "x_source_0", "x_source_1" float [1, 1, 2f] = F0 - 50 + 40
               (timbre[0] - 0.25).
  Vocoder      "asr" fp16 [1, C, f], "F0_curve", "N_pred" fp16 [1, 2f],
               "style_timbre" fp16, "x_source_0", "x_source_1" fp16 [1, 1, 2f]
               -> "x_pre" float [1, 1, 600f]: id = (x_source_0 + asr) / 2,
               amplitude 0.25.
  Tail         "x_pre" float [1, 1, s] -> "audio" float [1, s] = 2 x_pre.
Every tone: 600 samples of A sin(2 pi (400 + 40 id) m / 24000), m = 0..599,
whole cycles, so frames join smoothly.

Options: albert=[16,32] decoder=[24,40] (comma lists; empty for none),
generator=[plain]|ref, output=[audio]|waveform|x_pre, weights=[none]|channel|time,
form=[mlmodelc]|mlpackage, skip=<bundle name> (leave one model out), and models
that break their contract: durations=<comma list> (PostAlbert gives these
durations whatever the ids), albert_short=1 (a bucketed "bert_dur" of b/2
rows), f0_single=1 ("F0" one value a frame), tail_short=1 ("audio" without
its first sample).
"""
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "tests", "support"))
sys.path.insert(0, HERE)
from onnx import TensorProto, helper  # noqa: E402
from onnx_fixtures import const, graph, vi, write  # noqa: E402
import kokoro_v3_native_source_reference as native  # noqa: E402

F, H, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
C = 4
node = helper.make_node


class Graph:
    """Collects nodes and constants; names are made unique per graph."""

    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def op(self, kind, inputs, hint=None, **attrs):
        out = self.name(hint or kind.lower())
        self.nodes.append(node(kind, inputs, [out], **attrs))
        return out

    def out(self, kind, inputs, name, **attrs):
        self.nodes.append(node(kind, inputs, [name], **attrs))
        return name

    def k(self, values, dtype=F, dims=None):
        name = self.name("c")
        values = values if isinstance(values, list) else [values]
        self.inits.append(const(name, values, dtype, [] if dims is None and len(values) == 1 else dims))
        return name

    def ints(self, values):
        name = self.name("i")
        self.inits.append(const(name, values, I64))
        return name

    def f(self, x):
        return self.op("Cast", [x], to=F)

    def pick(self, x, index, axis):
        """Gather one index along an axis (the axis goes away)."""
        return self.op("Gather", [x, self.k(index, I64)], axis=axis)

    def total(self, x, keep=1):
        return self.op("ReduceSum", [x, self.ints([1])], keepdims=keep)

    def sum_all(self, x):
        flat = self.op("Reshape", [x, self.ints([1, -1])])
        return self.op("ReduceSum", [flat, self.ints([1])], keepdims=1)

    def mean_all(self, x):
        flat = self.op("Reshape", [self.f(x), self.ints([1, -1])])
        return self.op("ReduceMean", [flat], axes=[1], keepdims=1)

    def twice(self, x):
        """[1, T] -> [1, 2T], every value twice."""
        col = self.op("Unsqueeze", [x, self.ints([2])])
        return self.op("Reshape", [self.op("Concat", [col, col], axis=2), self.ints([1, -1])])

    def length(self, x, axis):
        return self.f(self.op("Gather", [self.op("Shape", [x]), self.k(axis, I64)], axis=0))

    def tone(self, ids_per_frame, amplitude, name, shape):
        """ids [1, f] -> 600 samples a frame of amplitude x sin(2 pi (400 + 40 id) m / 24000)."""
        col = self.op("Reshape", [ids_per_frame, self.ints([-1, 1])])
        freq = self.op("Add", [self.op("Mul", [col, self.k(40.0)]), self.k(400.0)])
        step = [2 * math.pi * m / 24000 for m in range(600)]
        wave = self.op("Sin", [self.op("Mul", [freq, self.k(step, F, [1, 600])])])
        loud = self.op("Mul", [wave, amplitude])
        return self.out("Reshape", [loud, self.ints(shape)], name)

    def every_other(self, x):
        """[1, 2f] -> [1, f], the values at even positions."""
        pairs = self.op("Reshape", [x, self.ints([-1, 2])])
        return self.op("Reshape", [self.pick(pairs, 0, 1), self.ints([1, -1])])

    def model(self, name, inputs, outputs):
        return graph(self.nodes, name, inputs, outputs, self.inits)


def style_term(g, style, index, expected):
    """40 (style[index] - expected): zero for the test style."""
    value = g.pick(g.f(style), index, 1)
    return g.op("Mul", [g.op("Sub", [value, g.k(expected)]), g.k(40.0)])


def albert_model(length, short=False):
    g = Graph()
    ids, mask = g.f("input_ids"), g.f("attention_mask")
    masked = g.op("Mul", [ids, mask])
    ch0 = g.op("Unsqueeze", [masked, g.ints([2])])
    ones = g.op("Add", [g.op("Mul", [ch0, g.k(0.0)]), g.k(1.0)])
    ch1 = g.op("Mul", [ones, g.op("Unsqueeze", [g.total(mask), g.ints([2])])])
    padding = g.op("Mul", [ids, g.op("Sub", [g.k(1.0), mask])])
    ch2 = g.op("Mul", [ones, g.op("Unsqueeze", [g.total(padding), g.ints([2])])])
    rest = g.op("Mul", [ch0, g.k([0.0] * 765, F, [1, 1, 765])])
    full = g.op("Concat", [ch0, ch1, ch2, rest], axis=2)
    if short:
        g.out("Slice", [full, g.ints([0]), g.ints([length // 2]), g.ints([1])], "bert_dur")
    else:
        g.out("Identity", [full], "bert_dur")
    dim = length if length else "L"
    return g.model("albert", [vi("input_ids", I32, [1, dim]), vi("attention_mask", I32, [1, dim])],
                   [vi("bert_dur", F, [1, length // 2 if short else dim, 768])])


def post_albert(durations=None):
    g = Graph()
    bert = g.f("bert_dur")
    ids = g.f("input_ids")
    mask = g.f("attention_mask")
    bid, bmask, bpad = g.pick(bert, 0, 2), g.pick(bert, 1, 2), g.pick(bert, 2, 2)
    err = g.op("Abs", [g.op("Sub", [bid, ids])])
    err = g.op("Add", [err, g.op("Abs", [g.op("Sub", [bmask, g.total(mask)])])])
    err = g.op("Add", [err, g.op("Abs", [bpad])])
    base = g.op("Add", [g.op("Mod", [ids, g.k(3.0)], fmod=1), g.k(1.4)])
    raw = g.op("Add", [base, g.op("Mul", [err, g.k(1000.0)])])
    if durations:
        g.out("Identity", [g.k(durations, F, [1, len(durations)])], "duration")
    else:
        g.out("Div", [raw, g.f("speed")], "duration")
    col = g.op("Unsqueeze", [ids, g.ints([2])])
    g.out("Mul", [col, g.k([1.0] * C, F, [1, 1, C])], "d")
    row = g.op("Unsqueeze", [ids, g.ints([1])])
    g.out("Mul", [row, g.k([1.0] * C, F, [1, C, 1])], "t_en")
    return g.model("post_albert", [vi("bert_dur", H, [1, "n", 768]), vi("input_ids", I32, [1, "n"]),
                                   vi("attention_mask", I32, [1, "n"]), vi("style_s", H, [1, 128]), vi("speed", H, [1])],
                   [vi("duration", F, [1, len(durations) if durations else "n"]), vi("d", F, [1, "n", C]), vi("t_en", F, [1, C, "n"])])


def alignment():
    g = Graph()
    dur = g.op("Reshape", [g.f("pred_dur"), g.ints([-1])])
    ends = g.op("CumSum", [dur, g.k(0, I64)])
    starts = g.op("Sub", [ends, dur])
    total = g.op("ReduceSum", [dur], keepdims=0)
    t = g.op("Range", [g.k(0.0), total, g.k(1.0)])
    t_row = g.op("Unsqueeze", [t, g.ints([0])])
    s_col, e_col = g.op("Unsqueeze", [starts, g.ints([1])]), g.op("Unsqueeze", [ends, g.ints([1])])
    inside = g.op("And", [g.op("Not", [g.op("Less", [t_row, s_col])]), g.op("Less", [t_row, e_col])])
    align = g.f(inside)
    g.out("MatMul", [g.f("t_en"), align], "asr")
    g.out("MatMul", [g.op("Transpose", ["d"], perm=[0, 2, 1]), align], "en")
    return g.model("alignment", [vi("pred_dur", I32, [1, "n"]), vi("d", F, [1, "n", C]), vi("t_en", H, [1, C, "n"])],
                   [vi("asr", F, [1, C, "f"]), vi("en", F, [1, C, "f"])])


def prosody(f0_single=False):
    g = Graph()
    ids = g.pick(g.f("en"), 0, 1)
    f0 = g.op("Add", [g.op("Add", [ids, g.k(50.0)]), style_term(g, "style_s", 0, 0.5)])
    g.out("Cast", [f0 if f0_single else g.twice(f0)], "F0", to=H)
    g.out("Cast", [g.twice(ids)], "N", to=H)
    return g.model("prosody", [vi("en", H, [1, C, "f"]), vi("style_s", H, [1, 128])],
                   [vi("F0", H, [1, "k"]), vi("N", H, [1, "k"])])


def decoder_model(bucket):
    g = Graph()
    mask2 = g.twice(g.op("Reshape", [g.f("mask"), g.ints([1, -1])]))
    off = g.op("Mul", [g.op("Sub", [g.k(1.0), mask2]), g.k(999.0)])
    f0 = g.op("Add", [g.op("Sub", [g.f("F0_curve"), g.k(50.0)]), style_term(g, "style_timbre", 0, 0.25)])
    asr2 = g.twice(g.pick(g.f("asr"), 0, 1))
    both = g.op("Mul", [g.op("Add", [asr2, g.f("N_pred")]), g.k(0.5)])
    ch0 = g.op("Add", [g.op("Mul", [f0, mask2]), off])
    ch1 = g.op("Add", [g.op("Mul", [both, mask2]), off])
    stacked = g.op("Concat", [g.op("Unsqueeze", [ch0, g.ints([1])]), g.op("Unsqueeze", [ch1, g.ints([1])])], axis=1)
    g.out("Cast", [stacked], "features", to=H)
    return g.model("decoder", [vi("asr", H, [1, C, bucket]), vi("F0_curve", H, [1, 2 * bucket]), vi("N_pred", H, [1, 2 * bucket]),
                               vi("style_timbre", H, [1, 128]), vi("mask", H, [1, 1, bucket])],
                   [vi("features", H, [1, 2, 2 * bucket])])


def source_generator(generator, output, weights):
    g = Graph()
    feats = "features" if generator == "plain" else "x_pre"
    x = g.f(feats)
    ids2 = g.op("Mul", [g.op("Add", [g.pick(x, 0, 1), g.pick(x, 1, 1)]), g.k(0.5)])
    ids = g.every_other(ids2)
    k = g.length(feats, 2)
    har_ok = g.f(g.op("Equal", [g.length("har", 2), g.op("Add", [g.op("Mul", [k, g.k(60.0)]), g.k(1.0)])]))
    amp = g.op("Mul", [har_ok, g.k(0.5)])
    inputs = [vi(feats, F, [1, 2, "k"]), vi("har", F, [1, 22, "h"])]
    if generator == "plain":
        inputs.append(vi("style_timbre", H, [1, 128]))
    else:
        ids = g.op("Add", [ids, style_term(g, "ref_s", 0, 0.25)])
        ids = g.op("Add", [ids, style_term(g, "ref_s", 128, 0.5)])
        for mask, times, extra in (("mask", 1, 0), ("mask_x10", 10, 0), ("mask_x60", 60, 1)):
            fits = g.f(g.op("Equal", [g.length(mask, 2), g.op("Add", [g.op("Mul", [k, g.k(float(times))]), g.k(float(extra))])]))
            amp = g.op("Mul", [amp, g.op("Mul", [fits, g.mean_all(mask)])])
        inputs += [vi("ref_s", F, [1, 256]), vi("mask", F, [1, 1, "k"]), vi("mask_x10", F, [1, 1, "a"]), vi("mask_x60", F, [1, 1, "h"])]
        if weights != "none":
            for name, dim in (("weights_x10", "a"), ("weights_x60", "h")):
                amp = g.op("Mul", [amp, g.op("Mul", [g.mean_all(name), g.k(1024.0)])])
                inputs.append(vi(name, H, [1, 1, dim] if weights == "channel" else [1, dim, 1]))
    if output == "x_pre":
        g.tone(ids, g.op("Mul", [amp, g.k(0.5)]), "x_pre", [1, 1, -1])
        outputs = [vi("x_pre", F, [1, 1, "s"])]
    else:
        g.tone(ids, amp, output, [1, -1])
        outputs = [vi(output, F, [1, "s"])]
    return g.model("source_generator", inputs, outputs)


def noise():
    g = Graph()
    value = g.op("Add", [g.op("Sub", ["F0_curve", g.k(50.0)]), style_term(g, "style_timbre", 0, 0.25)])
    shaped = g.op("Unsqueeze", [value, g.ints([1])])
    g.out("Identity", [shaped], "x_source_0")
    g.out("Identity", [shaped], "x_source_1")
    return g.model("noise", [vi("F0_curve", F, [1, "k"]), vi("style_timbre", F, [1, 128])],
                   [vi("x_source_0", F, [1, 1, "k"]), vi("x_source_1", F, [1, 1, "k"])])


def vocoder():
    g = Graph()
    src = g.every_other(g.op("Reshape", [g.op("Mul", [g.op("Add", [g.f("x_source_0"), g.f("x_source_1")]), g.k(0.5)]),
                                         g.ints([1, -1])]))
    asr = g.pick(g.f("asr"), 0, 1)
    ids = g.op("Mul", [g.op("Add", [src, asr]), g.k(0.5)])
    g.tone(ids, g.k(0.25), "x_pre", [1, 1, -1])
    return g.model("vocoder", [vi("asr", H, [1, C, "f"]), vi("F0_curve", H, [1, "k"]), vi("N_pred", H, [1, "k"]),
                               vi("style_timbre", H, [1, 128]), vi("x_source_0", H, [1, 1, "k"]), vi("x_source_1", H, [1, 1, "k"])],
                   [vi("x_pre", F, [1, 1, "s"])])


def tail(short=False):
    g = Graph()
    flat = g.op("Reshape", [g.op("Mul", ["x_pre", g.k(2.0)]), g.ints([1, -1])])
    if short:
        g.out("Slice", [flat, g.ints([1]), g.ints([2 ** 62]), g.ints([1])], "audio")
    else:
        g.out("Identity", [flat], "audio")
    return g.model("tail", [vi("x_pre", F, [1, 1, "s"])], [vi("audio", F, [1, "s"])])


def sizes(text):
    return [int(v) for v in text.split(",") if v]


def install(root, albert="16,32", decoder="24,40", generator="plain", output="audio", weights="none", form="mlmodelc", skip="",
            durations="", albert_short="0", f0_single="0", tail_short="0"):
    folders = {name: os.path.join(root, name) for name in ("base", "fast", "decoder")}
    for path in folders.values():
        os.makedirs(path, exist_ok=True)
    scripted = [float(v) for v in durations.split(",") if v]
    models = [("base", "KokoroAlbert", albert_model(None)), ("base", "KokoroPostAlbert", post_albert(scripted)),
              ("base", "KokoroAlignment", alignment()), ("base", "KokoroProsody_v2", prosody(f0_single == "1")),
              ("base", "KokoroNoise_v2", noise()), ("base", "KokoroVocoder", vocoder()),
              ("base", "KokoroTail_v2", tail(tail_short == "1"))]
    models += [("fast", f"KokoroAlbert_{b}", albert_model(b, albert_short == "1")) for b in sizes(albert)]
    models += [("decoder", f"KokoroDecoderPre_{b}", decoder_model(b)) for b in sizes(decoder)]
    models.append(("fast", "KokoroSourceGenerator", source_generator(generator, output, weights)))
    for folder, bundle, model in models:
        if bundle == skip:
            continue
        path = os.path.join(folders[folder], f"{bundle}.{form}")
        os.makedirs(path, exist_ok=True)
        write(model, os.path.join(path, "model.onnx"))
    native.params(os.path.join(folders["fast"], "native-source.json"))


def main(argv):
    if len(argv) < 3 or argv[1] != "install":
        sys.exit(__doc__)
    os.makedirs(argv[2], exist_ok=True)
    install(argv[2], **dict(arg.split("=", 1) for arg in argv[3:]))


if __name__ == "__main__":
    main(sys.argv)
