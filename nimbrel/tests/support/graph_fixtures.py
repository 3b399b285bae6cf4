"""Small ONNX graph-building helpers shared by the synthesis fixture scripts."""

import os

from onnx import checker, helper, save


def vi(name, dtype, shape):
    return helper.make_tensor_value_info(name, dtype, shape)


def const(name, dtype, dims, values):
    return helper.make_tensor(name, dtype, dims, values)


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def save_graph(nodes, name, inputs, outputs, inits, path):
    if os.path.dirname(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
    model = helper.make_model(helper.make_graph(nodes, name, inputs, outputs, inits),
                              opset_imports=[helper.make_opsetid("", 13)], producer_name="orvanta-tests")
    model.ir_version = 8
    checker.check_model(model)
    save(model, path)


def bytes_to_unicode():
    """The byte-level BPE table: byte value -> the character that stands for it."""
    kept = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    chars, extra = {}, 0
    for b in range(256):
        if b in kept:
            chars[b] = chr(b)
        else:
            chars[b] = chr(256 + extra)
            extra += 1
    return chars
