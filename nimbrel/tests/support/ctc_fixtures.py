#!/usr/bin/python3
"""A tiny keyword-spotting CTC model directory for tests, made with python3-onnx.

usage: ctc_fixtures.py <model directory> [key=value ...]

Writes "MelSpectrogram.mlmodelc/model.onnx", "AudioEncoder.mlmodelc/model.onnx",
"vocab.json" and "tokenizer.json". The models spell a token path chosen by the
audio (nimbrel/tests/support/CtcTestSupport.hpp synthesises it):

- The 240000-sample window is cut into 188 frames of 1280 samples (the last
  one is half window, half zero padding). Frame t reads one sample, the first
  of its 1280: sample 1280 t.
- A sample value v = k + q (k = floor(v), 0 <= q < 1) selects class
  (k + V - 1) mod V, where V = vocabulary entries + 1: k = 0 is the blank
  (the last class, V - 1), k = id + 1 is token id. That class gets the logit
  20 (1 - q), every other class 0. Silence (v = 0) is a sure blank.
- The front end gives the read samples as "melspectrogram_features"
  [1, 1, 188] and, unless mel_length=0, "mel_length" = min(188,
  ceil(audio_length / 1280)). The encoder ignores "mel_length" and "input_1".

Options (defaults in brackets):
  output=[ctc_head_raw_output]|ctc_head_output  (the latter log-softmaxed)
  layout=[btv]|bvut   ([1, T, V] or [1, V, 1, T])
  audio_type=[float32]|float16   audio_rank=[1]|2   ([240000] or [1, 240000])
  mel_length=[1]|0
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import const, graph, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
WINDOW, FRAME, FRAMES = 240000, 1280, 188
MAX_MARGIN = 20.0

# The tokens, in id order. Words spelled by whole pieces: the, call, with,
# meet+ing, to+day, team, and, or+van+ta, nim+brel, hal+ve+na, kes+sel.
LETTERS = [chr(c) for c in range(ord("a"), ord("z") + 1)]
WORD_PIECES = ["\u2581the", "\u2581call", "\u2581with", "\u2581meet", "ing", "\u2581to", "day", "\u2581team",
               "\u2581and", "\u2581or", "van", "ta", "\u2581nim", "brel", "\u2581hal", "ve", "na", "\u2581kes", "sel"]
WORDS = {"the": ["\u2581the"], "call": ["\u2581call"], "with": ["\u2581with"], "meeting": ["\u2581meet", "ing"],
         "today": ["\u2581to", "day"], "team": ["\u2581team"], "and": ["\u2581and"],
         "orvanta": ["\u2581or", "van", "ta"], "nimbrel": ["\u2581nim", "brel"],
         "halvena": ["\u2581hal", "ve", "na"], "kessel": ["\u2581kes", "sel"]}


def save_model(folder, bundle, *parts):
    write_bundle(folder, bundle, graph(*parts))


def merges_and_vocab():
    """Each multi-character piece is built left to right, one merge at a time;
    every merge result is a token (the intermediate ones after the word pieces)."""
    merges, intermediates = [], []
    for piece in WORD_PIECES:
        left = piece[0]
        for ch in piece[1:]:
            pair = (left, ch)
            if pair not in merges:
                merges.append(pair)
            left += ch
            if left != piece and left not in WORD_PIECES and left not in intermediates:
                intermediates.append(left)
    pieces = ["<unk>", "\u2581"] + LETTERS + WORD_PIECES + intermediates
    return merges, pieces


def bpe(text, merges, vocab):
    """The tokenizer's encoding (prefix, characters, lowest-ranked merge first)."""
    symbols = list("\u2581" + text.lower().replace(" ", "\u2581"))
    rank = {pair: i for i, pair in reversed(list(enumerate(merges)))}
    while len(symbols) > 1:
        best = min((rank.get((a, b), len(merges)), i) for i, (a, b) in enumerate(zip(symbols, symbols[1:])))
        if best[0] == len(merges):
            break
        pair, out, i = merges[best[0]], [], 0
        while i < len(symbols):
            if i + 1 < len(symbols) and (symbols[i], symbols[i + 1]) == pair:
                out.append(symbols[i] + symbols[i + 1])
                i += 2
            else:
                out.append(symbols[i])
                i += 1
        symbols = out
    return [vocab.get(s, 0) for s in symbols]


def front_end(folder, audio_type, audio_rank, with_length):
    audio_shape = [WINDOW] if audio_rank == 1 else [1, WINDOW]
    source = "audio"
    nodes = []
    if audio_type == F16:
        nodes.append(helper.make_node("Cast", ["audio"], ["fe_audio32"], to=F))
        source = "fe_audio32"
    nodes += [
        helper.make_node("Reshape", [source, "fe_flat"], ["fe_line"]),
        helper.make_node("Pad", ["fe_line", "fe_pads", "fe_zero_f"], ["fe_padded"]),
        helper.make_node("Reshape", ["fe_padded", "fe_grid"], ["fe_frames"]),
        helper.make_node("Slice", ["fe_frames", "fe_col0", "fe_col1", "fe_axis1"], ["fe_first"]),
        helper.make_node("Reshape", ["fe_first", "fe_mel_shape"], ["melspectrogram_features"]),
    ]
    inits = [const("fe_flat", [WINDOW], I64), const("fe_pads", [0, FRAMES * FRAME - WINDOW], I64),
             helper.make_tensor("fe_zero_f", F, [], [0.0]), const("fe_grid", [FRAMES, FRAME], I64),
             const("fe_col0", [0], I64), const("fe_col1", [1], I64), const("fe_axis1", [1], I64),
             const("fe_mel_shape", [1, 1, FRAMES], I64)]
    outputs = [helper.make_tensor_value_info("melspectrogram_features", F, [1, 1, FRAMES])]
    if with_length:
        nodes += [helper.make_node("Add", ["audio_length", "fe_round"], ["fe_rounded"]),
                  helper.make_node("Div", ["fe_rounded", "fe_frame"], ["fe_frames_used"]),
                  helper.make_node("Min", ["fe_frames_used", "fe_max_frames"], ["mel_length"])]
        inits += [const("fe_round", [FRAME - 1], I32), const("fe_frame", [FRAME], I32),
                  const("fe_max_frames", [FRAMES], I32)]
        outputs.append(helper.make_tensor_value_info("mel_length", I32, [1]))
    save_model(folder, "MelSpectrogram.mlmodelc", nodes, "ctc_front_end",
               [helper.make_tensor_value_info("audio", audio_type, audio_shape),
                helper.make_tensor_value_info("audio_length", I32, [1])], outputs, inits)


def encoder(folder, classes, output, layout):
    nodes = [
        helper.make_node("Reshape", ["melspectrogram_features", "en_flat"], ["en_v"]),
        helper.make_node("Floor", ["en_v"], ["en_k"]),
        helper.make_node("Sub", ["en_v", "en_k"], ["en_q"]),
        helper.make_node("Cast", ["en_k"], ["en_k64"], to=I64),
        helper.make_node("Add", ["en_k64", "en_shift"], ["en_shifted"]),
        helper.make_node("Mod", ["en_shifted", "en_classes"], ["en_class"]),
        helper.make_node("OneHot", ["en_class", "en_classes", "en_off_on"], ["en_hot"], axis=-1),
        helper.make_node("Sub", ["en_one", "en_q"], ["en_keep"]),
        helper.make_node("Mul", ["en_keep", "en_max"], ["en_margin"]),
        helper.make_node("Unsqueeze", ["en_margin", "en_axis1"], ["en_margin_col"]),
        helper.make_node("Mul", ["en_hot", "en_margin_col"], ["en_logits"]),
    ]
    head = "en_logits"
    if output == "ctc_head_output":
        nodes.append(helper.make_node("LogSoftmax", ["en_logits"], ["en_log_probs"], axis=-1))
        head = "en_log_probs"
    if layout == "bvut":
        nodes += [helper.make_node("Transpose", [head], ["en_vt"], perm=[1, 0]),
                  helper.make_node("Reshape", ["en_vt", "en_out_shape"], [output])]
        out_shape = [1, classes, 1, FRAMES]
    else:
        nodes.append(helper.make_node("Reshape", [head, "en_out_shape"], [output]))
        out_shape = [1, FRAMES, classes]
    inits = [const("en_flat", [FRAMES], I64), const("en_shift", [classes - 1], I64), const("en_classes", [classes], I64),
             const("en_off_on", [0.0, 1.0], F), const("en_one", [1.0], F), const("en_max", [MAX_MARGIN], F),
             const("en_axis1", [1], I64), const("en_out_shape", out_shape, I64)]
    save_model(folder, "AudioEncoder.mlmodelc", nodes, "ctc_encoder",
               [helper.make_tensor_value_info("melspectrogram_features", F, [1, 1, FRAMES]),
                helper.make_tensor_value_info("mel_length", I32, [1]),
                helper.make_tensor_value_info("input_1", F16, [1, 1, 1, 1])],
               [helper.make_tensor_value_info(output, F, out_shape)], inits)


def main():
    folder = sys.argv[1]
    opts = dict(arg.split("=", 1) for arg in sys.argv[2:])
    output = opts.get("output", "ctc_head_raw_output")
    layout = opts.get("layout", "btv")
    if output not in ("ctc_head_raw_output", "ctc_head_output") or layout not in ("btv", "bvut"):
        sys.exit("bad output or layout")
    merges, pieces = merges_and_vocab()
    vocab = {piece: i for i, piece in enumerate(pieces)}
    for word, expected in WORDS.items():
        got = bpe(word, merges, vocab)
        if got != [vocab[p] for p in expected]:
            sys.exit("the merges spell %s as %s" % (word, [pieces[i] for i in got]))

    os.makedirs(folder, exist_ok=True)
    front_end(folder, F16 if opts.get("audio_type", "float32") == "float16" else F, int(opts.get("audio_rank", 1)),
              opts.get("mel_length", "1") == "1")
    encoder(folder, len(pieces) + 1, output, layout)
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump({str(i): piece for i, piece in enumerate(pieces)}, out, ensure_ascii=False, indent=0)
    tokenizer = {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [{"id": 0, "content": "<unk>", "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True}],
        "normalizer": None, "pre_tokenizer": None, "post_processor": None, "decoder": None,
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False,
                  "vocab": vocab, "merges": ["%s %s" % pair for pair in merges]},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(tokenizer, out, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
