#!/usr/bin/python3
"""A tiny Mandarin CIF model folder for tests, made with python3-onnx.

usage: paraformer_fixtures.py paraformer <folder> [key=value ...]

The front end cuts the waveform into 960-sample frames (60 ms; the samples
after the last whole frame are dropped): feature frame t holds, in all 560
places, a(t) = mean |x| / 32768 over the frame, x being the scaled waveform,
so a(t) is the frame's mean amplitude in the caller's units.
The encoder's row t is [1, a(t), 0, ...] for t < speech_lengths, zeros after.
The weight predictor gives alpha(t) = 2 * enc_out[t, 1], so a frame of
steady amplitude 0.25 weighs 0.5 and a token fires every second frame.
The decoder scores slot k by id: -(id - 40 * ac[k, 1] - 7 * (sum of
enc[:, 0] - elen))^2, so a token gathered from frames of amplitude a is
round(40 a) when the frames reach it whole; slots from tn on are blank (0).
vocab.json: 48 texts, ids 0..2 "<blank>", "<s>", "</s>", id i >= 3 the
character U+4E00 + i.

Options: precision=[fp16]|int8|both (encoder and decoder file names)
features=[float32]|float16   encoder=[float32]|float16   logits=[float32]|float16
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import const, graph, vi, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
TYPES = {"float32": F, "float16": F16}
FRAME, FEATURES, WIDTH, SLOTS, ENC_SLOTS, VOCAB = 960, 560, 512, 128, 512, 48
n = helper.make_node


def preprocessor(folder, dtype):
    nodes = [
        n("Shape", ["waveform"], ["p_shape"]),
        n("Gather", ["p_shape", "p_one"], ["p_n"], axis=0),            # [1]
        n("Div", ["p_n", "p_frame"], ["p_frames"]),
        n("Mul", ["p_frames", "p_frame"], ["p_len"]),
        n("Slice", ["waveform", "p_zero", "p_len", "p_one"], ["p_whole"]),
        n("Reshape", ["p_whole", "p_groups"], ["p_grouped"]),          # [1, T, 960]
        n("Abs", ["p_grouped"], ["p_abs"]),
        n("ReduceMean", ["p_abs"], ["p_mean"], axes=[2], keepdims=1),  # [1, T, 1]
        n("Mul", ["p_mean", "p_unscale"], ["p_value"]),
        n("Expand", ["p_value", "p_wide"], ["p_features"]),
        n("Cast", ["p_features"], ["features"], to=dtype),
    ]
    inits = [const("p_one", [1], I64), const("p_zero", [0], I64), const("p_frame", [FRAME], I64),
             const("p_groups", [1, -1, FRAME], I64), const("p_unscale", [1.0 / 32768.0], F),
             const("p_wide", [1, 1, FEATURES], I64)]
    write_bundle(folder, "ParaformerPreprocessor.mlmodelc",
                 graph(nodes, "front", [vi("waveform", F, [1, "n"])], [vi("features", dtype, [1, "t", FEATURES])], inits))


def encoder(folder, bundle, dtype):
    nodes = [
        n("Gather", ["speech", "e_zero_s"], ["e_value"], axis=2),      # [1, B]
        n("Shape", ["speech"], ["e_shape"]),
        n("Gather", ["e_shape", "e_one"], ["e_b"], axis=0),             # [1]
        n("Squeeze", ["e_b"], ["e_bs"]),
        n("Range", ["e_zero_s", "e_bs", "e_one_s"], ["e_idx"]),         # [B]
        n("Cast", ["speech_lengths"], ["e_len"], to=I64),
        n("Less", ["e_idx", "e_len"], ["e_valid"]),
        n("Cast", ["e_valid"], ["e_mask1"], to=F),
        n("Unsqueeze", ["e_mask1", "e_zero"], ["e_mask"]),             # [1, B]
        n("Mul", ["e_value", "e_mask"], ["e_masked"]),
        n("Unsqueeze", ["e_mask", "e_two"], ["e_c0"]),                 # [1, B, 1]
        n("Unsqueeze", ["e_masked", "e_two"], ["e_c1"]),
        n("Concat", ["e_c0", "e_c1"], ["e_pair"], axis=2),             # [1, B, 2]
        n("Pad", ["e_pair", "e_pads"], ["e_rows"]),                    # [1, B, 512]
        n("Cast", ["e_rows"], ["enc_out"], to=dtype),
    ]
    inits = [const("e_zero", [0], I64), const("e_one", [1], I64), const("e_two", [2], I64),
             helper.make_tensor("e_zero_s", I64, [], [0]), helper.make_tensor("e_one_s", I64, [], [1]),
             const("e_pads", [0, 0, 0, 0, 0, WIDTH - 2], I64)]
    write_bundle(folder, bundle, graph(nodes, "encoder", [vi("speech", F, [1, "b", FEATURES]), vi("speech_lengths", I32, [1])],
                                       [vi("enc_out", dtype, [1, "b", WIDTH])], inits))


def cif_alphas(folder, dtype):
    nodes = [
        n("Gather", ["enc_out", "c_one"], ["c_value"], axis=2),
        n("Cast", ["c_value"], ["c_float"], to=F),
        n("Mul", ["c_float", "c_two"], ["alphas"]),
    ]
    inits = [helper.make_tensor("c_one", I64, [], [1]), const("c_two", [2.0], F)]
    write_bundle(folder, "ParaformerCifAlphas.mlmodelc",
                 graph(nodes, "cif", [vi("enc_out", dtype, [1, "b", WIDTH])], [vi("alphas", F, [1, "b"])], inits))


def decoder(folder, bundle, dtype):
    blank_row = [0.0] + [-1.0e9] * (VOCAB - 1)
    nodes = [
        n("Gather", ["ac", "d_one_i"], ["d_x"], axis=2),               # [1, 128]
        n("Gather", ["enc", "d_zero_i"], ["d_mask"], axis=2),          # [1, 512]
        n("ReduceSum", ["d_mask", "d_axes"], ["d_frames"], keepdims=0),  # [1]
        n("Cast", ["elen"], ["d_elen"], to=F),
        n("Sub", ["d_frames", "d_elen"], ["d_mismatch"]),
        n("Mul", ["d_mismatch", "d_seven"], ["d_shift"]),
        n("Mul", ["d_x", "d_forty"], ["d_scaled"]),
        n("Add", ["d_scaled", "d_shift"], ["d_target"]),
        n("Unsqueeze", ["d_target", "d_two"], ["d_target3"]),         # [1, 128, 1]
        n("Sub", ["d_ids", "d_target3"], ["d_diff"]),                  # [1, 128, V]
        n("Mul", ["d_diff", "d_diff"], ["d_sq"]),
        n("Neg", ["d_sq"], ["d_scores"]),
        n("Range", ["d_zero_s", "d_slots", "d_one_s"], ["d_slot"]),
        n("Cast", ["tn"], ["d_tn"], to=I32),
        n("Less", ["d_slot", "d_tn"], ["d_live"]),                     # [128]
        n("Reshape", ["d_live", "d_live_shape"], ["d_live3"]),         # [1, 128, 1]
        n("Where", ["d_live3", "d_scores", "d_blank"], ["d_logits"]),
        n("Cast", ["d_logits"], ["logits"], to=dtype),
    ]
    inits = [helper.make_tensor("d_one_i", I64, [], [1]), helper.make_tensor("d_zero_i", I64, [], [0]), const("d_two", [2], I64), const("d_axes", [1], I64),
             const("d_seven", [7.0], F), const("d_forty", [40.0], F),
             const("d_ids", [float(i) for i in range(VOCAB)], F), const("d_blank", blank_row, F),
             helper.make_tensor("d_zero_s", I32, [], [0]), helper.make_tensor("d_one_s", I32, [], [1]),
             helper.make_tensor("d_slots", I32, [], [SLOTS]), const("d_live_shape", [1, SLOTS, 1], I64)]
    write_bundle(folder, bundle, graph(nodes, "decoder",
                                       [vi("enc", F, [1, ENC_SLOTS, WIDTH]), vi("elen", I32, [1]),
                                        vi("ac", F, [1, SLOTS, WIDTH]), vi("tn", I32, [1])],
                                       [vi("logits", dtype, [1, SLOTS, VOCAB])], inits))


def paraformer(folder, precision="fp16", features="float32", encoder_type="float32", logits="float32"):
    os.makedirs(folder, exist_ok=True)
    preprocessor(folder, TYPES[features])
    enc = TYPES[encoder_type]
    suffixes = {"fp16": [""], "int8": ["_int8"], "both": ["", "_int8"]}[precision]
    for suffix in suffixes:
        encoder(folder, "ParaformerEncoder%s.mlmodelc" % suffix, enc)
        decoder(folder, "ParaformerDecoder%s.mlmodelc" % suffix, TYPES[logits])
    cif_alphas(folder, enc)
    texts = ["<blank>", "<s>", "</s>"] + [chr(0x4E00 + i) for i in range(3, VOCAB)]
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump(texts, out, ensure_ascii=False)


if __name__ == "__main__":
    kind, target = sys.argv[1], sys.argv[2]
    options = dict(arg.split("=", 1) for arg in sys.argv[3:])
    if "encoder" in options:
        options["encoder_type"] = options.pop("encoder")
    {"paraformer": paraformer}[kind](target, **options)
