#!/usr/bin/python3
"""A NeuTTS model folder whose tokens and audio are a known function of the prompt.

usage: neutts_fixtures.py bundle <folder> [end_at=N] [tie=0|1] [logits=float16|float32]

Writes the three model folders, "tokenizer.json" and "samples/<speaker>.json"
into <folder> (a repository folder such as "neutts-2e").

Tokenizer: byte-level, byte b is token b (no merges); the markers are added
tokens: 256 <|TEXT_PROMPT_START|>, 257 <|TEXT_PROMPT_END|>,
258 <|SPEECH_GENERATION_START|>, 259 <|SPEECH_GENERATION_END|>, 260-265 the
emotions, 1000 <|speech_0|>. Logits have 1600 entries.

Let t_p be the token at position p (the prompt, then what was generated).
Next-token logits are -30 everywhere except:
  target 1000 + ((t_last + t_before) mod 512): 10; with tie=1 also
  1000 + ((that code + 1) mod 512): 10;
  the end token 259: 20 once the drawn token's position is >= end_at.
  prefill: t_last = t_{P-1}, t_before = t_{P-2}, the drawn token sits at P;
  "logits_last" [1, 1600] (float16 unless logits=float32);
  "kv_k", "kv_v" float32 [28, 1, 4, 2048, 128]: kv_k[l, 0, h, p, d] =
  t_p + l for p < P, l for padding (t = 0), kv_v = -kv_k.
  decode ("input_ids" [1, 1] = x, "cur_len" [1] = c): writes position c of
  every state, kv_k_<l> = x + l and kv_v_<l> = -(x + l) (float16
  [1, 4, 2048, 128]); t_last = x and t_before is read back from the states
  at position c - 1 as ((kv_k_27[0, 3, c-1, 127] - 27) - kv_v_0[0, 2, c-1, 64]) / 2,
  so a cache seeded or kept wrongly changes the tokens; the drawn token sits
  at c + 1. "logits" [1, 1600] float32.
codec: "codes" int32 [1, n] -> "audio" float16 [1, 1, 480 n]: code i is 480
samples of 0.5 sin(2 pi (200 + 20 c_i) j / 24000), j = 0..479.
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_fixtures import vi, const, node, save_graph, bytes_to_unicode  # noqa: E402

F32, F16, I32, I64, BOOL = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
LAYERS, HEADS, CONTEXT, HEAD_DIM = 28, 4, 2048, 128
PREFILL = 768
VOCAB = 1600
SPEECH0 = 1000
END = 259
CODES = 512
MARKERS = ["<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>",
           "<|SPEECH_GENERATION_END|>", "<|ANGRY|>", "<|DISGUSTED|>", "<|FEARFUL|>", "<|HAPPY|>", "<|SAD|>",
           "<|SURPRISED|>"]
SPEAKERS = {
    "emily": {"codes": [3, 7, 11], "text": "Hi."},
    "paul": {"codes": [20], "text": "Yo"},
    "sophie": {"codes": [1, 2], "text": "Hey"},
    "steven": {"codes": [5, 6, 7, 8], "text": "Hello"},
}


def logits_nodes(prefix, last, before, drawn_at, end_at, tie, out, out_type):
    """Logits over VOCAB from two token values [1] and the drawn token's position [1] (all float)."""
    p = prefix
    nodes = [
        node("Add", [last, before], [p + "sum"]),
        node("Mod", [p + "sum", "codes_mod"], [p + "code"], fmod=1),
        node("Add", [p + "code", "speech0"], [p + "target"]),
        node("Equal", ["vocab_f", p + "target"], [p + "is_target"]),
        node("Where", [p + "is_target", "high", "low"], [p + "l1"]),
    ]
    current = p + "l1"
    if tie:
        nodes += [
            node("Add", [p + "code", "one"], [p + "code1"]),
            node("Mod", [p + "code1", "codes_mod"], [p + "code2"], fmod=1),
            node("Add", [p + "code2", "speech0"], [p + "tie_target"]),
            node("Equal", ["vocab_f", p + "tie_target"], [p + "is_tie"]),
            node("Where", [p + "is_tie", "high", current], [p + "l2"]),
        ]
        current = p + "l2"
    nodes += [
        node("Less", [drawn_at, "end_at"], [p + "early"]),
        node("Not", [p + "early"], [p + "ending"]),
        node("And", ["is_end", p + "ending"], [p + "end_here"]),
        node("Where", [p + "end_here", "top", current], [p + "l3"]),
        node("Reshape", [p + "l3", "logits_shape"], [p + "l4"]),
        node("Cast", [p + "l4"], [out], to=out_type),
    ]
    return nodes


def logits_inits(end_at):
    return [
        const("codes_mod", F32, [], [float(CODES)]),
        const("speech0", F32, [], [float(SPEECH0)]),
        const("vocab_f", F32, [VOCAB], [float(i) for i in range(VOCAB)]),
        const("is_end", BOOL, [VOCAB], [i == END for i in range(VOCAB)]),
        const("high", F32, [], [10.0]),
        const("low", F32, [], [-30.0]),
        const("top", F32, [], [20.0]),
        const("one", F32, [], [1.0]),
        const("end_at", F32, [], [float(end_at)]),
        const("logits_shape", I64, [2], [1, VOCAB]),
    ]


def prefill(path, end_at, tie, logits_type):
    nodes = [
        node("Cast", ["input_ids"], ["ids_f"], to=F32),                                  # [1, 768]
        node("Pad", ["ids_f", "pads"], ["padded"]),                                       # [1, 2048]
        node("Reshape", ["padded", "column"], ["column_ids"]),                            # [1, 1, 2048, 1]
        node("Expand", ["column_ids", "layer_shape"], ["layer"]),                         # [1, 4, 2048, 128]
        node("Unsqueeze", ["layer", "axis0"], ["layer5"]),                                # [1, 1, 4, 2048, 128]
        node("Add", ["layer5", "layer_offsets"], ["kv_k"]),                               # [28, 1, 4, 2048, 128]
        node("Neg", ["kv_k"], ["kv_v"]),
        node("Squeeze", ["ids_f", "axis0"], ["flat_ids"]),                                # [768]
        node("Cast", ["input_len"], ["len64"], to=I64),
        node("Sub", ["len64", "one64"], ["last_at"]),
        node("Sub", ["len64", "two64"], ["before_at"]),
        node("Gather", ["flat_ids", "last_at"], ["last"], axis=0),
        node("Gather", ["flat_ids", "before_at"], ["before"], axis=0),
        node("Cast", ["input_len"], ["drawn_at"], to=F32),
    ] + logits_nodes("p_", "last", "before", "drawn_at", end_at, tie, "logits_last", logits_type)
    inits = logits_inits(end_at) + [
        const("pads", I64, [4], [0, 0, 0, CONTEXT - PREFILL]),
        const("column", I64, [4], [1, 1, CONTEXT, 1]),
        const("layer_shape", I64, [4], [1, HEADS, CONTEXT, HEAD_DIM]),
        const("axis0", I64, [1], [0]),
        const("layer_offsets", F32, [LAYERS, 1, 1, 1, 1], [float(l) for l in range(LAYERS)]),
        const("one64", I64, [1], [1]),
        const("two64", I64, [1], [2]),
    ]
    save_graph(nodes, "prefill", [vi("input_ids", I32, [1, PREFILL]), vi("input_len", I32, [1])],
               [vi("logits_last", logits_type, [1, VOCAB]),
                vi("kv_k", F32, [LAYERS, 1, HEADS, CONTEXT, HEAD_DIM]),
                vi("kv_v", F32, [LAYERS, 1, HEADS, CONTEXT, HEAD_DIM])], inits, path)


def decode(folder, end_at, tie):
    shape = [1, HEADS, CONTEXT, HEAD_DIM]
    nodes = [
        node("Cast", ["input_ids"], ["x2"], to=F32),
        node("Reshape", ["x2", "one_shape"], ["x"]),                                      # [1]
        node("Cast", ["cur_len"], ["c"], to=F32),
        node("Equal", ["positions", "c"], ["at_c"]),
        node("Reshape", ["at_c", "mask_shape"], ["mask"]),                                # [1, 1, 2048, 1]
        node("Cast", ["cur_len"], ["c64"], to=I64),
        node("Sub", ["c64", "one64"], ["prev"]),
        # t_before from layer 27's keys (head 3, value 127) and layer 0's values (head 2, value 64).
        node("Gather", ["kv_k_27_in", "prev"], ["k_row"], axis=2),                        # [1, 4, 1, 128]
        node("Slice", ["k_row", "k_start", "k_end"], ["k_one"]),
        node("Reshape", ["k_one", "one_shape"], ["k16"]),
        node("Cast", ["k16"], ["k_value"], to=F32),
        node("Gather", ["kv_v_0_in", "prev"], ["v_row"], axis=2),
        node("Slice", ["v_row", "v_start", "v_end"], ["v_one"]),
        node("Reshape", ["v_one", "one_shape"], ["v16"]),
        node("Cast", ["v16"], ["v_value"], to=F32),
        node("Sub", ["k_value", "twenty_seven"], ["k_token"]),
        node("Sub", ["k_token", "v_value"], ["twice"]),
        node("Div", ["twice", "two"], ["before"]),
        node("Add", ["c", "one"], ["drawn_at"]),
    ] + logits_nodes("d_", "x", "before", "drawn_at", end_at, tie, "logits", F32)
    inits = logits_inits(end_at) + [
        const("one_shape", I64, [1], [1]),
        const("positions", F32, [CONTEXT], [float(p) for p in range(CONTEXT)]),
        const("mask_shape", I64, [4], [1, 1, CONTEXT, 1]),
        const("one64", I64, [1], [1]),
        const("k_start", I64, [4], [0, 3, 0, 127]),
        const("k_end", I64, [4], [1, 4, 1, 128]),
        const("v_start", I64, [4], [0, 2, 0, 64]),
        const("v_end", I64, [4], [1, 3, 1, 65]),
        const("twenty_seven", F32, [], [27.0]),
        const("two", F32, [], [2.0]),
    ]
    inputs = [vi("input_ids", I32, [1, 1]), vi("cur_len", I32, [1])]
    outputs = [vi("logits", F32, [1, VOCAB])]
    states = []
    for l in range(LAYERS):
        nodes.append(node("Add", ["x", f"offset_{l}"], [f"k_new_{l}"]))
        nodes.append(node("Neg", [f"k_new_{l}"], [f"v_new_{l}"]))
        inits.append(const(f"offset_{l}", F32, [], [float(l)]))
        for kind, value in (("kv_k", f"k_new_{l}"), ("kv_v", f"v_new_{l}")):
            name = f"{kind}_{l}"
            nodes.append(node("Cast", [value], [f"{name}_half"], to=F16))
            nodes.append(node("Reshape", [f"{name}_half", "cell_shape"], [f"{name}_cell"]))
            nodes.append(node("Where", ["mask", f"{name}_cell", f"{name}_in"], [f"{name}_out"]))
            inputs.append(vi(f"{name}_in", F16, shape))
            outputs.append(vi(f"{name}_out", F16, shape))
            states.append({"name": name, "input": f"{name}_in", "output": f"{name}_out"})
    inits.append(const("cell_shape", I64, [4], [1, 1, 1, 1]))
    save_graph(nodes, "decode", inputs, outputs, inits, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "model.json"), "w") as out:
        json.dump({"states": states}, out)


def codec(path):
    nodes = [
        node("Cast", ["codes"], ["codes_f"], to=F32),                                     # [1, n]
        node("Mul", ["codes_f", "step_hz"], ["scaled"]),
        node("Add", ["scaled", "base_hz"], ["hz"]),
        node("Unsqueeze", ["hz", "axis2"], ["hz3"]),                                      # [1, n, 1]
        node("Mul", ["hz3", "phase_steps"], ["phase"]),                                   # [1, n, 480]
        node("Sin", ["phase"], ["wave"]),
        node("Mul", ["wave", "half"], ["quiet"]),
        node("Reshape", ["quiet", "audio_shape"], ["audio32"]),
        node("Cast", ["audio32"], ["audio"], to=F16),
    ]
    inits = [
        const("step_hz", F32, [], [20.0]),
        const("base_hz", F32, [], [200.0]),
        const("axis2", I64, [1], [2]),
        const("phase_steps", F32, [480], [float(2 * np.pi * j / 24000) for j in range(480)]),
        const("half", F32, [], [0.5]),
        const("audio_shape", I64, [3], [1, 1, -1]),
    ]
    save_graph(nodes, "codec", [vi("codes", I32, [1, "n"])], [vi("audio", F16, [1, 1, "samples"])], inits, path)


def tokenizer(path):
    chars = bytes_to_unicode()
    added = [{"id": 256 + i, "content": marker, "special": True} for i, marker in enumerate(MARKERS)]
    added.append({"id": SPEECH0, "content": "<|speech_0|>", "special": True})
    document = {
        "version": "1.0",
        "added_tokens": added,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False},
        "model": {"type": "BPE", "vocab": {chars[b]: b for b in range(256)}, "merges": []},
    }
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False)


def samples(folder):
    os.makedirs(folder, exist_ok=True)
    for name, reference in SPEAKERS.items():
        with open(os.path.join(folder, name + ".json"), "w") as out:
            json.dump(reference, out)


def bundle(folder, end_at="100000", tie="0", logits="float16"):
    end_at, tie = int(end_at), tie == "1"
    logits_type = {"float16": F16, "float32": F32}[logits]
    os.makedirs(folder, exist_ok=True)
    prefill(os.path.join(folder, "LM-Prefill-T768-M2048-fp16.mlmodelc", "model.onnx"), end_at, tie, logits_type)
    decode_folder = os.path.join(folder, "LM-Decode-M2048-fp16-stateful.mlmodelc")
    os.makedirs(decode_folder, exist_ok=True)
    decode(decode_folder, end_at, tie)
    codec(os.path.join(folder, "NeuCodec-Decoder-fp16.mlmodelc", "model.onnx"))
    tokenizer(os.path.join(folder, "tokenizer.json"))
    samples(os.path.join(folder, "samples"))


def main(argv):
    kinds = {"bundle": bundle}
    if len(argv) < 3 or argv[1] not in kinds:
        sys.exit(__doc__)
    options = dict(arg.split("=", 1) for arg in argv[3:])
    kinds[argv[1]](argv[2], **options)


if __name__ == "__main__":
    main(sys.argv)
