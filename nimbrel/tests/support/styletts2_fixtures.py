#!/usr/bin/python3
"""The StyleTTS2 model set as tiny ONNX graphs whose audio spells the token ids.

usage: styletts2_fixtures.py models <folder> [default=1|0] [buckets=64,128,256]

Writes "<name>.mlmodelc/model.onnx" into <folder> (a repository folder such
as "styletts2"): the eight default models (default=1) and the BERT and
sampler models of each listed bucket (buckets= with no value writes none).
Inputs, outputs and types are the pipeline's; T is 57 for the default BERT
and sampler, else the bucket size; n, f are free.

  text_encoder      t_en [1,4,n] = id + 1000 c + text_mask
                    + 100000 (input_lengths - n)
  bert              bert_dur [1,T,8] = id m + 0.5 j; d_en [1,4,T] = (id+1) m - 1
                    + 1000 c  (m = attention_mask, 0 past the ids)
  ref_encoder       ref_s [1,256] = mean of the mel
  sampler           s_pred [1,256] = features + 1 + 1e-3 noise_in
                    + 1e-4 noises_aux[0]
  duration          d [1,n,4] = id + 100 c (id = d_en row 0 + text_mask);
                    duration_logits [1,n,8]: +30 for the first
                    2 + (id mod 3) + (s[0] > 0.5) bins, -30 after
  f0n_har_source    F0_pred, N_pred [1,2f]: en rows 0 and 1 - 100, each frame
                    twice; har_source [1,1,300 f]: en row 0, 300 times a frame
  decoder_pre       x_pre [1,512,2f]: row 0 = mean of asr row 0 (each frame
                    twice), F0_pred and N_pred; row 1 = ref[0]; others 0
  decoder_upsample  audio [1,150 h]: a phase-continuous sine at
                    200 + 40 v Hz, v = mean of x_pre row 0 (150 samples a
                    column) and har_source, amplitude 0.25 (x_pre[1,0] + ref[0])

So with the pipeline's one-frame shift, token i of duration d_i sounds at
200 + 40 id_i Hz for d_i frames of 300 samples (the first token one frame
more, the last one less), at amplitude ref[0] / 2.
"""
import math
import os
import sys

from onnx import TensorProto

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_fixtures import vi, const, node, save_graph  # noqa: E402

F32, F64, I32, I64 = TensorProto.FLOAT, TensorProto.DOUBLE, TensorProto.INT32, TensorProto.INT64
DEFAULT_T = 57
BUCKETS = (64, 128, 256)
HOP = 300
RATE = 24000


def i64(name, values):
    return const(name, I64, [len(values)], values)


def f32(name, dims, values):
    return const(name, F32, dims, values)


def save(nodes, name, inputs, outputs, inits, path):
    """save_graph with only the constants the nodes read."""
    read = {name for n in nodes for name in n.input}
    save_graph(nodes, name, inputs, outputs, [i for i in inits if i.name in read], path)


def bundle_path(folder, name):
    return os.path.join(folder, name + ".mlmodelc", "model.onnx")


def text_encoder(path):
    nodes = [
        node("Cast", ["tokens"], ["ids"], to=F32),
        node("Cast", ["input_lengths"], ["length"], to=F32),
        node("Shape", ["tokens"], ["shape"]),
        node("Gather", ["shape", "one"], ["n64"], axis=0),
        node("Cast", ["n64"], ["n"], to=F32),
        node("Sub", ["length", "n"], ["length_error"]),
        node("Mul", ["length_error", "big"], ["penalty"]),
        node("Add", ["ids", "text_mask"], ["masked"]),
        node("Add", ["masked", "penalty"], ["row"]),
        node("Unsqueeze", ["row", "axis1"], ["row3"]),
        node("Add", ["row3", "channel_offsets"], ["t_en"]),
    ]
    inits = [i64("one", [1]), f32("big", [], [100000.0]), i64("axis1", [1]),
             f32("channel_offsets", [1, 4, 1], [0.0, 1000.0, 2000.0, 3000.0])]
    save(nodes, "text_encoder",
               [vi("tokens", I32, [1, "n"]), vi("input_lengths", I32, [1]), vi("text_mask", F32, [1, "n"])],
               [vi("t_en", F32, [1, 4, "n"])], inits, path)


def bert(path, t):
    nodes = [
        node("Cast", ["tokens"], ["ids"], to=F32),
        node("Cast", ["attention_mask"], ["mask"], to=F32),
        node("Add", ["ids", "one"], ["ids1"]),
        node("Mul", ["ids1", "mask"], ["kept1"]),
        node("Sub", ["kept1", "one"], ["kept"]),
        node("Unsqueeze", ["kept", "axis1"], ["kept3"]),
        node("Add", ["kept3", "channel_offsets"], ["d_en"]),
        node("Mul", ["ids", "mask"], ["masked_ids"]),
        node("Unsqueeze", ["masked_ids", "axis2"], ["masked3"]),
        node("Add", ["masked3", "halves"], ["bert_dur"]),
    ]
    inits = [f32("one", [], [1.0]), i64("axis1", [1]), i64("axis2", [2]),
             f32("channel_offsets", [1, 4, 1], [0.0, 1000.0, 2000.0, 3000.0]),
             f32("halves", [1, 1, 8], [0.5 * j for j in range(8)])]
    save(nodes, "bert", [vi("tokens", I32, [1, t]), vi("attention_mask", I32, [1, t])],
               [vi("bert_dur", F32, [1, t, 8]), vi("d_en", F32, [1, 4, t])], inits, path)


def ref_encoder(path):
    nodes = [
        node("ReduceMean", ["mel"], ["mean"], keepdims=0),
        node("Add", ["mean", "zeros"], ["ref_s"]),
    ]
    save(nodes, "ref_encoder", [vi("mel", F32, [1, 1, 80, "f"])], [vi("ref_s", F32, [1, 256])],
               [f32("zeros", [1, 256], [0.0] * 256)], path)


def sampler(path, t):
    nodes = [
        node("Reshape", ["noise_in", "flat"], ["noise"]),
        node("Mul", ["noise", "milli"], ["noise_part"]),
        node("Slice", ["noises_aux", "start0", "end1", "axis0"], ["aux_first"]),
        node("Reshape", ["aux_first", "flat"], ["aux"]),
        node("Mul", ["aux", "tenth_milli"], ["aux_part"]),
        node("Add", ["features", "one"], ["lifted"]),
        node("Add", ["lifted", "noise_part"], ["with_noise"]),
        node("Add", ["with_noise", "aux_part"], ["s_pred"]),
    ]
    inits = [i64("flat", [1, 256]), f32("milli", [], [1e-3]), f32("tenth_milli", [], [1e-4]), f32("one", [], [1.0]),
             i64("start0", [0]), i64("end1", [1]), i64("axis0", [0])]
    save(nodes, "fused_diffusion_sampler",
               [vi("noise_in", F32, [1, 1, 256]), vi("noises_aux", F32, [4, 1, 1, 256]),
                vi("embedding", F32, [1, t, 8]), vi("features", F32, [1, 256])],
               [vi("s_pred", F32, [1, 256])], inits, path)


def duration_predictor(path):
    nodes = [
        node("Slice", ["d_en", "start0", "end1", "axis1"], ["row0"]),           # [1, 1, n]
        node("Squeeze", ["row0", "axis1"], ["row"]),                             # [1, n]
        node("Add", ["row", "text_mask"], ["ids"]),
        node("Unsqueeze", ["ids", "axis2"], ["ids3"]),                           # [1, n, 1]
        node("Add", ["ids3", "channel_offsets"], ["d"]),                         # [1, n, 4]
        node("Mod", ["ids", "three"], ["rest"], fmod=1),
        node("Add", ["rest", "two"], ["base"]),
        node("Slice", ["s", "start0", "end1", "axis1"], ["s0"]),                 # [1, 1]
        node("Greater", ["s0", "half"], ["long_style"]),
        node("Cast", ["long_style"], ["extra"], to=F32),
        node("Add", ["base", "extra"], ["frames"]),
        node("Unsqueeze", ["frames", "axis2"], ["frames3"]),                     # [1, n, 1]
        node("Less", ["bins", "frames3"], ["on"]),                               # [1, n, 8]
        node("Where", ["on", "high", "low"], ["duration_logits"]),
    ]
    inits = [i64("start0", [0]), i64("end1", [1]), i64("axis1", [1]), i64("axis2", [2]),
             f32("channel_offsets", [1, 1, 4], [0.0, 100.0, 200.0, 300.0]), f32("three", [], [3.0]),
             f32("two", [], [2.0]), f32("half", [], [0.5]), f32("bins", [1, 1, 8], [float(k) for k in range(8)]),
             f32("high", [], [30.0]), f32("low", [], [-30.0])]
    save(nodes, "duration_predictor",
               [vi("d_en", F32, [1, 4, "n"]), vi("s", F32, [1, 128]), vi("text_mask", F32, [1, "n"])],
               [vi("d", F32, [1, "n", 4]), vi("duration_logits", F32, [1, "n", 8])], inits, path)


def repeat_row(prefix, source, channel, times, out_shape, out):
    """Row `channel` of a [1, C, f] input with each column repeated `times` times, reshaped to out_shape."""
    return [
        node("Slice", [source, f"c{channel}_start", f"c{channel}_end", "axis1"], [prefix + "row"]),   # [1, 1, f]
        node("Reshape", [prefix + "row", "column"], [prefix + "col"]),                              # [1, f, 1]
        node("Expand", [prefix + "col", f"times{times}"], [prefix + "wide"]),                       # [1, f, times]
        node("Reshape", [prefix + "wide", out_shape], [out]),
    ]


def row_inits():
    return [i64("c0_start", [0]), i64("c0_end", [1]), i64("c1_start", [1]), i64("c1_end", [2]), i64("axis1", [1]),
            i64("column", [1, -1, 1]), i64("times2", [1, 1, 2]), i64("times150", [1, 1, 150]),
            i64("times300", [1, 1, HOP]), i64("row2", [1, -1]), i64("row3", [1, 1, -1]), i64("flat", [-1])]


def f0n_har_source(path):
    nodes = (repeat_row("f_", "en", 0, 2, "row2", "F0_pred")
             + repeat_row("n_", "en", 1, 2, "row2", "n_raw")
             + [node("Sub", ["n_raw", "hundred"], ["N_pred"])]
             + repeat_row("h_", "en", 0, 300, "row3", "har_source"))
    save(nodes, "fused_f0n_har_source", [vi("en", F32, [1, 4, "f"]), vi("s", F32, [1, 128])],
               [vi("F0_pred", F32, [1, "g"]), vi("N_pred", F32, [1, "g"]), vi("har_source", F32, [1, 1, "h"])],
               row_inits() + [f32("hundred", [], [100.0])], path)


def decoder_pre(path):
    nodes = repeat_row("a_", "asr", 0, 2, "row3", "asr_row") + [
        node("Reshape", ["f0_pred", "row3"], ["f0_row"]),
        node("Reshape", ["n_pred", "row3"], ["n_row"]),
        node("Add", ["asr_row", "f0_row"], ["sum2"]),
        node("Add", ["sum2", "n_row"], ["sum3"]),
        node("Div", ["sum3", "three"], ["mean_row"]),                            # [1, 1, 2f]
        node("Mul", ["mean_row", "w0"], ["first"]),                              # [1, 512, 2f]
        node("Slice", ["ref", "c0_start", "c0_end", "axis1"], ["r0"]),           # [1, 1]
        node("Unsqueeze", ["r0", "axis2"], ["r03"]),                             # [1, 1, 1]
        node("Mul", ["r03", "w1"], ["second"]),                                  # [1, 512, 1]
        node("Add", ["first", "second"], ["x_pre"]),
    ]
    inits = row_inits() + [f32("three", [], [3.0]), i64("axis2", [2]),
                           f32("w0", [1, 512, 1], [1.0] + [0.0] * 511),
                           f32("w1", [1, 512, 1], [0.0, 1.0] + [0.0] * 510)]
    save(nodes, "decoder_pre",
               [vi("asr", F32, [1, 4, "f"]), vi("f0_pred", F32, [1, "g"]), vi("n_pred", F32, [1, "g"]),
                vi("ref", F32, [1, 128])],
               [vi("x_pre", F32, [1, 512, "h"])], inits, path)


def decoder_upsample(path):
    nodes = repeat_row("x_", "x_pre", 0, 150, "flat", "x_samples") + [
        node("Reshape", ["har_source", "flat"], ["har"]),
        node("Add", ["x_samples", "har"], ["twice"]),
        node("Mul", ["twice", "half"], ["value"]),
        node("Mul", ["value", "step_hz"], ["above"]),
        node("Add", ["above", "base_hz"], ["hz"]),
        node("Div", ["hz", "rate"], ["advance"]),                                 # cycles a sample
        node("Cast", ["advance"], ["advance64"], to=F64),
        node("CumSum", ["advance64", "axis0"], ["cycles64"]),                    # double: no drift over long audio
        node("Mod", ["cycles64", "one64"], ["turn64"], fmod=1),
        node("Cast", ["turn64"], ["turn"], to=F32),
        node("Mul", ["turn", "two_pi"], ["phase"]),
        node("Sin", ["phase"], ["wave"]),
        node("Slice", ["x_pre", "amp_start", "amp_end"], ["x10"]),               # [1, 1, 1]
        node("Reshape", ["x10", "one_value"], ["x1"]),
        node("Slice", ["ref", "c0_start", "c0_end", "axis1"], ["r0"]),
        node("Reshape", ["r0", "one_value"], ["r"]),
        node("Add", ["x1", "r"], ["level2"]),
        node("Mul", ["level2", "quarter"], ["level"]),
        node("Mul", ["wave", "level"], ["samples"]),
        node("Reshape", ["samples", "row2"], ["audio"]),
    ]
    inits = row_inits() + [
        f32("half", [], [0.5]), f32("step_hz", [], [40.0]), f32("base_hz", [], [200.0]),
        f32("rate", [], [float(RATE)]), f32("two_pi", [], [2 * math.pi]),
        const("one64", F64, [], [1.0]), const("axis0", I64, [], [0]),
        i64("amp_start", [0, 1, 0]), i64("amp_end", [1, 2, 1]), i64("one_value", [1]), f32("quarter", [], [0.25]),
    ]
    save(nodes, "decoder_upsample",
               [vi("x_pre", F32, [1, 512, "h"]), vi("ref", F32, [1, 128]), vi("har_source", F32, [1, 1, "s"])],
               [vi("audio", F32, [1, "samples"])], inits, path)


def models(folder, default="1", buckets="64,128,256"):
    os.makedirs(folder, exist_ok=True)
    if default == "1":
        text_encoder(bundle_path(folder, "text_encoder_fp16"))
        bert(bundle_path(folder, "bert_fp16"), DEFAULT_T)
        ref_encoder(bundle_path(folder, "ref_encoder_fp16"))
        sampler(bundle_path(folder, "fused_diffusion_sampler_fp16"), DEFAULT_T)
        duration_predictor(bundle_path(folder, "duration_predictor_fp16"))
        f0n_har_source(bundle_path(folder, "fused_f0n_har_source"))
        decoder_pre(bundle_path(folder, "decoder_pre_fp16"))
        decoder_upsample(bundle_path(folder, "decoder_upsample_fp16"))
    for t in (int(b) for b in buckets.split(",") if b):
        if t not in BUCKETS:
            sys.exit(f"no bucket {t}")
        bert(bundle_path(folder, f"bert_fp16_t{t}"), t)
        sampler(bundle_path(folder, f"fused_diffusion_sampler_fp16_t{t}"), t)


def main(argv):
    kinds = {"models": models}
    if len(argv) < 3 or argv[1] not in kinds:
        sys.exit(__doc__)
    options = dict(arg.split("=", 1) for arg in argv[3:])
    kinds[argv[1]](argv[2], **options)


if __name__ == "__main__":
    main(sys.argv)
