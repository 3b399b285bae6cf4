#!/usr/bin/python3
"""A tiny unified transducer model folder for tests, made with python3-onnx.

usage: unified_fixtures.py <kind> <folder> [key=value ...]   (kind: "unified")

The mel the encoder sees is normalised per bin over each window, so its
values depend on the window; the models only rely on what survives that:
- s(t) = sum over the 128 bins of mel frame 8t+4 (the middle of encoder
  frame t, whose 400-sample span lies inside the frame's 1280 samples);
- a frame is lit when its middle mel frame is valid, the window's valid
  s values span more than 1, and s(t) lies above the middle of that span.
  Audio of digital silence and one steady tone gives two exact levels, so a
  frame is lit exactly when it holds the tone, in every window that also
  holds a silent frame.
- a lit frame's value is its place in its run of lit frames, 1 to 8
  (runs longer than 8 stay at 8), plus 8 on the run's last frame (which
  takes the next frame: a look-ahead); unlit frames give 0.
"encoder" is float32 [1, 16, T]: element 0 the value v, element 1 0.75.
"encoder_length" = ceil(mel_length / 8). The decoder's output is the fed
token in all 640 elements; it adds 1 to h and the token to c. The joint's
"token_id": blank (1024) when v is 0 or equals the token fed to the
decoder; else v - 8 when v > 8 and that was not the token fed (so a run's
last frame gives two tokens); else v. "token_prob" is element 1.

Options: presets=[70_13_13,70_2_2,70_7_1] (streaming encoders)
precision=[int8]|fp16|both (encoder file names)
"""
import json
import os
import sys

from onnx import TensorProto, checker, helper, save

F, I32, I64, B = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
OPSET = [helper.make_opsetid("", 13)]
BINS, HIDDEN, LAYERS, DWIDTH, BLANK, RUN = 128, 640, 2, 16, 1024, 8
PIECES = {1: "\u2581a", 2: "b", 3: "c", 4: ".", 5: "d", 6: "e", 7: "f", 8: "g"}


def const(name, values, dtype, dims=None):
    return helper.make_tensor(name, dtype, [len(values)] if dims is None else dims, values)


def write(folder, bundle, nodes, name, inputs, outputs, inits):
    model = helper.make_model(helper.make_graph(nodes, name, inputs, outputs, inits), opset_imports=OPSET,
                              producer_name="orvanta-tests")
    model.ir_version = 8
    checker.check_model(model)
    path = os.path.join(folder, bundle)
    os.makedirs(path, exist_ok=True)
    save(model, os.path.join(path, "model.onnx"))


def encoder(folder, bundle, mel_frames):
    frames = (mel_frames + 7) // 8
    n = helper.make_node
    nodes = [
        n("ReduceSum", ["mel", "e_axis1"], ["e_sum"], keepdims=0),                     # [1, F]
        n("Pad", ["e_sum", "e_pads"], ["e_padded"]),                                    # [1, 8T]
        n("Reshape", ["e_padded", "e_shape"], ["e_groups"]),                            # [1, T, 8]
        n("Gather", ["e_groups", "e_four"], ["s"], axis=2),                             # [1, T]
        n("Cast", ["mel_length"], ["e_len_f"], to=F),
        n("Less", ["e_mids", "e_len_f"], ["e_valid"]),                                  # [1, T]
        n("Where", ["e_valid", "s", "e_big"], ["e_for_min"]),
        n("Where", ["e_valid", "s", "e_small"], ["e_for_max"]),
        n("ReduceMin", ["e_for_min"], ["e_min"], keepdims=1),
        n("ReduceMax", ["e_for_max"], ["e_max"], keepdims=1),
        n("Sub", ["e_max", "e_min"], ["e_span"]),
        n("Greater", ["e_span", "e_one"], ["e_spread"]),
        n("Sub", ["s", "e_min"], ["e_above"]),
        n("Mul", ["e_span", "e_half"], ["e_mid_level"]),
        n("Greater", ["e_above", "e_mid_level"], ["e_high"]),
        n("And", ["e_high", "e_valid"], ["e_lit0"]),
        n("And", ["e_lit0", "e_spread"], ["e_lit_b"]),
        n("Cast", ["e_lit_b"], ["e_lit"], to=F),
    ]
    # Run position: sum over j of lit(t) * lit(t-1) * ... * lit(t-j).
    previous, terms = "e_lit", ["e_lit"]
    for j in range(1, RUN):
        nodes += [n("Pad", ["e_lit", const_name("e_shift_pad", j)], ["e_sp%d" % j]),
                  n("Slice", ["e_sp%d" % j, "e_zero1", "e_t1", "e_axis1"], ["e_sh%d" % j]),
                  n("Mul", [previous, "e_sh%d" % j], ["e_c%d" % j])]
        previous = "e_c%d" % j
        terms.append(previous)
    # A run's last frame adds 8, which needs the next frame: the look-ahead.
    nodes += [n("Slice", ["e_lit", "e_one1", "e_t1", "e_axis1"], ["e_next0"]),
              n("Pad", ["e_next0", "e_next_pad"], ["e_next"]),
              n("Sub", ["e_onef", "e_next"], ["e_not_next"]),
              n("Mul", ["e_lit", "e_not_next"], ["e_ends"]),
              n("Mul", ["e_ends", "e_eightf"], ["e_end_add"])]
    terms.append("e_end_add")
    nodes += [n("Sum", terms, ["e_token"]),                                              # [1, T]
              n("Unsqueeze", ["e_token", "e_axis1"], ["e_token3"]),                      # [1, 1, T]
              n("Mul", ["e_token3", "e_sel0"], ["e_part0"]),                            # [1, D, T]
              n("Add", ["e_part0", "e_prob"], ["encoder"]),
              n("Add", ["mel_length", "e_seven"], ["e_len7"]),
              n("Div", ["e_len7", "e_eight"], ["encoder_length"])]
    mids = [8.0 * t + 4.0 for t in range(frames)]
    sel0 = [1.0] + [0.0] * (DWIDTH - 1)
    prob = [0.0, 0.75] + [0.0] * (DWIDTH - 2)
    inits = [const("e_pads", [0, 0, 0, 8 * frames - mel_frames], I64), const("e_shape", [1, frames, 8], I64),
             const("e_four", [4], I64, []), const("e_mids", mids, F, [1, frames]),
             const("e_big", [1e9], F), const("e_small", [-1e9], F), const("e_one", [1.0], F), const("e_half", [0.5], F),
             const("e_zero1", [0], I64), const("e_one1", [1], I64), const("e_next_pad", [0, 0, 0, 1], I64),
             const("e_onef", [1.0], F), const("e_eightf", [8.0], F), const("e_t1", [frames], I64), const("e_axis1", [1], I64),
             const("e_sel0", sel0, F, [1, DWIDTH, 1]), const("e_prob", prob, F, [1, DWIDTH, 1]),
             const("e_seven", [7], I32), const("e_eight", [8], I32)]
    inits += [const(const_name("e_shift_pad", j), [0, j, 0, 0], I64) for j in range(1, RUN)]
    write(folder, bundle, nodes, "encoder",
          [helper.make_tensor_value_info("mel", F, [1, BINS, mel_frames]), helper.make_tensor_value_info("mel_length", I32, [1])],
          [helper.make_tensor_value_info("encoder", F, [1, DWIDTH, frames]), helper.make_tensor_value_info("encoder_length", I32, [1])],
          inits)


def const_name(prefix, j):
    return "%s%d" % (prefix, j)


def decoder(folder):
    n = helper.make_node
    state = [LAYERS, 1, HIDDEN]
    nodes = [n("Cast", ["targets"], ["d_tf"], to=F),
             n("Reshape", ["d_tf", "d_one_shape"], ["d_t3"]),
             n("Expand", ["d_t3", "d_proj_shape"], ["decoder"]),
             n("Add", ["h_in", "d_one"], ["h_out"]),
             n("Add", ["c_in", "d_t3"], ["c_out"])]
    inits = [const("d_one_shape", [1, 1, 1], I64), const("d_proj_shape", [1, HIDDEN, 1], I64), const("d_one", [1.0], F)]
    write(folder, "parakeet_unified_decoder.mlmodelc", nodes, "decoder",
          [helper.make_tensor_value_info("targets", I32, [1, 1]), helper.make_tensor_value_info("target_length", I32, [1]),
           helper.make_tensor_value_info("h_in", F, state), helper.make_tensor_value_info("c_in", F, state)],
          [helper.make_tensor_value_info("decoder", F, [1, HIDDEN, 1]), helper.make_tensor_value_info("h_out", F, state),
           helper.make_tensor_value_info("c_out", F, state)], inits)


def joint(folder):
    n = helper.make_node
    nodes = [n("Slice", ["encoder_step", "j_zeros", "j_ones", "j_axes"], ["j_tok"]),
             n("Slice", ["encoder_step", "j_p_start", "j_p_end", "j_axes"], ["token_prob"]),
             n("Slice", ["decoder_step", "j_zeros", "j_ones", "j_axes"], ["j_last"]),
             n("Equal", ["j_tok", "j_zero"], ["j_is_zero"]),
             n("Equal", ["j_tok", "j_last"], ["j_is_repeat"]),
             n("Or", ["j_is_zero", "j_is_repeat"], ["j_is_blank"]),
             # A run's last frame (v > 8) gives its place v - 8 first, then v.
             n("Greater", ["j_tok", "j_eight"], ["j_is_end"]),
             n("Cast", ["j_is_end"], ["j_end_f"], to=F),
             n("Mul", ["j_end_f", "j_eight"], ["j_end_8"]),
             n("Sub", ["j_tok", "j_end_8"], ["j_place"]),
             n("Equal", ["j_last", "j_place"], ["j_place_done"]),
             n("Not", ["j_place_done"], ["j_place_due"]),
             n("And", ["j_is_end", "j_place_due"], ["j_give_place"]),
             n("Where", ["j_give_place", "j_place", "j_tok"], ["j_token"]),
             n("Where", ["j_is_blank", "j_blank", "j_token"], ["j_label"]),
             n("Cast", ["j_label"], ["token_id"], to=I32)]
    inits = [const("j_zeros", [0, 0, 0], I64), const("j_ones", [1, 1, 1], I64), const("j_axes", [0, 1, 2], I64),
             const("j_p_start", [0, 1, 0], I64), const("j_p_end", [1, 2, 1], I64),
             const("j_zero", [0.0], F), const("j_eight", [8.0], F), const("j_blank", [float(BLANK)], F)]
    write(folder, "parakeet_unified_joint_decision_single_step.mlmodelc", nodes, "joint",
          [helper.make_tensor_value_info("encoder_step", F, [1, DWIDTH, 1]),
           helper.make_tensor_value_info("decoder_step", F, [1, HIDDEN, 1])],
          [helper.make_tensor_value_info("token_id", I32, [1, 1, 1]), helper.make_tensor_value_info("token_prob", F, [1, 1, 1])],
          inits)


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    if kind != "unified":
        sys.exit("unknown kind: " + kind)
    opts = dict(arg.split("=", 1) for arg in sys.argv[3:])
    precision = opts.get("precision", "int8")
    suffixes = [""] if precision == "fp16" else ["_int8"] if precision == "int8" else ["_int8", ""]
    os.makedirs(folder, exist_ok=True)
    for suffix in suffixes:
        encoder(folder, "parakeet_unified_encoder%s.mlmodelc" % suffix, 240000 // 160 + 1)
    for preset in filter(None, opts.get("presets", "70_13_13,70_2_2,70_7_1").split(",")):
        frames = sum(int(part) for part in preset.split("_"))
        for suffix in suffixes:
            encoder(folder, "parakeet_unified_encoder_streaming_%s%s.mlmodelc" % (preset, suffix), frames * 1280 // 160 + 1)
    decoder(folder)
    joint(folder)
    vocab = {str(i): "\u2581w%d" % i for i in range(BLANK)}
    vocab.update({str(i): piece for i, piece in PIECES.items()})
    vocab.update({str(i + RUN): "s" for i in PIECES})
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump(vocab, out, ensure_ascii=False)


if __name__ == "__main__":
    main()
