#!/usr/bin/python3
"""A tiny Canary model folder for tests, made with python3-onnx.

usage: canary_fixtures.py canary <folder> [key=value ...]

The audio carries its tokens: a "word" is 6400 samples (5 encoder frames of
80 ms) of the constant value token / 10000. The graphs pass that value on:
- Preprocessor: "processed" [1,128,1501], mel frame m = sample 160 m in every
  band; "processed_length" = audio_length // 160 + 1 (int32).
- Encoder: "features" [1,128,1501] to "encoder" [1,1024,188] (channel first),
  frame t = round(10000 x mel frame 8 t) in every channel;
  "encoder_length" = ceil(features_length / 8) (int32), unless left out;
  with it, frames from encoder_length on hold the noise value 999.
- Decoder ("input_ids" int32 [1,F], "decoder_mask", "encoder_embeddings"
  [1,188,1024] frame first, "encoder_mask" [1,188]) to "decoder" [1,F,1024]:
  at position p, word k = p - (prompt - 1) is read at frame 5 k + 2;
  T_k is its value when the frame is inside the window, open in the encoder
  mask and not silent, else 3 (end). The position's state is
  T_k - E_p + input_ids[p] + 500 (1 - decoder_mask[p]) in every channel,
  E_p being what a correct loop has written there (the prompt's last token
  13 at p = prompt - 1, else T_(k-1)): a token written to the wrong place,
  or a state read from the wrong position, gives another token.
- Projection: "hidden" [1,1024] to "logits" [1,16384] = -|i - hidden[0]|.
- vocab.json: ids 0 to 15 are special tokens "<|sN|>", 16 to 2047 the
  pieces "\u2581wN", 16053 "<|startofcontext|>".

Options: precision=[int4]|fp16|int8 (encoder and decoder file names),
encoder_dtype, decoder_dtype, logits_dtype = [float32]|float16,
positions=[128] (F; "free" declares none, the graph still takes 128),
prompt=[10], encoder_length=[1]|0, packages= comma-separated base names
written as "<name>.mlpackage" instead of "<name>.mlmodelc".
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import const, graph, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F32, F16, I32, I64, B = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
DTYPES = {"float32": F32, "float16": F16}
SAMPLES, BANDS, MEL, HIDDEN, FRAMES, VOCAB = 240000, 128, 1501, 1024, 188, 16384
WORD_FRAMES, PROMPT_END = 5, 13
n = helper.make_node
v = helper.make_tensor_value_info


def i64(name, values):
    return const(name, [int(x) for x in values], I64)


def bundle_name(base, packages):
    return base + (".mlpackage" if base in packages else ".mlmodelc")


def preprocessor(folder, name):
    nodes = [
        n("Pad", ["audio_signal", "p_pads"], ["p_padded"]),
        n("Reshape", ["p_padded", "p_rows"], ["p_framed"]),
        n("Gather", ["p_framed", "p_zero"], ["p_first"], axis=1),
        n("Reshape", ["p_first", "p_one_row"], ["p_row"]),
        n("Expand", ["p_row", "p_out_shape"], ["processed"]),
        n("Div", ["audio_length", "p_hop"], ["p_frames"]),
        n("Add", ["p_frames", "p_one"], ["processed_length"]),
    ]
    inits = [i64("p_pads", [0, 0, 0, 160]), i64("p_rows", [MEL, 160]), const("p_zero", [0], I64, []),
             i64("p_one_row", [1, 1, MEL]), i64("p_out_shape", [1, BANDS, MEL]),
             const("p_hop", [160], I32), const("p_one", [1], I32)]
    write_bundle(folder, name, graph(nodes, "canary_preprocessor",
                                     [v("audio_signal", F32, [1, SAMPLES]), v("audio_length", I32, [1])],
                                     [v("processed", F32, [1, BANDS, MEL]), v("processed_length", I32, [1])], inits))


def encoder(folder, name, dtype, with_length):
    nodes = [
        n("Gather", ["features", "e_zero"], ["e_band"], axis=1),        # [1, 1501]
        n("Pad", ["e_band", "e_pads"], ["e_padded"]),                   # [1, 1504]
        n("Reshape", ["e_padded", "e_groups"], ["e_grouped"]),          # [188, 8]
        n("Gather", ["e_grouped", "e_zero"], ["e_first"], axis=1),      # [188]
        n("Mul", ["e_first", "e_scale"], ["e_scaled"]),
        n("Round", ["e_scaled"], ["e_rounded"]),
    ]
    if with_length:
        # Frames past the valid length hold noise, as a real encoder's do: only the mask keeps them out.
        nodes += [n("Add", ["features_length", "e_seven"], ["e_rounded_up"]),
                  n("Div", ["e_rounded_up", "e_eight"], ["encoder_length"]),
                  n("Cast", ["encoder_length"], ["e_length_f"], to=F32),
                  n("Less", ["e_frame_ids", "e_length_f"], ["e_inside"]),
                  n("Where", ["e_inside", "e_rounded", "e_noise"], ["e_values"])]
    else:
        nodes += [n("Identity", ["e_rounded"], ["e_values"])]
    nodes += [
        n("Reshape", ["e_values", "e_row"], ["e_row_values"]),
        n("Expand", ["e_row_values", "e_out_shape"], ["e_wide"]),
        n("Cast", ["e_wide"], ["encoder"], to=DTYPES[dtype]),
    ]
    outputs = [v("encoder", DTYPES[dtype], [1, HIDDEN, FRAMES])]
    if with_length:
        outputs.append(v("encoder_length", I32, [1]))
    inits = [const("e_zero", [0], I64, []), i64("e_pads", [0, 0, 0, 3]), i64("e_groups", [FRAMES, 8]),
             const("e_scale", [10000.0], F32, []), i64("e_row", [1, 1, FRAMES]), i64("e_out_shape", [1, HIDDEN, FRAMES]),
             const("e_seven", [7], I32), const("e_eight", [8], I32),
             const("e_frame_ids", [float(i) for i in range(FRAMES)], F32), const("e_noise", [999.0], F32, [])]
    write_bundle(folder, name, graph(nodes, "canary_encoder",
                                     [v("features", F32, [1, BANDS, MEL]), v("features_length", I32, [1])],
                                     outputs, inits))


def decoder(folder, name, dtype, positions, declared, prompt):
    p = np.arange(positions)
    middle = WORD_FRAMES * (p - (prompt - 1)) + WORD_FRAMES // 2
    frame_index = np.clip(middle, 0, FRAMES - 1)
    in_window = (middle >= 0) & (middle < FRAMES)
    previous = np.maximum(p - 1, 0)
    prompt_end = p == prompt - 1
    nodes = [
        n("Gather", ["encoder_embeddings", "d_zero"], ["d_channel"], axis=2),  # [1, 188]
        n("Reshape", ["d_channel", "d_frames"], ["d_values"]),
        n("Reshape", ["encoder_mask", "d_frames"], ["d_open"]),
        n("Gather", ["d_values", "d_frame_index"], ["d_word"]),                 # [F]
        n("Gather", ["d_open", "d_frame_index"], ["d_word_open"]),
        n("Greater", ["d_word_open", "d_half"], ["d_is_open"]),
        n("Greater", ["d_word", "d_half"], ["d_is_loud"]),
        n("And", ["d_is_open", "d_is_loud"], ["d_heard"]),
        n("And", ["d_heard", "d_in_window"], ["d_valid"]),
        n("Where", ["d_valid", "d_word", "d_end"], ["d_target"]),
        n("Gather", ["d_target", "d_previous"], ["d_previous_target"]),
        n("Where", ["d_prompt_end", "d_prompt_token", "d_previous_target"], ["d_expected"]),
        n("Reshape", ["input_ids", "d_positions"], ["d_ids_flat"]),
        n("Cast", ["d_ids_flat"], ["d_ids"], to=F32),
        n("Reshape", ["decoder_mask", "d_positions"], ["d_filled"]),
        n("Sub", ["d_one", "d_filled"], ["d_unfilled"]),
        n("Mul", ["d_unfilled", "d_penalty"], ["d_unfilled_penalty"]),
        n("Sub", ["d_target", "d_expected"], ["d_delta"]),
        n("Add", ["d_delta", "d_ids"], ["d_sum"]),
        n("Add", ["d_sum", "d_unfilled_penalty"], ["d_state"]),
        n("Reshape", ["d_state", "d_column"], ["d_state_column"]),
        n("Expand", ["d_state_column", "d_out_shape"], ["d_wide"]),
        n("Cast", ["d_wide"], ["decoder"], to=DTYPES[dtype]),
    ]
    inits = [const("d_zero", [0], I64, []), i64("d_frames", [FRAMES]), i64("d_frame_index", frame_index),
             const("d_half", [0.5], F32, []), const("d_in_window", [bool(x) for x in in_window], B),
             const("d_end", [3.0], F32, []), i64("d_previous", previous),
             const("d_prompt_end", [bool(x) for x in prompt_end], B), const("d_prompt_token", [float(PROMPT_END)], F32, []),
             i64("d_positions", [positions]), const("d_one", [1.0], F32, []), const("d_penalty", [500.0], F32, []),
             i64("d_column", [1, positions, 1]), i64("d_out_shape", [1, positions, HIDDEN])]
    length = positions if declared else "n"
    write_bundle(folder, name, graph(nodes, "canary_decoder",
                                     [v("input_ids", I32, [1, length]), v("decoder_mask", F32, [1, length]),
                                      v("encoder_embeddings", F32, [1, FRAMES, HIDDEN]), v("encoder_mask", F32, [1, FRAMES])],
                                     [v("decoder", DTYPES[dtype], [1, length, HIDDEN])], inits))


def projection(folder, name, dtype):
    nodes = [
        n("Gather", ["hidden", "j_zero"], ["j_first"], axis=1),   # [1]
        n("Reshape", ["j_first", "j_cell"], ["j_value"]),
        n("Sub", ["j_ids", "j_value"], ["j_distance"]),
        n("Abs", ["j_distance"], ["j_absolute"]),
        n("Neg", ["j_absolute"], ["j_scores"]),
        n("Cast", ["j_scores"], ["logits"], to=DTYPES[dtype]),
    ]
    inits = [const("j_zero", [0], I64, []), i64("j_cell", [1, 1]),
             const("j_ids", [float(i) for i in range(VOCAB)], F32, [1, VOCAB])]
    write_bundle(folder, name, graph(nodes, "canary_projection", [v("hidden", F32, [1, HIDDEN])],
                                     [v("logits", DTYPES[dtype], [1, VOCAB])], inits))


def canary(folder, precision="int4", encoder_dtype="float32", decoder_dtype="float32", logits_dtype="float32",
           positions="128", prompt="10", encoder_length="1", packages=""):
    suffix = {"int4": "Int4", "fp16": "", "int8": "Int8"}[precision]
    packed = set(x for x in packages.split(",") if x)
    os.makedirs(folder, exist_ok=True)
    declared = positions != "free"
    count = int(positions) if declared else 128
    preprocessor(folder, bundle_name("Preprocessor", packed))
    encoder(folder, bundle_name("Encoder" + suffix, packed), encoder_dtype, encoder_length == "1")
    decoder(folder, bundle_name("Decoder" + suffix, packed), decoder_dtype, count, declared, int(prompt))
    projection(folder, bundle_name("Projection", packed), logits_dtype)
    vocab = {str(i): "<|s%d|>" % i for i in range(16)}
    vocab.update({str(i): "\u2581w%d" % i for i in range(16, 2048)})
    vocab["16053"] = "<|startofcontext|>"
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump(vocab, out, ensure_ascii=False)


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "canary":
        sys.exit(__doc__)
    options = dict(arg.split("=", 1) for arg in sys.argv[3:])
    canary(sys.argv[2], **options)


if __name__ == "__main__":
    main()
