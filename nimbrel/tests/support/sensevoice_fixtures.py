#!/usr/bin/python3
"""A SenseVoice model folder with real graphs, made with python3-onnx.

usage: sensevoice_fixtures.py folder <folder> [key=value ...]

Front end "SenseVoicePreprocessor": "waveform" float [1, N] gives
"features" [1, N // 960, 560]: frame t holds samples t*960 .. t*960+559 as
given (already scaled by 32768), so a sample of c / 32768 at t*960 puts the
code c in element 0 of frame t.

Encoder (name from option encoder): "speech" float [1, B, 560] with
"speech_lengths", "language", "textnorm" (int32 [1]) gives "ctc_logits"
[1, B + 4, V] whose row j peaks (exactly) at code j: rows 0-3 are the query
tags 20 + language, 28 (NEUTRAL), 29 (Speech) and 26 + textnorm - 14; row
4 + t is element 0 of frame t for t < speech_lengths and the marker 33 for
the padding, so rows read past the valid length show up in the text.

vocab.json (an array): 0 <unk>, 1 "▁", 2-11 digits, 12 ▁hello, 13 ▁world,
14 ▁good, 15 ▁day, 20-25 <|en|> <|zh|> <|yue|> <|ja|> <|ko|> <|nospeech|>,
26 <|withitn|>, 27 <|woitn|>, 28 <|NEUTRAL|>, 29 <|Speech|>, 30 <|HAPPY|>,
31 <|Laughter|>, 32 <|BGM|>, 33 "✗"; other ids up to 33 "<unused>".

Options (defaults in brackets):
  encoder=[SenseVoiceSmall]  the encoder's base name
  features=[float32]|float16 the front end's output type
  logits=[float32]|float16   the encoder's output type
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import const, graph, vi, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
HOP, DIM, QUERY = 960, 560, 4
LANG_BASE, NEUTRAL, SPEECH, TN_BASE, MARKER = 20, 28, 29, 26, 33
V = 34
n = helper.make_node

VOCAB = {0: "<unk>", 1: "\u2581", 12: "\u2581hello", 13: "\u2581world", 14: "\u2581good", 15: "\u2581day",
         20: "<|en|>", 21: "<|zh|>", 22: "<|yue|>", 23: "<|ja|>", 24: "<|ko|>", 25: "<|nospeech|>",
         26: "<|withitn|>", 27: "<|woitn|>", 28: "<|NEUTRAL|>", 29: "<|Speech|>", 30: "<|HAPPY|>",
         31: "<|Laughter|>", 32: "<|BGM|>", 33: "\u2717"}
VOCAB.update({2 + d: str(d) for d in range(10)})


def preprocessor(folder, dtype):
    nodes = [
        n("Shape", ["waveform"], ["p_shape"]),
        n("Gather", ["p_shape", "c_one_s"], ["p_n"], axis=0),
        n("Div", ["p_n", "c_hop_s"], ["p_t"]),
        n("Mul", ["p_t", "c_hop_s"], ["p_len"]),
        n("Unsqueeze", ["p_len", "c_zero"], ["p_len1"]),
        n("Slice", ["waveform", "c_zero", "p_len1", "c_one"], ["p_used"]),
        n("Unsqueeze", ["p_t", "c_zero"], ["p_t1"]),
        n("Concat", ["c_one", "p_t1", "c_hop"], ["p_frames_shape"], axis=0),
        n("Reshape", ["p_used", "p_frames_shape"], ["p_frames"]),
        n("Slice", ["p_frames", "c_zero", "c_dim", "c_two"], ["p_features"]),
    ]
    if dtype == "float16":
        nodes.append(n("Cast", ["p_features"], ["features"], to=F16))
    else:
        nodes.append(n("Identity", ["p_features"], ["features"]))
    inits = [const("c_zero", [0], I64), const("c_one", [1], I64), const("c_two", [2], I64),
             const("c_hop", [HOP], I64), const("c_dim", [DIM], I64),
             const("c_one_s", [1], I64, []), const("c_hop_s", [HOP], I64, [])]
    model = graph(nodes, "sensevoice_front_end", [vi("waveform", F, [1, "n"])],
                  [vi("features", F16 if dtype == "float16" else F, [1, "t", DIM])], inits)
    write_bundle(folder, "SenseVoicePreprocessor.mlmodelc", model)


def encoder(folder, name, dtype):
    nodes = [
        n("Slice", ["speech", "c_zero", "c_one", "c_two"], ["e_first"]),          # [1, B, 1]
        n("Squeeze", ["e_first", "c_two"], ["e_codes"]),                          # [1, B]
        n("Shape", ["speech"], ["e_shape"]),
        n("Gather", ["e_shape", "c_one_s"], ["e_b"], axis=0),
        n("Range", ["c_zero_s", "e_b", "c_one_s"], ["e_range"]),                  # [B]
        n("Cast", ["speech_lengths"], ["e_len"], to=I64),
        n("Less", ["e_range", "e_len"], ["e_valid"]),
        n("Unsqueeze", ["e_valid", "c_zero"], ["e_valid2"]),
        n("Where", ["e_valid2", "e_codes", "c_marker"], ["e_frames"]),
        n("Cast", ["language"], ["e_lang_f"], to=F),
        n("Add", ["e_lang_f", "c_lang_base"], ["e_lang"]),
        n("Cast", ["textnorm"], ["e_tn_f"], to=F),
        n("Add", ["e_tn_f", "c_tn_base"], ["e_tn"]),
        n("Concat", ["e_lang", "c_neutral", "c_speech", "e_tn"], ["e_query1"], axis=0),
        n("Unsqueeze", ["e_query1", "c_zero"], ["e_query"]),
        n("Concat", ["e_query", "e_frames"], ["e_all"], axis=1),                  # [1, B + 4]
        n("Unsqueeze", ["e_all", "c_two"], ["e_all3"]),                           # [1, B + 4, 1]
        n("Sub", ["e_all3", "c_vocab"], ["e_diff"]),                              # [1, B + 4, V]
        n("Mul", ["e_diff", "e_diff"], ["e_sq"]),
        n("Neg", ["e_sq"], ["e_logits"]),
    ]
    if dtype == "float16":
        nodes.append(n("Cast", ["e_logits"], ["ctc_logits"], to=F16))
    else:
        nodes.append(n("Identity", ["e_logits"], ["ctc_logits"]))
    inits = [const("c_zero", [0], I64), const("c_one", [1], I64), const("c_two", [2], I64),
             const("c_zero_s", [0], I64, []), const("c_one_s", [1], I64, []),
             const("c_marker", [float(MARKER)], F, []), const("c_lang_base", [float(LANG_BASE)], F),
             const("c_tn_base", [float(TN_BASE - 14)], F), const("c_neutral", [float(NEUTRAL)], F),
             const("c_speech", [float(SPEECH)], F), const("c_vocab", [float(v) for v in range(V)], F)]
    model = graph(nodes, "sensevoice_encoder",
                  [vi("speech", F, [1, "b", DIM]), vi("speech_lengths", I32, [1]), vi("language", I32, [1]),
                   vi("textnorm", I32, [1])],
                  [vi("ctc_logits", F16 if dtype == "float16" else F, [1, "f", V])], inits)
    write_bundle(folder, name + ".mlmodelc", model)


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "folder":
        sys.exit(__doc__)
    folder = sys.argv[2]
    options = dict(a.split("=", 1) for a in sys.argv[3:])
    os.makedirs(folder, exist_ok=True)
    preprocessor(folder, options.get("features", "float32"))
    encoder(folder, options.get("encoder", "SenseVoiceSmall"), options.get("logits", "float32"))
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump([VOCAB.get(i, "<unused>") for i in range(V)], out, ensure_ascii=False)


if __name__ == "__main__":
    main()
