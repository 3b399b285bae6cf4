#!/usr/bin/python3
"""A generated multilingual Chatterbox repository whose speech is a known function of the text.

usage: chatterbox_fixtures.py repo <folder> [cond=34] [prompt=4]
       chatterbox_fixtures.py voice <file> [cond=34] [prompt=4]

"repo" writes the repository layout: the four model folders (names, inputs,
outputs and the decoder's 60 float16 state tensors as the engine expects),
tables/tables.safetensors, tables/voice-default.safetensors and
tokenizer/grapheme_mtl_merged_expanded_v1.json. "voice" writes one voice file.

Embedding channels (every other value is 0):
  text_emb[id][0] = id; text_pos_emb[j][1] = j + 1;
  speech_emb[t][3] = t; speech_pos_emb[p][2] = p;
  voice: t3_cond_emb rows (cond of them) hold 0.25 from channel 64 on,
  prompt_token = 55 (prompt of them), prompt_feat[0][0] = 0.5, embedding[0] = 0.5.
So a prompt row holds (text id, text position + 1) and a step input holds
(step, fed token).

Language model rule for step s (the prefill gives step 0): let id be the text
id at text position s + 1 (0 when there is none: the stop-text token or past
the text).
  id 4 ("9", and the tag "[sw]"): wants to stop: target 6562, fallback 3000 + s;
  id 6 ("7"): target 6561; id 7 ("6"): target 7000;
  id 0: target 6562 (fallback 3000 + s), unless the text holds id 5 ("8"):
        then target 1000 + s (it runs on past the text);
  otherwise target 100 + id + h, fallback target + 1, where h is the parity
        of the token fed two steps earlier, which the decoder wrote into its
        cache (0 on the first two steps), so a lost cache write changes the
        tokens.
Conditional logits: 10 at the target, 5 at the fallback, 0 elsewhere.
Unconditional logits: 12 at the target unless it is 6562 (then equal to the
conditional row), 0 elsewhere; so guidance weight 2 turns every speech token
into its fallback.
Every target also moves by 7 x the sum of (kv_v_29 - 30), (kv_v_0 - 1) read
from the state and, in the prefill, 7 when "inputs_embeds" row input_len - 1
is not a start-of-speech embedding: a mis-seeded cache or a wrong length
shows in the tokens.
Attention: one-hot at the text column min(s, T - 1) (T text ids), groups
0.5, 1.0 and 1.5 (mean 1.0); prefill [3, 2, 1024], decode [3, 1, 1024].
The prefill's kv_k is "inputs_embeds" channels 0-63 by position, the same in
all 30 layers; kv_v of layer l is l + 1 everywhere (float16). Each decode call
writes its fed token's parity into kv_k_29 at row cur_len, channel 2.

Flow: mel bin 0 of frame f = tokens[f // 2] while f < 2 token_len, else 0;
bin 1 = z bin 1; bin 2 = embedding[0] + prompt_feat[0][0].
Vocoder: sample n of frame f = n // 480 (bin 0 value t): 0 when t = 0, else
(0.4 + 0.05 clip(bin 1, -1, 1)) x bin 2 x sin(2 pi F (n mod 480) / 24000 +
phase_vec[1]) + 1e-4 noise[0][n], F = 200 + 100 (t mod 40) Hz (whole cycles
per frame).
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper, save

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_fixtures import vi, node  # noqa: E402
from safetensors_fixtures import layout, serialize  # noqa: E402

F32, F16, I32, I64, BOOL = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
HIDDEN, VOCAB, CONTEXT, PREFILL, LAYERS, HEADS, HEAD_DIM = 1024, 8194, 1024, 256, 30, 16, 64
TEXT_ROWS, SPEECH_POS_ROWS = 2454, 1024
MEL_FRAMES, HOP, HARMONICS, FLOW_TOKENS = 1000, 480, 9, 500
LANGUAGES = ["ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"]
STOP_WISH, RUNAWAY, MARK_6561, MARK_7000 = 4, 5, 6, 7


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def const(self, values, dtype=None):
        self.count += 1
        name = f"c{self.count}"
        if dtype is None:
            dtype = values.dtype if isinstance(values, np.ndarray) else np.float32
        self.inits.append(numpy_helper.from_array(np.asarray(values, dtype=dtype), name))
        return name

    def op(self, kind, inputs, **attrs):
        self.count += 1
        name = f"t{self.count}"
        self.nodes.append(node(kind, inputs, [name], **attrs))
        return name

    def named(self, kind, inputs, name, **attrs):
        self.nodes.append(node(kind, inputs, [name], **attrs))
        return name

    def slice(self, x, starts, ends, axes):
        return self.op("Slice", [x, self.const(starts, np.int64), self.const(ends, np.int64), self.const(axes, np.int64)])

    def reshape(self, x, shape):
        return self.op("Reshape", [x, self.const(shape, np.int64)])

    def where(self, cond, a, b):
        return self.op("Where", [cond, a, b])

    def eq(self, a, b):
        return self.op("Equal", [a, b])

    def f32(self, x):
        return self.op("Cast", [x], to=F32)

    def save(self, name, inputs, outputs, folder, sidecar=None):
        model = helper.make_model(helper.make_graph(self.nodes, name, inputs, outputs, self.inits),
                                  opset_imports=[helper.make_opsetid("", 13)], producer_name="orvanta-tests")
        model.ir_version = 8
        checker.check_model(model)
        os.makedirs(folder, exist_ok=True)
        save(model, os.path.join(folder, "model.onnx"))
        if sidecar is not None:
            with open(os.path.join(folder, "model.json"), "w") as out:
                json.dump(sidecar, out)


def rule(g, idc, posc, s, h, check):
    """Logits [2, 1, VOCAB] and the attention row [CONTEXT] of step s (scalars [1] float)."""
    two = g.const([2.0])
    one = g.const([1.0])
    idv = g.op("ReduceSum", [g.op("Mul", [g.f32(g.eq(posc, g.op("Add", [s, two]))), idc])], keepdims=1)
    runaway = g.op("ReduceMax", [g.f32(g.eq(idc, g.const([float(RUNAWAY)])))], keepdims=1)
    parity = g.op("Mod", [h, two], fmod=1)
    normal = g.op("Add", [g.op("Add", [g.const([100.0]), idv]), parity])
    stop = g.const([6562.0])
    stop_fallback = g.op("Add", [g.const([3000.0]), s])
    is_end = g.eq(idv, g.const([0.0]))
    end_target = g.where(g.op("Greater", [runaway, g.const([0.0])]), g.op("Add", [g.const([1000.0]), s]), stop)
    target = g.where(is_end, end_target, normal)
    target = g.where(g.eq(idv, g.const([float(STOP_WISH)])), stop, target)
    target = g.where(g.eq(idv, g.const([float(MARK_6561)])), g.const([6561.0]), target)
    target = g.where(g.eq(idv, g.const([float(MARK_7000)])), g.const([7000.0]), target)
    target = g.op("Add", [target, g.op("Mul", [check, g.const([7.0])])])
    is_stop = g.eq(target, stop)
    fallback = g.where(is_stop, stop_fallback, g.op("Add", [target, one]))
    ids = g.const(np.arange(VOCAB, dtype=np.float32))
    hit = g.f32(g.eq(ids, target))
    cond = g.op("Add", [g.op("Mul", [hit, g.const([10.0])]), g.op("Mul", [g.f32(g.eq(ids, fallback)), g.const([5.0])])])
    uncond = g.where(is_stop, cond, g.op("Mul", [hit, g.const([12.0])]))
    logits = g.reshape(g.op("Concat", [cond, uncond], axis=0), [2, 1, VOCAB])
    last = g.op("ReduceMax", [posc], keepdims=1)
    row = g.f32(g.eq(posc, g.op("Min", [g.op("Add", [s, one]), last])))
    return logits, row


def groups(g, row, rows):
    """[3, rows, CONTEXT]: the row scaled by 0.5, 1.0 and 1.5."""
    stacked = g.reshape(row, [1, 1, CONTEXT])
    if rows == 2:
        stacked = g.op("Concat", [stacked, stacked], axis=1)
    return g.op("Mul", [stacked, g.const(np.array([0.5, 1.0, 1.5], dtype=np.float32).reshape(3, 1, 1))])


def prefill(folder):
    g = Graph()
    e0 = g.reshape(g.slice("inputs_embeds", [0, 0, 0], [1, PREFILL, 4], [0, 1, 2]), [PREFILL, 4])
    pad = g.const(np.zeros((CONTEXT - PREFILL, 4), dtype=np.float32))
    cols = g.op("Concat", [e0, pad], axis=0)
    idc = g.reshape(g.slice(cols, [0], [1], [1]), [CONTEXT])
    posc = g.reshape(g.slice(cols, [1], [2], [1]), [CONTEXT])
    # Row input_len - 1 must be the second start-of-speech embedding.
    last_index = g.op("Sub", [g.op("Cast", ["input_len"], to=I64), g.const([1], np.int64)])
    start_value = g.op("Gather", [g.reshape(g.slice(e0, [3], [4], [1]), [PREFILL]), last_index], axis=0)
    check = g.f32(g.op("Not", [g.eq(start_value, g.const([6561.0]))]))
    zero = g.const([0.0])
    logits, row = rule(g, idc, posc, zero, zero, check)
    g.named("Identity", [logits], "logits")
    g.named("Identity", [groups(g, row, 2)], "align_attn")
    head = g.slice("inputs_embeds", [0], [HEAD_DIM], [2])
    padded = g.op("Pad", [head, g.const([0, 0, 0, 0, CONTEXT - PREFILL, 0], np.int64)])
    cache = g.reshape(g.op("Cast", [padded], to=F16), [1, 2, 1, CONTEXT, HEAD_DIM])
    shape = g.const([LAYERS, 2, HEADS, CONTEXT, HEAD_DIM], np.int64)
    g.named("Expand", [cache, shape], "kv_k")
    layers = g.const((np.arange(LAYERS) + 1).reshape(LAYERS, 1, 1, 1, 1), np.float16)
    g.named("Expand", [layers, shape], "kv_v")
    cache_shape = [LAYERS, 2, HEADS, CONTEXT, HEAD_DIM]
    g.save("prefill", [vi("inputs_embeds", F32, [2, PREFILL, HIDDEN]), vi("input_len", I32, [1])],
           [vi("logits", F32, [2, 1, VOCAB]), vi("align_attn", F32, [3, 2, CONTEXT]),
            vi("kv_k", F16, cache_shape), vi("kv_v", F16, cache_shape)], folder)


def decode(folder):
    g = Graph()
    state_shape = [2, HEADS, CONTEXT, HEAD_DIM]
    e = g.reshape(g.slice("inputs_embeds", [0, 0, 0], [1, 1, 4], [0, 1, 2]), [4])
    s = g.slice(e, [2], [3], [0])
    fed = g.slice(e, [3], [4], [0])
    # Sliced before the casts: only a few columns of the caches are read.
    cols = g.reshape(g.f32(g.slice("kv_k_29_in", [0, 0, 0, 0], [1, 1, CONTEXT, 3], [0, 1, 2, 3])), [CONTEXT, 3])
    idc = g.reshape(g.slice(cols, [0], [1], [1]), [CONTEXT])
    posc = g.reshape(g.slice(cols, [1], [2], [1]), [CONTEXT])
    written = g.reshape(g.slice(cols, [2], [3], [1]), [CONTEXT])
    cur = g.op("Cast", ["cur_len"], to=I64)
    h = g.op("Gather", [written, g.op("Sub", [cur, g.const([1], np.int64)])], axis=0)
    v29 = g.reshape(g.f32(g.slice("kv_v_29_in", [0, 0, 0, 0], [1, 1, 1, 1], [0, 1, 2, 3])), [1])
    v0 = g.reshape(g.f32(g.slice("kv_v_0_in", [0, 0, 0, 0], [1, 1, 1, 1], [0, 1, 2, 3])), [1])
    check = g.op("Add", [g.op("Sub", [v29, g.const([30.0])]), g.op("Sub", [v0, g.const([1.0])])])
    logits, row = rule(g, idc, posc, s, h, check)
    g.named("Identity", [logits], "logits")
    g.named("Identity", [groups(g, row, 1)], "align_attn")
    at_row = g.eq(g.const(np.arange(CONTEXT, dtype=np.int64).reshape(1, 1, CONTEXT, 1)), g.reshape(cur, [1, 1, 1, 1]))
    at_col = g.eq(g.const(np.arange(HEAD_DIM, dtype=np.int64).reshape(1, 1, 1, HEAD_DIM)), g.const([2], np.int64))
    mask = g.op("And", [at_row, at_col])
    value = g.reshape(g.op("Cast", [g.op("Mod", [fed, g.const([2.0])], fmod=1)], to=F16), [1, 1, 1, 1])
    states, inputs, outputs = [], [vi("inputs_embeds", F32, [2, 1, HIDDEN]), vi("cur_len", I32, [1])], [
        vi("logits", F32, [2, 1, VOCAB]), vi("align_attn", F32, [3, 1, CONTEXT])]
    for layer in range(LAYERS):
        for kind in ("kv_k", "kv_v"):
            name = f"{kind}_{layer}"
            if name == "kv_k_29":
                g.named("Where", [mask, value, f"{name}_in"], f"{name}_out")
            else:
                g.named("Identity", [f"{name}_in"], f"{name}_out")
            inputs.append(vi(f"{name}_in", F16, state_shape))
            outputs.append(vi(f"{name}_out", F16, state_shape))
            states.append({"name": name, "input": f"{name}_in", "output": f"{name}_out"})
    g.save("decode", inputs, outputs, folder, {"states": states})


def flow(folder):
    g = Graph()
    frames = g.const(np.arange(MEL_FRAMES, dtype=np.int64) // 2)
    tokens = g.f32(g.op("Gather", [g.reshape("tokens", [FLOW_TOKENS]), frames], axis=0))
    limit = g.op("Mul", [g.op("Cast", ["token_len"], to=I64), g.const([2], np.int64)])
    valid = g.op("Less", [g.const(np.arange(MEL_FRAMES, dtype=np.int64)), limit])
    bin0 = g.reshape(g.where(valid, tokens, g.const([0.0])), [1, MEL_FRAMES])
    bin1 = g.reshape(g.slice("z", [0, 1, 0], [1, 2, MEL_FRAMES], [0, 1, 2]), [1, MEL_FRAMES])
    voice = g.op("Add", [g.reshape(g.slice("embedding", [0, 0], [1, 1], [0, 1]), [1, 1]),
                         g.reshape(g.slice("prompt_feat", [0, 0, 0], [1, 1, 1], [0, 1, 2]), [1, 1])])
    bin2 = g.op("Expand", [voice, g.const([1, MEL_FRAMES], np.int64)])
    rest = g.const(np.zeros((77, MEL_FRAMES), dtype=np.float32))
    mel = g.reshape(g.op("Concat", [bin0, bin1, bin2, rest], axis=0), [1, 80, MEL_FRAMES])
    g.named("Identity", [mel], "mel")
    g.save("flow", [vi("tokens", I32, [1, FLOW_TOKENS]), vi("token_len", I32, [1]), vi("prompt_len", I32, [1]),
                    vi("prompt_feat", F32, [1, MEL_FRAMES, 80]), vi("embedding", F32, [1, 192]),
                    vi("z", F32, [1, 80, MEL_FRAMES])], [vi("mel", F32, [1, 80, MEL_FRAMES])], folder)


def vocoder(folder):
    g = Graph()
    samples = MEL_FRAMES * HOP
    frame = g.const(np.arange(samples, dtype=np.int64) // HOP)
    local = g.const((np.arange(samples) % HOP).astype(np.float32) * np.float32(2 * np.pi / 24000))

    def band(index):
        row = g.reshape(g.slice("mel", [0, index, 0], [1, index + 1, MEL_FRAMES], [0, 1, 2]), [MEL_FRAMES])
        return g.op("Gather", [row, frame], axis=0)

    token, wobble, gain = band(0), band(1), band(2)
    freq = g.op("Add", [g.const([200.0]), g.op("Mul", [g.op("Mod", [token, g.const([40.0])], fmod=1), g.const([100.0])])])
    phase = g.reshape(g.slice("phase_vec", [0, 1, 0], [1, 2, 1], [0, 1, 2]), [1])
    wave = g.op("Sin", [g.op("Add", [g.op("Mul", [freq, local]), phase])])
    level = g.op("Add", [g.const([0.4]), g.op("Mul", [g.op("Clip", [wobble, g.const(-1.0), g.const(1.0)]), g.const([0.05])])])
    tone = g.op("Mul", [g.op("Mul", [wave, level]), gain])
    voiced = g.where(g.op("Greater", [token, g.const([0.0])]), tone, g.const([0.0]))
    noise = g.reshape(g.slice("noise", [0, 0, 0], [1, 1, samples], [0, 1, 2]), [samples])
    audio = g.op("Add", [voiced, g.op("Mul", [noise, g.const([1e-4])])])
    g.named("Reshape", [audio, g.const([1, samples], np.int64)], "audio")
    g.save("vocoder", [vi("mel", F32, [1, 80, MEL_FRAMES]), vi("phase_vec", F32, [1, HARMONICS, 1]),
                       vi("noise", F32, [1, HARMONICS, samples])], [vi("audio", F32, [1, samples])], folder)


def safetensors(path, tensors):
    entries = []
    for name, array in tensors:
        dtype = {np.dtype(np.float32): "F32", np.dtype(np.float16): "F16", np.dtype(np.int32): "I32"}[array.dtype]
        entries.append([name, dtype, list(array.shape), np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<")).tobytes()])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(serialize(*layout(entries)))


def tables(path):
    text = np.zeros((TEXT_ROWS, HIDDEN), dtype=np.float32)
    text[:, 0] = np.arange(TEXT_ROWS)
    speech = np.zeros((VOCAB, HIDDEN), dtype=np.float32)
    speech[:, 3] = np.arange(VOCAB)
    text_pos = np.zeros((PREFILL, HIDDEN), dtype=np.float32)
    text_pos[:, 1] = np.arange(PREFILL) + 1
    speech_pos = np.zeros((SPEECH_POS_ROWS, HIDDEN), dtype=np.float32)
    speech_pos[:, 2] = np.arange(SPEECH_POS_ROWS)
    safetensors(path, [("text_emb", text), ("speech_emb", speech), ("text_pos_emb", text_pos),
                       ("speech_pos_emb", speech_pos)])


def voice(path, cond, prompt):
    cond_emb = np.zeros((1, cond, HIDDEN), dtype=np.float32)
    cond_emb[:, :, HEAD_DIM:] = 0.25
    feat = np.zeros((2 * prompt, 80), dtype=np.float32)
    if prompt:
        feat[0, 0] = 0.5
    embedding = np.zeros((1, 192), dtype=np.float32)
    embedding[0, 0] = 0.5 if prompt else 1.0
    safetensors(path, [("t3_cond_emb", cond_emb), ("prompt_token", np.full(prompt, 55, dtype=np.int32)),
                       ("prompt_feat", feat), ("embedding", embedding)])


def tokenizer(path):
    vocab = {"[UNK]": 1, "[SPACE]": 2, "9": STOP_WISH, "8": RUNAWAY, "7": MARK_6561, "6": MARK_7000,
             ".": 36, ",": 37, "'": 38, "!": 39, "?": 40, "-": 41, "\u0301": 42}
    for i, letter in enumerate("abcdefghijklmnopqrstuvwxyz"):
        vocab[letter] = 10 + i
    added = [{"id": 1, "content": "[UNK]"}, {"id": 2, "content": "[SPACE]"}]
    for i, code in enumerate(LANGUAGES):
        # The Swahili tag doubles as the stop wish, so a stop on the first step can be scripted.
        tag_id = STOP_WISH if code == "sw" else 700 + i
        vocab[f"[{code}]"] = tag_id
        added.append({"id": tag_id, "content": f"[{code}]"})
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        json.dump({"added_tokens": added, "model": {"type": "BPE", "vocab": vocab, "merges": []}}, out)


def repo(folder, cond, prompt):
    prefill(os.path.join(folder, "T3-Prefill-T256-M1024-fp16.mlmodelc"))
    decode(os.path.join(folder, "T3-Decode-M1024-fp16-stateful.mlmodelc"))
    flow(os.path.join(folder, "Flow-N500-fp16.mlmodelc"))
    vocoder(os.path.join(folder, "HiFT-T1000-fp16.mlmodelc"))
    tables(os.path.join(folder, "tables", "tables.safetensors"))
    voice(os.path.join(folder, "tables", "voice-default.safetensors"), cond, prompt)
    tokenizer(os.path.join(folder, "tokenizer", "grapheme_mtl_merged_expanded_v1.json"))


def main(argv):
    if len(argv) < 3 or argv[1] not in ("repo", "voice"):
        sys.exit(__doc__)
    options = dict(item.split("=", 1) for item in argv[3:])
    cond, prompt = int(options.get("cond", 34)), int(options.get("prompt", 4))
    if argv[1] == "repo":
        repo(argv[2], cond, prompt)
    else:
        voice(argv[2], cond, prompt)


if __name__ == "__main__":
    main(sys.argv)
