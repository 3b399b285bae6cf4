#!/usr/bin/python3
"""Generated Chatterbox Nano models and repository files whose tokens and audio
are a known function of their input.

usage: chatterbox_nano_fixtures.py models <folder> [capacity=standard|extended]
       chatterbox_nano_fixtures.py repo <folder> [capacity=standard|extended]
                                   [cond=3] [prompt=4] [stop=2000] [special=0] [special_end=0]

"models" writes the four model folders of the capacity into <folder>:
"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
"FlowMean-N<N>-fp16.mlmodelc" and "HiFT-T<M>-fp16.mlmodelc" (N 500 / 1000, M = 2N).
"repo" writes them into <folder>/chatterbox-nano (a models root) with the five data files ("tables/tables.safetensors",
"tables/voice-default.safetensors", "tokenizer/vocab.json",
"tokenizer/merges.txt", "tokenizer/added_tokens.json").

Row encoding. Every embedding row stands for an id: column 0 holds id // 64,
column 1 holds id % 64 (exact in float16). Condition row 0 also holds, in
columns 2, 3 and 4, the positions `stop`, `special` and `special_end`.

Language model. Think of the prefill rows and then every fed speech token as
one list of ids, `row[p]` the id at position p. The token chosen at position
c (the prefill at c = T - 1, a decode step at c = cur_len) is
    6562 (stop)                  when c >= stop
    6561 (start of speech)       when special <= c < special_end
    (row[c] + 3 row[c-1] + 5 row[c-2] + 7 c) mod 6561   otherwise
and its "logits" are 40 for that id and 0 elsewhere ([1, 6563]).
The prefill reads the rows from "inputs_embeds" [1, 512, 768] and
"input_len" [1]; it returns "kv_k" and "kv_v" [12, 12, 1536, 64], where
kv_k[l, h, p, d] = inputs_embeds[0, p, d] + l and kv_v = -kv_k (zero rows
after 512 also shifted by l). The decode model keeps states "kv_k_<l>" and
"kv_v_<l>" (float16 [1, 12, 1536, 64]) and takes "inputs_embeds" [1, 1, 768]
and "cur_len" [1]: row[c] is the fed row, row[c-1] comes from kv_k_11 head 11
(minus 11), row[c-2] from kv_v_5 head 3 (negated, minus 5), the positions
from kv_k_0 head 0 row 0; it then writes the fed row into position c of every
state (all heads), as the prefill would have.

Flow ("tokens" [1, N] int32, "token_len", "prompt_len" [1] int32,
"prompt_feat" [1, M, 80], "embedding" [1, 192], "z" [1, 80, M]): "mel"
[1, 80, M] with bin 0 at frame j = tokens[j // 2], bin 1 = z bin 0, bin 2 =
prompt_feat[j, 0], bin 3 = embedding[0], other bins 0.

Vocoder ("mel" [1, 80, M], "phase_vec" [1, 9, 1], "noise" [1, 9, 480 M]):
"audio" [1, 480 M]. Frame j (480 samples) is 0.5 sin(2 pi f k / 24000), k
the sample within the frame, f = 200 + 100 * (mel[0, j] // 64) for even j
and 200 + 100 * (mel[0, j] % 64) for odd j: whole cycles per frame, so the
tone of each frame reads back its half of the token. To that it adds 1e-3
times (noise[1] + mel bin 1 + phase_vec[1]), so the seed shows in the audio.

Tokenizer files: every byte is its own symbol with id 1000 + byte value, no
merges beyond a version header, and the added token "[laugh]" with id 900.
Tables: "text_emb" [50276, 768] and "speech_emb" [6563, 768] (float16) in the
row encoding. Voice: `cond` condition rows (row r stands for id 20 + r), `prompt`
prompt tokens 7 + 2 i, prompt_feat [2 prompt, 80] with frame f bin 0 = f + 1,
embedding 192 values (0.25 first).
"""
import json
import os
import struct
import sys

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper, save

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_fixtures import vi, node, bytes_to_unicode  # noqa: E402

F32, F16, I32, I64, BOOL = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
WIDTH, PREFILL, CONTEXT, LAYERS, HEADS, HEAD_DIM = 768, 512, 1536, 12, 12, 64
VOCAB_OUT, START, STOP, SPEECH = 6563, 6561, 6562, 6561
TEXT_ROWS = 50276
PREFILL_FILE = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc"
DECODE_FILE = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc"


def sizes(capacity):
    n = 500 if capacity == "standard" else 1000
    return n, 2 * n, f"FlowMean-N{n}-fp16.mlmodelc", f"HiFT-T{2 * n}-fp16.mlmodelc"


def c(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def save_bundle(folder, bundle, nodes, inputs, outputs, inits, sidecar=None):
    path = os.path.join(folder, bundle)
    os.makedirs(path, exist_ok=True)
    model = helper.make_model(helper.make_graph(nodes, bundle, inputs, outputs, inits),
                              opset_imports=[helper.make_opsetid("", 13)], producer_name="orvanta-tests")
    model.ir_version = 8
    checker.check_model(model)
    save(model, os.path.join(path, "model.onnx"))
    if sidecar is not None:
        with open(os.path.join(path, "model.json"), "w") as out:
            json.dump(sidecar, out)


def choose_token(nodes, inits, prefix, fed, prev1, prev2, pos, stop, special, special_end):
    """Appends nodes making "logits" [1, 6563] from scalar float ids/positions."""
    p = prefix
    inits += [c(p + "three", np.float32(3)), c(p + "five", np.float32(5)), c(p + "seven", np.float32(7)),
              c(p + "speech", np.float32(SPEECH)), c(p + "start", np.float32(START)), c(p + "stopid", np.float32(STOP)),
              c(p + "ids", np.arange(VOCAB_OUT, dtype=np.float32).reshape(1, VOCAB_OUT)),
              c(p + "forty", np.float32(40))]
    nodes += [node("Mul", [prev1, p + "three"], [p + "t1"]), node("Mul", [prev2, p + "five"], [p + "t2"]),
              node("Mul", [pos, p + "seven"], [p + "t3"]), node("Add", [fed, p + "t1"], [p + "s1"]),
              node("Add", [p + "s1", p + "t2"], [p + "s2"]), node("Add", [p + "s2", p + "t3"], [p + "sum"]),
              node("Mod", [p + "sum", p + "speech"], [p + "plain"], fmod=1),
              node("GreaterOrEqual", [pos, special], [p + "afterSpecial"]),
              node("Less", [pos, special_end], [p + "beforeEnd"]),
              node("And", [p + "afterSpecial", p + "beforeEnd"], [p + "isSpecial"]),
              node("Where", [p + "isSpecial", p + "start", p + "plain"], [p + "notStop"]),
              node("GreaterOrEqual", [pos, stop], [p + "isStop"]),
              node("Where", [p + "isStop", p + "stopid", p + "notStop"], [p + "target"]),
              node("Equal", [p + "ids", p + "target"], [p + "hit"]),
              node("Cast", [p + "hit"], [p + "hitf"], to=F32),
              node("Mul", [p + "hitf", p + "forty"], ["logits"])]


def row_id(nodes, inits, prefix, two, out):
    """id = 64 * two[0] + two[1] for a float tensor `two` of shape [2]."""
    inits += [c(prefix + "w", np.array([64, 1], dtype=np.float32)), c(prefix + "axes0", np.array([0], dtype=np.int64))]
    nodes += [node("Mul", [two, prefix + "w"], [prefix + "weighted"]),
              node("ReduceSum", [prefix + "weighted", prefix + "axes0"], [out], keepdims=0)]


def prefill(folder):
    nodes, inits = [], []
    inits += [c("zero1", np.array([0], dtype=np.int64)), c("two1", np.array([2], dtype=np.int64)),
              c("col_axis", np.array([1], dtype=np.int64)), c("one_i", np.array([1], dtype=np.int64)),
              c("twoi", np.array([2], dtype=np.int64)), c("threei", np.array([3], dtype=np.int64)),
              c("c2", np.array([2], dtype=np.int64)), c("c5", np.array([5], dtype=np.int64))]
    # rows [512, 768]
    inits.append(c("rows_shape", np.array([PREFILL, WIDTH], dtype=np.int64)))
    nodes.append(node("Reshape", ["inputs_embeds", "rows_shape"], ["rows"]))
    nodes.append(node("Cast", ["input_len"], ["len64"], to=I64))
    for name, offset in (("fedrow", "one_i"), ("p1row", "twoi"), ("p2row", "threei")):
        nodes.append(node("Sub", ["len64", offset], [name + "_idx"]))
        nodes.append(node("Gather", ["rows", name + "_idx"], [name + "_full"], axis=0))  # [1, 768]
        nodes.append(node("Slice", [name + "_full", "zero1", "two1", "col_axis"], [name + "_two2"]))
        nodes.append(node("Squeeze", [name + "_two2", "zero1"], [name + "_two"]))
        row_id(nodes, inits, name + "_", name + "_two", name + "_id")
    nodes.append(node("Gather", ["rows", "zero1"], ["row0"], axis=0))  # [1, 768]
    nodes.append(node("Slice", ["row0", "c2", "c5", "col_axis"], ["positions2"]))
    nodes.append(node("Squeeze", ["positions2", "zero1"], ["positions"]))
    for i, name in enumerate(("stop", "special", "special_end")):
        inits.append(c(name + "_i", np.array(i, dtype=np.int64)))
        nodes.append(node("Gather", ["positions", name + "_i"], [name], axis=0))
    nodes.append(node("Cast", ["fedrow_idx"], ["posf1"], to=F32))
    inits.append(c("zero_axis", np.array([0], dtype=np.int64)))
    nodes.append(node("Squeeze", ["posf1", "zero_axis"], ["pos"]))
    choose_token(nodes, inits, "ch_", "fedrow_id", "p1row_id", "p2row_id", "pos", "stop", "special", "special_end")
    # caches: first 64 columns of every row, padded to 1536 positions
    inits += [c("d64", np.array([HEAD_DIM], dtype=np.int64)),
              c("pads", np.array([0, 0, 0, 0, 0, 0, CONTEXT - PREFILL, 0], dtype=np.int64)),
              c("row_shape4", np.array([1, 1, PREFILL, HEAD_DIM], dtype=np.int64)),
              c("layer_shift", np.arange(LAYERS, dtype=np.float32).reshape(LAYERS, 1, 1, 1)),
              c("kv_shape", np.array([LAYERS, HEADS, CONTEXT, HEAD_DIM], dtype=np.int64))]
    nodes += [node("Slice", ["rows", "zero1", "d64", "col_axis"], ["rows64"]),
              node("Reshape", ["rows64", "row_shape4"], ["rows4"]),
              node("Pad", ["rows4", "pads"], ["padded"]),
              node("Add", ["padded", "layer_shift"], ["shifted"]),
              node("Expand", ["shifted", "kv_shape"], ["kv_k"]),
              node("Neg", ["kv_k"], ["kv_v"])]
    save_bundle(folder, PREFILL_FILE, nodes,
                [vi("inputs_embeds", F32, [1, PREFILL, WIDTH]), vi("input_len", I32, [1])],
                [vi("logits", F32, [1, VOCAB_OUT]), vi("kv_k", F32, [LAYERS, HEADS, CONTEXT, HEAD_DIM]),
                 vi("kv_v", F32, [LAYERS, HEADS, CONTEXT, HEAD_DIM])], inits)


def decode(folder):
    nodes, inits = [], []
    state_shape = [1, HEADS, CONTEXT, HEAD_DIM]
    inits += [c("zero1", np.array([0], dtype=np.int64)), c("two1", np.array([2], dtype=np.int64)),
              c("c2", np.array([2], dtype=np.int64)), c("c5", np.array([5], dtype=np.int64)),
              c("one_i", np.array([1], dtype=np.int64)),
              c("twoi", np.array([2], dtype=np.int64)), c("d64", np.array([HEAD_DIM], dtype=np.int64)),
              c("in_axis", np.array([2], dtype=np.int64)), c("flat2", np.array([2], dtype=np.int64)),
              c("flat3", np.array([3], dtype=np.int64)), c("eleven", np.float32(11)), c("fivef", np.float32(5))]
    # fed row: the first two columns of inputs_embeds
    nodes += [node("Slice", ["inputs_embeds", "zero1", "two1", "in_axis"], ["fed3"]),
              node("Reshape", ["fed3", "flat2"], ["fed_two"])]
    row_id(nodes, inits, "fed_", "fed_two", "fed_id")
    nodes.append(node("Cast", ["cur_len"], ["cur64"], to=I64))

    def read(state, head, offset, name):
        inits.append(c(name + "_head", np.array(head, dtype=np.int64)))
        nodes.append(node("Cast", [state], [name + "_f32"], to=F32))
        nodes.append(node("Gather", [name + "_f32", name + "_head"], [name + "_h"], axis=1))  # [1, 1536, 64]
        if offset is None:
            nodes.append(node("Gather", [name + "_h", "zero1"], [name + "_rowsel"], axis=1))  # [1, 1, 64]
        else:
            nodes.append(node("Sub", ["cur64", offset], [name + "_idx"]))
            nodes.append(node("Gather", [name + "_h", name + "_idx"], [name + "_rowsel"], axis=1))
        return name + "_rowsel"

    r1 = read("kv_k_11_in", 11, "one_i", "p1")
    nodes += [node("Slice", [r1, "zero1", "two1", "in_axis"], ["p1_two3"]), node("Reshape", ["p1_two3", "flat2"], ["p1_raw"]),
              node("Sub", ["p1_raw", "eleven"], ["p1_two"])]
    row_id(nodes, inits, "p1_", "p1_two", "p1_id")
    r2 = read("kv_v_5_in", 3, "twoi", "p2")
    nodes += [node("Slice", [r2, "zero1", "two1", "in_axis"], ["p2_two3"]), node("Reshape", ["p2_two3", "flat2"], ["p2_raw"]),
              node("Neg", ["p2_raw"], ["p2_neg"]), node("Sub", ["p2_neg", "fivef"], ["p2_two"])]
    row_id(nodes, inits, "p2_", "p2_two", "p2_id")
    r0 = read("kv_k_0_in", 0, None, "r0")
    nodes += [node("Slice", [r0, "c2", "c5", "in_axis"], ["positions3"]), node("Reshape", ["positions3", "flat3"], ["positions"])]
    for i, name in enumerate(("stop", "special", "special_end")):
        inits.append(c(name + "_i", np.array(i, dtype=np.int64)))
        nodes.append(node("Gather", ["positions", name + "_i"], [name], axis=0))
    nodes.append(node("Cast", ["cur_len"], ["posf1"], to=F32))
    nodes.append(node("Squeeze", ["posf1", "zero1"], ["pos"]))
    choose_token(nodes, inits, "ch_", "fed_id", "p1_id", "p2_id", "pos", "stop", "special", "special_end")
    # write the fed row into position cur_len of every state
    inits += [c("positions_all", np.arange(CONTEXT, dtype=np.int64).reshape(1, 1, CONTEXT, 1)),
              c("row64_shape", np.array([1, 1, 1, HEAD_DIM], dtype=np.int64))]
    nodes += [node("Equal", ["positions_all", "cur64"], ["at_pos"]),
              node("Slice", ["inputs_embeds", "zero1", "d64", "in_axis"], ["fed64"]),
              node("Reshape", ["fed64", "row64_shape"], ["fed_row"])]
    inputs = [vi("inputs_embeds", F32, [1, 1, WIDTH]), vi("cur_len", I32, [1])]
    outputs = [vi("logits", F32, [1, VOCAB_OUT])]
    states = []
    for layer in range(LAYERS):
        inits.append(c(f"shift{layer}", np.float32(layer)))
        nodes += [node("Add", ["fed_row", f"shift{layer}"], [f"krow{layer}"]), node("Neg", [f"krow{layer}"], [f"vrow{layer}"])]
        for kind, row in (("kv_k", f"krow{layer}"), ("kv_v", f"vrow{layer}")):
            name = f"{kind}_{layer}"
            nodes += [node("Cast", [row], [name + "_row16"], to=F16),
                      node("Where", ["at_pos", name + "_row16", name + "_in"], [name + "_out"])]
            inputs.append(vi(name + "_in", F16, state_shape))
            outputs.append(vi(name + "_out", F16, state_shape))
            states.append({"name": name, "input": name + "_in", "output": name + "_out"})
    save_bundle(folder, DECODE_FILE, nodes, inputs, outputs, inits, {"states": states})


def flow(folder, n, m, bundle):
    nodes, inits = [], []
    inits += [c("pair_shape", np.array([1, n, 2], dtype=np.int64)), c("row_shape", np.array([1, m], dtype=np.int64)),
              c("zero1", np.array([0], dtype=np.int64)), c("one1", np.array([1], dtype=np.int64)),
              c("last", np.array([2], dtype=np.int64)), c("rest", np.zeros((76, m), dtype=np.float32)),
              c("row_axes", np.array([1], dtype=np.int64))]
    nodes += [node("Cast", ["tokens"], ["tokf"], to=F32), node("Unsqueeze", ["tokf", "last"], ["tok3"]),
              node("Expand", ["tok3", "pair_shape"], ["tokpairs"]), node("Reshape", ["tokpairs", "row_shape"], ["bin0"]),
              node("Slice", ["z", "zero1", "one1", "row_axes"], ["z0"]), node("Reshape", ["z0", "row_shape"], ["bin1"]),
              node("Slice", ["prompt_feat", "zero1", "one1", "last"], ["pf0"]), node("Reshape", ["pf0", "row_shape"], ["bin2"]),
              node("Slice", ["embedding", "zero1", "one1", "one1"], ["emb0"]), node("Expand", ["emb0", "row_shape"], ["bin3"]),
              node("Concat", ["bin0", "bin1", "bin2", "bin3", "rest"], ["mel2"], axis=0),
              node("Unsqueeze", ["mel2", "zero1"], ["mel"])]
    save_bundle(folder, bundle, nodes,
                [vi("tokens", I32, [1, n]), vi("token_len", I32, [1]), vi("prompt_len", I32, [1]),
                 vi("prompt_feat", F32, [1, m, 80]), vi("embedding", F32, [1, 192]), vi("z", F32, [1, 80, m])],
                [vi("mel", F32, [1, 80, m])], inits)


def vocoder(folder, m, bundle):
    s = 480 * m
    nodes, inits = [], []
    parity = (np.arange(m) % 2).astype(bool).reshape(m)
    inits += [c("zero1", np.array([0], dtype=np.int64)), c("one1", np.array([1], dtype=np.int64)),
              c("two1", np.array([2], dtype=np.int64)), c("ax1", np.array([1], dtype=np.int64)),
              c("m_shape", np.array([m], dtype=np.int64)), c("odd", parity), c("sixty4", np.float32(64)),
              c("hundred", np.float32(100)), c("base", np.float32(200)), c("frame_shape", np.array([m, 480], dtype=np.int64)),
              c("k", (np.arange(480, dtype=np.float32) * np.float32(2 * np.pi / 24000)).reshape(1, 480)),
              c("half", np.float32(0.5)), c("milli", np.float32(1e-3)), c("out_shape", np.array([1, s], dtype=np.int64)),
              
              c("frames_shape", np.array([m, 1], dtype=np.int64))]
    nodes += [node("Slice", ["mel", "zero1", "one1", "ax1"], ["m0"]), node("Reshape", ["m0", "m_shape"], ["tok"]),
              node("Div", ["tok", "sixty4"], ["q"]), node("Floor", ["q"], ["hi"]),
              node("Mul", ["hi", "sixty4"], ["hi64"]), node("Sub", ["tok", "hi64"], ["lo"]),
              node("Where", ["odd", "lo", "hi"], ["sel"]), node("Mul", ["sel", "hundred"], ["sel100"]),
              node("Add", ["sel100", "base"], ["freq"]), node("Reshape", ["freq", "frames_shape"], ["freq2"]),
              node("Mul", ["freq2", "k"], ["phase"]), node("Sin", ["phase"], ["wave"]),
              node("Mul", ["wave", "half"], ["tone"]),
              node("Slice", ["mel", "one1", "two1", "ax1"], ["m1"]), node("Reshape", ["m1", "frames_shape"], ["z1"]),
              node("Slice", ["noise", "one1", "two1", "ax1"], ["n1"]), node("Reshape", ["n1", "frame_shape"], ["noise1"]),
              node("Slice", ["phase_vec", "one1", "two1", "ax1"], ["ph1"]), node("Reshape", ["ph1", "one1"], ["phase1"]),
              node("Add", ["noise1", "z1"], ["extra1"]), node("Add", ["extra1", "phase1"], ["extra2"]),
              node("Mul", ["extra2", "milli"], ["extra"]), node("Add", ["tone", "extra"], ["framed"]),
              node("Reshape", ["framed", "out_shape"], ["audio"])]
    save_bundle(folder, bundle, nodes,
                [vi("mel", F32, [1, 80, m]), vi("phase_vec", F32, [1, 9, 1]), vi("noise", F32, [1, 9, s])],
                [vi("audio", F32, [1, s])], inits)


def models(folder, capacity="standard"):
    n, m, flow_file, vocoder_file = sizes(capacity)
    prefill(folder)
    decode(folder)
    flow(folder, n, m, flow_file)
    vocoder(folder, m, vocoder_file)


def encoded_rows(ids, width=WIDTH):
    rows = np.zeros((len(ids), width), dtype=np.float32)
    rows[:, 0] = np.asarray(ids) // 64
    rows[:, 1] = np.asarray(ids) % 64
    return rows


def write_safetensors(path, tensors):
    header, blobs, offset = {}, [], 0
    for name, (dtype, array) in tensors.items():
        data = np.ascontiguousarray(array).tobytes()
        header[name] = {"dtype": dtype, "shape": list(array.shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header).encode()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)))
        out.write(text)
        for blob in blobs:
            out.write(blob)


def voice_arrays(cond, prompt, stop, special, special_end):
    cond_rows = encoded_rows([20 + r for r in range(cond)])
    cond_rows[0, 2:5] = [stop, special, special_end]
    tokens = np.array([7 + 2 * i for i in range(prompt)], dtype=np.int32)
    feat = np.zeros((2 * prompt, 80), dtype=np.float32)
    feat[:, 0] = np.arange(1, 2 * prompt + 1)
    embedding = np.zeros((1, 192), dtype=np.float32)
    embedding[0, 0] = 0.25
    return cond_rows, tokens, feat, embedding


def repo(root, capacity="standard", cond="3", prompt="4", stop="2000", special="0", special_end="0"):
    folder = os.path.join(root, "chatterbox-nano")
    models(folder, capacity)
    text = encoded_rows(np.arange(TEXT_ROWS)).astype(np.float16)
    speech = encoded_rows(np.arange(VOCAB_OUT)).astype(np.float16)
    write_safetensors(os.path.join(folder, "tables", "tables.safetensors"),
                      {"text_emb": ("F16", text), "speech_emb": ("F16", speech)})
    cond_rows, tokens, feat, embedding = voice_arrays(int(cond), int(prompt), float(stop), float(special), float(special_end))
    write_safetensors(os.path.join(folder, "tables", "voice-default.safetensors"),
                      {"t3_cond_emb": ("F32", cond_rows.reshape(1, *cond_rows.shape)), "prompt_feat": ("F32", feat),
                       "prompt_token": ("I32", tokens), "embedding": ("F32", embedding)})
    os.makedirs(os.path.join(folder, "tokenizer"), exist_ok=True)
    byte_chars = bytes_to_unicode()
    with open(os.path.join(folder, "tokenizer", "vocab.json"), "w", encoding="utf-8") as out:
        json.dump({byte_chars[b]: 1000 + b for b in range(256)}, out, ensure_ascii=False)
    with open(os.path.join(folder, "tokenizer", "merges.txt"), "w", encoding="utf-8") as out:
        out.write("#version: 0.2\n")
    with open(os.path.join(folder, "tokenizer", "added_tokens.json"), "w", encoding="utf-8") as out:
        json.dump({"[laugh]": 900}, out)


def main(argv):
    kind, folder = argv[1], argv[2]
    options = dict(arg.split("=", 1) for arg in argv[3:])
    os.makedirs(folder, exist_ok=True)
    {"models": models, "repo": repo}[kind](folder, **options)


if __name__ == "__main__":
    main(sys.argv)
