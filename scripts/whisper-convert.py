#!/usr/bin/python3
"""Turns a Whisper model in end-to-end form into the Whisper package's model
folder for that variant.

The end-to-end form is one ONNX file: a log-mel front end on the samples, a
com.microsoft BeamSearch node whose attributes hold the encoder graph (the
audio encoder, the first decoder step and the cross-attention keys and values)
and the decoder graph (one step with past keys and values), and an
ai.onnx.contrib BpeDecoder node whose attributes hold the vocabulary. The
package instead runs three models and drives the decoding itself:

  MelSpectrogram.mlmodelc/model.onnx
      audio float [480000]  ->  melspectrogram_features float [1, mels, 1, 3000]
      The file's own front end, on one zero-padded 30 s window.
  AudioEncoder.mlmodelc/model.onnx
      melspectrogram_features  ->  encoder_output_embeds float [1, d, 2L, 1500]
      The encoder and the cross-attention keys and values of every decoder
      layer, computed once per window: each decoder step reads them instead
      of projecting 1500 frames again. The tensor holds the L layers' keys and
      values one after the other, each [heads, 1500, head size]; its shape
      keeps the model width at position 1 and the frame count at position 3,
      which is what the package reads of it.
  TextDecoder.mlmodelc/model.onnx
      One token per call over fixed caches of S positions:
      input_ids int32 [1], cache_length int32 [1], key_cache and value_cache
      float16 [1, L*d, 1, S], kv_cache_update_mask int32 [1, S],
      encoder_output_embeds, decoder_key_padding_mask float16 [1, S]
      ->  logits float16 [1, 1, vocab], key_cache_updates and
      value_cache_updates float16 [1, L*d, 1, 1], alignment_heads_weights
      float16 [1, 1500] (the cross-attention of the alignment heads, averaged).
      The file's decoder step, with its self-attention rewritten over the
      fixed caches; every weight and quantised product is kept as it is.
  PromptDecoder.mlmodelc/model.onnx
      Several tokens in one call from cache position 0 (the prompt):
      input_ids int32 [n], encoder_output_embeds  ->  logits float16 [1, n,
      vocab] (after each token), key_cache_updates and value_cache_updates
      float16 [1, L*d, 1, n], alignment_heads_weights float16 [n, 1500].
      The encoder graph's own first decoder pass (its prompt arithmetic and
      quantisation), over the cross-attention keys and values above.
  tokenizer.json, tokenizer_config.json
      Byte-level BPE from the file's own vocabulary. The merges are rebuilt
      from the vocabulary's order (a token's id is its merge rank); with
      --ranks, the GPT-2 rank table must agree with the vocabulary. Encoding
      and decoding are checked to round-trip on a set of texts.

With --reference, also writes the end-to-end graph without its BPE decoder:
it returns the token sequences and takes the prompt as "decoder_input_ids"
(int32 [1, n]); the tests and the benchmark run it as the original to compare.

usage: whisper-convert.py <model.onnx> <variant folder> [--reference FILE]
       [--ranks gpt2.json] [--alignment-heads LAYER:HEAD,...] [--positions S]

Without --alignment-heads, every head of the second half of the decoder
layers counts.
"""
import argparse
import base64
import json
import os
import shutil
import sys

import numpy as np
import onnx
import regex
from onnx import TensorProto, helper, numpy_helper

WINDOW_SAMPLES = 480000
MEL_FRAMES = 3000
F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
GPT2_PATTERN = r"""'s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+"""


def fail(message):
    sys.exit("whisper-convert: " + message)


class Builder:
    """Collects the nodes and constants of a graph under construction."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.nodes = []
        self.constants = []
        self.count = 0

    def name(self, hint):
        self.count += 1
        return "%s%s_%d" % (self.prefix, hint, self.count)

    def const(self, values, dtype, hint="c"):
        name = self.name(hint)
        self.constants.append(numpy_helper.from_array(np.asarray(values, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, hint=None, output=None, domain="", **attributes):
        out = output or self.name(hint or op_type)
        self.nodes.append(helper.make_node(op_type, inputs, [out], domain=domain or None, **attributes))
        return out


def attribute(node, name):
    for a in node.attribute:
        if a.name == name:
            return a
    return None


def end_to_end_parts(model):
    nodes = list(model.graph.node)
    search = [n for n in nodes if n.op_type == "BeamSearch" and n.domain == "com.microsoft"]
    if len(search) != 1:
        fail("no BeamSearch node: not a Whisper model in end-to-end form")
    search = search[0]
    encoder, decoder = attribute(search, "encoder"), attribute(search, "decoder")
    if encoder is None or decoder is None:
        fail("the BeamSearch node holds no encoder and decoder graphs")
    if attribute(search, "model_type") is None or attribute(search, "model_type").i != 2:
        fail("the BeamSearch node is not of the Whisper kind (model_type 2)")
    vocabulary = [n for n in nodes if n.op_type == "BpeDecoder"]
    if len(vocabulary) != 1:
        fail("no BpeDecoder node: the vocabulary is missing")
    return search, encoder.g, decoder.g, vocabulary[0]


def outer_initializers(model):
    return {t.name: t for t in model.graph.initializer}


def producers(nodes):
    table = {}
    for node in nodes:
        for out in node.output:
            if out:
                table[out] = node
    return table


def prune(nodes, outputs):
    """The nodes the outputs depend on, in their original order."""
    made_by = producers(nodes)
    needed, stack = set(), list(outputs)
    while stack:
        name = stack.pop()
        node = made_by.get(name)
        if node is None or id(node) in needed:
            continue
        needed.add(id(node))
        stack.extend(i for i in node.input if i)
    return [n for n in nodes if id(n) in needed]


def used_initializers(nodes, *tables):
    names = {i for n in nodes for i in n.input if i}
    found = {}
    for table in tables:
        for name, tensor in table.items():
            if name in names and name not in found:
                found[name] = tensor
    return list(found.values())


def rename_uses(nodes, mapping):
    for node in nodes:
        for i, name in enumerate(node.input):
            if name in mapping:
                node.input[i] = mapping[name]


def save(nodes, name, inputs, outputs, initializers, folder, opset, value_info=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers, value_info=list(value_info))
    model = helper.make_model(graph, opset_imports=opset, producer_name="orvanta-whisper-convert")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(folder, exist_ok=True)
    onnx.save(model, os.path.join(folder, "model.onnx"))


def opsets(model, *extra):
    # "ai.onnx" is the default domain spelt out.
    kept = [helper.make_opsetid("" if o.domain == "ai.onnx" else o.domain, o.version)
            for o in model.opset_import if o.domain in ("", "ai.onnx", "com.microsoft")]
    domains = {o.domain for o in kept}
    for domain, version in extra:
        if domain not in domains:
            kept.append(helper.make_opsetid(domain, version))
    return kept


class Dimensions:
    def __init__(self, encoder, decoder):
        self_keys = sorted((i for i in decoder.input if i.name.startswith("past_key_self_")),
                           key=lambda i: int(i.name.rsplit("_", 1)[1]))
        self.layers = len(self_keys)
        if self.layers == 0:
            fail("the decoder graph has no past_key_self inputs")
        shape = self_keys[0].type.tensor_type.shape.dim
        self.head_size = shape[3].dim_value
        attentions = [n for n in decoder.node if n.op_type == "MultiHeadAttention"]
        if not attentions:
            fail("the decoder graph has no MultiHeadAttention node")
        self.heads = attribute(attentions[0], "num_heads").i
        self.width = self.heads * self.head_size
        logits = next(o for o in decoder.output if o.name == "logits")
        self.vocabulary = logits.type.tensor_type.shape.dim[2].dim_value
        cross = next(o for o in encoder.output if o.name == "present_key_cross_0")
        self.frames = cross.type.tensor_type.shape.dim[2].dim_value
        convolutions = [n for n in encoder.node if n.op_type == "Conv"]
        if not convolutions:
            fail("the encoder graph has no convolution")
        self.conv_weight = convolutions[0].input[1]
        self.mels = None
        if not (self.head_size and self.vocabulary and self.frames):
            fail("the decoder's head size, vocabulary or frame count is not fixed in the graph")


def stft_as_convolution(b, node, constants):
    """The STFT node's one-sided spectrum as [1, 2 * bins, frames] (real parts,
    then imaginary), from one convolution with the windowed DFT rows as
    kernels: the runtime's STFT computes each 400-point transform one by one,
    a matrix product does all frames at once."""
    if len(node.input) < 3 or not node.input[2] or attribute(node, "onesided") is None or attribute(node, "onesided").i != 1:
        fail("the front end's STFT is not a windowed one-sided transform")
    step = int(constants[node.input[1]])
    window = np.asarray(constants[node.input[2]], dtype=np.float64)
    size = len(window)
    if len(node.input) > 3 and node.input[3] and int(constants[node.input[3]]) != size:
        fail("the front end's STFT frame differs from its window")
    bins = size // 2 + 1
    n = np.arange(size)[None, :]
    k = np.arange(bins)[:, None]
    kernel = np.concatenate([window * np.cos(2 * np.pi * k * n / size), -window * np.sin(2 * np.pi * k * n / size)])
    signal = b.op("Reshape", [node.input[0], b.const([1, 1, -1], np.int64)], "signal")
    spectrum = b.op("Conv", [signal, b.const(kernel.reshape(2 * bins, 1, size), np.float32, "dft")], "spectrum",
                    kernel_shape=[size], strides=[step])
    return spectrum, bins


def squared_magnitude(nodes, stft, constants):
    """The nodes that take the STFT output to its squared magnitude over bins
    and frames (Transpose to [batch, bins, frames, 2], a Slice, the two parts
    gathered and squared, their sum), and that Slice; none when the graph
    does anything else with it."""
    users = {}
    for node in nodes:
        for name in dict.fromkeys(node.input):
            users.setdefault(name, []).append(node)

    def only(name, op_type):
        found = users.get(name, [])
        return found[0] if len(found) == 1 and found[0].op_type == op_type else None

    transpose = only(stft.output[0], "Transpose")
    if transpose is None or attribute(transpose, "perm") is None or list(attribute(transpose, "perm").ints) != [0, 2, 1, 3]:
        return None
    cut = only(transpose.output[0], "Slice")
    if cut is None or len(cut.input) < 4 or any(name not in constants for name in cut.input[1:] if name):
        return None
    if any(int(axis) % 4 == 3 for axis in np.atleast_1d(constants[cut.input[3]])):
        return None
    gathers = users.get(cut.output[0], [])
    if sorted(g.op_type for g in gathers) != ["Gather", "Gather"]:
        return None
    squares, parts = [], set()
    for gather in gathers:
        axis = attribute(gather, "axis")
        if axis is None or axis.i % 4 != 3 or gather.input[1] not in constants:
            return None
        parts.add(int(constants[gather.input[1]]))
        square = only(gather.output[0], "Mul")
        if square is None or list(square.input) != [gather.output[0]] * 2:
            return None
        squares.append(square)
    total = [only(square.output[0], "Add") for square in squares]
    if parts != {0, 1} or total[0] is None or total[0] is not total[1] or set(total[0].input) != {s.output[0] for s in squares}:
        return None
    total = total[:1]
    return [transpose, cut] + gathers + squares + total, cut


def constant_values(nodes, initializers):
    values = {name: numpy_helper.to_array(t) for name, t in initializers.items()}
    for node in nodes:
        if node.op_type != "Constant" or not node.attribute:
            continue
        if node.attribute[0].type == onnx.AttributeProto.TENSOR:
            values[node.output[0]] = numpy_helper.to_array(node.attribute[0].t)
        elif node.attribute[0].name in ("value_int", "value_ints", "value_float", "value_floats"):
            values[node.output[0]] = np.asarray(helper.get_attribute_value(node.attribute[0]))
    return values


def mel_model(model, dims, folder):
    main = list(model.graph.node)
    search = next(n for n in main if n.op_type == "BeamSearch")
    features = search.input[0]
    source = model.graph.input[0].name
    nodes = prune(main, [features])
    constants = constant_values(nodes, outer_initializers(model))
    b = Builder("mel_")
    row = b.op("Reshape", ["audio", b.const([1, WINDOW_SAMPLES], np.int64)], "row")
    # The caller pads a short clip with zeros to the 30 s window; the front end
    # takes the clip alone, as the end-to-end graph does (its frames at the
    # clip's end, then the spectrogram padded to 3000 frames), at no cost for
    # the padding. At least one frame's worth is kept. The clip ends with the
    # last sample that is not zero: found in the last block of 160 samples
    # that holds one, looking at each sample of that block only.
    opset = next(o.version for o in opsets(model) if o.domain == "")
    blocks = b.op("Reshape", [row, b.const([WINDOW_SAMPLES // 160, 160], np.int64)], "blocks")
    if opset < 18:
        loudness = b.op("ReduceL1", [blocks], "loudness", axes=[1], keepdims=0)
    else:
        loudness = b.op("ReduceL1", [blocks, b.const([1], np.int64)], "loudness", keepdims=0)

    def last_voiced(values, count, hint):
        # 1 + the index of the last value that is not zero; 0 when all are.
        voiced = b.op("Cast", [b.op("Not", [b.op("Equal", [values, b.const(0.0, np.float32)])])], to=F32)
        places = b.const(np.arange(1, count + 1, dtype=np.float32), np.float32, "places")
        return b.op("ReduceMax", [b.op("Mul", [voiced, places])], hint, keepdims=0)

    block = b.op("Sub", [last_voiced(loudness, WINDOW_SAMPLES // 160, "lastBlock"), b.const(1.0, np.float32)], "block")
    inside = b.op("Gather", [blocks, b.op("Cast", [b.op("Max", [block, b.const(0.0, np.float32)])], to=I64)], axis=0)
    last = b.op("Add", [b.op("Mul", [block, b.const(160.0, np.float32)]), last_voiced(inside, 160, "lastInBlock")], "last")
    length = b.op("Cast", [b.op("Max", [last, b.const(400.0, np.float32)])], "length", to=I64)
    clip = b.op("Slice", [row, b.const([0], np.int64), b.op("Reshape", [length, b.const([1], np.int64)]),
                          b.const([1], np.int64)], "clip")
    rename_uses(nodes, {source: clip})
    gone = set()
    for stft in [n for n in nodes if n.op_type == "STFT"]:
        spectrum, bins = stft_as_convolution(b, stft, constants)
        gone.add(id(stft))
        matched = squared_magnitude(nodes, stft, constants)
        if matched is None:
            # The STFT's own layout, [1, frames, bins, 2], for whatever follows.
            parts = b.op("Reshape", [spectrum, b.const([1, 2, bins, -1], np.int64)], "parts")
            b.op("Transpose", [parts], output=stft.output[0], perm=[0, 3, 2, 1])
            continue
        # The squared magnitude straight from the convolution's two halves,
        # [1, bins, frames], as the graph's own Transpose, Slice, Gathers and
        # squares made it (the same products and sums, so the same values),
        # then its Slice, on the same axes.
        replaced, cut = matched
        real = b.op("Slice", [spectrum, b.const([0], np.int64), b.const([bins], np.int64), b.const([1], np.int64)], "real")
        imaginary = b.op("Slice", [spectrum, b.const([bins], np.int64), b.const([2 * bins], np.int64), b.const([1], np.int64)],
                         "imaginary")
        power = b.op("Add", [b.op("Mul", [real, real]), b.op("Mul", [imaginary, imaginary])], "power")
        axes = b.const(np.atleast_1d(constants[cut.input[3]]).astype(np.int64) % 4, np.int64, "axes")
        b.op("Slice", [power, cut.input[1], cut.input[2], axes] + list(cut.input[4:]), output=replaced[-1].output[0])
        gone.update(id(n) for n in replaced)
    front = [n for n in nodes if id(n) not in gone]
    out = b.op("Reshape", [features, b.const([1, dims.mels, 1, MEL_FRAMES], np.int64)],
               output="melspectrogram_features")
    every = order_nodes(b.nodes + front, [out])
    save(every, "MelSpectrogram", [helper.make_tensor_value_info("audio", F32, [WINDOW_SAMPLES])],
         [helper.make_tensor_value_info(out, F32, [1, dims.mels, 1, MEL_FRAMES])],
         used_initializers(every, outer_initializers(model)) + b.constants, folder, opsets(model))


def bias_part(b, bias, part, width, hint):
    return b.op("Slice", [bias, b.const([part * width], np.int64), b.const([(part + 1) * width], np.int64),
                          b.const([0], np.int64)], hint)


def encoder_model(model, encoder, dims, folder):
    nodes = [n for n in encoder.node]
    b = Builder("enc_")
    grid = b.op("Reshape", ["melspectrogram_features", b.const([1, dims.mels, MEL_FRAMES], np.int64)], "grid")
    rename_uses(nodes, {encoder.input[0].name: grid})
    presents = {}
    kept = []
    for node in nodes:
        cross = [o for o in node.output if o.startswith("present_key_cross_") or o.startswith("present_value_cross_")]
        if node.op_type != "MultiHeadAttention" or not cross:
            kept.append(node)
            continue
        # The attention of the first decoder step goes; its key and value
        # projections, biased and split into heads, are what it kept.
        key, value, bias = node.input[1], node.input[2], node.input[3]
        for part, source, out in ((1, key, node.output[1]), (2, value, node.output[2])):
            biased = b.op("Add", [source, bias_part(b, bias, part, dims.width, "bias")], "biased")
            heads = b.op("Reshape", [biased, b.const([1, dims.frames, dims.heads, dims.head_size], np.int64)], "heads")
            presents[out] = b.op("Transpose", [heads], "bnsh", perm=[0, 2, 1, 3])
    order = []
    for layer in range(dims.layers):
        for kind in ("key", "value"):
            name = "present_%s_cross_%d" % (kind, layer)
            if name not in presents:
                fail("the encoder graph does not give " + name)
            order.append(presents[name])
    stacked = b.op("Concat", order, "stacked", axis=1)
    out = b.op("Reshape", [stacked, b.const([1, dims.width, 2 * dims.layers, dims.frames], np.int64)],
               output="encoder_output_embeds")
    every = prune(b.nodes[:1] + kept + b.nodes[1:], [out])
    save(every, "AudioEncoder",
         [helper.make_tensor_value_info("melspectrogram_features", F32, [1, dims.mels, 1, MEL_FRAMES])],
         [helper.make_tensor_value_info(out, F32, [1, dims.width, 2 * dims.layers, dims.frames])],
         used_initializers(every, {t.name: t for t in encoder.initializer}, outer_initializers(model)) + b.constants,
         folder, opsets(model))


def heads_by_layer(alignment_heads):
    wanted = {}
    for layer, head in alignment_heads:
        wanted.setdefault(layer, []).append(head)
    return wanted


def cross_attention(b, node, layer, cross_parts, wanted, score_shape, alignment, typed):
    """The attention node over the cross keys and values the audio encoder
    computed (their projections are not made again); in an alignment layer it
    also gives its scaled scores, whose softmax over the alignment heads is
    appended to `alignment`."""
    outputs = [node.output[0]]
    if layer in wanted:
        # The runtime's attention also gives the scaled scores.
        scores = b.name("crossScores")
        outputs = [outputs[0], "", "", scores]
        typed.append(helper.make_tensor_value_info(scores, F32, score_shape))
        weights = b.op("Softmax", [scores], "crossWeights", axis=-1)
        alignment.append(b.op("Gather", [weights, b.const(wanted[layer], np.int64)], "heads", axis=1))
    rewired = helper.make_node(node.op_type, [node.input[0], cross_parts[2 * layer], cross_parts[2 * layer + 1]] +
                               list(node.input[3:]), outputs, name=node.name, domain=node.domain)
    rewired.attribute.extend(node.attribute)
    return rewired


def alignment_output(b, alignment, rows, frames):
    """The alignment heads' weights averaged, [rows, frames] in half precision."""
    heads = b.op("Concat", alignment, "alignmentHeads", axis=1) if len(alignment) > 1 else alignment[0]
    mean = b.op("ReduceMean", [heads], "alignmentMean", axes=[1], keepdims=0)
    flat = b.op("Reshape", [mean, b.const([-1 if isinstance(rows, str) else rows, frames], np.int64)], "alignmentRows")
    return (b.op("Cast", [flat], output="alignment_heads_weights", to=F16),
            helper.make_tensor_value_info("alignment_heads_weights", F16, [rows, frames]))


def decoder_model(model, decoder, dims, positions, alignment_heads, folder):
    S, L, H, D, W, hd = positions, dims.layers, dims.heads, dims.width, dims.frames, dims.head_size
    b = Builder("dec_")
    token = b.op("Reshape", ["input_ids", b.const([1, 1], np.int64)], "token")
    step = b.op("Cast", ["cache_length"], "step", to=I64)
    # Positions the step may attend to in the caches: those written before it
    # (the padding mask also opens the one this step writes, which the cache
    # does not hold yet).
    insert = b.op("Cast", ["kv_cache_update_mask"], "insertF", to=F32)
    padding = b.op("Cast", ["decoder_key_padding_mask"], "paddingF", to=F32)
    # Only the positions before this step are read from the caches: the
    # step's own key and value come from this call.
    zero, last = b.const([0], np.int64), b.const([3], np.int64)
    opened = b.op("Reshape", [b.op("Add", [padding, b.op("Mul", [insert, b.const(-10000.0, np.float32)])]),
                              b.const([1, 1, 1, S], np.int64)], "opened")
    written = b.op("Slice", [opened, zero, step, last], "written")
    scale = b.const(1.0 / np.sqrt(hd), np.float32, "scale")
    # The caches and the cross-attention tensor reach the graph as one input
    # each, cut without a copy into per-layer blocks (model.json below).
    key_parts = ["key_cache_%d" % layer for layer in range(L)]
    value_parts = ["value_cache_%d" % layer for layer in range(L)]
    cross_parts = ["cross_%s_%d" % (kind, layer) for layer in range(L) for kind in ("key", "value")]

    nodes = list(decoder.node)
    rename_uses(nodes, {"input_ids": token})
    updates = {"key": [None] * L, "value": [None] * L}
    alignment = []
    typed = []  # outputs whose type the runtime cannot infer
    kept = []
    wanted = heads_by_layer(alignment_heads)
    for node in nodes:
        past = [i for i in node.input if i.startswith("past_")]
        if not past:
            kept.append(node)
            continue
        if node.op_type == "Shape":
            # A past tensor's shape: [batch, heads, length, head size].
            length = step if "_self_" in node.input[0] else b.const([W], np.int64)
            b.op("Concat", [b.const([1, H], np.int64), length, b.const([hd], np.int64)], output=node.output[0], axis=0)
            continue
        if node.op_type != "MultiHeadAttention":
            fail("unexpected use of %s by a %s node" % (past[0], node.op_type))
        layer = int(past[0].rsplit("_", 1)[1])
        if len(node.input) > 7 and node.input[6].startswith("past_key_self_"):
            # Self-attention: the cached positions, then this step's own key.
            query, key, value, bias = node.input[0], node.input[1], node.input[2], node.input[3]
            q = b.op("Add", [query, bias_part(b, bias, 0, D, "qBias")], "q")
            k = b.op("Add", [key, bias_part(b, bias, 1, D, "kBias")], "k")
            v = b.op("Add", [value, bias_part(b, bias, 2, D, "vBias")], "v")
            qh = b.op("Reshape", [q, b.const([1, H, 1, hd], np.int64)], "qh")
            kh = b.op("Reshape", [k, b.const([1, H, 1, hd], np.int64)], "kh")
            vcol = b.op("Reshape", [v, b.const([1, H, hd, 1], np.int64)], "vcol")
            keys = b.op("Cast", [b.op("Slice", [key_parts[layer], zero, step, last])], "keys", to=F32)
            values = b.op("Cast", [b.op("Slice", [value_parts[layer], zero, step, last])], "values", to=F32)
            cached = b.op("Add", [b.op("Mul", [b.op("MatMul", [qh, keys]), scale]), written], "cached")
            own = b.op("Mul", [b.op("ReduceSum", [b.op("Mul", [qh, kh]), b.const([-1], np.int64)], keepdims=1), scale], "own")
            weights = b.op("Softmax", [b.op("Concat", [cached, own], "scores", axis=-1)], "weights", axis=-1)
            on_cache = b.op("Slice", [weights, zero, step, last])
            on_own = b.op("Slice", [weights, step, b.const([S + 1], np.int64), last])
            mixed = b.op("Add", [b.op("MatMul", [values, b.op("Reshape", [on_cache, b.const([1, H, -1, 1], np.int64)])]),
                                 b.op("Mul", [vcol, on_own])], "mixed")
            b.op("Reshape", [mixed, b.const([1, 1, D], np.int64)], output=node.output[0])
            updates["key"][layer] = b.op("Reshape", [k, b.const([1, D, 1, 1], np.int64)], "keyUpdate")
            updates["value"][layer] = b.op("Reshape", [v, b.const([1, D, 1, 1], np.int64)], "valueUpdate")
            continue
        if node.input[1].startswith("past_key_cross_") and node.input[2].startswith("past_value_cross_"):
            kept.append(cross_attention(b, node, layer, cross_parts, wanted, [1, H, 1, W], alignment, typed))
            continue
        fail("unexpected MultiHeadAttention inputs in the decoder graph: %s" % list(node.input))
    for kind in ("key", "value"):
        if None in updates[kind]:
            fail("the decoder graph has no self-attention for every layer")
    logits32 = "logits_float"
    for node in kept:
        for i, out in enumerate(node.output):
            if out == "logits":
                node.output[i] = logits32
    outputs = [
        b.op("Cast", [logits32], output="logits", to=F16),
        b.op("Cast", [b.op("Concat", updates["key"], "keyUpdates", axis=1)], output="key_cache_updates", to=F16),
        b.op("Cast", [b.op("Concat", updates["value"], "valueUpdates", axis=1)], output="value_cache_updates", to=F16),
    ]
    declared = [
        helper.make_tensor_value_info("logits", F16, [1, 1, dims.vocabulary]),
        helper.make_tensor_value_info("key_cache_updates", F16, [1, L * D, 1, 1]),
        helper.make_tensor_value_info("value_cache_updates", F16, [1, L * D, 1, 1]),
    ]
    if alignment:
        output, info = alignment_output(b, alignment, 1, W)
        outputs.append(output)
        declared.append(info)
    # Builder nodes may be used by kept nodes (the token, the lengths): each
    # node goes after those that make its inputs.
    every = order_nodes(b.nodes + kept, outputs)
    inputs = [
        helper.make_tensor_value_info("input_ids", I32, [1]),
        helper.make_tensor_value_info("cache_length", I32, [1]),
        helper.make_tensor_value_info("kv_cache_update_mask", I32, [1, S]),
        helper.make_tensor_value_info("decoder_key_padding_mask", F16, [1, S]),
    ]
    inputs += [helper.make_tensor_value_info(name, F16, [1, H, hd, S]) for name in key_parts + value_parts]
    inputs += [helper.make_tensor_value_info(name, F32, [1, H, W, hd]) for name in cross_parts]
    save(every, "TextDecoder", inputs, declared,
         used_initializers(every, {t.name: t for t in decoder.initializer}, outer_initializers(model)) + b.constants,
         folder, opsets(model, ("com.microsoft", 1)), typed)
    # The package's names and shapes over those blocks: a cache row is
    # layer x model width + head x head size + dimension, a column a position.
    sidecar = {"splitInputs": {
        "key_cache": {"shape": [1, L * D, 1, S], "parts": key_parts},
        "value_cache": {"shape": [1, L * D, 1, S], "parts": value_parts},
        "encoder_output_embeds": {"shape": [1, D, 2 * L, W], "parts": cross_parts},
    }}
    with open(os.path.join(folder, "model.json"), "w") as f:
        json.dump(sidecar, f, indent=1)


def prompt_model(model, encoder, dims, alignment_heads, folder):
    """The encoder graph's first decoder pass, which reads the whole prompt at
    once, over the encoder output the audio encoder gives: the caches of every
    prompt position and the logits after each token, in one prediction instead
    of one per token. It is the original's own pass, so it computes what the
    original computes for a prompt."""
    L, H, D, W, hd = dims.layers, dims.heads, dims.width, dims.frames, dims.head_size
    graph = onnx.GraphProto()
    graph.CopyFrom(encoder)
    b = Builder("prompt_")
    tokens = b.op("Reshape", ["input_ids", b.const([1, -1], np.int64)], "tokens")
    ids = next(i.name for i in graph.input if i.type.tensor_type.elem_type == I32)
    nodes = list(graph.node)
    rename_uses(nodes, {ids: tokens})
    cross_parts = ["cross_%s_%d" % (kind, layer) for layer in range(L) for kind in ("key", "value")]
    wanted = heads_by_layer(alignment_heads)
    kept, alignment, typed, presents = [], [], [], {}
    for node in nodes:
        cross = [o for o in node.output if o.startswith("present_key_cross_")]
        if node.op_type == "MultiHeadAttention" and cross:
            layer = int(cross[0].rsplit("_", 1)[1])
            kept.append(cross_attention(b, node, layer, cross_parts, wanted, [1, H, "tokens", W], alignment, typed))
            continue
        for out in node.output:
            if out.startswith("present_key_self_") or out.startswith("present_value_self_"):
                presents[out] = out
        kept.append(node)
    for layer in range(L):
        for kind in ("key", "value"):
            if "present_%s_self_%d" % (kind, layer) not in presents:
                fail("the encoder graph's first decoder pass does not give present_%s_self_%d" % (kind, layer))
    if not any("logits" in n.output for n in kept):
        fail("the encoder graph's first decoder pass gives no logits")
    logits32 = "prompt_logits_float"
    for node in kept:
        for i, out in enumerate(node.output):
            if out == "logits":
                node.output[i] = logits32

    def columns(kind):
        # [1, heads, tokens, head size] -> the cache's rows, a column per token.
        per_layer = []
        for layer in range(L):
            bhsd = "present_%s_self_%d" % (kind, layer)
            per_layer.append(b.op("Reshape", [b.op("Transpose", [bhsd], perm=[0, 1, 3, 2]),
                                              b.const([1, D, 1, -1], np.int64)], kind + "Columns"))
        return b.op("Concat", per_layer, kind + "Updates", axis=1)

    # The logits after every token: the last one's go on decoding, all of
    # them score a whole text in one prediction.
    outputs = [
        b.op("Cast", [logits32], output="logits", to=F16),
        b.op("Cast", [columns("key")], output="key_cache_updates", to=F16),
        b.op("Cast", [columns("value")], output="value_cache_updates", to=F16),
    ]
    declared = [
        helper.make_tensor_value_info("logits", F16, [1, "tokens", dims.vocabulary]),
        helper.make_tensor_value_info("key_cache_updates", F16, [1, L * D, 1, "tokens"]),
        helper.make_tensor_value_info("value_cache_updates", F16, [1, L * D, 1, "tokens"]),
    ]
    if alignment:
        output, info = alignment_output(b, alignment, "tokens", W)
        outputs.append(output)
        declared.append(info)
    every = order_nodes(b.nodes + kept, outputs)
    inputs = [helper.make_tensor_value_info("input_ids", I32, ["tokens"])]
    inputs += [helper.make_tensor_value_info(name, F32, [1, H, W, hd]) for name in cross_parts]
    save(every, "PromptDecoder", inputs, declared,
         used_initializers(every, {t.name: t for t in graph.initializer}, outer_initializers(model)) + b.constants,
         folder, opsets(model, ("com.microsoft", 1)), typed)
    sidecar = {"splitInputs": {"encoder_output_embeds": {"shape": [1, D, 2 * L, W], "parts": cross_parts}}}
    with open(os.path.join(folder, "model.json"), "w") as f:
        json.dump(sidecar, f, indent=1)


def order_nodes(nodes, outputs):
    """The nodes the outputs need, each after the nodes that make its inputs."""
    made_by = producers(nodes)
    ordered, state = [], {}
    for root in outputs:
        stack = [(made_by[root], False)]
        while stack:
            node, done = stack.pop()
            key = id(node)
            if done:
                if state.get(key) != 2:
                    state[key] = 2
                    ordered.append(node)
                continue
            if state.get(key):
                continue
            state[key] = 1
            stack.append((node, True))
            for name in node.input:
                parent = made_by.get(name)
                if parent is not None and not state.get(id(parent)):
                    stack.append((parent, False))
    return ordered


def reference_model(model, path):
    """The end-to-end graph returning its token sequences, its prompt given."""
    reference = onnx.ModelProto()
    reference.CopyFrom(model)
    graph = reference.graph
    search = next(n for n in graph.node if n.op_type == "BeamSearch")
    after = [n for n in graph.node if n.op_type in ("BpeDecoder",) or
             (n.op_type == "Cast" and n.input and n.input[0] == search.output[0])]
    for node in after:
        graph.node.remove(node)
    while len(search.input) < 11:
        search.input.append("")
    search.input[10] = "decoder_input_ids"
    graph.input.append(helper.make_tensor_value_info("decoder_input_ids", I32, [1, "prompt"]))
    del graph.output[:]
    graph.output.append(helper.make_tensor_value_info(search.output[0], I32, [1, 1, "length"]))
    kept = [o for o in reference.opset_import if o.domain != "ai.onnx.contrib"]
    del reference.opset_import[:]
    reference.opset_import.extend(kept)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    onnx.save(reference, path)


# Tokenizer


def byte_tables(node):
    """The vocabulary's byte-level alphabet: character -> byte, byte -> character."""
    text = attribute(node, "byte_decoder").s.decode("utf-8")
    decoder = {}
    for line in text.split("\n"):
        if line:
            char, value = line.split("\t")
            decoder[chr(int(char))] = int(value)
    if sorted(decoder.values()) != list(range(256)):
        fail("the byte table does not cover every byte once")
    return decoder, {v: k for k, v in decoder.items()}


def vocabulary(node):
    tokens = attribute(node, "id_vocab").s.decode("utf-8").split("\n")
    added = {}
    for line in attribute(node, "added_tokens").s.decode("utf-8").split("\n"):
        if line:
            index, content = line.split("\t", 1)
            added[int(index)] = content
    return tokens, added


def derive_merges(tokens, added, byte_of):
    """Merges in rank order; a token's id is its rank, the 256 bytes come first."""
    ranks = {}
    for index, token in enumerate(tokens):
        if index in added:
            continue
        ranks[bytes(byte_of[c] for c in token)] = index
    singles = [r for t, r in ranks.items() if len(t) == 1]
    if len(singles) != 256 or max(singles) != 255:
        fail("the vocabulary does not start with the 256 bytes")
    merges = []
    for token, rank in sorted(ranks.items(), key=lambda item: item[1]):
        if len(token) == 1:
            continue
        parts = bpe(token, ranks, rank)
        if len(parts) != 2:
            fail("token %d is not the merge of two earlier tokens" % rank)
        merges.append(parts)
    return ranks, merges


def bpe(piece, ranks, limit=None):
    parts = [piece[i:i + 1] for i in range(len(piece))]
    while len(parts) > 1:
        best, at = None, -1
        for i in range(len(parts) - 1):
            rank = ranks.get(parts[i] + parts[i + 1])
            if rank is not None and (limit is None or rank < limit) and (best is None or rank < best):
                best, at = rank, i
        if best is None:
            break
        parts[at:at + 2] = [parts[at] + parts[at + 1]]
    return parts


def read_rank_table(path):
    with open(path) as f:
        table = json.load(f)
    ranks = {}
    for line in table["bpe_ranks"].split("\n"):
        fields = line.split(" ")
        if len(fields) < 2:
            continue
        offset = int(fields[1])
        for i, token in enumerate(fields[2:]):
            ranks[base64.b64decode(token)] = offset + i
    return ranks


SAMPLE_TEXTS = [
    "and mister john dashwood had then leisure to consider how much there might be prudently in his power",
    " He was not an ill-disposed young man, unless to be rather cold-hearted... is to be ill-disposed!",
    "Numbers: 3.14159, 2,718 and 1,000,000; dates like 2026-12-15 and times at 09:30.",
    "  leading spaces,\ttabs,\nnew lines\n\n and trailing   ",
    "Accents: déjà vu, naïve café, Ærøskøbing; Grüße aus München.",
    "Mixed scripts: 東京 에서 Москва — emoji 🎙️🙂 and symbols ©®™ ½.",
    "I'm sure they'll say it's what we'd've done, isn't it?",
]


def encode_with_ranks(text, ranks):
    ids = []
    for piece in regex.findall(GPT2_PATTERN, text):
        ids.extend(ranks[p] for p in bpe(piece.encode("utf-8"), ranks))
    return ids


def encode_with_merges(text, vocab, merge_rank, char_of):
    ids = []
    for piece in regex.findall(GPT2_PATTERN, text):
        word = [char_of[byte] for byte in piece.encode("utf-8")]
        while len(word) > 1:
            pairs = [(merge_rank.get((word[i], word[i + 1])), i) for i in range(len(word) - 1)]
            pairs = [p for p in pairs if p[0] is not None]
            if not pairs:
                break
            _, at = min(pairs)
            word[at:at + 2] = [word[at] + word[at + 1]]
        ids.extend(vocab[w] for w in word)
    return ids


def tokenizer_files(node, folder, rank_table):
    byte_of, char_of = byte_tables(node)
    tokens, added = vocabulary(node)
    ranks, merges = derive_merges(tokens, added, byte_of)
    if rank_table:
        reference = read_rank_table(rank_table)
        mismatched = [t for t, r in ranks.items() if reference.get(t) != r]
        if mismatched or len(reference) != len(ranks):
            fail("the vocabulary is not the rank table of %s (%d tokens differ)" % (rank_table, len(mismatched)))
    vocab = {}
    for index, token in enumerate(tokens):
        if token in vocab:
            fail("token %r appears twice in the vocabulary" % token)
        vocab[token] = index
    for index, content in added.items():
        if content not in vocab:
            vocab[content] = index
        elif vocab[content] != index:
            fail("added token %r has two ids" % content)
    as_text = lambda part: "".join(char_of[b] for b in part)
    merge_strings = [as_text(a) + " " + as_text(b) for a, b in merges]
    merge_rank = {(as_text(a), as_text(b)): i for i, (a, b) in enumerate(merges)}

    # Both encoders agree and every text comes back whole.
    for text in SAMPLE_TEXTS:
        by_ranks = encode_with_ranks(text, ranks)
        by_merges = encode_with_merges(text, vocab, merge_rank, char_of)
        if by_ranks != by_merges:
            fail("the merges do not encode %r as the ranks do" % text)
        decoded = bytes(byte_of[c] for i in by_merges for c in tokens[i]).decode("utf-8")
        if decoded != text:
            fail("%r does not round-trip" % text)

    special = lambda content: {"id": vocab[content], "type_id": 0}
    start, no_timestamps, end = "<|startoftranscript|>", "<|notimestamps|>", "<|endoftext|>"
    for content in (start, no_timestamps, end):
        if content not in vocab:
            fail("the vocabulary lacks " + content)
    data = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [{"id": index, "content": content, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for index, content in sorted(added.items())],
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": start, "type_id": 0}}, {"SpecialToken": {"id": no_timestamps, "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": end, "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": start, "type_id": 0}}, {"SpecialToken": {"id": no_timestamps, "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": end, "type_id": 1}}],
            "special_tokens": {name: {"id": name, "ids": [vocab[name]], "tokens": [name]}
                               for name in (start, no_timestamps, end)},
        },
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "vocab": vocab,
                  "merges": merge_strings},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False)
    token = {"__type": "AddedToken", "content": end, "lstrip": False, "normalized": True, "rstrip": False,
             "single_word": False}
    config = {"add_prefix_space": False, "bos_token": token, "clean_up_tokenization_spaces": True, "eos_token": token,
              "errors": "replace", "model_max_length": 1024, "pad_token": end, "tokenizer_class": "WhisperTokenizer",
              "unk_token": token}
    with open(os.path.join(folder, "tokenizer_config.json"), "w", encoding="utf-8") as f:
        json.dump(config, f, indent=1)
    return len(vocab)


def alignment_pairs(text, layers, heads):
    if not text:
        return [(layer, head) for layer in range(layers // 2, layers) for head in range(heads)]
    pairs = []
    for item in text.split(","):
        layer, head = (int(x) for x in item.split(":"))
        if not (0 <= layer < layers and 0 <= head < heads):
            fail("alignment head %s is outside %d layers of %d heads" % (item, layers, heads))
        pairs.append((layer, head))
    return pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("model")
    parser.add_argument("folder")
    parser.add_argument("--reference")
    parser.add_argument("--ranks")
    parser.add_argument("--alignment-heads", default="")
    parser.add_argument("--positions", type=int, default=224)
    args = parser.parse_args()
    if args.positions < 224:
        fail("the decoding loop needs at least 224 cache positions")

    model = onnx.load(args.model)
    search, encoder, decoder, vocab_node = end_to_end_parts(model)
    dims = Dimensions(encoder, decoder)
    weights = dict(outer_initializers(model), **{t.name: t for t in encoder.initializer})
    if dims.conv_weight not in weights:
        fail("the encoder's first convolution has no weight")
    dims.mels = weights[dims.conv_weight].dims[1]

    if args.reference:
        # Before the conversion, which rewires the graphs in place.
        reference_model(model, args.reference)
    partial = args.folder.rstrip("/") + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    try:
        mel_model(model, dims, os.path.join(partial, "MelSpectrogram.mlmodelc"))
        # Before the audio encoder, which rewires the encoder graph in place.
        prompt_model(model, encoder, dims, alignment_pairs(args.alignment_heads, dims.layers, dims.heads),
                     os.path.join(partial, "PromptDecoder.mlmodelc"))
        encoder_model(model, encoder, dims, os.path.join(partial, "AudioEncoder.mlmodelc"))
        decoder_model(model, decoder, dims, args.positions,
                      alignment_pairs(args.alignment_heads, dims.layers, dims.heads),
                      os.path.join(partial, "TextDecoder.mlmodelc"))
        size = tokenizer_files(vocab_node, partial, args.ranks)
        if size != dims.vocabulary:
            fail("the vocabulary has %d tokens, the decoder scores %d" % (size, dims.vocabulary))
    except BaseException:
        # Nothing half-made stays behind.
        shutil.rmtree(partial, ignore_errors=True)
        raise
    shutil.rmtree(args.folder, ignore_errors=True)
    os.rename(partial, args.folder)
    print("whisper-convert: %d layers of %d x %d, %d mel bands, vocabulary %d -> %s" %
          (dims.layers, dims.heads, dims.head_size, dims.mels, dims.vocabulary, args.folder))


if __name__ == "__main__":
    main()
