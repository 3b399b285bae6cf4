#!/usr/bin/python3
"""A tiny Cohere model set for tests, made with python3-onnx.

usage: cohere_fixtures.py models <folder> [key=value ...]

Writes <folder>/cohere_encoder.mlmodelc, the decoder folder of the chosen
variant and <folder>/vocab.json.

Encoder ("input_features" float [1,128,3500], "feature_length" int32 [1] to
"hidden_states" float [1,438,1280]): encoder frame j is lit when mel band
`band` of its middle mel frame 8j+4 is above 0 (the band's normalised level:
a tone there against digital silence) and that frame is below
feature_length. Runs of lit frames are words; hidden[0, r, 0] is the length
in frames of word r (0 past the last word) and hidden[0, :, 1] is
ceil(feature_length * 438 / 3500), the frames the pipeline must leave
unmasked.

Decoder (the cache-external interface: "input_id", "position_id",
"encoder_hidden_states", the two masks, "k_cache_i"/"v_cache_i" [1,8,108,128]
of type `cache`): at step k >= 9 its best token is 100 + the length of word
k - 9, or the end token 3 after the last word; the logits give that token 10
and token 99 ("▁alt") 6, every other 0. Every step adds i + 1 at [0,0,k,0] of
cache i (keys 0..7, then values) and checks that each cache it gets holds
exactly its share of the earlier steps; it also checks the prompt (French
by default), that a generated token fed back is what it chose (or 99, or
0, what the score filters leave), the cross mask against hidden[0,0,1] and
the self mask of its variant. Once a check fails the best token is 20
("▁ERR") from then on (a failed prompt check is kept in cache 0, [0,0,k,1]).

Options: variant=[v2]|v1, cache=[float16]|float32, logits=[float32]|float16,
band=[20] (the tone's mel band), language=[69], encoder_output=[hidden_states],
drop_cache_out=[-1] (a layer whose updated key cache is not returned).
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import TYPES, const, graph, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
MELS, FRAMES, ENC, WIDTH, LAYERS, HEADS, POS, HEAD_DIM, VOCAB = 128, 3500, 438, 1280, 8, 8, 108, 128, 16384
WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"]
n = helper.make_node


def encoder(folder, band, output):
    nodes = [
        n("Pad", ["input_features", "pads"], ["padded"]),
        n("Gather", ["padded", "band"], ["level"], axis=1),                          # [1, 3504]
        n("Slice", ["level", "s4", "s3504", "ax1", "s8"], ["mids"]),                 # [1, 438]
        n("Cast", ["feature_length"], ["fl"], to=F),
        n("Less", ["mid_pos", "fl"], ["inside"]),
        n("Greater", ["mids", "zero"], ["loud"]),
        n("And", ["inside", "loud"], ["lit_b"]),
        n("Cast", ["lit_b"], ["lit"], to=F),
        n("Slice", ["lit", "s0", "s437", "ax1"], ["lit_head"]),
        n("Concat", ["zero11", "lit_head"], ["prev"], axis=1),
        n("Sub", ["one", "prev"], ["not_prev"]),
        n("Mul", ["lit", "not_prev"], ["starts"]),
        n("CumSum", ["starts", "ax1_scalar"], ["run"]),
        n("Mul", ["run", "lit"], ["run_lit"]),
        n("Reshape", ["run_lit", "col_shape"], ["run_col"]),                         # [438, 1]
        n("Equal", ["run_col", "run_ids"], ["member_b"]),                            # [438, 438]
        n("Cast", ["member_b"], ["member"], to=F),
        n("MatMul", ["lit", "member"], ["lengths"]),                                 # [1, 438]
        n("Reshape", ["lengths", "chan_shape"], ["ch0"]),
        n("Mul", ["fl", "enc_frames"], ["fl_scaled"]),
        n("Div", ["fl_scaled", "mel_frames"], ["fl_ratio"]),
        n("Ceil", ["fl_ratio"], ["valid_enc"]),
        n("Mul", ["valid_enc", "ones_chan"], ["ch1"]),
        n("ConstantOfShape", ["rest_shape"], ["rest"], value=helper.make_tensor("v", F, [1], [0.0])),
        n("Concat", ["ch0", "ch1", "rest"], [output], axis=2),
    ]
    inits = [
        const("pads", [0, 0, 0, 0, 0, 4], I64), const("band", [band], I64, []),
        const("s0", [0], I64), const("s4", [4], I64), const("s437", [437], I64), const("s3504", [3504], I64),
        const("ax1", [1], I64), const("s8", [8], I64), const("ax1_scalar", [1], I32, []),
        const("mid_pos", [8.0 * j + 4 for j in range(ENC)], F, [1, ENC]),
        const("zero", [0.0], F, []), const("one", [1.0], F, []), const("zero11", [0.0], F, [1, 1]),
        const("col_shape", [ENC, 1], I64), const("run_ids", [float(r + 1) for r in range(ENC)], F, [1, ENC]),
        const("chan_shape", [1, ENC, 1], I64), const("enc_frames", [float(ENC)], F), const("mel_frames", [float(FRAMES)], F),
        const("ones_chan", [1.0] * ENC, F, [1, ENC, 1]), const("rest_shape", [1, ENC, WIDTH - 2], I64),
    ]
    write_bundle(folder, "cohere_encoder.mlmodelc", graph(
        nodes, "cohere_encoder",
        [helper.make_tensor_value_info("input_features", F, [1, MELS, FRAMES]),
         helper.make_tensor_value_info("feature_length", I32, [1])],
        [helper.make_tensor_value_info(output, F, [1, ENC, WIDTH])], inits))


def decoder(folder, variant, cache, logits, language, drop):
    ct, lt = TYPES[cache], TYPES[logits]
    prompt = [13764, 7, 4, 16, language, language, 5, 9, 11, 13]
    nodes, inits = [], []
    inits += [
        const("prompt", [float(p) for p in prompt], F), const("nine_i", [9], I32, [1]), const("zero_i", [0], I32, [1]),
        const("f0", [0.0], F), const("f1", [1.0], F), const("f3", [3.0], F), const("f6", [6.0], F), const("f9", [9.0], F),
        const("f10", [10.0], F), const("f20", [20.0], F), const("f99", [99.0], F), const("f100", [100.0], F),
        const("f437", [437.0], F), const("f438", [438.0], F), const("masked", [-10000.0], F),
        const("flat", [-1], I64), const("ch_idx0", [0], I64, []), const("ch_idx1", [1], I64, []),
        const("pos_range", [float(p) for p in range(POS)], F), const("enc_range", [float(p) for p in range(ENC)], F),
        const("vocab_range", [float(v) for v in range(VOCAB)], F), const("logits_shape", [1, 1, VOCAB], I64),
        const("pos_col", [1, 1, POS, 1], I64),
        const("sel0", [1.0 if (h == 0 and d == 0) else 0.0 for h in range(HEADS) for d in range(HEAD_DIM)], F, [1, HEADS, 1, HEAD_DIM]),
        const("sel1", [1.0 if (h == 0 and d == 1) else 0.0 for h in range(HEADS) for d in range(HEAD_DIM)], F, [1, HEADS, 1, HEAD_DIM]),
        const("sl_s0", [0, 0], I64), const("sl_e1", [1, 1], I64), const("sl_s1", [0, 1], I64), const("sl_e2", [1, 2], I64),
        const("sl_ax", [1, 3], I64),
    ]
    nodes += [
        n("Cast", ["position_id"], ["pos2"], to=F), n("Reshape", ["pos2", "flat"], ["pos"]),
        n("Cast", ["input_id"], ["id2"], to=F), n("Reshape", ["id2", "flat"], ["fed"]),
        n("Gather", ["encoder_hidden_states", "ch_idx0"], ["runs2"], axis=2), n("Reshape", ["runs2", "flat"], ["runs"]),
        n("Gather", ["encoder_hidden_states", "ch_idx1"], ["vf2"], axis=2), n("Reshape", ["vf2", "flat"], ["vf_all"]),
        n("Gather", ["vf_all", "ch_idx0"], ["vf"]),
        n("Greater", ["runs", "f0"], ["has_run_b"]), n("Cast", ["has_run_b"], ["has_run"], to=F),
        n("ReduceSum", ["has_run"], ["run_count"], keepdims=0),
    ]

    def top(q, tag):
        """Best token at step q (valid for q >= 9)."""
        nodes.extend([
            n("Sub", [q, "f9"], [tag + "_g"]), n("Clip", [tag + "_g", "f0", "f437"], [tag + "_gc"]),
            n("Cast", [tag + "_gc"], [tag + "_gi"], to=I64), n("Gather", ["runs", tag + "_gi"], [tag + "_len"]),
            n("Add", [tag + "_len", "f100"], [tag + "_word"]), n("Less", [tag + "_g", "run_count"], [tag + "_is_word"]),
            n("Where", [tag + "_is_word", tag + "_word", "f3"], [tag]),
        ])
        return tag

    checks = []
    caches = ["k_cache_%d" % i for i in range(LAYERS)] + ["v_cache_%d" % i for i in range(LAYERS)]
    for c, name in enumerate(caches):
        w = float(c + 1)
        inits.append(const("w%d" % c, [w], F))
        nodes += [
            n("Cast", [name], ["cf%d" % c], to=F),
            n("Slice", ["cf%d" % c, "sl_s0", "sl_e1", "sl_ax"], ["cs%d" % c]),
            n("ReduceSum", ["cs%d" % c], ["csum%d" % c], keepdims=0),
            n("Mul", ["pos", "w%d" % c], ["cexp%d" % c]),
            n("Equal", ["csum%d" % c, "cexp%d" % c], ["ok_c%d" % c]),
        ]
        checks.append("ok_c%d" % c)
    nodes += [
        n("Slice", ["cf0", "sl_s1", "sl_e2", "sl_ax"], ["err_slice"]), n("ReduceSum", ["err_slice"], ["err_sum"], keepdims=0),
        n("Equal", ["err_sum", "f0"], ["ok_err"]),
        # prompt check of this step, remembered in cache 0
        n("Min", ["position_id", "nine_i"], ["pidx2"]), n("Reshape", ["pidx2", "flat"], ["pidx"]),
        n("Gather", ["prompt", "pidx"], ["expected_fed"]), n("Less", ["pos", "f10"], ["in_prompt"]),
        n("Equal", ["fed", "expected_fed"], ["fed_matches"]), n("Not", ["fed_matches"], ["fed_differs"]),
        n("And", ["in_prompt", "fed_differs"], ["bad_prompt_b"]), n("Cast", ["bad_prompt_b"], ["bad_prompt"], to=F),
        # a generated token fed back
        n("Sub", ["pos", "f1"], ["prev_pos"]),
    ]
    top("prev_pos", "prev_top")
    nodes += [
        n("Equal", ["fed", "prev_top"], ["fb1"]), n("Equal", ["fed", "f99"], ["fb2"]), n("Equal", ["fed", "f0"], ["fb3"]),
        n("Or", ["fb1", "fb2"], ["fb12"]), n("Or", ["fb12", "fb3"], ["fb"]), n("Or", ["in_prompt", "fb"], ["ok_fed"]),
        # cross mask against the frames the encoder covered
        n("Min", ["vf", "f438"], ["vf_min"]), n("Max", ["vf_min", "f1"], ["vf_exp"]),
        n("Less", ["enc_range", "vf_exp"], ["cross_open"]), n("Where", ["cross_open", "f0", "masked"], ["cross_exp"]),
        n("Cast", ["cross_attention_mask"], ["cm2"], to=F), n("Reshape", ["cm2", "flat"], ["cm"]),
        n("Sub", ["cm", "cross_exp"], ["cross_diff"]), n("Abs", ["cross_diff"], ["cross_abs"]),
        n("ReduceSum", ["cross_abs"], ["cross_err"], keepdims=0), n("Equal", ["cross_err", "f0"], ["ok_cross"]),
        n("Cast", ["attention_mask"], ["am2"], to=F), n("Reshape", ["am2", "flat"], ["am"]),
        n("Add", ["pos", "f1"], ["pos1"]),
    ]
    if variant == "v2":
        nodes += [n("Less", ["pos_range", "pos1"], ["self_open"]), n("Where", ["self_open", "f0", "masked"], ["self_exp"]),
                  n("Sub", ["am", "self_exp"], ["self_diff"]), n("Abs", ["self_diff"], ["self_abs"]),
                  n("ReduceSum", ["self_abs"], ["self_err"], keepdims=0), n("Equal", ["self_err", "f0"], ["ok_self"])]
    else:
        nodes += [n("Shape", ["am"], ["am_len_i"]), n("Cast", ["am_len_i"], ["am_len"], to=F),
                  n("Equal", ["am_len", "pos1"], ["ok_len"]), n("Abs", ["am"], ["am_abs"]),
                  n("ReduceSum", ["am_abs"], ["am_sum"], keepdims=0), n("Equal", ["am_sum", "f0"], ["ok_zero"]),
                  n("And", ["ok_len", "ok_zero"], ["ok_self"])]
    checks += ["ok_err", "ok_fed", "ok_cross", "ok_self"]
    acc = checks[0]
    for i, c in enumerate(checks[1:]):
        nodes.append(n("And", [acc, c], ["ok_acc%d" % i]))
        acc = "ok_acc%d" % i
    top("pos", "cur_top")
    nodes += [
        n("Where", [acc, "cur_top", "f20"], ["choice"]),
        n("Equal", ["vocab_range", "choice"], ["is_choice"]), n("Where", ["is_choice", "f10", "f0"], ["score_a"]),
        n("Equal", ["vocab_range", "f99"], ["is_alt"]), n("Where", ["is_alt", "f6", "f0"], ["score_b"]),
        n("Add", ["score_a", "score_b"], ["scores"]), n("Reshape", ["scores", "logits_shape"], ["scores3"]),
        n("Cast", ["scores3"], ["logits"], to=lt),
        n("Equal", ["pos_range", "pos"], ["at_pos_b"]), n("Cast", ["at_pos_b"], ["at_pos1"], to=F),
        n("Reshape", ["at_pos1", "pos_col"], ["at_pos"]), n("Mul", ["at_pos", "sel0"], ["mark"]),
        n("Mul", ["at_pos", "sel1"], ["err_mark1"]), n("Mul", ["err_mark1", "bad_prompt"], ["err_mark"]),
    ]
    outputs = [helper.make_tensor_value_info("logits", lt, [1, 1, VOCAB])]
    for c, name in enumerate(caches):
        nodes += [n("Mul", ["mark", "w%d" % c], ["delta%d" % c]), n("Add", ["cf%d" % c, "delta%d" % c], ["new%d" % c])]
        last = "new%d" % c
        if c == 0:
            nodes.append(n("Add", [last, "err_mark"], ["new0e"]))
            last = "new0e"
        if c == drop:
            continue
        nodes.append(n("Cast", [last], [name + "_out"], to=ct))
        outputs.append(helper.make_tensor_value_info(name + "_out", ct, [1, HEADS, POS, HEAD_DIM]))
    self_len = POS if variant == "v2" else "steps"
    inputs = [
        helper.make_tensor_value_info("input_id", I32, [1, 1]), helper.make_tensor_value_info("position_id", I32, [1, 1]),
        helper.make_tensor_value_info("encoder_hidden_states", F, [1, ENC, WIDTH]),
        helper.make_tensor_value_info("cross_attention_mask", ct, [1, 1, 1, ENC]),
        helper.make_tensor_value_info("attention_mask", ct, [1, 1, 1, self_len]),
    ] + [helper.make_tensor_value_info(name, ct, [1, HEADS, POS, HEAD_DIM]) for name in caches]
    bundle = "cohere_decoder_cache_external_v2.mlmodelc" if variant == "v2" else "cohere_decoder_cache_external.mlmodelc"
    write_bundle(folder, bundle, graph(nodes, "cohere_decoder", inputs, outputs, inits))


def vocabulary(folder):
    pieces = {i: "<|special%d|>" % i for i in range(32)}
    pieces[3] = "<|endoftext|>"
    pieces[20] = "\u2581ERR"
    pieces[99] = "\u2581alt"
    pieces[13764] = "\u2581"
    for length, word in enumerate(WORDS):
        pieces[100 + length] = "\u2581" + word
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump({str(k): v for k, v in pieces.items()}, out, ensure_ascii=False)


def main(argv):
    kind, folder = argv[1], argv[2]
    opts = dict(a.split("=", 1) for a in argv[3:])
    if kind != "models":
        raise SystemExit("unknown kind " + kind)
    os.makedirs(folder, exist_ok=True)
    encoder(folder, int(opts.get("band", "20")), opts.get("encoder_output", "hidden_states"))
    decoder(folder, opts.get("variant", "v2"), opts.get("cache", "float16"), opts.get("logits", "float32"),
            int(opts.get("language", "69")), int(opts.get("drop_cache_out", "-1")))
    vocabulary(folder)


if __name__ == "__main__":
    main(sys.argv)
