#!/usr/bin/python3
"""The PocketTTS on-model-state flow model, and half-precision references.

usage: pocket_state_fixtures.py model <bundle folder> [layers=2] [strides=a,b,c,d]
       pocket_state_fixtures.py fp16 <folder>

"model" writes a multifunction model folder such as "pocket_state.mlmodelc":
model.onnx is the function "prefill" (the default), generate.onnx the
function "generate"; model.json declares the states "k_cache<i>" and
"v_cache<i>" (float16 [1, 512, 16, 64], fed as graph input "<name>_in" and
returned as "<name>_out"), with the given padded strides when any.
  prefill:  "conditioning" [1, 256, 1024], "valid_len" [1], "position" [1]
            (float32). Rows p in [position, position + valid_len) of every
            cache are replaced: k_cache<i>[p] = conditioning[p - position] + i,
            v_cache<i>[p] = -conditioning[p - position] - i. Output
            "new_position" [1] = position + valid_len.
  generate: "sequence" [1, 1, 32], "latent_init" [1, 32], "position" [1].
            Output "latent_final" [1, 32] float32 = k_cache0[position - 1,
            0:32] (row 0 at position 0) + latent_init; "is_eos" [1] =
            position. Row `position` of every cache is replaced: k_cache<i> =
            the 32 sequence values repeated 32 times + i, v_cache<i> = the
            same negated - i.
Values written are exact in float16 when the inputs are (the tests keep them
to small multiples of 1/8).

"fp16" writes <folder>/values.f32 (float32) and <folder>/bits.u16 (numpy's
float16 bit patterns of the same values, round to nearest even): normal,
subnormal, tie, overflowing and signed-zero values and random ones.
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_fixtures import vi, const, node, save_graph  # noqa: E402

F32, F16, I64, BOOL = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT64, TensorProto.BOOL
SHAPE = [1, 512, 16, 64]


def cache_ports(layers):
    inputs, outputs = [], []
    for i in range(layers):
        for kind in ("k_cache", "v_cache"):
            inputs.append(vi(f"{kind}{i}_in", F16, SHAPE))
            outputs.append(vi(f"{kind}{i}_out", F16, SHAPE))
    return inputs, outputs


def replace_rows(nodes, layers, mask, rows):
    """Every cache's rows where `mask` [512,1,1] holds become rows [512,16,64] + i (keys) or -rows - i (values)."""
    nodes.append(node("Neg", [rows], ["neg_rows"]))
    for i in range(layers):
        for kind, source, sign in (("k_cache", rows, 1.0), ("v_cache", "neg_rows", -1.0)):
            name = f"{kind}{i}"
            nodes.append(node("Add", [source, f"{name}_shift"], [f"{name}_rows32"]))
            nodes.append(node("Cast", [f"{name}_rows32"], [f"{name}_rows16"], to=F16))
            nodes.append(node("Reshape", [f"{name}_rows16", "cache_shape"], [f"{name}_new"]))
            nodes.append(node("Where", [mask, f"{name}_new", f"{name}_in"], [f"{name}_out"]))


def shifts(layers):
    out = []
    for i in range(layers):
        out.append(const(f"k_cache{i}_shift", F32, [], [float(i)]))
        out.append(const(f"v_cache{i}_shift", F32, [], [-float(i)]))
    return out


def prefill(path, layers):
    nodes = [
        node("Squeeze", ["conditioning", "axis0"], ["cond2d"]),                         # [256, 1024]
        node("Sub", ["rows_f", "position"], ["rel"]),                                   # [512]
        node("Clip", ["rel", "zero", "last_window"], ["rel_clipped"]),
        node("Cast", ["rel_clipped"], ["rel_index"], to=I64),
        node("Gather", ["cond2d", "rel_index"], ["shifted"], axis=0),                   # [512, 1024]
        node("Reshape", ["shifted", "row_shape"], ["rows"]),                            # [512, 16, 64]
        node("Less", ["rows_f", "position"], ["before"]),
        node("Not", ["before"], ["from_start"]),
        node("Add", ["position", "valid_len"], ["new_position"]),
        node("Less", ["rows_f", "new_position"], ["before_end"]),
        node("And", ["from_start", "before_end"], ["in_window"]),
        node("Reshape", ["in_window", "mask_shape"], ["mask"]),                         # [512, 1, 1]
    ]
    replace_rows(nodes, layers, "mask", "rows")
    inits = [
        const("axis0", I64, [1], [0]),
        const("rows_f", F32, [512], [float(p) for p in range(512)]),
        const("zero", F32, [], [0.0]),
        const("last_window", F32, [], [255.0]),
        const("row_shape", I64, [3], [512, 16, 64]),
        const("mask_shape", I64, [3], [512, 1, 1]),
        const("cache_shape", I64, [4], SHAPE),
    ] + shifts(layers)
    cache_in, cache_out = cache_ports(layers)
    save_graph(nodes, "prefill",
               [vi("conditioning", F32, [1, 256, 1024]), vi("valid_len", F32, [1]), vi("position", F32, [1])] + cache_in,
               [vi("new_position", F32, [1])] + cache_out, inits, path)


def generate(path, layers):
    nodes = [
        # Read row position - 1 (0 at the start) of k_cache0, first 32 values.
        node("Sub", ["position", "one"], ["previous"]),
        node("Clip", ["previous", "zero", "last_row"], ["previous_clipped"]),
        node("Cast", ["previous_clipped"], ["previous_index"], to=I64),
        node("Reshape", ["k_cache0_in", "flat_rows"], ["k0_rows"]),                    # [512, 1024]
        node("Gather", ["k0_rows", "previous_index"], ["k0_row"], axis=0),             # [1, 1024]
        node("Slice", ["k0_row", "start0", "end32", "axis1"], ["k0_head"]),            # [1, 32]
        node("Cast", ["k0_head"], ["k0_head32"], to=F32),
        node("Add", ["k0_head32", "latent_init"], ["latent_final"]),
        node("Identity", ["position"], ["is_eos"]),
        # Write row `position`: the sequence repeated 32 times.
        node("Reshape", ["sequence", "one_row"], ["sequence_row"]),                    # [1, 32]
        node("Tile", ["sequence_row", "repeats"], ["tiled"]),                           # [1, 1024]
        node("Reshape", ["tiled", "one_row_heads"], ["row_heads"]),                     # [1, 16, 64]
        node("Expand", ["row_heads", "row_shape"], ["rows"]),                           # [512, 16, 64]
        node("Equal", ["rows_f", "position"], ["at_position"]),
        node("Reshape", ["at_position", "mask_shape"], ["mask"]),
    ]
    replace_rows(nodes, layers, "mask", "rows")
    inits = [
        const("one", F32, [], [1.0]),
        const("zero", F32, [], [0.0]),
        const("last_row", F32, [], [511.0]),
        const("flat_rows", I64, [2], [512, 1024]),
        const("start0", I64, [1], [0]),
        const("end32", I64, [1], [32]),
        const("axis1", I64, [1], [1]),
        const("one_row", I64, [2], [1, 32]),
        const("repeats", I64, [2], [1, 32]),
        const("one_row_heads", I64, [3], [1, 16, 64]),
        const("row_shape", I64, [3], [512, 16, 64]),
        const("rows_f", F32, [512], [float(p) for p in range(512)]),
        const("mask_shape", I64, [3], [512, 1, 1]),
        const("cache_shape", I64, [4], SHAPE),
    ] + shifts(layers)
    cache_in, cache_out = cache_ports(layers)
    save_graph(nodes, "generate",
               [vi("sequence", F32, [1, 1, 32]), vi("latent_init", F32, [1, 32]), vi("position", F32, [1])] + cache_in,
               [vi("latent_final", F32, [1, 32]), vi("is_eos", F32, [1])] + cache_out, inits, path)


def model(folder, layers="2", strides=""):
    layers = int(layers)
    os.makedirs(folder, exist_ok=True)
    prefill(os.path.join(folder, "model.onnx"), layers)
    generate(os.path.join(folder, "generate.onnx"), layers)
    states = []
    for i in range(layers):
        for kind in ("k_cache", "v_cache"):
            state = {"name": f"{kind}{i}", "input": f"{kind}{i}_in", "output": f"{kind}{i}_out"}
            if strides:
                state["strides"] = [int(s) for s in strides.split(",")]
            states.append(state)
    with open(os.path.join(folder, "model.json"), "w") as out:
        json.dump({"states": states, "defaultFunctionName": "prefill", "functions": {"generate": "generate.onnx"}}, out)


def fp16(folder):
    os.makedirs(folder, exist_ok=True)
    special = [0.0, -0.0, 1.0, -2.5, 0.1, 1.0 / 3, 65504.0, 65519.0, 65520.0, 1e6, -1e6,
               2.0 ** -14, 2.0 ** -24, 2.0 ** -25, 3 * 2.0 ** -26, 2.0 ** -26, 1e-9,
               1.0 + 2.0 ** -11, 1.0 + 3 * 2.0 ** -11, 2049.0, 2051.0, 4097.0, -6.103515625e-05]
    rng = np.random.default_rng(17)
    values = np.concatenate([np.array(special, dtype=np.float32),
                             (rng.standard_normal(4000) * 3).astype(np.float32),
                             (rng.standard_normal(1000) * 1e-5).astype(np.float32),
                             (rng.uniform(-70000, 70000, 1000)).astype(np.float32)])
    values.astype("<f4").tofile(os.path.join(folder, "values.f32"))
    with np.errstate(over="ignore"):
        values.astype(np.float16).view("<u2").tofile(os.path.join(folder, "bits.u16"))


def main(argv):
    kinds = {"model": model, "fp16": fp16}
    if len(argv) < 3 or argv[1] not in kinds:
        sys.exit(__doc__)
    options = dict(arg.split("=", 1) for arg in argv[3:])
    kinds[argv[1]](argv[2], **options)


if __name__ == "__main__":
    main(sys.argv)
