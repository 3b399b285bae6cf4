#!/usr/bin/python3
"""A complete generated PocketTTS language pack whose audio spells its input.

usage: pocket_tts_pack.py <root> tokenizer=<tokenizer.model> [language=english] [layers=6] [rows=512] [eos=text|never]

Writes, under <root>, the repository layout the downloader expects:
  Models/pocket-tts/mimi_encoderv2.mlmodelc, Models/pocket-tts/encoder_recover_pinv.bin,
  Models/pocket-tts/v2.1/<language>/ with
    cond_prefill.mlmodelc, flowlm_step.mlmodelc (fp16), flowlm_stepv2.mlmodelc (int8)  gpu, joint cache
    cond_prefill_ane.mlmodelc, flowlm_step_ane.mlmodelc                             ane, split cache
    pocket_state.mlmodelc (functions "prefill" and "generate", fp16 cache states)   aneState
    flow_decoder_fused.mlmodelc, mimi_decoder.mlmodelc, mimi_encoderv3.mlmodelc
    constants_bin/: bos_emb.bin, text_embed_table.bin, tokenizer.model (copied),
      bos_before_voice.bin, speaker_proj_weight.bin, alba.safetensors and
      marius.safetensors (cache snapshots), mimi_init_state/<state>.bin
  voices/prompt.voice: a cloned voice (raw prompt frames, 4 x 1024 floats).
Each model carries the metadata "pack_file" = its folder name without ".mlmodelc".

Encoding (every value below is exact in 16-bit floats too):
  Cache row: the 1024 values of one position. Column 0 = payload, column 1 =
    kind, column 2 = layer index of the layer holding it. The values plane (or
    value cache) holds the negated row. Kinds: TEXT 3000, GENERATED -3000,
    VOICE 2000 (snapshots, bos_before_voice, the cloned voice).
  text_embed_table row r = [r, 3000, 0, ...]: a text token's row names its id.
  bos_emb = [-7, 0, ...]; bos_before_voice = [-9, 2000, 0, ...].
  Voice "alba": 5 positions, row p = [100 + p, 2000, layer]; "marius": 9
    positions, row p = [200 + p, 2000, layer]. Offsets = the position count.
  cond_prefill (and the ane / state prefill): writes the window's first
    valid_len rows at position, position + 1, ... (column 2 set to the
    layer), position += valid_len. It takes [1, 256, 1024] windows with
    "valid_len" only, so it cannot stand in for single-token cond_step calls.
  flowlm step: N = the number of TEXT rows of layer 0, s = the number of
    GENERATED rows (the steps made so far), T0 = the first TEXT position.
    transformer output [0] = id of text token s (the payload of row T0 + s)
    while s < N, else -1; EOS logit = -10 while s < N, +10 from step N on.
    With eos=never the logit stays -10 (the text is never done speaking).
    It writes [output[0], -3000, layer] at the current position, position += 1.
    Checks (a failure gives output -1 and EOS +10 for that step): the
    sequence's [0] (a NaN replaced by bos_emb[0] in the joint layout) is -7
    at step 0 and the previous step's output[0] after; every layer i holds i
    in column 2 of position 0.
  flow decoder: latent_final = [transformer_out[0], 0.02 * latent_init[0], 0, ...].
  pocket_state generate: the step and the decoder in one call
    ("latent_final" as above, "is_eos" the EOS logit).
  Mimi decoder: latent[0] = v >= 0 is a tone of 200 + 10 v Hz, amplitude
    0.5 + latent[1]; v < 0 is silence (phase kept). Sample n =
    amp * sin(2 pi (phase + f n / 24000)); the phase (cycles, in [0, 1)) is
    element 0 of the state "upsample_partial" [1, 2] and moves on by
    f * 1920 / 24000 per frame; element 1 counts frames (output "var_41"). Initial
    state file: phase 0.25, count 0. States "attn0_cache" / "attn1_cache" [1, 8, 4] are
    passed through (+1, +2) under the outputs "var_3" / "var_17" (paired by
    shape and trailing number); "conv0_prev" [1, 4, 2] comes back under its
    own name unchanged.
  So a chunk of N text tokens sounds as N tone frames, one per token in
  order, then silent frames until the loop stops; frames line up with
  multiples of 1920 samples from the start of the stream.
  Encoders: the Mimi encoder stand-in of pocket_tts_fixtures.py (column 1 of
  its rows is a frame's sample sum + 1: only a frame summing to exactly 2999
  or -3001 would pass for a text or generated row).
  encoder_recover_pinv.bin and speaker_proj_weight.bin: [32, 1024] identity.
"""
import json
import os
import shutil
import struct
import sys

import numpy as np
from onnx import TensorProto, checker, helper, save

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pocket_tts_fixtures  # noqa: E402

TEXT, GEN, VOICE = 3000.0, -3000.0, 2000.0
BOS0 = -7.0
F32, F16 = TensorProto.FLOAT, TensorProto.FLOAT16
JOINT = [2, 1, 512, 16, 64]
SPLIT = [1, 512, 16, 64]
MIMI_STATES = {"upsample_partial": [1, 2], "attn0_cache": [1, 8, 4], "attn1_cache": [1, 8, 4], "conv0_prev": [1, 4, 2]}


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.inputs, self.outputs = [], [], [], []
        self.count = 0

    def name(self, hint="t"):
        self.count += 1
        return "%s__%d" % (hint, self.count)

    def const(self, values, dtype=F32, shape=None):
        arr = np.asarray(values, dtype=np.int64 if dtype == TensorProto.INT64 else np.float32)
        shape = list(arr.shape) if shape is None else shape
        n = self.name("c")
        self.inits.append(helper.make_tensor(n, dtype, shape, arr.flatten().tolist()))
        return n

    def op(self, kind, ins, out=None, **attrs):
        out = out or self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, ins, [out], **attrs))
        return out

    def inp(self, n, shape, dtype=F32):
        self.inputs.append(helper.make_tensor_value_info(n, dtype, shape))
        return n

    def out(self, n, shape, dtype=F32):
        self.outputs.append(helper.make_tensor_value_info(n, dtype, shape))

    def save(self, path, tag):
        graph = helper.make_graph(self.nodes, tag, self.inputs, self.outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="orvanta-tests")
        model.ir_version = 8
        helper.set_model_props(model, {"pack_file": tag})
        checker.check_model(model)
        save(model, path)


def folder(pack, name):
    path = os.path.join(pack, name + ".mlmodelc")
    os.makedirs(path, exist_ok=True)
    return path


def basis(g, k):
    v = np.zeros(1024, np.float32)
    v[k] = 1
    return g.const(v)


def scalar(g, tensor):
    return g.op("Reshape", [tensor, g.const([], TensorProto.INT64, [0])])


def write_rows(g, cache, layout, rows, mask):
    """cache with the positions of mask [512, 1] (bool) replaced by rows [512, 1024] (values negated)."""
    neg = g.op("Neg", [rows])
    if layout == "joint":
        full = g.op("Reshape", [cache, g.const([2, 512, 1024], TensorProto.INT64)])
        both = g.op("Concat", [g.op("Unsqueeze", [rows, g.const([0], TensorProto.INT64)]),
                               g.op("Unsqueeze", [neg, g.const([0], TensorProto.INT64)])], axis=0)
        m = g.op("Unsqueeze", [mask, g.const([0], TensorProto.INT64)])
        new = g.op("Where", [m, both, full])
        return g.op("Reshape", [new, g.const(JOINT, TensorProto.INT64)]), None
    outs = []
    for plane, src in ((rows, cache[0]), (neg, cache[1])):
        x = src
        if layout == "state":
            x = g.op("Cast", [x], to=F32)
        x = g.op("Reshape", [x, g.const([512, 1024], TensorProto.INT64)])
        new = g.op("Where", [mask, plane, x])
        new = g.op("Reshape", [new, g.const(SPLIT, TensorProto.INT64)])
        if layout == "state":
            new = g.op("Cast", [new], to=F16)
        outs.append(new)
    return outs[0], outs[1]


def stamp(g, rows, layer):
    """rows with column 2 set to the layer."""
    col = g.op("Equal", [g.const(np.arange(1024, dtype=np.float32)), g.const([2.0])])
    return g.op("Where", [col, g.const([float(layer)]), rows])


def cache_io(g, layout, layers):
    """Declares the cache inputs; returns per layer (cache, position) where cache is a name or (k, v)."""
    out = []
    for i in range(layers):
        if layout == "joint":
            c = g.inp("cache%d" % i, JOINT)
        elif layout == "split":
            c = (g.inp("k_cache%d" % i, SPLIT), g.inp("v_cache%d" % i, SPLIT))
        else:
            c = (g.inp("k_cache%d" % i, SPLIT, F16), g.inp("v_cache%d" % i, SPLIT, F16))
        p = None if layout == "state" else g.inp("position%d" % i, [1])
        out.append((c, p))
    if layout == "state":
        shared = g.inp("position", [1])
        out = [(c, shared) for c, _ in out]
    return out


def emit_cache(g, layout, i, k, v, pos):
    """Names the cache and position outputs of layer i as the placement's models do."""
    if layout == "joint":
        g.out(g.op("Identity", [k], "new_cache_%d_%s" % (2 * i + 1, "kv")), JOINT)
        g.out(g.op("Identity", [pos], "var_%d" % (9 + 3 * i)), [1])
    elif layout == "split":
        g.out(g.op("Identity", [k], "new_k_cache%d" % i), SPLIT)
        g.out(g.op("Identity", [v], "new_v_cache%d" % i), SPLIT)
        g.out(g.op("Identity", [pos], "new_position%d" % i), [1])
    else:
        g.out(g.op("Identity", [k], "k_cache%d_out" % i), SPLIT, F16)
        g.out(g.op("Identity", [v], "v_cache%d_out" % i), SPLIT, F16)


def prefill_graph(layout, layers):
    g = Graph()
    cond = g.inp("conditioning", [1, 256, 1024])
    valid_len = g.inp("valid_len", [1])
    io = cache_io(g, layout, layers)
    rows = g.op("Reshape", [cond, g.const([256, 1024], TensorProto.INT64)])
    valid = g.op("Less", [g.const(np.arange(256, dtype=np.float32)), valid_len])
    valid_f = g.op("Reshape", [g.op("Cast", [valid], to=F32), g.const([256, 1], TensorProto.INT64)])
    for i, (cache, position) in enumerate(io):
        pos = g.op("Cast", [position], to=TensorProto.INT64)
        after = g.op("Sub", [g.const([512], TensorProto.INT64), pos])
        zero = g.const([0], TensorProto.INT64)
        pads = g.op("Concat", [pos, zero, after, zero], axis=0)
        start, stop, axis = g.const([0], TensorProto.INT64), g.const([512], TensorProto.INT64), g.const([0], TensorProto.INT64)
        placed = g.op("Slice", [g.op("Pad", [stamp(g, rows, i), pads]), start, stop, axis])
        mask = g.op("Slice", [g.op("Pad", [valid_f, pads]), start, stop, axis])
        mask = g.op("Greater", [mask, g.const([0.5])])
        k, v = write_rows(g, cache, layout, placed, mask)
        new_pos = g.op("Add", [position, valid_len])
        emit_cache(g, layout, i, k, v, new_pos)
        if layout == "state" and i == 0:
            g.out(g.op("Identity", [new_pos], "new_position"), [1])
    return g


def all_rows(g, cache):
    """A cache tensor as rows of 1024 (both planes of a joint cache: keys first), in its own type."""
    return g.op("Reshape", [cache, g.const([-1, 1024], TensorProto.INT64)])


def row_at(g, rows, index, layout):
    """Row `index` (int64 scalar) of all_rows as float [1024]."""
    row = g.op("Gather", [rows, index], axis=0)
    return g.op("Cast", [row], to=F32) if layout == "state" else row


def step_core(g, layout, io, seq0, never=False):
    """The flow-LM step: returns (output value, eos), scalars, and declares the cache outputs.

    Reads only a column and a few rows of the caches and writes one row per
    layer with ScatterND, so a step costs little more than copying the caches."""
    keys = [c if layout == "joint" else c[0] for c, _ in io]
    rows0 = all_rows(g, keys[0])
    kind = g.op("Gather", [rows0, g.const(1, TensorProto.INT64, [])], axis=1)
    kind = g.op("Slice", [kind, g.const([0], TensorProto.INT64), g.const([512], TensorProto.INT64), g.const([0], TensorProto.INT64)])
    if layout == "state":
        kind = g.op("Cast", [kind], to=F32)
    is_text = g.op("Cast", [g.op("Equal", [kind, g.const([TEXT])])], to=F32)
    n = g.op("ReduceSum", [is_text], keepdims=0)
    s = g.op("ReduceSum", [g.op("Cast", [g.op("Equal", [kind, g.const([GEN])])], to=F32)], keepdims=0)
    t0 = g.op("ArgMax", [is_text], axis=0, keepdims=0)
    idx = g.op("Min", [g.op("Add", [t0, g.op("Cast", [s], to=TensorProto.INT64)]), g.const(511, TensorProto.INT64, [])])
    zero_i = g.const(0, TensorProto.INT64, [])
    text_id = g.op("Gather", [row_at(g, rows0, idx, layout), zero_i], axis=0)
    has = g.op("Less", [s, n])
    value = g.op("Where", [has, text_id, g.const(-1.0, F32, [])])

    position = io[0][1]
    p = scalar(g, g.op("Cast", [position], to=TensorProto.INT64))
    prev = g.op("Max", [g.op("Sub", [p, g.const(1, TensorProto.INT64, [])]), zero_i])
    prev_id = g.op("Gather", [row_at(g, rows0, prev, layout), zero_i], axis=0)
    expected = g.op("Where", [g.op("Greater", [s, g.const(0.0, F32, [])]), prev_id, g.const(BOS0, F32, [])])
    good = g.op("Equal", [seq0, expected])
    for i, k in enumerate(keys):
        col = g.op("Gather", [row_at(g, all_rows(g, k), zero_i, layout), g.const(2, TensorProto.INT64, [])], axis=0)
        good = g.op("And", [good, g.op("Equal", [col, g.const(float(i), F32, [])])])
    value = g.op("Where", [good, value, g.const(-1.0, F32, [])])
    eos = g.op("Where", [g.op("And", [good, has]), g.const(-10.0, F32, []), g.const(10.0, F32, [])])
    if never:
        eos = g.const(-10.0, F32, [])

    row_out = g.op("Add", [g.op("Mul", [basis(g, 0), value]), g.const(np.eye(1024, dtype=np.float32)[1] * GEN)])
    at = g.op("Reshape", [p, g.const([1, 1], TensorProto.INT64)])
    for i, (cache, pos) in enumerate(io):
        row = g.op("Reshape", [stamp(g, row_out, i), g.const([1, 1024], TensorProto.INT64)])
        neg = g.op("Neg", [row])
        if layout == "state":
            row, neg = g.op("Cast", [row], to=F16), g.op("Cast", [neg], to=F16)
        if layout == "joint":
            both = g.op("Concat", [at, g.op("Add", [at, g.const([[512]], TensorProto.INT64)])], axis=0)
            new = g.op("ScatterND", [all_rows(g, cache), both, g.op("Concat", [row, neg], axis=0)])
            k, v = g.op("Reshape", [new, g.const(JOINT, TensorProto.INT64)]), None
        else:
            k = g.op("Reshape", [g.op("ScatterND", [all_rows(g, cache[0]), at, row]), g.const(SPLIT, TensorProto.INT64)])
            v = g.op("Reshape", [g.op("ScatterND", [all_rows(g, cache[1]), at, neg]), g.const(SPLIT, TensorProto.INT64)])
        emit_cache(g, layout, i, k, v, g.op("Add", [pos, g.const([1.0])]))
    return value, eos


def first_of(g, tensor):
    flat = g.op("Reshape", [tensor, g.const([-1], TensorProto.INT64)])
    return g.op("Gather", [flat, g.const(0, TensorProto.INT64, [])], axis=0)


def step_graph(layout, layers, never=False):
    g = Graph()
    seq = g.inp("sequence", [1, 1, 32])
    seq0 = first_of(g, seq)
    if layout == "joint":
        bos0 = first_of(g, g.inp("bos_emb", [32]))
        seq0 = g.op("Where", [g.op("IsNaN", [seq0]), bos0, seq0])
    io = cache_io(g, layout, layers)
    value, eos = step_core(g, layout, io, seq0, never)
    out = g.op("Reshape", [g.op("Mul", [basis(g, 0), value]), g.const([1, 1, 1024], TensorProto.INT64)])
    eos = g.op("Reshape", [eos, g.const([1, 1, 1], TensorProto.INT64)])
    if layout == "joint":
        g.out(g.op("Identity", [out], "var_1234"), [1, 1, 1024])
        g.out(g.op("Identity", [eos], "var_1240"), [1, 1, 1])
    else:
        g.out(g.op("Identity", [out], "transformer_out"), [1, 1, 1024])
        g.out(g.op("Identity", [eos], "is_eos"), [1, 1, 1])
    return g


def latent_of(g, value, noise):
    """[value, 0.02 * noise[0], 0, ...] as [1, 32]."""
    e = np.zeros((2, 32), np.float32)
    e[0, 0] = 1
    e[1, 1] = 0.02
    lat = g.op("Add", [g.op("Mul", [g.const(e[0]), value]), g.op("Mul", [g.const(e[1]), first_of(g, noise)])])
    return g.op("Reshape", [lat, g.const([1, 32], TensorProto.INT64)])


def decoder_graph():
    g = Graph()
    t = g.inp("transformer_out", [1, 1024])
    noise = g.inp("latent_init", [1, 32])
    g.out(g.op("Identity", [latent_of(g, first_of(g, t), noise)], "latent_final"), [1, 32])
    return g


def generate_graph(layers, never=False):
    g = Graph()
    seq0 = first_of(g, g.inp("sequence", [1, 1, 32]))
    noise = g.inp("latent_init", [1, 32])
    io = cache_io(g, "state", layers)
    value, eos = step_core(g, "state", io, seq0, never)
    g.out(g.op("Identity", [latent_of(g, value, noise)], "latent_final"), [1, 32])
    g.out(g.op("Identity", [g.op("Reshape", [eos, g.const([1, 1, 1], TensorProto.INT64)])], "is_eos"), [1, 1, 1])
    return g


def mimi_graph():
    g = Graph()
    latent = g.inp("latent", [1, 32])
    states = {name: g.inp(name, shape) for name, shape in MIMI_STATES.items()}
    v = first_of(g, latent)
    amp_noise = g.op("Gather", [g.op("Reshape", [latent, g.const([-1], TensorProto.INT64)]), g.const(1, TensorProto.INT64, [])], axis=0)
    tone = g.op("GreaterOrEqual", [v, g.const(0.0, F32, [])])
    freq = g.op("Where", [tone, g.op("Add", [g.const(200.0, F32, []), g.op("Mul", [v, g.const(10.0, F32, [])])]), g.const(0.0, F32, [])])
    amp = g.op("Where", [tone, g.op("Add", [g.const(0.5, F32, []), amp_noise]), g.const(0.0, F32, [])])
    up = g.op("Reshape", [states["upsample_partial"], g.const([2], TensorProto.INT64)])
    phase = g.op("Gather", [up, g.const(0, TensorProto.INT64, [])], axis=0)
    count = g.op("Gather", [up, g.const(1, TensorProto.INT64, [])], axis=0)
    n = g.const(np.arange(1920, dtype=np.float32) / 24000.0)
    cycles = g.op("Mod", [g.op("Add", [phase, g.op("Mul", [n, freq])]), g.const(1.0, F32, [])], fmod=1)
    audio = g.op("Mul", [amp, g.op("Sin", [g.op("Mul", [cycles, g.const(2 * np.pi, F32, [])])])])
    g.out(g.op("Reshape", [audio, g.const([1, 1, 1920], TensorProto.INT64)], "audio_frame"), [1, 1, 1920])
    next_phase = g.op("Mod", [g.op("Add", [phase, g.op("Mul", [freq, g.const(0.08, F32, [])])]), g.const(1.0, F32, [])], fmod=1)
    both = g.op("Concat", [g.op("Unsqueeze", [next_phase, g.const([0], TensorProto.INT64)]),
                           g.op("Unsqueeze", [g.op("Add", [count, g.const(1.0, F32, [])]), g.const([0], TensorProto.INT64)])], axis=0)
    g.out(g.op("Reshape", [both, g.const([1, 2], TensorProto.INT64)], "var_41"), [1, 2])
    g.out(g.op("Add", [states["attn0_cache"], g.const([1.0])], "var_3"), [1, 8, 4])
    g.out(g.op("Add", [states["attn1_cache"], g.const([2.0])], "var_17"), [1, 8, 4])
    g.out(states["conv0_prev"], [1, 4, 2])
    return g


def floats(path, values):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(np.asarray(values, dtype="<f4").tobytes())


def voice(path, layers, base, seq):
    tensors = []
    for layer in range(layers):
        keys = np.zeros((seq, 1024), np.float32)
        keys[:, 0] = base + np.arange(seq)
        keys[:, 1] = VOICE
        keys[:, 2] = layer
        cache = np.concatenate([keys, -keys]).astype("<f4").tobytes()
        tensors.append(("transformer.layers.%d.self_attn/cache" % layer, "F32", [2, 1, seq, 16, 64], cache))
        tensors.append(("transformer.layers.%d.self_attn/offset" % layer, "I64", [1], struct.pack("<q", seq)))
    header, data = {}, b""
    for name, dtype, shape, raw in tensors:
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [len(data), len(data) + len(raw)]}
        data += raw
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + data)


def build(root, tokenizer, language="english", layers=6, rows=512, eos="text"):
    layers, rows = int(layers), int(rows)
    if eos not in ("text", "never"):
        sys.exit("eos must be text or never")
    never = eos == "never"
    repo = os.path.join(root, "Models", "pocket-tts")
    pack = os.path.join(repo, "v2.1", language)
    os.makedirs(pack, exist_ok=True)

    prefill_graph("joint", layers).save(os.path.join(folder(pack, "cond_prefill"), "model.onnx"), "cond_prefill")
    for name in ("flowlm_step", "flowlm_stepv2"):
        step_graph("joint", layers, never).save(os.path.join(folder(pack, name), "model.onnx"), name)
    prefill_graph("split", layers).save(os.path.join(folder(pack, "cond_prefill_ane"), "model.onnx"), "cond_prefill_ane")
    step_graph("split", layers, never).save(os.path.join(folder(pack, "flowlm_step_ane"), "model.onnx"), "flowlm_step_ane")
    decoder_graph().save(os.path.join(folder(pack, "flow_decoder_fused"), "model.onnx"), "flow_decoder_fused")
    mimi_graph().save(os.path.join(folder(pack, "mimi_decoder"), "model.onnx"), "mimi_decoder")

    state = folder(pack, "pocket_state")
    generate_graph(layers, never).save(os.path.join(state, "model.onnx"), "pocket_state")
    generate_graph(layers, never).save(os.path.join(state, "generate.onnx"), "pocket_state")
    prefill_graph("state", layers).save(os.path.join(state, "prefill.onnx"), "pocket_state")
    sidecar = {"states": [{"name": "%s_cache%d" % (kv, i), "input": "%s_cache%d" % (kv, i), "output": "%s_cache%d_out" % (kv, i)}
                          for i in range(layers) for kv in ("k", "v")],
               "functions": {"prefill": "prefill.onnx", "generate": "generate.onnx"}}
    with open(os.path.join(state, "model.json"), "w") as f:
        json.dump(sidecar, f)

    pocket_tts_fixtures.encoder(os.path.join(repo, "mimi_encoderv2.mlmodelc"))
    pocket_tts_fixtures.encoder(os.path.join(pack, "mimi_encoderv3.mlmodelc"))
    floats(os.path.join(repo, "encoder_recover_pinv.bin"), np.eye(32, 1024, dtype=np.float32).flatten())

    consts = os.path.join(pack, "constants_bin")
    bos = np.zeros(32, np.float32)
    bos[0] = BOS0
    floats(os.path.join(consts, "bos_emb.bin"), bos)
    table = np.zeros((rows, 1024), np.float32)
    table[:, 0] = np.arange(rows)
    table[:, 1] = TEXT
    floats(os.path.join(consts, "text_embed_table.bin"), table)
    shutil.copyfile(tokenizer, os.path.join(consts, "tokenizer.model"))
    before = np.zeros(1024, np.float32)
    before[0], before[1] = -9.0, VOICE
    floats(os.path.join(consts, "bos_before_voice.bin"), before)
    floats(os.path.join(consts, "speaker_proj_weight.bin"), np.eye(32, 1024, dtype=np.float32).flatten())
    voice(os.path.join(consts, "alba.safetensors"), layers, 100.0, 5)
    voice(os.path.join(consts, "marius.safetensors"), layers, 200.0, 9)
    init = {"upsample_partial": [0.25, 0.0], "attn0_cache": np.full(32, 10.0), "attn1_cache": np.full(32, 20.0),
            "conv0_prev": np.arange(8)}
    for name, values in init.items():
        floats(os.path.join(consts, "mimi_init_state", name + ".bin"), values)

    prompt = np.zeros((4, 1024), np.float32)
    prompt[:, 0] = 300 + np.arange(4)
    prompt[:, 1] = VOICE
    floats(os.path.join(root, "voices", "prompt.voice"), prompt)


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        sys.exit(__doc__)
    opts = dict(a.split("=", 1) for a in argv[2:])
    if "tokenizer" not in opts:
        sys.exit(__doc__)
    build(argv[1], **opts)


if __name__ == "__main__":
    main(sys.argv)
