#!/usr/bin/python3
"""Tiny ONNX models for tests, made at test time with python3-onnx.

usage: onnx_fixtures.py <kind> <bundle folder> [key=value ...]

Writes <bundle folder>/model.onnx (and, for some kinds, model.json and
further graphs), the layout of a model folder such as "Encoder.mlmodelc".
Kinds (defaults in brackets):
  double       y = x + x; dtype=[float32]|float16|float64|int32|int64, shape=[1,4]
               (a dimension written "n" is left free)
  echo         y = x; dtype and shape as for double, int8 too
  accumulator  a stateful model: state "acc" (float [1,4]) grows by x each call,
               y = the new total
  functions    two functions: the default "add_one" (y = x + 1) and
               "triple" (y = 3 x, in triple.onnx); x and y float [1,2]
  shared_state two functions over one state "acc" (float [2,3]): the default
               "add" (acc += x) and "scale" (acc *= x, in scale.onnx), both
               giving y = the new acc; x float [2,3]; strides=[none]|a,b
               declares the buffer's padded strides
  broken       a file that is not a model
  log_mel      a Whisper-shaped log-mel front end: "audio" float [480000] at
               16 kHz to "melspectrogram_features" float [1,80,1,3000]
               (400-point Hann frames every 160 samples, 80 mel bands, log10
               floored 8 below the peak, scaled); for benchmarks
Later suites add their own kinds here (a model with the feature names a
pipeline expects and an output it can check).
"""
import json
import os
import sys

from onnx import TensorProto, checker, helper, save

TYPES = {
    "float16": TensorProto.FLOAT16,
    "float32": TensorProto.FLOAT,
    "float64": TensorProto.DOUBLE,
    "int32": TensorProto.INT32,
    "int8": TensorProto.INT8,
    "int64": TensorProto.INT64,
}
OPSET = [helper.make_opsetid("", 13)]


def shape_of(text):
    return [d if not d.lstrip("-").isdigit() else int(d) for d in text.split(",") if d]


def write(model, path):
    checker.check_model(model)
    save(model, path)


def const(name, values, dtype, dims=None):
    """An initializer from a flat list of values, 1-D unless `dims` is given."""
    return helper.make_tensor(name, dtype, [len(values)] if dims is None else dims, values)


def vi(name, dtype, shape):
    """A graph input or output: name, element type, shape (None or a text for a free dimension)."""
    return helper.make_tensor_value_info(name, dtype, shape)


def write_bundle(folder, bundle, model):
    """Saves a checked model as <folder>/<bundle>/model.onnx, the layout the model layer loads."""
    path = os.path.join(folder, bundle)
    os.makedirs(path, exist_ok=True)
    write(model, os.path.join(path, "model.onnx"))


def graph(nodes, name, inputs, outputs, initializers=()):
    model = helper.make_model(helper.make_graph(nodes, name, inputs, outputs, list(initializers)), opset_imports=OPSET,
                              producer_name="orvanta-tests")
    model.ir_version = 8
    return model


def double(folder, dtype="float32", shape="1,4"):
    t, s = TYPES[dtype], shape_of(shape)
    write(graph([helper.make_node("Add", ["x", "x"], ["y"])], "double",
                [helper.make_tensor_value_info("x", t, s)], [helper.make_tensor_value_info("y", t, s)]),
          os.path.join(folder, "model.onnx"))


def echo(folder, dtype="float32", shape="1,4"):
    t, s = TYPES[dtype], shape_of(shape)
    write(graph([helper.make_node("Identity", ["x"], ["y"])], "echo",
                [helper.make_tensor_value_info("x", t, s)], [helper.make_tensor_value_info("y", t, s)]),
          os.path.join(folder, "model.onnx"))


def accumulator(folder):
    f = TensorProto.FLOAT
    nodes = [helper.make_node("Add", ["acc_in", "x"], ["acc_out"]), helper.make_node("Identity", ["acc_out"], ["y"])]
    write(graph(nodes, "accumulator",
                [helper.make_tensor_value_info("x", f, [1, 4]), helper.make_tensor_value_info("acc_in", f, [1, 4])],
                [helper.make_tensor_value_info("y", f, [1, 4]), helper.make_tensor_value_info("acc_out", f, [1, 4])]),
          os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "model.json"), "w") as out:
        json.dump({"states": [{"name": "acc", "input": "acc_in", "output": "acc_out"}]}, out)


def functions(folder):
    f = TensorProto.FLOAT
    io = ([helper.make_tensor_value_info("x", f, [1, 2])], [helper.make_tensor_value_info("y", f, [1, 2])])
    one = helper.make_tensor("one", f, [], [1.0])
    three = helper.make_tensor("three", f, [], [3.0])
    write(graph([helper.make_node("Add", ["x", "one"], ["y"])], "add_one", *io, [one]), os.path.join(folder, "model.onnx"))
    write(graph([helper.make_node("Mul", ["x", "three"], ["y"])], "triple", *io, [three]), os.path.join(folder, "triple.onnx"))
    with open(os.path.join(folder, "model.json"), "w") as out:
        json.dump({"defaultFunctionName": "add_one", "functions": {"triple": "triple.onnx"}}, out)


def shared_state(folder, strides=""):
    f = TensorProto.FLOAT
    io = ([vi("x", f, [2, 3]), vi("acc_in", f, [2, 3])], [vi("y", f, [2, 3]), vi("acc_out", f, [2, 3])])
    for op, name, file in (("Add", "add", "model.onnx"), ("Mul", "scale", "scale.onnx")):
        nodes = [helper.make_node(op, ["acc_in", "x"], ["acc_out"]), helper.make_node("Identity", ["acc_out"], ["y"])]
        write(graph(nodes, name, *io), os.path.join(folder, file))
    state = {"name": "acc", "input": "acc_in", "output": "acc_out"}
    if strides:
        state["strides"] = [int(s) for s in strides.split(",")]
    with open(os.path.join(folder, "model.json"), "w") as out:
        json.dump({"states": [state], "defaultFunctionName": "add", "functions": {"scale": "scale.onnx"}}, out)


def split(folder):
    """y = high - low, where "pair" [2, 6] feeds low (its first half) and high."""
    f = TensorProto.FLOAT
    write(graph([helper.make_node("Sub", ["high", "low"], ["y"])], "split",
                [helper.make_tensor_value_info("low", f, [1, 2, 3]), helper.make_tensor_value_info("high", f, [1, 2, 3])],
                [helper.make_tensor_value_info("y", f, [1, 2, 3])]), os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "model.json"), "w") as out:
        json.dump({"splitInputs": {"pair": {"shape": [2, 6], "parts": ["low", "high"]}}}, out)


def broken(folder):
    with open(os.path.join(folder, "model.onnx"), "wb") as out:
        out.write(b"this is not a model")


def log_mel(folder, samples="480000", bands="80"):
    import numpy as np

    n_fft, hop, rate, n, mels = 400, 160, 16000, int(samples), int(bands)
    bins = n_fft // 2 + 1
    frames = n // hop

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        m = f / (200.0 / 3)
        log = f >= 1000.0
        return np.where(log, 15.0 + np.log(np.maximum(f, 1e-9) / 1000.0) / (np.log(6.4) / 27), m)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        f = m * (200.0 / 3)
        log = m >= 15.0
        return np.where(log, 1000.0 * np.exp((np.log(6.4) / 27) * (m - 15.0)), f)

    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(rate / 2), mels + 2))
    freqs = np.linspace(0, rate / 2, bins)
    ramps = edges[:, None] - freqs[None, :]
    fdiff = np.diff(edges)
    weights = np.zeros((mels, bins))
    for i in range(mels):
        weights[i] = np.maximum(0, np.minimum(-ramps[i] / fdiff[i], ramps[i + 2] / fdiff[i + 1]))
    weights *= (2.0 / (edges[2:mels + 2] - edges[:mels]))[:, None]

    t = np.arange(n_fft)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * t / n_fft)
    k = np.arange(bins)[:, None]
    kernel = np.concatenate([window * np.cos(2 * np.pi * k * t / n_fft), -window * np.sin(2 * np.pi * k * t / n_fft)])
    f = TensorProto.FLOAT

    def const(name, values, dtype=np.float32):
        array = np.asarray(values, dtype=dtype)
        return helper.make_tensor(name, TensorProto.INT64 if dtype == np.int64 else f, array.shape, array.flatten().tolist())

    initializers = [
        const("flat", [1, n], np.int64), const("pads", [0, n_fft // 2, 0, n_fft // 2], np.int64),
        const("framed", [1, 1, n + n_fft], np.int64), const("kernel", kernel.reshape(2 * bins, 1, n_fft)),
        const("zero", [0], np.int64), const("frames", [frames], np.int64), const("two", [2], np.int64),
        const("one", [1], np.int64), const("bins", [bins], np.int64), const("all", [2 * bins], np.int64),
        const("mel", weights), const("floor", 1e-10), const("inverseLn10", 1 / np.log(10)), const("eight", 8.0),
        const("four", 4.0), const("quarter", 0.25), const("shape", [1, mels, 1, frames], np.int64),
    ]
    nodes = [
        helper.make_node("Reshape", ["audio", "flat"], ["row"]),
        helper.make_node("Pad", ["row", "pads"], ["padded"], mode="reflect"),
        helper.make_node("Reshape", ["padded", "framed"], ["signal"]),
        helper.make_node("Conv", ["signal", "kernel"], ["spectrum"], strides=[hop]),
        helper.make_node("Slice", ["spectrum", "zero", "frames", "two"], ["kept"]),
        helper.make_node("Mul", ["kept", "kept"], ["squares"]),
        helper.make_node("Slice", ["squares", "zero", "bins", "one"], ["realPart"]),
        helper.make_node("Slice", ["squares", "bins", "all", "one"], ["imagPart"]),
        helper.make_node("Add", ["realPart", "imagPart"], ["power"]),
        helper.make_node("MatMul", ["mel", "power"], ["bands"]),
        helper.make_node("Max", ["bands", "floor"], ["floored"]),
        helper.make_node("Log", ["floored"], ["ln"]),
        helper.make_node("Mul", ["ln", "inverseLn10"], ["log10"]),
        helper.make_node("ReduceMax", ["log10"], ["peak"], keepdims=0),
        helper.make_node("Sub", ["peak", "eight"], ["lowest"]),
        helper.make_node("Max", ["log10", "lowest"], ["clamped"]),
        helper.make_node("Add", ["clamped", "four"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "quarter"], ["scaled"]),
        helper.make_node("Reshape", ["scaled", "shape"], ["melspectrogram_features"]),
    ]
    write(graph(nodes, "log_mel", [helper.make_tensor_value_info("audio", f, [n])],
                [helper.make_tensor_value_info("melspectrogram_features", f, [1, mels, 1, frames])], initializers),
          os.path.join(folder, "model.onnx"))


def run_kind(kinds, usage, argv):
    """The command line every fixture script shares: <kind> <bundle folder>
    [key=value ...]; the kind's function gets the folder and the options."""
    if len(argv) < 3 or argv[1] not in kinds:
        sys.exit(usage)
    os.makedirs(argv[2], exist_ok=True)
    options = dict(arg.split("=", 1) for arg in argv[3:])
    kinds[argv[1]](argv[2], **options)


def main(argv):
    run_kind({name: globals()[name] for name in ("double", "echo", "accumulator", "functions", "shared_state", "split", "broken",
                                                 "log_mel")},
             __doc__, argv)


if __name__ == "__main__":
    main(sys.argv)
