#!/usr/bin/python3
"""A tiny g2pW polyphone classifier for tests, made with python3-onnx.

usage: g2pw_fixtures.py g2pw <folder> [key=value ...]

Writes <folder>/g2pw.mlmodelc/model.onnx with the inputs "input_ids",
"attention_mask", "token_type_ids" int32 [1, length] and "target_position"
int32 [1], and one output of `labels` scores. The scores are
    byid[the id at input_ids[target_position]] + bypos[target_position]
so a test chooses the reading per character (by its vocabulary id) or per
token position. When the inputs are not what a correct caller sends, every
score is 0 (the first candidate wins), which the test sees:
- input_ids[0] must be cls and the last unmasked id sep;
- attention_mask must be 1 exactly where input_ids is not pad;
- token_type_ids must be all zero;
- target_position must point at a character (1 .. unmasked count - 2).

Options (defaults in brackets):
  length=[512]  sequence length; "L" leaves it free
  labels=[8]    number of scores
  vocab=[64]    rows of the id table (larger ids read the last row)
  byid=         "id:label=score,label=score;id:..." (other scores 0)
  bypos=        the same keyed by token position (positions below 1024)
  cls=[1] sep=[2] pad=[0]
  dtype=[float32]|float16|float64|int32   element type of the output
  shape=        output shape, "1,<labels>" when empty ("n" for a free dimension)
  name=[logits] output name
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import TYPES, const, graph, run_kind, shape_of, vi as v, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
POSITIONS = 1024
n = helper.make_node


def scalar(name, value, dtype=I64):
    return helper.make_tensor(name, dtype, [], [value])


def score_rows(text, rows, labels):
    table = [[0.0] * labels for _ in range(rows)]
    for part in (p for p in text.split(";") if p):
        key, scores = part.split(":", 1)
        for item in (s for s in scores.split(",") if s):
            label, score = item.split("=", 1)
            if int(label) < labels:  # a shorter output drops the rest
                table[int(key)][int(label)] = float(score)
    return sum(table, [])


def g2pw(folder, length="512", labels="8", vocab="64", byid="", bypos="", cls="1", sep="2", pad="0",
         dtype="float32", shape="", name="logits"):
    labels, vocab = int(labels), int(vocab)
    seq = [1, "L" if length == "L" else int(length)]
    out_shape = shape_of(shape) if shape else [1, labels]
    reshape_to = [-1 if isinstance(d, str) else d for d in out_shape]
    nodes = [
        n("Cast", ["input_ids"], ["ids2"], to=I64),
        n("Reshape", ["ids2", "flat"], ["ids"]),
        n("Cast", ["attention_mask"], ["mask2"], to=I64),
        n("Reshape", ["mask2", "flat"], ["mask"]),
        n("Cast", ["token_type_ids"], ["types2"], to=I64),
        n("Reshape", ["types2", "flat"], ["types"]),
        n("Cast", ["target_position"], ["pos1"], to=I64),
        n("Reshape", ["pos1", "scalar_shape"], ["pos"]),
        # The mask must mark exactly the ids that are not padding.
        n("Equal", ["ids", "pad"], ["is_pad"]),
        n("Not", ["is_pad"], ["not_pad"]),
        n("Cast", ["not_pad"], ["want_mask"], to=I64),
        n("Sub", ["mask", "want_mask"], ["mask_diff"]),
        n("Abs", ["mask_diff"], ["mask_abs"]),
        n("ReduceSum", ["mask_abs"], ["e_mask"], keepdims=0),
        n("Abs", ["types"], ["types_abs"]),
        n("ReduceSum", ["types_abs"], ["e_types"], keepdims=0),
        n("Gather", ["ids", "zero"], ["first"], axis=0),
        n("Sub", ["first", "cls"], ["cls_diff"]),
        n("Abs", ["cls_diff"], ["e_cls"]),
        n("ReduceSum", ["mask"], ["real"], keepdims=0),
        n("Sub", ["real", "one"], ["last_at"]),
        n("Gather", ["ids", "last_at"], ["last"], axis=0),
        n("Sub", ["last", "sep"], ["sep_diff"]),
        n("Abs", ["sep_diff"], ["e_sep"]),
        n("Sub", ["real", "two"], ["last_char"]),
        n("Less", ["pos", "one"], ["pos_low"]),
        n("Greater", ["pos", "last_char"], ["pos_high"]),
        n("Or", ["pos_low", "pos_high"], ["pos_bad"]),
        n("Cast", ["pos_bad"], ["e_pos"], to=I64),
        n("Add", ["e_mask", "e_types"], ["e_1"]),
        n("Add", ["e_1", "e_cls"], ["e_2"]),
        n("Add", ["e_2", "e_sep"], ["e_3"]),
        n("Add", ["e_3", "e_pos"], ["err"]),
        n("Greater", ["err", "zero"], ["bad"]),
        # Scores of the character's id and of the position.
        n("Shape", ["ids"], ["ids_shape"]),
        n("Gather", ["ids_shape", "zero"], ["len"], axis=0),
        n("Sub", ["len", "one"], ["len1"]),
        n("Clip", ["pos", "zero", "len1"], ["pos_in"]),
        n("Gather", ["ids", "pos_in"], ["id_at"], axis=0),
        n("Clip", ["id_at", "zero", "id_max"], ["id_row"]),
        n("Gather", ["by_id", "id_row"], ["id_scores"], axis=0),
        n("Clip", ["pos", "zero", "pos_max"], ["pos_row"]),
        n("Gather", ["by_pos", "pos_row"], ["pos_scores"], axis=0),
        n("Add", ["id_scores", "pos_scores"], ["score_sum"]),
        n("Where", ["bad", "no_scores", "score_sum"], ["checked"]),
        n("Reshape", ["checked", "out_shape"], ["shaped"]),
        n("Cast", ["shaped"], [name], to=TYPES[dtype]),
    ]
    inits = [const("flat", [-1], I64), const("scalar_shape", [], I64, [0]), scalar("zero", 0), scalar("one", 1),
             scalar("two", 2), scalar("cls", int(cls)), scalar("sep", int(sep)), scalar("pad", int(pad)),
             scalar("id_max", vocab - 1), scalar("pos_max", POSITIONS - 1),
             const("by_id", score_rows(byid, vocab, labels), F32, [vocab, labels]),
             const("by_pos", score_rows(bypos, POSITIONS, labels), F32, [POSITIONS, labels]),
             const("no_scores", [0.0] * labels, F32), const("out_shape", reshape_to, I64)]
    write_bundle(folder, "g2pw.mlmodelc", graph(
        nodes, "g2pw",
        [v("input_ids", I32, seq), v("attention_mask", I32, seq), v("token_type_ids", I32, seq),
         v("target_position", I32, [1])],
        [v(name, TYPES[dtype], out_shape)], inits))


if __name__ == "__main__":
    run_kind({"g2pw": g2pw}, __doc__, sys.argv)
