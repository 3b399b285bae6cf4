#!/usr/bin/python3
"""A tiny offline Sortformer model for the diarisation tests, made with
python3-onnx: the offline model's inputs and output, with slot probabilities a
test can predict from the two synthetic speakers' tones.

usage: offline_sortformer_fixtures.py <bundle folder> [key=value ...]

Inputs "mel" float [1,128,3072] (log-mel, band-major) and "mel_length" int32
[1]; output "speaker_preds" float [1,384,4]. A mel frame is active for a
speaker when the loudest log-mel band around its tone (500 Hz, 3000 Hz)
exceeds -8 (sigmoid, slope 2); frames at or past mel_length are silent. Each
output frame is the mean over its 8 mel frames. Slot 0 is the 500 Hz speaker,
slot 1 the 3000 Hz one, slots 2 and 3 stay 0.

perm=a,b,c,d  when the window's first mel frame carries a 6000 Hz marker,
              speaker slot s is written to output slot perm[s] instead, so a
              test can renumber the slots of chosen windows. [0,1,2,3]
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import graph, write  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

BANDS, FRAMES, OUT, SLOTS, SUB = 128, 3072, 384, 4, 8


def hz_to_mel(hz):
    # The front end's mel scale: linear below 1 kHz, logarithmic above.
    if hz < 1000.0:
        return hz / (200.0 / 3.0)
    return 15.0 + math.log(hz / 1000.0) / (math.log(6.4) / 27.0)


def mel_to_hz(mel):
    if mel >= 15.0:
        return 1000.0 * math.exp((mel - 15.0) * (math.log(6.4) / 27.0))
    return mel * (200.0 / 3.0)


def bands_near(hz, spread):
    top = hz_to_mel(8000.0)
    centres = [mel_to_hz(top * (b + 1) / (BANDS + 1)) for b in range(BANDS)]
    return [b for b, c in enumerate(centres) if abs(c - hz) <= spread]


def offline(folder, perm="0,1,2,3"):
    order = [int(p) for p in perm.split(",")]
    assert sorted(order) == list(range(SLOTS)), perm
    f, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
    permutation = [0.0] * (SLOTS * SLOTS)
    for s, to in enumerate(order):
        permutation[s * SLOTS + to] = 1.0
    expand = [0.0] * (2 * SLOTS)
    expand[0 * SLOTS + 0] = 1.0
    expand[1 * SLOTS + 1] = 1.0
    inits = [
        helper.make_tensor("bands0", i64, [len(bands_near(500.0, 150.0))], bands_near(500.0, 150.0)),
        helper.make_tensor("bands1", i64, [len(bands_near(3000.0, 300.0))], bands_near(3000.0, 300.0)),
        helper.make_tensor("bands_marker", i64, [len(bands_near(6000.0, 500.0))], bands_near(6000.0, 500.0)),
        helper.make_tensor("threshold", f, [1], [-8.0]),
        helper.make_tensor("slope", f, [1], [2.0]),
        helper.make_tensor("frame_index", f, [1, FRAMES], [float(i) for i in range(FRAMES)]),
        helper.make_tensor("axis2", i64, [1], [2]),
        helper.make_tensor("pooled_shape", i64, [4], [1, OUT, SUB, 2]),
        helper.make_tensor("expand", f, [2, SLOTS], expand),
        helper.make_tensor("permutation", f, [SLOTS, SLOTS], permutation),
        helper.make_tensor("zero", i64, [1], [0]),
        helper.make_tensor("one", i64, [1], [1]),
        helper.make_tensor("axis1", i64, [1], [1]),
    ]
    nodes = []
    for name in ("bands0", "bands1", "bands_marker"):
        nodes += [
            helper.make_node("Gather", ["mel", name], [name + "_mel"], axis=1),
            helper.make_node("ReduceMax", [name + "_mel"], [name + "_peak"], axes=[1], keepdims=0),
            helper.make_node("Sub", [name + "_peak", "threshold"], [name + "_above"]),
            helper.make_node("Mul", [name + "_above", "slope"], [name + "_logit"]),
            helper.make_node("Sigmoid", [name + "_logit"], [name + "_act"]),
        ]
    nodes += [
        # frames past mel_length are padding
        helper.make_node("Cast", ["mel_length"], ["length"], to=f),
        helper.make_node("Less", ["frame_index", "length"], ["inside"]),
        helper.make_node("Cast", ["inside"], ["mask"], to=f),
        helper.make_node("Mul", ["bands0_act", "mask"], ["speaker0"]),
        helper.make_node("Mul", ["bands1_act", "mask"], ["speaker1"]),
        helper.make_node("Unsqueeze", ["speaker0", "axis2"], ["speaker0_col"]),
        helper.make_node("Unsqueeze", ["speaker1", "axis2"], ["speaker1_col"]),
        helper.make_node("Concat", ["speaker0_col", "speaker1_col"], ["speakers"], axis=2),
        helper.make_node("Reshape", ["speakers", "pooled_shape"], ["grouped"]),
        helper.make_node("ReduceMean", ["grouped"], ["pooled"], axes=[2], keepdims=0),
        helper.make_node("MatMul", ["pooled", "expand"], ["plain"]),
        helper.make_node("MatMul", ["plain", "permutation"], ["renumbered"]),
        # marker on the window's first frame: 1 renumbers, 0 keeps
        helper.make_node("Slice", ["bands_marker_act", "zero", "one", "axis1"], ["flag2d"]),
        helper.make_node("Unsqueeze", ["flag2d", "axis2"], ["flag"]),
        helper.make_node("Sub", ["renumbered", "plain"], ["change"]),
        helper.make_node("Mul", ["change", "flag"], ["applied"]),
        helper.make_node("Add", ["plain", "applied"], ["speaker_preds"]),
    ]
    write(graph(nodes, "offline_sortformer",
                [helper.make_tensor_value_info("mel", f, [1, BANDS, FRAMES]),
                 helper.make_tensor_value_info("mel_length", i32, [1])],
                [helper.make_tensor_value_info("speaker_preds", f, [1, OUT, SLOTS])], inits),
          os.path.join(folder, "model.onnx"))


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    os.makedirs(argv[1], exist_ok=True)
    options = dict(arg.split("=", 1) for arg in argv[2:])
    offline(argv[1], **options)


if __name__ == "__main__":
    main(sys.argv)
