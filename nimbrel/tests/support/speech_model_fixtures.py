#!/usr/bin/python3
"""Tiny ONNX models with the interfaces of the speech package's models, made at
test time with python3-onnx, each with outputs a test can predict.

usage: speech_model_fixtures.py <kind> <bundle folder> [key=value ...]

Kinds:
  clarivane  enhancer: "mic", "ref" float [1,samples]; states "in_h" float
             [1,256] and "in_count" float [1,1]; "enhanced" = (mic - ref)
             delayed by 256 samples (the history rides in h) plus 0.001 x
             count, "out_count" = count + 1: block k of a signal is offset
             by k/1000. samples=[4096]
  brisquel   decision model: "context_ids" int32 [1,224], "option_ids" int32
             [1,32,option_bytes], "option_mask" int32 [1,32]; "logits" =
             0.01 x the sum of each live option's fed bytes (byte + 1), 0 for
             padded slots; "probabilities" = their softmax over live slots.
             option_bytes=[96] extra_output=[0]|1 (adds "option_sums")
  fsmn_preprocessor  "waveform" float [1,N] to "features" float [1,N/160,400]:
             every value of a frame is the mean magnitude of its 160 samples
  fsmn_scorer  "feats" float [1,B,400] to "scores" float [1,B,2]: class 0
             (silence) is sigmoid(100 - feature 0), class 1 the rest
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import graph, run_kind, write  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402


def clarivane(folder, samples="4096"):
    n = int(samples)
    f = TensorProto.FLOAT
    i64 = TensorProto.INT64
    inits = [
        helper.make_tensor("zero", i64, [1], [0]),
        helper.make_tensor("n", i64, [1], [n]),
        helper.make_tensor("end", i64, [1], [n + 256]),
        helper.make_tensor("axis", i64, [1], [1]),
        helper.make_tensor("one", f, [1, 1], [1.0]),
        helper.make_tensor("milli", f, [1, 1], [0.001]),
    ]
    nodes = [
        helper.make_node("Sub", ["mic", "ref"], ["clean"]),
        helper.make_node("Concat", ["in_h", "clean"], ["history"], axis=1),
        helper.make_node("Slice", ["history", "zero", "n", "axis"], ["delayed"]),
        helper.make_node("Mul", ["in_count", "milli"], ["offset"]),
        helper.make_node("Add", ["delayed", "offset"], ["enhanced"]),
        helper.make_node("Slice", ["history", "n", "end", "axis"], ["out_h"]),
        helper.make_node("Add", ["in_count", "one"], ["out_count"]),
    ]
    write(graph(nodes, "clarivane",
                [helper.make_tensor_value_info("mic", f, [1, n]), helper.make_tensor_value_info("ref", f, [1, n]),
                 helper.make_tensor_value_info("in_h", f, [1, 256]), helper.make_tensor_value_info("in_count", f, [1, 1])],
                [helper.make_tensor_value_info("enhanced", f, [1, n]), helper.make_tensor_value_info("out_h", f, [1, 256]),
                 helper.make_tensor_value_info("out_count", f, [1, 1])], inits),
          os.path.join(folder, "model.onnx"))


def brisquel(folder, option_bytes="96", extra_output="0"):
    w = int(option_bytes)
    f, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
    inits = [
        helper.make_tensor("axis2", i64, [1], [2]),
        helper.make_tensor("hundredth", f, [1], [0.01]),
        helper.make_tensor("one", f, [1], [1.0]),
        helper.make_tensor("huge", f, [1], [1e9]),
    ]
    nodes = [
        helper.make_node("Cast", ["option_ids"], ["bytes"], to=f),
        helper.make_node("ReduceSum", ["bytes", "axis2"], ["sums"], keepdims=0),
        helper.make_node("Mul", ["sums", "hundredth"], ["scores"]),
        helper.make_node("Cast", ["option_mask"], ["mask"], to=f),
        helper.make_node("Mul", ["scores", "mask"], ["logits"]),
        helper.make_node("Sub", ["mask", "one"], ["off"]),
        helper.make_node("Mul", ["off", "huge"], ["penalty"]),
        helper.make_node("Add", ["logits", "penalty"], ["masked"]),
        helper.make_node("Softmax", ["masked"], ["probabilities"], axis=1),
    ]
    outputs = [helper.make_tensor_value_info("logits", f, [1, 32]), helper.make_tensor_value_info("probabilities", f, [1, 32])]
    if extra_output == "1":
        nodes.append(helper.make_node("Identity", ["sums"], ["option_sums"]))
        outputs.append(helper.make_tensor_value_info("option_sums", f, [1, 32]))
    write(graph(nodes, "brisquel",
                [helper.make_tensor_value_info("context_ids", i32, [1, 224]),
                 helper.make_tensor_value_info("option_ids", i32, [1, 32, w]),
                 helper.make_tensor_value_info("option_mask", i32, [1, 32])], outputs, inits),
          os.path.join(folder, "model.onnx"))


def fsmn_preprocessor(folder):
    f, i64 = TensorProto.FLOAT, TensorProto.INT64
    inits = [
        helper.make_tensor("hop", i64, [1], [160]),
        helper.make_tensor("zero", i64, [1], [0]),
        helper.make_tensor("one", i64, [1], [1]),
        helper.make_tensor("width", i64, [1], [400]),
        helper.make_tensor("axis1", i64, [1], [1]),
        helper.make_tensor("axis2", i64, [1], [2]),
    ]
    nodes = [
        helper.make_node("Shape", ["waveform"], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["n"], axis=0),
        helper.make_node("Div", ["n", "hop"], ["frames"]),
        helper.make_node("Mul", ["frames", "hop"], ["used"]),
        helper.make_node("Slice", ["waveform", "zero", "used", "axis1"], ["whole"]),
        helper.make_node("Concat", ["one", "frames", "hop"], ["frameShape"], axis=0),
        helper.make_node("Reshape", ["whole", "frameShape"], ["framed"]),
        helper.make_node("Abs", ["framed"], ["magnitude"]),
        helper.make_node("ReduceMean", ["magnitude"], ["energy"], axes=[2], keepdims=1),
        helper.make_node("Concat", ["one", "frames", "width"], ["featureShape"], axis=0),
        helper.make_node("Expand", ["energy", "featureShape"], ["features"]),
    ]
    write(graph(nodes, "fsmn_preprocessor", [helper.make_tensor_value_info("waveform", f, [1, "n"])],
                [helper.make_tensor_value_info("features", f, [1, "t", 400])], inits),
          os.path.join(folder, "model.onnx"))


def fsmn_scorer(folder):
    f, i64 = TensorProto.FLOAT, TensorProto.INT64
    inits = [
        helper.make_tensor("start", i64, [1], [0]),
        helper.make_tensor("end", i64, [1], [1]),
        helper.make_tensor("axis2", i64, [1], [2]),
        helper.make_tensor("threshold", f, [1], [100.0]),
        helper.make_tensor("steep", f, [1], [1.0]),
        helper.make_tensor("onef", f, [1], [1.0]),
    ]
    nodes = [
        helper.make_node("Slice", ["feats", "start", "end", "axis2"], ["energy"]),
        helper.make_node("Sub", ["threshold", "energy"], ["margin"]),
        helper.make_node("Mul", ["margin", "steep"], ["scaled"]),
        helper.make_node("Sigmoid", ["scaled"], ["silence"]),
        helper.make_node("Sub", ["onef", "silence"], ["speech"]),
        helper.make_node("Concat", ["silence", "speech"], ["scores"], axis=2),
    ]
    write(graph(nodes, "fsmn_scorer", [helper.make_tensor_value_info("feats", f, [1, "b", 400])],
                [helper.make_tensor_value_info("scores", f, [1, "b", 2])], inits),
          os.path.join(folder, "model.onnx"))


KINDS = {"clarivane": clarivane, "brisquel": brisquel, "fsmn_preprocessor": fsmn_preprocessor, "fsmn_scorer": fsmn_scorer}


if __name__ == "__main__":
    run_kind(KINDS, __doc__, sys.argv)
