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
  broken       a file that is not a model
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


def broken(folder):
    with open(os.path.join(folder, "model.onnx"), "wb") as out:
        out.write(b"this is not a model")


def main(argv):
    if len(argv) < 3 or argv[1] not in ("double", "echo", "accumulator", "functions", "broken"):
        sys.exit(__doc__)
    os.makedirs(argv[2], exist_ok=True)
    options = dict(arg.split("=", 1) for arg in argv[3:])
    globals()[argv[1]](argv[2], **options)


if __name__ == "__main__":
    main(sys.argv)
