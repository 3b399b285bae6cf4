#!/usr/bin/python3
"""PocketTTS voice files for tests, in the published safetensors layout:
8-byte little-endian header length, a JSON header, then the data section.

usage: pocket_tts_fixtures.py voice <file> [layers=2] [seq=3] [case=valid]
       pocket_tts_fixtures.py encoder <bundle folder> [frames=125] [width=1024] [dtype=float32|float16]
       pocket_tts_fixtures.py model <bundle folder> [in:<name>=<d,d,..> ...] [out:<name>=<d,d,..> ...]

"encoder" is a Mimi encoder stand-in: "audio" float [1, 1, 240000] to
"conditioning" [1, frames, width] where value (f, d) = the sum of frame f's
1920 samples + d (frames beyond the given count are dropped).
"model" writes <bundle folder>/model.onnx declaring the given float inputs
and outputs (each output a constant of its shape, inputs unused): enough for
code that reads a model's description.

Layer l's cache holds the floats l * 10000 + i (i = 0, 1, ...) and its
offset tensor the value 100 + l. Cases damage an otherwise valid file:
  valid, truncated, gap (layers 0, 1, 3), unpaired (no offset for the last
  layer), f16 (layer 0 cache dtype F16), unknown_dtype (layer 1 cache "Q4"),
  short_cache (the last cache one float short of its shape), short_offset
  (a 4-byte offset tensor), overlap (layer 0's offset lies inside its cache),
  past_end (an end offset beyond the data), huge_offsets (offsets near 2^63),
  header_2gb (a header length of 2^31), header_max (2^64 - 1), not_json,
  not_object, three_offsets, string_shape, leading_zero (layer 1 named "01"),
  bad_shape (layer 0 cache [2, 1, 3, 8, 128]), metadata (a "__metadata__"
  member of strings).
"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from safetensors_fixtures import layout, serialize  # noqa: E402


def tensors_for(layers, seq, case):
    out = []
    for layer in range(layers):
        if case == "gap" and layer == 2:
            layer = 3
        cache = (layer * 10000 + np.arange(2 * seq * 1024, dtype=np.float64)).astype("<f4").tobytes()
        dtype = "F32"
        shape = [2, 1, seq, 16, 64]
        if case == "f16" and layer == 0:
            dtype = "F16"
        if case == "unknown_dtype" and layer == 1:
            dtype = "Q4"
        if case == "short_cache" and layer == layers - 1:
            cache = cache[:-4]
        if case == "bad_shape" and layer == 0:
            shape = [2, 1, seq, 8, 128]
        name = "transformer.layers.%s" % ("01" if case == "leading_zero" and layer == 1 else str(layer))
        out.append([name + ".self_attn/cache", dtype, shape, cache])
        if case == "unpaired" and layer == layers - 1:
            continue
        offset = struct.pack("<q", 100 + layer)
        if case == "short_offset" and layer == 0:
            offset = offset[:4]
        out.append([name + ".self_attn/offset", "I64", [1], offset])
    out.append(["other.tensor", "F32", [2], struct.pack("<2f", 1.5, 2.5)])
    return out


def build(layers, seq, case):
    # Written in reverse so the header order differs from the layer order.
    tensors = tensors_for(layers, seq, case)
    header, data = layout(list(reversed(tensors)))
    first = tensors[0][0]
    if case == "overlap":
        second = tensors[1][0]
        begin = header[first]["data_offsets"][0] + 8
        header[second]["data_offsets"] = [begin, begin + 8]
    if case == "past_end":
        header[first]["data_offsets"][1] = len(data) + 4
    if case == "huge_offsets":
        header[first]["data_offsets"] = [2**63 - 16, 2**63 - 1]
    if case == "three_offsets":
        header[first]["data_offsets"].append(0)
    if case == "string_shape":
        header[first]["shape"][2] = str(seq)
    if case == "metadata":
        header["__metadata__"] = {"format": "pt", "voice": "test"}
    text = None
    if case == "not_json":
        text = b"{\"a\": "
    if case == "not_object":
        text = b"[1, 2, 3]"
    length = None
    if case == "header_2gb":
        length = 2**31
    if case == "header_max":
        length = 2**64 - 1
    blob = serialize(header, data, text, length)
    if case == "truncated":
        blob = blob[:-10]
    return blob


def model(folder, specs):
    import os

    from onnx import TensorProto, checker, helper, save

    inputs, outputs, nodes, inits = [], [], [], []
    for spec in specs:
        side, rest = spec.split(":", 1)
        name, dims = rest.split("=", 1)
        shape = [int(d) for d in dims.split(",") if d]
        info = helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)
        if side == "in":
            inputs.append(info)
            continue
        inits.append(helper.make_tensor(name + "__shape", TensorProto.INT64, [len(shape)], shape))
        nodes.append(helper.make_node("ConstantOfShape", [name + "__shape"], [name]))
        outputs.append(info)
    graph = helper.make_graph(nodes, "description_only", inputs, outputs, inits)
    onnx_model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="orvanta-tests")
    onnx_model.ir_version = 8
    checker.check_model(onnx_model)
    os.makedirs(folder, exist_ok=True)
    save(onnx_model, os.path.join(folder, "model.onnx"))


def encoder(folder, frames=125, width=1024, dtype="float32"):
    import os

    from onnx import TensorProto, checker, helper, save

    frames, width = int(frames), int(width)
    init = [
        helper.make_tensor("frame_shape", TensorProto.INT64, [3], [1, 125, 1920]),
        helper.make_tensor("axes", TensorProto.INT64, [1], [2]),
        helper.make_tensor("starts", TensorProto.INT64, [1], [0]),
        helper.make_tensor("ends", TensorProto.INT64, [1], [frames]),
        helper.make_tensor("slice_axes", TensorProto.INT64, [1], [1]),
        helper.make_tensor("ramp", TensorProto.FLOAT, [1, 1, width], [float(d) for d in range(width)]),
    ]
    nodes = [
        helper.make_node("Reshape", ["audio", "frame_shape"], ["framed"]),
        helper.make_node("ReduceSum", ["framed", "axes"], ["sums"], keepdims=1),
        helper.make_node("Slice", ["sums", "starts", "ends", "slice_axes"], ["kept"]),
        helper.make_node("Add", ["kept", "ramp"], ["wide"]),
    ]
    out_type = TensorProto.FLOAT16 if dtype == "float16" else TensorProto.FLOAT
    nodes.append(helper.make_node("Cast", ["wide"], ["conditioning"], to=out_type))
    graph = helper.make_graph(nodes, "encoder", [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, 1, 240000])],
                              [helper.make_tensor_value_info("conditioning", out_type, [1, frames, width])], init)
    onnx_model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="orvanta-tests")
    onnx_model.ir_version = 8
    checker.check_model(onnx_model)
    os.makedirs(folder, exist_ok=True)
    save(onnx_model, os.path.join(folder, "model.onnx"))


def main(argv):
    if len(argv) >= 3 and argv[1] == "encoder":
        encoder(argv[2], **dict(a.split("=", 1) for a in argv[3:]))
        return
    if len(argv) >= 3 and argv[1] == "model":
        model(argv[2], argv[3:])
        return
    if len(argv) < 3 or argv[1] != "voice":
        sys.exit(__doc__)
    opts = dict(a.split("=", 1) for a in argv[3:])
    blob = build(int(opts.get("layers", 2)), int(opts.get("seq", 3)), opts.get("case", "valid"))
    with open(argv[2], "wb") as f:
        f.write(blob)


if __name__ == "__main__":
    main(sys.argv)
