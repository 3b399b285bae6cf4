#!/usr/bin/python3
"""A tiny recogniser bundle for tests, made at test time with python3-onnx.

usage: parakeet_fixtures.py <bundle folder> [key=value ...]

The models have the recogniser's feature names, shapes and types, and make
results exact: the audio carries a code in the first sample of each
1280-sample frame; the pre-processor passes those codes through as one mel
row at encoder resolution, the encoder spreads each code (times `gain`) over
the hidden width, and the joint decodes the first element v of a frame as
    |v| = 8 * token + durationClass + probability   (probability in [0, 1))
A token of 0 reads as blank, and so does a token equal to the last token fed
to the decoder (so a duration-0 token is followed by a blank at its frame).
The decoder's projection is the fed token in every element; it adds 1 to
the hidden state and the token to the cell state on every run.

Options (defaults in brackets): blank=[8192] hidden=[1024] layers=[2]
fused=[0] (the pre-processor also gives "encoder"; no encoder model)
layout=[ht]|th (encoder output [1,H,T] or [1,T,H]) decoder_layout=[hc]|ch
gain=[1] full_only=[0] (the encoder gives zeros unless told all 187 frames are valid)
joint=[JointDecisionv3.mlmodelc] decoder=[Decoder.mlmodelc]
encoder=[Encoder.mlmodelc] vocab=[parakeet_vocab.json]
pieces= comma-separated id:piece overrides of the vocabulary ("▁t<id>" otherwise)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import const, graph, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
WINDOW, FRAME = 240000, 1280
FRAMES = 187


def front_end_nodes():
    nodes = [
        helper.make_node("Slice", ["audio_signal", "fe_start", "fe_end", "fe_axis"], ["fe_cut"]),
        helper.make_node("Reshape", ["fe_cut", "fe_shape"], ["fe_frames"]),
        helper.make_node("Slice", ["fe_frames", "fe_zero", "fe_one", "fe_two"], ["fe_first"]),
        helper.make_node("Transpose", ["fe_first"], ["mel"], perm=[0, 2, 1]),
        helper.make_node("Add", ["audio_length", "fe_round"], ["fe_rounded"]),
        helper.make_node("Div", ["fe_rounded", "fe_frame"], ["mel_length"]),
    ]
    inits = [const("fe_start", [0], I64), const("fe_end", [FRAMES * FRAME], I64), const("fe_axis", [1], I64),
             const("fe_shape", [1, FRAMES, FRAME], I64), const("fe_zero", [0], I64),
             const("fe_one", [1], I64), const("fe_two", [2], I64),
             const("fe_round", [FRAME - 1], I32), const("fe_frame", [FRAME], I32)]
    return nodes, inits


def encoder_nodes(hidden, gain, layout, full_only=False, source="mel", length="mel_length"):
    nodes = [helper.make_node("Mul", [source, "enc_gain"], ["enc_scaled0"])]
    if full_only:
        # Frames only when told the whole window is audio (an encoder that fails on short lengths).
        nodes += [helper.make_node("Equal", [length, "enc_full"], ["enc_is_full"]),
                  helper.make_node("Cast", ["enc_is_full"], ["enc_mask"], to=F),
                  helper.make_node("Mul", ["enc_scaled0", "enc_mask"], ["enc_scaled"])]
    else:
        nodes.append(helper.make_node("Identity", ["enc_scaled0"], ["enc_scaled"]))
    nodes += [
             helper.make_node("Mul", ["enc_scaled", "enc_ones"], ["enc_ht" if layout == "th" else "encoder"]),
             helper.make_node("Identity", [length], ["encoder_length"])]
    if layout == "th":
        nodes.append(helper.make_node("Transpose", ["enc_ht"], ["encoder"], perm=[0, 2, 1]))
    inits = [const("enc_gain", [gain], F), const("enc_ones", [1.0] * hidden, F, [1, hidden, 1]), const("enc_full", [FRAMES], I32)]
    shape = [1, FRAMES, hidden] if layout == "th" else [1, hidden, FRAMES]
    return nodes, inits, shape


def main():
    folder = sys.argv[1]
    opts = dict(arg.split("=", 1) for arg in sys.argv[2:])
    blank = int(opts.get("blank", 8192))
    hidden = int(opts.get("hidden", 1024))
    layers = int(opts.get("layers", 2))
    fused = opts.get("fused", "0") == "1"
    layout = opts.get("layout", "ht")
    gain = float(opts.get("gain", 1))
    os.makedirs(folder, exist_ok=True)

    audio_in = [helper.make_tensor_value_info("audio_signal", F, [1, WINDOW]),
                helper.make_tensor_value_info("audio_length", I32, [1])]
    mel_out = [helper.make_tensor_value_info("mel", F, [1, 1, FRAMES]), helper.make_tensor_value_info("mel_length", I32, [1])]
    fe_nodes, fe_inits = front_end_nodes()
    if fused:
        enc_nodes, enc_inits, enc_shape = encoder_nodes(hidden, gain, layout, opts.get("full_only", "0") == "1")
        write_bundle(folder, "Preprocessor.mlmodelc", graph(
            fe_nodes + enc_nodes, "preprocessor", audio_in,
            mel_out + [helper.make_tensor_value_info("encoder", F, enc_shape),
                       helper.make_tensor_value_info("encoder_length", I32, [1])], fe_inits + enc_inits))
    else:
        write_bundle(folder, "Preprocessor.mlmodelc", graph(fe_nodes, "preprocessor", audio_in, mel_out, fe_inits))
        enc_nodes, enc_inits, enc_shape = encoder_nodes(hidden, gain, layout, opts.get("full_only", "0") == "1")
        write_bundle(folder, opts.get("encoder", "Encoder.mlmodelc"), graph(
            enc_nodes, "encoder", mel_out,
            [helper.make_tensor_value_info("encoder", F, enc_shape), helper.make_tensor_value_info("encoder_length", I32, [1])],
            enc_inits))

    state = [layers, 1, 640]
    proj_shape = [1, 1, 640] if opts.get("decoder_layout", "hc") == "ch" else [1, 640, 1]
    dec_nodes = [
        helper.make_node("Cast", ["targets"], ["dec_tf"], to=F),
        helper.make_node("Reshape", ["dec_tf", "dec_one_shape"], ["dec_t3"]),
        helper.make_node("Expand", ["dec_t3", "dec_proj_shape"], ["decoder"]),
        helper.make_node("Add", ["h_in", "dec_one"], ["h_out"]),
        helper.make_node("Add", ["c_in", "dec_t3"], ["c_out"]),
    ]
    dec_inits = [const("dec_one_shape", [1, 1, 1], I64), const("dec_proj_shape", proj_shape, I64),
                 const("dec_one", [1.0], F)]
    write_bundle(folder, opts.get("decoder", "Decoder.mlmodelc"), graph(
        dec_nodes, "decoder",
        [helper.make_tensor_value_info("targets", I32, [1, 1]), helper.make_tensor_value_info("target_length", I32, [1]),
         helper.make_tensor_value_info("h_in", F, state), helper.make_tensor_value_info("c_in", F, state)],
        [helper.make_tensor_value_info("decoder", F, proj_shape), helper.make_tensor_value_info("h_out", F, state),
         helper.make_tensor_value_info("c_out", F, state)], dec_inits))

    j_nodes = [
        helper.make_node("Slice", ["encoder_step", "j_zeros", "j_ones", "j_axes"], ["j_v0"]),
        helper.make_node("Abs", ["j_v0"], ["j_v"]),
        helper.make_node("Floor", ["j_v"], ["j_fl"]),
        helper.make_node("Sub", ["j_v", "j_fl"], ["token_prob"]),
        helper.make_node("Div", ["j_fl", "j_eight"], ["j_div"]),
        helper.make_node("Floor", ["j_div"], ["j_tok_raw"]),
        helper.make_node("Min", ["j_tok_raw", "j_blank"], ["j_tok"]),
        helper.make_node("Mul", ["j_tok", "j_eight"], ["j_tok8"]),
        helper.make_node("Sub", ["j_fl", "j_tok8"], ["j_cls_raw"]),
        helper.make_node("Min", ["j_cls_raw", "j_four"], ["j_cls"]),
        helper.make_node("Slice", ["decoder_step", "j_zeros", "j_ones", "j_axes"], ["j_last"]),
        helper.make_node("Equal", ["j_tok", "j_zero"], ["j_is_zero"]),
        helper.make_node("Equal", ["j_tok", "j_last"], ["j_is_repeat"]),
        helper.make_node("Or", ["j_is_zero", "j_is_repeat"], ["j_is_blank"]),
        helper.make_node("Where", ["j_is_blank", "j_blank", "j_tok"], ["j_label"]),
        helper.make_node("Cast", ["j_label"], ["token_id"], to=I32),
        helper.make_node("Cast", ["j_cls"], ["duration"], to=I32),
    ]
    j_inits = [const("j_zeros", [0, 0, 0], I64), const("j_ones", [1, 1, 1], I64), const("j_axes", [0, 1, 2], I64),
               const("j_eight", [8.0], F), const("j_four", [4.0], F), const("j_zero", [0.0], F),
               const("j_blank", [float(blank)], F)]
    write_bundle(folder, opts.get("joint", "JointDecisionv3.mlmodelc"), graph(
        j_nodes, "joint",
        [helper.make_tensor_value_info("encoder_step", F, [1, hidden, 1]), helper.make_tensor_value_info("decoder_step", F, [1, 640, 1])],
        [helper.make_tensor_value_info("token_id", I32, [1, 1, 1]), helper.make_tensor_value_info("token_prob", F, [1, 1, 1]),
         helper.make_tensor_value_info("duration", I32, [1, 1, 1])], j_inits))

    pieces = ["\u2581t%d" % i for i in range(blank)]
    for item in filter(None, opts.get("pieces", "").split(",")):
        key, piece = item.split(":", 1)
        pieces[int(key)] = piece
    with open(os.path.join(folder, opts.get("vocab", "parakeet_vocab.json")), "w", encoding="utf-8") as out:
        json.dump(pieces, out, ensure_ascii=False)


if __name__ == "__main__":
    main()
