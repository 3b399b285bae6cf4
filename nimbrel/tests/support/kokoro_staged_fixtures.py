#!/usr/bin/python3
"""Generated Kokoro stage models whose audio spells out the token ids, made with python3-onnx.

usage: kokoro_staged_fixtures.py chain <folder> voice=<raw voice file> row=<r> [vocoder_output=x_pre]

Writes the seven stage bundles ("KokoroAlbert.mlmodelc" ... "KokoroTail_v2.mlmodelc")
into <folder>. Every input is declared with the element type the chain must
give it, so a wrong type fails the call. Each stage passes on two channels:
the token id of every position (later: every frame) and a flag that is 1
while every check so far held. A check fails when a style input differs
from row <r> of the voice file (128 timbre values, then 128 prosody values;
half-precision inputs compared with the half-rounded row) or when two inputs
that must carry the same ids do not.

  albert      "input_ids" int32 [1,T], "attention_mask" int32 [1,T]
              -> "bert_dur" float [1,T,2] = (id, mask)
  postAlbert  "bert_dur" half [1,T,2], "input_ids" int32 [1,T], "style_s" half [1,128],
              "speed" half [1], "attention_mask" int32 [1,T]
              -> "duration" float [1,T] = DURATIONS[id] / speed,
                 "d" float [1,T,2] and "t_en" half [1,2,T] = (id, flag)
  alignment   "pred_dur" int32 [1,n], "d" half [1,T,2], "t_en" half [1,2,T]
              -> "en" half [1,2,F] and "asr" float [1,2,F]: token t's channels
                 repeated pred_dur[t] times (F = sum of pred_dur)
  prosody     "en" half [1,2,F], "style_s" half [1,128]
              -> "F0" half [1,2F] = id, "N" float [1,2F] = flag, two values a frame
  noise       "F0_curve" float [1,2F], "style_timbre" float [1,128]
              -> "x_source_0" float [1,1,2F] = F0_curve, "x_source_1" half [1,1,2F] = flag
  vocoder     "asr", "F0_curve", "N_pred", "x_source_0", "x_source_1" (half), "style_timbre" half [1,128]
              -> "x_pre" half [1,2,F] = (id, flag)   (output name set by vocoder_output)
  tail        "x_pre" float [1,2,F] -> "audio" float [1, 600 F]: frame f is
              0.5 flag sin(2 pi (120 + 80 id) m / 24000), m = 0..599 (whole cycles)
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "tests", "support"))
from onnx import TensorProto, helper  # noqa: E402
from onnx_fixtures import const, graph, run_kind, vi, write  # noqa: E402

F, H, I32, I64, B = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
HOP, RATE = 600, 24000
n = helper.make_node


def duration_of(token):
    """Frames token `token` asks for at speed 1 (the C++ tests use the same table)."""
    special = {100: 0.4, 101: 1.5, 102: 2500.0, 103: float("nan"), 104: float("inf"), 105: float("-inf"),
               106: -3.0, 107: 0.0, 108: 1999.6, 109: 0.5, 110: 2.5}
    if token == 0:
        return 1.0
    if token in special:
        return special[token]
    return (token % 5) + 1.5


DURATIONS = [duration_of(t) for t in range(256)]


def common():
    return [const("ax0", [0], I64), const("ax1", [1], I64), const("ax2", [2], I64), const("one", [1.0], F, []),
            const("zero", [0.0], F, []), const("flat", [1, -1], I64), const("pairs", [1, -1, 2], I64),
            const("col", [-1, 1], I64)]


def all_true(nodes, condition, out):
    """out = 1.0 when every element of the boolean `condition` holds, else 0.0 (a scalar)."""
    nodes += [n("Cast", [condition], [out + "_f"], to=F), n("ReduceMin", [out + "_f"], [out], keepdims=0)]


def style_check(nodes, inits, name, values, half, out):
    expected = [float(np.float16(v)) for v in values] if half else [float(v) for v in values]
    inits.append(const(out + "_want", expected, F, [1, 128]))
    source = name
    if half:
        nodes.append(n("Cast", [name], [out + "_in"], to=F))
        source = out + "_in"
    nodes.append(n("Equal", [source, out + "_want"], [out + "_eq"]))
    all_true(nodes, out + "_eq", out)


def even(nodes, name, out):
    """The first of each pair of a [1, 2F] float track, as [1, F]."""
    nodes += [n("Reshape", [name, "pairs"], [out + "_p"]),
              n("Split", [out + "_p"], [out + "_a", out + "_b"], axis=2),
              n("Reshape", [out + "_a", "flat"], [out])]


def doubled(nodes, name, out):
    """[1, F] -> [1, 2F], each value twice."""
    nodes += [n("Unsqueeze", [name, "ax2"], [out + "_c"]),
              n("Concat", [out + "_c", out + "_c"], [out + "_cc"], axis=2),
              n("Reshape", [out + "_cc", "flat"], [out])]


def albert():
    nodes = [n("Cast", ["input_ids"], ["ids_f"], to=F), n("Cast", ["attention_mask"], ["mask_f"], to=F),
             n("Unsqueeze", ["ids_f", "ax2"], ["ids_c"]), n("Unsqueeze", ["mask_f", "ax2"], ["mask_c"]),
             n("Concat", ["ids_c", "mask_c"], ["bert_dur"], axis=2)]
    return graph(nodes, "albert", [vi("input_ids", I32, [1, "T"]), vi("attention_mask", I32, [1, "T"])],
                 [vi("bert_dur", F, [1, "T", 2])], common())


def post_albert(prosody_style):
    inits = common() + [const("table", DURATIONS, F)]
    nodes = [n("Cast", ["input_ids"], ["ids_f"], to=F), n("Cast", ["input_ids"], ["ids64"], to=I64),
             n("Gather", ["table", "ids64"], ["dur_raw"], axis=0), n("Cast", ["speed"], ["speed_f"], to=F),
             n("Div", ["dur_raw", "speed_f"], ["duration"]),
             n("Cast", ["bert_dur"], ["bert_f"], to=F), n("Split", ["bert_f"], ["b0c", "b1c"], axis=2),
             n("Reshape", ["b0c", "flat"], ["b0"]), n("Reshape", ["b1c", "flat"], ["b1"]),
             n("Equal", ["b0", "ids_f"], ["ids_same"]), n("Equal", ["b1", "one"], ["bert_mask_one"]),
             n("Cast", ["attention_mask"], ["mask_f"], to=F), n("Equal", ["mask_f", "one"], ["mask_one"])]
    all_true(nodes, "ids_same", "ok_ids")
    all_true(nodes, "bert_mask_one", "ok_bert_mask")
    all_true(nodes, "mask_one", "ok_mask")
    style_check(nodes, inits, "style_s", prosody_style, True, "ok_style")
    nodes += [n("Mul", ["ok_ids", "ok_bert_mask"], ["ok_a"]), n("Mul", ["ok_a", "ok_mask"], ["ok_b"]),
              n("Mul", ["ok_b", "ok_style"], ["ok"]),
              n("Mul", ["ids_f", "zero"], ["zeros"]), n("Add", ["zeros", "ok"], ["flag"]),
              n("Unsqueeze", ["ids_f", "ax2"], ["ids_c"]), n("Unsqueeze", ["flag", "ax2"], ["flag_c"]),
              n("Concat", ["ids_c", "flag_c"], ["d"], axis=2),
              n("Concat", ["ids_f", "flag"], ["t_en_flat"], axis=0),
              n("Unsqueeze", ["t_en_flat", "ax0"], ["t_en_f"]), n("Cast", ["t_en_f"], ["t_en"], to=H)]
    return graph(nodes, "post_albert",
                 [vi("bert_dur", H, [1, "T", 2]), vi("input_ids", I32, [1, "T"]), vi("style_s", H, [1, 128]),
                  vi("speed", H, [1]), vi("attention_mask", I32, [1, "T"])],
                 [vi("duration", F, [1, "T"]), vi("d", F, [1, "T", 2]), vi("t_en", H, [1, 2, "T"])], inits)


def alignment():
    inits = common() + [const("two_rows", [2, -1], I64)]
    nodes = [n("Cast", ["pred_dur"], ["dur_f"], to=F),
             n("CumSum", ["dur_f", "ax1"], ["ends"]), n("Sub", ["ends", "dur_f"], ["starts"]),
             n("ReduceSum", ["dur_f"], ["total"], keepdims=0), n("Range", ["zero", "total", "one"], ["frames"]),
             n("Reshape", ["ends", "col"], ["ends_c"]), n("Reshape", ["starts", "col"], ["starts_c"]),
             n("GreaterOrEqual", ["frames", "starts_c"], ["after_start"]), n("Less", ["frames", "ends_c"], ["before_end"]),
             n("And", ["after_start", "before_end"], ["inside"]), n("Cast", ["inside"], ["expand"], to=F),
             n("Cast", ["d"], ["d_f"], to=F), n("Reshape", ["d_f", "pairs"], ["d_p"]),
             n("Transpose", ["d_p"], ["d_t"], perm=[0, 2, 1]), n("Reshape", ["d_t", "two_rows"], ["d_rows"]),
             n("Cast", ["t_en"], ["t_f"], to=F), n("Reshape", ["t_f", "two_rows"], ["t_rows"]),
             n("Equal", ["d_rows", "t_rows"], ["d_is_t"])]
    all_true(nodes, "d_is_t", "ok_same")
    nodes += [n("Unsqueeze", ["ok_same", "ax0"], ["ok_1"]), n("Unsqueeze", ["one", "ax0"], ["one_1"]),
              n("Concat", ["one_1", "ok_1"], ["scale_flat"], axis=0), n("Reshape", ["scale_flat", "col"], ["scale"]),
              n("MatMul", ["d_rows", "expand"], ["en_rows"]), n("Unsqueeze", ["en_rows", "ax0"], ["en_f"]),
              n("Cast", ["en_f"], ["en"], to=H),
              n("MatMul", ["t_rows", "expand"], ["asr_raw"]), n("Mul", ["asr_raw", "scale"], ["asr_rows"]),
              n("Unsqueeze", ["asr_rows", "ax0"], ["asr"])]
    return graph(nodes, "alignment",
                 [vi("pred_dur", I32, [1, "n"]), vi("d", H, [1, "T", 2]), vi("t_en", H, [1, 2, "T"])],
                 [vi("en", H, [1, 2, "F"]), vi("asr", F, [1, 2, "F"])], inits)


def prosody(prosody_style):
    inits = common()
    nodes = [n("Cast", ["en"], ["en_f"], to=F), n("Split", ["en_f"], ["e0c", "e1c"], axis=1),
             n("Reshape", ["e0c", "flat"], ["e0"]), n("Reshape", ["e1c", "flat"], ["e1"])]
    style_check(nodes, inits, "style_s", prosody_style, True, "ok_style")
    nodes.append(n("Mul", ["e1", "ok_style"], ["flag"]))
    doubled(nodes, "e0", "f0_f")
    doubled(nodes, "flag", "N")
    nodes.append(n("Cast", ["f0_f"], ["F0"], to=H))
    return graph(nodes, "prosody", [vi("en", H, [1, 2, "F"]), vi("style_s", H, [1, 128])],
                 [vi("F0", H, [1, "F2"]), vi("N", F, [1, "F2"])], inits)


def noise(timbre):
    inits = common()
    nodes = []
    style_check(nodes, inits, "style_timbre", timbre, False, "ok_timbre")
    nodes += [n("Unsqueeze", ["F0_curve", "ax1"], ["x_source_0"]),
              n("Mul", ["F0_curve", "zero"], ["zeros"]), n("Add", ["zeros", "ok_timbre"], ["flag"]),
              n("Unsqueeze", ["flag", "ax1"], ["flag_c"]), n("Cast", ["flag_c"], ["x_source_1"], to=H)]
    return graph(nodes, "noise", [vi("F0_curve", F, [1, "F2"]), vi("style_timbre", F, [1, 128])],
                 [vi("x_source_0", F, [1, 1, "F2"]), vi("x_source_1", H, [1, 1, "F2"])], inits)


def vocoder(timbre, output="x_pre"):
    inits = common()
    nodes = [n("Cast", ["asr"], ["asr_f"], to=F), n("Split", ["asr_f"], ["a0c", "a1c"], axis=1),
             n("Reshape", ["a0c", "flat"], ["a0"]), n("Reshape", ["a1c", "flat"], ["a1"])]
    for name in ("F0_curve", "N_pred", "x_source_0", "x_source_1"):
        nodes += [n("Cast", [name], [name + "_f"], to=F), n("Reshape", [name + "_f", "flat"], [name + "_r"])]
        even(nodes, name + "_r", name + "_e")
    nodes += [n("Equal", ["a0", "F0_curve_e"], ["f0_is_id"]), n("Equal", ["a0", "x_source_0_e"], ["source_is_id"])]
    all_true(nodes, "f0_is_id", "ok_f0")
    all_true(nodes, "source_is_id", "ok_source")
    style_check(nodes, inits, "style_timbre", timbre, True, "ok_timbre")
    nodes += [n("Mul", ["a1", "N_pred_e"], ["fl1"]), n("Mul", ["fl1", "x_source_1_e"], ["fl2"]),
              n("Mul", ["fl2", "ok_f0"], ["fl3"]), n("Mul", ["fl3", "ok_source"], ["fl4"]),
              n("Mul", ["fl4", "ok_timbre"], ["flag"]),
              n("Concat", ["a0", "flag"], ["rows"], axis=0), n("Unsqueeze", ["rows", "ax0"], ["rows_f"]),
              n("Cast", ["rows_f"], [output], to=H)]
    half_track = [1, "F2"]
    return graph(nodes, "vocoder",
                 [vi("asr", H, [1, 2, "F"]), vi("F0_curve", H, half_track), vi("N_pred", H, half_track),
                  vi("x_source_0", H, [1, 1, "F2"]), vi("x_source_1", H, [1, 1, "F2"]),
                  vi("style_timbre", H, [1, 128])],
                 [vi(output, H, [1, 2, "F"])], inits)


def tail():
    inits = common() + [const("base", [120.0], F, []), const("spacing", [80.0], F, []), const("half", [0.5], F, []),
                        const("step", [2.0 * math.pi * m / RATE for m in range(HOP)], F, [HOP])]
    nodes = [n("Split", ["x_pre"], ["p0c", "p1c"], axis=1),
             n("Reshape", ["p0c", "col"], ["ids"]), n("Reshape", ["p1c", "col"], ["flags"]),
             n("Mul", ["ids", "spacing"], ["lift"]), n("Add", ["lift", "base"], ["freq"]),
             n("Mul", ["freq", "step"], ["phase"]), n("Sin", ["phase"], ["wave"]),
             n("Mul", ["flags", "half"], ["amp"]), n("Mul", ["wave", "amp"], ["tone"]),
             n("Reshape", ["tone", "flat"], ["audio"])]
    return graph(nodes, "tail", [vi("x_pre", F, [1, 2, "F"])], [vi("audio", F, [1, "S"])], inits)


def save(folder, bundle, model):
    # Shared constants a stage does not use would only draw runtime warnings.
    used = {name for node in model.graph.node for name in node.input}
    kept = [t for t in model.graph.initializer if t.name in used]
    del model.graph.initializer[:]
    model.graph.initializer.extend(kept)
    path = os.path.join(folder, bundle)
    os.makedirs(path, exist_ok=True)
    write(model, os.path.join(path, "model.onnx"))


def chain(folder, voice, row, vocoder_output="x_pre"):
    values = np.fromfile(voice, dtype="<f4").reshape(510, 256)[int(row)]
    timbre, prosody_style = values[:128], values[128:]
    save(folder, "KokoroAlbert.mlmodelc", albert())
    save(folder, "KokoroPostAlbert.mlmodelc", post_albert(prosody_style))
    save(folder, "KokoroAlignment.mlmodelc", alignment())
    save(folder, "KokoroProsody_v2.mlmodelc", prosody(prosody_style))
    save(folder, "KokoroNoise_v2.mlmodelc", noise(timbre))
    save(folder, "KokoroVocoder.mlmodelc", vocoder(timbre, vocoder_output))
    save(folder, "KokoroTail_v2.mlmodelc", tail())


if __name__ == "__main__":
    run_kind({"chain": chain}, __doc__, sys.argv)
