#!/usr/bin/python3
"""Tiny ONNX stand-ins for the chunked diariser's two models, made at test
time with python3-onnx. Both measure the energy of the two synthetic speakers
of TwoSpeakerStream.hpp (500 Hz and 3000 Hz tones) with a Conv whose kernels
are Hann-windowed cosines and sines: 991-sample windows every 270 samples,
589 frames per 160000 samples, scaled so a steady tone of amplitude A gives
an energy of A^2.

usage: chunked_diarizer_fixtures.py <kind> <bundle folder> [key=value ...]

Kinds:
  segmentation  "audio" float [1,1,160000] to "segments" float [1,589,7]:
                class 0 (nobody) scores `floor` (default 0.015625, a quarter
                of the energy of a 0.25 tone: a frame counts once the tone
                covers half its window), class 1 the 500 Hz energy, class 2
                the 3000 Hz energy, class 4 (both) 1.5 x the smaller of the
                two, the other classes -1.
  embedding     "waveform" float [3,160000], "mask" float [3,589] to
                "embedding" float [3,256]: each row's masked energies e500 and
                e3000 shared out as p = e / (e500 + e3000), and the print is
                p500 x V500 + p3000 x V3000, where V500 is 0.1 on the first 128
                values and V3000 0.1 on the last 128.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import graph, run_kind, write  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

RATE = 16000
WINDOW = 991
HOP = 270
SAMPLES = 160000
FRAMES = (SAMPLES - WINDOW) // HOP + 1  # 589
TONES = (500.0, 3000.0)
F = TensorProto.FLOAT
I64 = TensorProto.INT64


def tone_kernels():
    """[4,1,991]: cos and sin of each tone under a Hann window, scaled by 2 / sum(window)."""
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * n / (WINDOW - 1)) for n in range(WINDOW)]
    scale = 2.0 / sum(hann)
    values = []
    for hz in TONES:
        for wave in (math.cos, math.sin):
            values += [scale * hann[n] * wave(2 * math.pi * hz * n / RATE) for n in range(WINDOW)]
    return helper.make_tensor("kernels", F, [4, 1, WINDOW], values)


def energy_nodes(source, batch, out):
    """Nodes turning `source` [batch,1,160000] into `out` [batch,2,589] tone energies."""
    return [
        helper.make_node("Conv", [source, "kernels"], ["projections"], strides=[HOP]),
        helper.make_node("Mul", ["projections", "projections"], ["squares"]),
        helper.make_node("Reshape", ["squares", "pairShape"], ["pairs"]),
        helper.make_node("ReduceSum", ["pairs", "axis2"], [out], keepdims=0),
    ], [helper.make_tensor("pairShape", I64, [4], [batch, 2, 2, FRAMES]), helper.make_tensor("axis2", I64, [1], [2])]


def segmentation(folder, floor="0.015625"):
    nodes, inits = energy_nodes("audio", 1, "energies")
    weights = [0.0] * 21  # [3,7]: rows e500, e3000, min
    weights[0 * 7 + 1] = 1.0
    weights[1 * 7 + 2] = 1.0
    weights[2 * 7 + 4] = 1.5
    bias = [float(floor), 0.0, 0.0, -1.0, 0.0, -1.0, -1.0]
    inits += [tone_kernels(), helper.make_tensor("classWeights", F, [3, 7], weights), helper.make_tensor("classBias", F, [7], bias)]
    nodes += [
        helper.make_node("Transpose", ["energies"], ["perFrame"], perm=[0, 2, 1]),
        helper.make_node("ReduceMin", ["perFrame"], ["both"], axes=[2], keepdims=1),
        helper.make_node("Concat", ["perFrame", "both"], ["features"], axis=2),
        helper.make_node("MatMul", ["features", "classWeights"], ["weighted"]),
        helper.make_node("Add", ["weighted", "classBias"], ["segments"]),
    ]
    write(graph(nodes, "segmentation", [helper.make_tensor_value_info("audio", F, [1, 1, SAMPLES])],
                [helper.make_tensor_value_info("segments", F, [1, FRAMES, 7])], inits),
          os.path.join(folder, "model.onnx"))


def embedding(folder):
    nodes, inits = energy_nodes("rows", 3, "energies")
    voices = [0.1 if j < 128 else 0.0 for j in range(256)] + [0.0 if j < 128 else 0.1 for j in range(256)]
    inits += [
        tone_kernels(),
        helper.make_tensor("rowShape", I64, [3], [3, 1, SAMPLES]),
        helper.make_tensor("axis1", I64, [1], [1]),
        helper.make_tensor("tiny", F, [1], [1e-12]),
        helper.make_tensor("voices", F, [2, 256], voices),
    ]
    nodes = [helper.make_node("Reshape", ["waveform", "rowShape"], ["rows"])] + nodes + [
        helper.make_node("Unsqueeze", ["mask", "axis1"], ["frameWeights"]),
        helper.make_node("Mul", ["energies", "frameWeights"], ["masked"]),
        helper.make_node("ReduceSum", ["masked", "axis2"], ["sums"], keepdims=0),
        helper.make_node("ReduceSum", ["sums", "axis1"], ["total"], keepdims=1),
        helper.make_node("Add", ["total", "tiny"], ["safeTotal"]),
        helper.make_node("Div", ["sums", "safeTotal"], ["shares"]),
        helper.make_node("MatMul", ["shares", "voices"], ["embedding"]),
    ]
    write(graph(nodes, "embedding",
                [helper.make_tensor_value_info("waveform", F, [3, SAMPLES]), helper.make_tensor_value_info("mask", F, [3, FRAMES])],
                [helper.make_tensor_value_info("embedding", F, [3, 256])], inits),
          os.path.join(folder, "model.onnx"))


KINDS = {"segmentation": segmentation, "embedding": embedding}


if __name__ == "__main__":
    run_kind(KINDS, __doc__, sys.argv)
