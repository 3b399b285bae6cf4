#!/usr/bin/python3
"""Tiny models of the offline diarisation set for the tests, made with
python3-onnx, with the feature names and shapes the pipeline uses.

usage: offline_diarizer_fixtures.py <kind> <bundle folder> [key=value ...]

Kinds:
  plda_rho      "embeddings" float [n,256] -> "rho" float [n,128],
                rho = embeddings @ W + b. weights=<file>: raw little-endian
                float32, W row-major (256 x 128) then b (128).
                output=<name> names the output instead of "rho".
  segmentation  "audio" float [n,1,160000] -> "segments" float [n,589,7]
                (the first 589 x 7 samples of each window, reshaped)
  fbank         "audio" float [n,1,160000] -> "fbank_features" float
                [n,1,80,998] (the first 80 x 998 samples, reshaped)
  embedding     "fbank_features" float [1,1,80,998] and "weights" float
                [1,589] -> "embedding" float [1,256] (the first 256 feature
                values plus the sum of the weights)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import graph, run_kind, write  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

EMBED, RHO, WINDOW, SEG_FRAMES, CLASSES, BINS, FB_FRAMES = 256, 128, 160000, 589, 7, 80, 998
F, I64 = TensorProto.FLOAT, TensorProto.INT64


def model_path(folder):
    return os.path.join(folder, "model.onnx")


def plda_rho(folder, weights, output="rho"):
    import numpy as np
    values = np.fromfile(weights, dtype="<f4")
    assert values.size == EMBED * RHO + RHO, values.size
    inits = [
        helper.make_tensor("W", F, [EMBED, RHO], values[: EMBED * RHO].tolist()),
        helper.make_tensor("b", F, [RHO], values[EMBED * RHO:].tolist()),
    ]
    nodes = [helper.make_node("MatMul", ["embeddings", "W"], ["projected"]),
             helper.make_node("Add", ["projected", "b"], [output])]
    write(graph(nodes, "plda_rho", [helper.make_tensor_value_info("embeddings", F, ["n", EMBED])],
                [helper.make_tensor_value_info(output, F, ["n", RHO])], inits), model_path(folder))


def leading_block(folder, name, input_name, input_shape, output_name, output_shape):
    size = 1
    for d in output_shape[1:]:
        size *= d
    inits = [
        helper.make_tensor("flat", I64, [2], [0, -1]),
        helper.make_tensor("starts", I64, [1], [0]),
        helper.make_tensor("ends", I64, [1], [size]),
        helper.make_tensor("axes", I64, [1], [1]),
        helper.make_tensor("shape", I64, [len(output_shape)], [-1] + output_shape[1:]),
    ]
    nodes = [helper.make_node("Reshape", [input_name, "flat"], ["rows"]),
             helper.make_node("Slice", ["rows", "starts", "ends", "axes"], ["block"]),
             helper.make_node("Reshape", ["block", "shape"], [output_name])]
    write(graph(nodes, name, [helper.make_tensor_value_info(input_name, F, input_shape)],
                [helper.make_tensor_value_info(output_name, F, output_shape)], inits), model_path(folder))


def segmentation(folder):
    leading_block(folder, "segmentation", "audio", ["n", 1, WINDOW], "segments", ["n", SEG_FRAMES, CLASSES])


def fbank(folder):
    leading_block(folder, "fbank", "audio", ["n", 1, WINDOW], "fbank_features", ["n", 1, BINS, FB_FRAMES])


def embedding(folder):
    inits = [
        helper.make_tensor("flat", I64, [2], [0, -1]),
        helper.make_tensor("starts", I64, [1], [0]),
        helper.make_tensor("ends", I64, [1], [EMBED]),
        helper.make_tensor("axes", I64, [1], [1]),
    ]
    nodes = [helper.make_node("Reshape", ["fbank_features", "flat"], ["rows"]),
             helper.make_node("Slice", ["rows", "starts", "ends", "axes"], ["block"]),
             helper.make_node("ReduceSum", ["weights", "axes"], ["total"], keepdims=1),
             helper.make_node("Add", ["block", "total"], ["embedding"])]
    write(graph(nodes, "embedding",
                [helper.make_tensor_value_info("fbank_features", F, [1, 1, BINS, FB_FRAMES]),
                 helper.make_tensor_value_info("weights", F, [1, SEG_FRAMES])],
                [helper.make_tensor_value_info("embedding", F, [1, EMBED])], inits), model_path(folder))


if __name__ == "__main__":
    run_kind({"plda_rho": plda_rho, "segmentation": segmentation, "fbank": fbank, "embedding": embedding}, __doc__, sys.argv)
