#!/usr/bin/python3
"""Wraps the published voice-activity network (32 ms windows, one packed
recurrent state) behind the interface the speech package's detector calls:
one call per 256 ms chunk.

  inputs   audio_input  float [1, 4160]  64 context samples, then 4096 new ones
           hidden_state float [1, 128]
           cell_state   float [1, 128]
  outputs  vad_output        float [1, 1]    speech probability of the chunk
           new_hidden_state  float [1, 128]
           new_cell_state    float [1, 128]

The chunk is eight 512-sample windows; window k sees samples
[512k, 512k + 576) of audio_input, that is its 64-sample context followed by
its 512 samples, as the network expects. A Loop runs the network's 16 kHz
branch eight times, carrying the state; the chunk's probability is the
largest of the eight, so a word anywhere in the chunk counts.

usage: silero-vad-unified.py <silero_vad.onnx> <out/model.onnx>
"""
import sys

import onnx
from onnx import TensorProto, helper, numpy_helper

WINDOWS = 8
WINDOW = 512
CONTEXT = 64
SAMPLE_RATE = 16000


def rename_inputs(graph, mapping):
    """Renames the uses of outer names in a graph and its subgraphs."""
    for node in graph.node:
        for i, name in enumerate(node.input):
            if name in mapping:
                node.input[i] = mapping[name]
        for attribute in node.attribute:
            if attribute.type == onnx.AttributeProto.GRAPH:
                rename_inputs(attribute.g, mapping)
            for sub in attribute.graphs:
                rename_inputs(sub, mapping)


def sixteen_khz_branch(model):
    graph = model.graph
    rate = next(n for n in graph.node if n.op_type == "Constant")
    value = numpy_helper.to_array(rate.attribute[0].t)
    switch = next(n for n in graph.node if n.op_type == "If")
    branches = {a.name: a.g for a in switch.attribute}
    # Equal(sr, constant): the then-branch is taken when sr equals it.
    return branches["then_branch"] if int(value) == SAMPLE_RATE else branches["else_branch"]


def main(source, target):
    model = onnx.load(source)
    branch = sixteen_khz_branch(model)
    # The 16 kHz branch no longer looks at the rate; it reads the outer
    # input and state, which become the window and the carried state.
    rename_inputs(branch, {"input": "w_input", "state": "w_state"})
    probability_out, state_out = branch.output[0].name, branch.output[1].name

    i64 = lambda name, values: helper.make_tensor(name, TensorProto.INT64, [len(values)], values)
    body_nodes = [
        # Window bounds on the audio input: [512 k, 512 k + 576).
        helper.make_node("Constant", [], ["w_step"], value=helper.make_tensor("", TensorProto.INT64, [], [WINDOW])),
        helper.make_node("Constant", [], ["w_span"], value=helper.make_tensor("", TensorProto.INT64, [], [WINDOW + CONTEXT])),
        helper.make_node("Constant", [], ["w_axes"], value=i64("", [1])),
        helper.make_node("Constant", [], ["w_zero"], value=i64("", [0])),
        helper.make_node("Mul", ["w_iteration", "w_step"], ["w_start0"]),
        helper.make_node("Add", ["w_start0", "w_span"], ["w_end0"]),
        helper.make_node("Unsqueeze", ["w_start0", "w_zero"], ["w_start"]),
        helper.make_node("Unsqueeze", ["w_end0", "w_zero"], ["w_end"]),
        helper.make_node("Slice", ["audio_input", "w_start", "w_end", "w_axes"], ["w_input"]),
        helper.make_node("Identity", ["w_condition"], ["w_condition_out"]),
        *branch.node,
        helper.make_node("Identity", [state_out], ["w_state_out"]),
        helper.make_node("Identity", [probability_out], ["w_probability"]),
    ]
    body = helper.make_graph(
        body_nodes,
        "window",
        [
            helper.make_tensor_value_info("w_iteration", TensorProto.INT64, []),
            helper.make_tensor_value_info("w_condition", TensorProto.BOOL, []),
            helper.make_tensor_value_info("w_state", TensorProto.FLOAT, [2, 1, 128]),
        ],
        [
            helper.make_tensor_value_info("w_condition_out", TensorProto.BOOL, []),
            helper.make_tensor_value_info("w_state_out", TensorProto.FLOAT, [2, 1, 128]),
            helper.make_tensor_value_info("w_probability", TensorProto.FLOAT, [1, 1]),
        ],
    )

    nodes = [
        helper.make_node("Constant", [], ["trip_count"], value=helper.make_tensor("", TensorProto.INT64, [], [WINDOWS])),
        helper.make_node("Constant", [], ["keep_going"], value=helper.make_tensor("", TensorProto.BOOL, [], [True])),
        helper.make_node("Constant", [], ["state_axis"], value=i64("", [0])),
        helper.make_node("Unsqueeze", ["hidden_state", "state_axis"], ["hidden_packed"]),
        helper.make_node("Unsqueeze", ["cell_state", "state_axis"], ["cell_packed"]),
        helper.make_node("Concat", ["hidden_packed", "cell_packed"], ["state_in"], axis=0),
        helper.make_node("Loop", ["trip_count", "keep_going", "state_in"], ["state_final", "probabilities"], body=body),
        helper.make_node("ReduceMax", ["probabilities"], ["vad_output_3d"], axes=[0], keepdims=0),
        helper.make_node("Identity", ["vad_output_3d"], ["vad_output"]),
        helper.make_node("Split", ["state_final"], ["hidden_split", "cell_split"], axis=0),
        helper.make_node("Squeeze", ["hidden_split", "state_axis"], ["new_hidden_state"]),
        helper.make_node("Squeeze", ["cell_split", "state_axis"], ["new_cell_state"]),
    ]
    graph = helper.make_graph(
        nodes,
        "silero_vad_unified_256ms",
        [
            helper.make_tensor_value_info("audio_input", TensorProto.FLOAT, [1, WINDOWS * WINDOW + CONTEXT]),
            helper.make_tensor_value_info("hidden_state", TensorProto.FLOAT, [1, 128]),
            helper.make_tensor_value_info("cell_state", TensorProto.FLOAT, [1, 128]),
        ],
        [
            helper.make_tensor_value_info("vad_output", TensorProto.FLOAT, [1, 1]),
            helper.make_tensor_value_info("new_hidden_state", TensorProto.FLOAT, [1, 128]),
            helper.make_tensor_value_info("new_cell_state", TensorProto.FLOAT, [1, 128]),
        ],
    )
    unified = helper.make_model(graph, opset_imports=list(model.opset_import), producer_name="orvanta")
    unified.ir_version = model.ir_version
    onnx.checker.check_model(unified)
    onnx.save(unified, target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
