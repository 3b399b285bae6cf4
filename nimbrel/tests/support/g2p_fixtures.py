#!/usr/bin/python3
"""Tiny grapheme-to-phoneme encoder/decoder pairs for tests, made with python3-onnx.

usage: g2p_fixtures.py <kind> <folder> [key=value ...]

Both kinds write two model folders into <folder>. The decoders spell a
sequence of ids chosen by the test, one per step: at position t the logits are
-1 at the id seq[t] and -5 elsewhere, so greedy decoding over a correct loop
gives seq[0], seq[1], ... until the end id. Each decoder also checks what the
loop feeds it; any difference turns every choice into the id BAD, which the
test sees in its output:
- the decoder ids must be [start] + seq[0 .. T-2] (the ids chosen so far);
- english: position_ids must be 2, 3, ..., T + 1 and causal_mask [1,T,T] must
  be -10000 above the diagonal and 0 elsewhere;
- multilingual: encoder_attention_mask must be all ones.

english: "G2PEncoder.mlmodelc" ("input_ids" int32 [1,L] to
  "encoder_hidden_states" float [1,L], the ids as they came) and
  "G2PDecoder.mlmodelc" ("decoder_input_ids", "encoder_hidden_states",
  "position_ids", "causal_mask" to "logits" [1,T,V]).
  mode=[script]: seq is the row of the script chosen by the first character's
    id (input_ids[1]); script="10:30,31,32;11:33" gives the rows of ids 10 and
    11, every other row and every step past a row's end is eos.
    tie="10:0,40" adds, per row and step, a second id with the same logit.
  mode=echo: seq is input_ids + 20, then eos: the word's ids read back.
  bos=[1], eos=[2] (the start and end ids the loop should use), vocab=[64]
  (V; BAD = V - 1), logits_dtype=[float32]|float16.
multilingual: "MultilingualG2PEncoder.mlmodelc" ("input_ids", "attention_mask"
  int32 [1,N] to "last_hidden_state" float [1,N] = ids x mask) and
  "MultilingualG2PDecoder.mlmodelc" ("decoder_input_ids",
  "encoder_hidden_states", "encoder_attention_mask" to "logits" [1,T,V]);
  the start id is 0, eos 1, V 300, BAD = 38 (the byte "#").
  mode=[echo]: seq is the encoder's ids (the text's bytes + 3), then eos: the
    prefix and word read back.
  mode=script: seq is ids="100,101,1" (then eos).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import const, graph, run_kind, vi as v, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
DTYPES = {"float32": F32, "float16": F16}
STEPS = 160  # longer than any loop the code under test may run
n = helper.make_node


def scalar(name, value, dtype=I64):
    return helper.make_tensor(name, dtype, [], [value])


def parse_rows(text):
    rows = {}
    for part in (p for p in text.split(";") if p):
        key, ids = part.split(":", 1)
        rows[int(key)] = [int(x) for x in ids.split(",") if x]
    return rows


def spelled_logits(prefix, start, bad, vocab, dtype, extra_error=None, tie=None, fed="seq"):
    """Nodes and initializers turning `seq` (1-D int64, at least STEPS long) and
    the decoder ids into "logits" [1,T,V]; `extra_error` names a float scalar
    that must be 0 for a correct call, `fed` the ids a correct loop chooses."""
    p = lambda s: prefix + s  # noqa: E731
    nodes = [
        n("Shape", ["decoder_input_ids"], [p("shape")]),
        n("Gather", [p("shape"), p("one")], [p("T")], axis=0),
        n("Range", [p("zero"), p("T"), p("one")], [p("t")]),
        n("Gather", ["seq", p("t")], [p("sym")], axis=0),
        # What a correct loop feeds: the start id, then the ids chosen so far.
        n("Sub", [p("T"), p("one")], [p("T1")]),
        n("Unsqueeze", [p("T1"), p("axis0")], [p("T1v")]),
        n("Slice", [fed, p("zero1"), p("T1v"), p("axis0")], [p("fed")]),
        n("Concat", [p("start"), p("fed")], [p("expected_ids")], axis=0),
        n("Cast", ["decoder_input_ids"], [p("ids64")], to=I64),
        n("Reshape", [p("ids64"), p("flat")], [p("ids")]),
        n("Sub", [p("ids"), p("expected_ids")], [p("ids_diff")]),
        n("Abs", [p("ids_diff")], [p("ids_abs")]),
        n("ReduceSum", [p("ids_abs")], [p("ids_err64")], keepdims=0),
        n("Cast", [p("ids_err64")], [p("ids_err")], to=F32),
    ]
    error = p("ids_err")
    if extra_error:
        nodes.append(n("Add", [error, extra_error], [p("err")]))
        error = p("err")
    nodes += [
        n("Greater", [error, p("zero_f")], [p("bad")]),
        n("Where", [p("bad"), p("bad_id"), p("sym")], [p("chosen")]),
        n("OneHot", [p("chosen"), p("depth"), p("off_on")], [p("hot")], axis=-1),
    ]
    hot = p("hot")
    if tie:
        nodes += [
            n("Gather", [tie, p("t")], [p("tsym")], axis=0),
            n("Where", [p("bad"), p("bad_id"), p("tsym")], [p("tchosen")]),
            n("OneHot", [p("tchosen"), p("depth"), p("off_on")], [p("thot")], axis=-1),
            n("Max", [p("hot"), p("thot")], [p("both")]),
        ]
        hot = p("both")
    nodes += [
        n("Unsqueeze", [hot, p("axis0")], [p("logits32")]),
        n("Cast", [p("logits32")], ["logits"], to=dtype),
    ]
    inits = [scalar(p("zero"), 0), scalar(p("one"), 1), const(p("axis0"), [0], I64), const(p("zero1"), [0], I64),
             const(p("start"), [start], I64), const(p("flat"), [-1], I64), scalar(p("zero_f"), 0.0, F32),
             scalar(p("bad_id"), bad), scalar(p("depth"), vocab), const(p("off_on"), [-5.0, -1.0], F32)]
    return nodes, inits


def english(folder, mode="script", script="", tie="", bos="1", eos="2", vocab="64", logits_dtype="float32"):
    bos, eos, vocab = int(bos), int(eos), int(vocab)
    write_bundle(folder, "G2PEncoder.mlmodelc", graph(
        [n("Cast", ["input_ids"], ["encoder_hidden_states"], to=F32)], "g2p_encoder",
        [v("input_ids", I32, [1, "L"])], [v("encoder_hidden_states", F32, [1, "L"])]))

    nodes, inits = [], []
    if mode == "echo":
        nodes += [
            n("Cast", ["encoder_hidden_states"], ["e64"], to=I64),
            n("Reshape", ["e64", "flat"], ["e"]),
            n("Add", ["e", "twenty"], ["shifted"]),
            n("Concat", ["shifted", "tail"], ["seq"], axis=0),
        ]
        inits += [const("flat", [-1], I64), scalar("twenty", 20), const("tail", [eos] * STEPS, I64)]
        tie_name, fed = None, "seq"
    else:
        rows = 64
        table = [[eos] * STEPS for _ in range(rows)]
        ties = [[eos] * STEPS for _ in range(rows)]
        for key, ids in parse_rows(script).items():
            table[key][:len(ids)] = ids
            ties[key][:len(ids)] = ids
        for key, ids in parse_rows(tie).items():
            ties[key][:len(ids)] = ids
        nodes += [
            n("Cast", ["encoder_hidden_states"], ["e64"], to=I64),
            n("Gather", ["e64", "first_char"], ["key_raw"], axis=1),   # [1]
            n("Clip", ["key_raw", "key_lo", "key_hi"], ["key"]),
            n("Reshape", ["key", "scalar_shape"], ["key0"]),
            n("Gather", ["script", "key0"], ["seq"], axis=0),
            n("Gather", ["ties", "key0"], ["tie_row"], axis=0),
            # Of two equal logits the lower id is the one chosen and fed back.
            n("Min", ["seq", "tie_row"], ["chosen_row"]),
        ]
        inits += [const("first_char", [1], I64), scalar("key_lo", 0), scalar("key_hi", rows - 1),
                  const("scalar_shape", [], I64, [0]),
                  const("script", sum(table, []), I64, [rows, STEPS]), const("ties", sum(ties, []), I64, [rows, STEPS])]
        tie_name, fed = "tie_row", "chosen_row"

    # position_ids must be 2 .. T + 1, causal_mask -10000 above the diagonal.
    nodes += [
        n("Shape", ["decoder_input_ids"], ["c_shape"]),
        n("Gather", ["c_shape", "c_one"], ["c_T"], axis=0),
        n("Range", ["c_zero", "c_T", "c_one"], ["c_t"]),
        n("Add", ["c_t", "c_two"], ["c_expected_pos"]),
        n("Cast", ["position_ids"], ["c_pos64"], to=I64),
        n("Reshape", ["c_pos64", "c_flat"], ["c_pos"]),
        n("Sub", ["c_pos", "c_expected_pos"], ["c_pos_diff"]),
        n("Abs", ["c_pos_diff"], ["c_pos_abs"]),
        n("ReduceSum", ["c_pos_abs"], ["c_pos_err64"], keepdims=0),
        n("Cast", ["c_pos_err64"], ["c_pos_err"], to=F32),
        n("Unsqueeze", ["c_t", "c_axis0"], ["c_cols"]),
        n("Unsqueeze", ["c_t", "c_axis1"], ["c_rows"]),
        n("Greater", ["c_cols", "c_rows"], ["c_above"]),
        n("Cast", ["c_above"], ["c_above_f"], to=F32),
        n("Mul", ["c_above_f", "c_big"], ["c_expected_mask"]),
        n("Squeeze", ["causal_mask", "c_axis0"], ["c_mask"]),
        n("Sub", ["c_mask", "c_expected_mask"], ["c_mask_diff"]),
        n("Abs", ["c_mask_diff"], ["c_mask_abs"]),
        n("ReduceSum", ["c_mask_abs"], ["c_mask_err"], keepdims=0),
        n("Add", ["c_pos_err", "c_mask_err"], ["c_err"]),
    ]
    inits += [scalar("c_zero", 0), scalar("c_one", 1), scalar("c_two", 2), const("c_flat", [-1], I64),
              const("c_axis0", [0], I64), const("c_axis1", [1], I64), scalar("c_big", -10000.0, F32)]
    more, more_inits = spelled_logits("s_", bos, vocab - 1, vocab, DTYPES[logits_dtype], "c_err", tie_name, fed)
    write_bundle(folder, "G2PDecoder.mlmodelc", graph(
        nodes + more, "g2p_decoder",
        [v("decoder_input_ids", I32, [1, "T"]), v("encoder_hidden_states", F32, [1, "L"]),
         v("position_ids", I32, [1, "T"]), v("causal_mask", F32, [1, "T", "T"])],
        [v("logits", DTYPES[logits_dtype], [1, "T", vocab])], inits + more_inits))


def multilingual(folder, mode="echo", ids="100,101,1"):
    eos, vocab, bad = 1, 300, ord("#") + 3
    write_bundle(folder, "MultilingualG2PEncoder.mlmodelc", graph(
        [n("Mul", ["input_ids", "attention_mask"], ["masked"]), n("Cast", ["masked"], ["last_hidden_state"], to=F32)],
        "multilingual_g2p_encoder", [v("input_ids", I32, [1, "N"]), v("attention_mask", I32, [1, "N"])],
        [v("last_hidden_state", F32, [1, "N"])]))

    nodes, inits = [], []
    if mode == "echo":
        nodes += [
            n("Cast", ["encoder_hidden_states"], ["e64"], to=I64),
            n("Reshape", ["e64", "flat"], ["e"]),
            n("Concat", ["e", "tail"], ["seq"], axis=0),
        ]
        inits += [const("flat", [-1], I64), const("tail", [eos] * STEPS, I64)]
    else:
        listed = [int(x) for x in ids.split(",") if x]
        inits.append(const("seq", listed + [eos] * STEPS, I64))
    # The mask must be all ones.
    nodes += [
        n("Sub", ["encoder_attention_mask", "m_one"], ["m_diff"]),
        n("Abs", ["m_diff"], ["m_abs"]),
        n("ReduceSum", ["m_abs"], ["m_err32"], keepdims=0),
        n("Cast", ["m_err32"], ["m_err"], to=F32),
    ]
    inits.append(scalar("m_one", 1, I32))
    more, more_inits = spelled_logits("s_", 0, bad, vocab, F32, "m_err")
    write_bundle(folder, "MultilingualG2PDecoder.mlmodelc", graph(
        nodes + more, "multilingual_g2p_decoder",
        [v("decoder_input_ids", I32, [1, "T"]), v("encoder_hidden_states", F32, [1, "N"]),
         v("encoder_attention_mask", I32, [1, "N"])],
        [v("logits", F32, [1, "T", vocab])], inits + more_inits))


if __name__ == "__main__":
    run_kind({"english": english, "multilingual": multilingual}, __doc__, sys.argv)
