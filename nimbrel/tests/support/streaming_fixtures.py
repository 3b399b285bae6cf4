#!/usr/bin/python3
"""Model folders of the end-of-utterance and English Nemotron streaming
recognisers for tests, made at test time with python3-onnx.

usage: streaming_fixtures.py eou|nemotron <folder> [key=value ...]

The graphs have the recognisers' feature names, shapes and types. Results are
exact: the encoder reads its global frame number g from the caches (every
cache tensor is increased by the frames of each chunk, and g is the mean of
their first elements, so a cache not handed over shifts every later token).
Encoder frame i of a chunk covers `group` mel frames; it is speech when the
bin-mean log-mel of each of them is above -10 (digital silence is -16.6).
Speech frames carry the code 1 + g mod 1000, silent frames listed in `eou`
carry the end-of-utterance id (end-of-utterance model only), others 0. A
frame past those a chunk may decode carries 1011; frame 0 of a Nemotron
chunk is silent while the cached mel frame before it is zeros (first chunk),
and any exactly-zero mel value silences its frame. The code is element 0 of
the encoder frame (element 1 is always 1). The decoder passes the fed token
through; the joint answers blank for code 0 or for the fed token (so each
frame gives at most one token), else the code.
Vocabulary: id % 10 == 0 is ".", any other id is "▁w<id>".

Options: eou=a-b,c-d (global frame ranges, end excluded; eou model only)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import const, graph, vi, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
THRESHOLD = -10.0
TABLE = 8192
BEYOND = 1011


def first(name, out, rank):
    """Element 0 of a tensor of the given rank, as a float [1]."""
    return [helper.make_node("Reshape", [name, "c_flat"], [out + "_flat"]),
            helper.make_node("Slice", [out + "_flat", "c_zero", "c_one", "c_zero"], [out + "_0"]),
            helper.make_node("Cast", [out + "_0"], [out], to=F)]


def encoder_graph(mel, mel_start, frames, group, counters, len_offset, hidden, eou_table, eou_id, valid=None):
    """Nodes computing the encoded [1, hidden, frames] output "enc_out"."""
    nodes, inits = [], [const("c_flat", [-1], I64), const("c_zero", [0], I64), const("c_one", [1], I64)]
    sums = []
    for name, rank in counters:
        nodes += first(name, "cnt_" + name, rank)
        sums.append("cnt_" + name)
    nodes += [helper.make_node("Sum", sums, ["cnt_sum"]),
              helper.make_node("Sub", ["cnt_sum", "cnt_len_offset"], ["cnt_sum0"]),
              helper.make_node("Div", ["cnt_sum0", "cnt_n"], ["cnt_mean"]),
              helper.make_node("Floor", ["cnt_mean"], ["cnt_floor"]),
              helper.make_node("Cast", ["cnt_floor"], ["base"], to=I64),
              helper.make_node("Add", ["base", "frame_range"], ["g"]),
              # speech gate
              helper.make_node("ReduceMean", [mel], ["bin_mean"], axes=[1], keepdims=0),
              helper.make_node("Slice", ["bin_mean", "gate_start", "gate_end", "c_one"], ["gate_cut"]),
              helper.make_node("Reshape", ["gate_cut", "gate_shape"], ["gate_groups"]),
              helper.make_node("ReduceMin", ["gate_groups"], ["gate_min"], axes=[2], keepdims=0),
              helper.make_node("Greater", ["gate_min", "gate_threshold"], ["loud"]),
              # an exact zero is a mel frame the recogniser left unfilled
              helper.make_node("Abs", [mel], ["mel_abs"]),
              helper.make_node("ReduceMin", ["mel_abs"], ["abs_min"], axes=[1], keepdims=0),
              helper.make_node("Slice", ["abs_min", "gate_start", "gate_end", "c_one"], ["abs_cut"]),
              helper.make_node("Reshape", ["abs_cut", "gate_shape"], ["abs_groups"]),
              helper.make_node("ReduceMin", ["abs_groups"], ["abs_group_min"], axes=[2], keepdims=0),
              helper.make_node("Greater", ["abs_group_min", "c_tiny"], ["filled"]),
              helper.make_node("And", ["loud", "filled"], ["speech_own"])]
    codes = [
        helper.make_node("Mod", ["g", "c_thousand"], ["g_mod"]),
        helper.make_node("Add", ["g_mod", "c_one"], ["text_id"]),
        helper.make_node("Cast", ["text_id"], ["text_code"], to=F),
        helper.make_node("Mod", ["g", "c_table"], ["g_table"]),
        helper.make_node("Gather", ["eou_table", "g_table"], ["eou_flag"]),
        helper.make_node("Mul", ["eou_flag", "eou_code"], ["silent_code"]),
        helper.make_node("Where", ["speech", "text_code", "silent_code"], ["enc_code0"]),
        helper.make_node("Where", ["frame_valid", "enc_code0", "beyond_code"], ["enc_code"]),
        helper.make_node("Unsqueeze", ["enc_code", "c_one"], ["enc_code3"]),
        helper.make_node("Mul", ["enc_code3", "enc_e0"], ["enc_scaled"]),
        helper.make_node("Add", ["enc_scaled", "enc_e1"], ["enc_out"])]
    if mel_start > 0:
        # Frame 0 also needs the last cached mel frame: zeros there (no cache
        # handed over) silence it, as on the first chunk of a stream.
        nodes += [helper.make_node("Slice", ["abs_min", "cache_start", "gate_start", "c_one"], ["cache_abs"]),
                  helper.make_node("ReduceMin", ["cache_abs"], ["cache_min"], axes=[1], keepdims=0),
                  helper.make_node("Greater", ["cache_min", "c_tiny"], ["cache_ok"]),
                  helper.make_node("Or", ["not_first", "cache_ok"], ["cache_gate"]),
                  helper.make_node("And", ["speech_own", "cache_gate"], ["speech"])]
        inits += [const("cache_start", [mel_start - 1], I64),
                  helper.make_tensor("not_first", TensorProto.BOOL, [1, frames], [i > 0 for i in range(frames)])]
    else:
        nodes.append(helper.make_node("Identity", ["speech_own"], ["speech"]))
    nodes += codes
    # Frames past `valid` carry BEYOND, which must never be decoded.
    valid = frames if valid is None else valid
    inits += [helper.make_tensor("frame_valid", TensorProto.BOOL, [1, frames], [i < valid for i in range(frames)]),
              const("beyond_code", [float(BEYOND)], F), const("c_tiny", [1e-6], F)]
    e0 = [0.0] * hidden
    e0[0] = 1.0
    e1 = [0.0] * hidden
    e1[1] = 1.0
    inits += [const("cnt_len_offset", [float(len_offset)], F), const("cnt_n", [float(len(counters))], F),
              const("frame_range", list(range(frames)), I64, [1, frames]),
              const("gate_start", [mel_start], I64), const("gate_end", [mel_start + frames * group], I64),
              const("gate_shape", [1, frames, group], I64), const("gate_threshold", [THRESHOLD], F),
              const("c_thousand", [1000], I64), const("c_table", [TABLE], I64),
              const("eou_table", eou_table, F), const("eou_code", [float(eou_id)], F),
              const("enc_e0", e0, F, [1, hidden, 1]), const("enc_e1", e1, F, [1, hidden, 1])]
    return nodes, inits


def label_nodes(enc, dec, blank):
    """"label" (float [1]) from an encoder frame and a prediction-network frame."""
    nodes = [helper.make_node("Reshape", [enc, "c_flat"], ["j_enc"]),
             helper.make_node("Slice", ["j_enc", "c_zero", "c_one", "c_zero"], ["j_code"]),
             helper.make_node("Reshape", [dec, "c_flat"], ["j_dec"]),
             helper.make_node("Slice", ["j_dec", "c_zero", "c_one", "c_zero"], ["j_last"]),
             helper.make_node("Equal", ["j_code", "j_zerof"], ["j_is_zero"]),
             helper.make_node("Equal", ["j_code", "j_last"], ["j_is_repeat"]),
             helper.make_node("Or", ["j_is_zero", "j_is_repeat"], ["j_is_blank"]),
             helper.make_node("Where", ["j_is_blank", "j_blank", "j_code"], ["label"])]
    inits = [const("c_flat", [-1], I64), const("c_zero", [0], I64), const("c_one", [1], I64),
             const("j_zerof", [0.0], F), const("j_blank", [float(blank)], F)]
    return nodes, inits


def decoder_model(folder, bundle, names, state):
    token, length, out = names
    nodes = [helper.make_node("Cast", [token], ["d_tf"], to=F),
             helper.make_node("Reshape", ["d_tf", "d_one_shape"], ["d_t3"]),
             helper.make_node("Expand", ["d_t3", "d_out_shape"], [out]),
             helper.make_node("Add", ["h_in", "d_one"], ["h_out"]),
             helper.make_node("Identity", ["c_in"], ["c_out"])]
    inits = [const("d_one_shape", [1, 1, 1], I64), const("d_out_shape", [1, 640, 1], I64), const("d_one", [1.0], F)]
    write_bundle(folder, bundle, graph(
        nodes, "decoder",
        [vi(token, I32, [1, 1]), vi(length, I32, [1]), vi("h_in", F, state), vi("c_in", F, state)],
        [vi(out, F, [1, 640, 1]), vi("h_out", F, state), vi("c_out", F, state)], inits))


def eou_table_of(spec):
    table = [0.0] * TABLE
    for item in filter(None, spec.split(",")):
        start, end = (int(v) for v in item.split("-"))
        for g in range(start, end):
            table[g % TABLE] = 1.0
    return table


def vocabulary(count):
    return {str(i): ("." if i % 10 == 0 else "\u2581w%d" % i) for i in range(count)}


def make_eou(folder, opts):
    # 160 ms chunks: 2560 samples, 17 mel frames, 2 decoded frames of 4 mel
    # frames each; one extra frame is given that the recogniser must not decode.
    valid, group, hidden, pre = 2, 4, 512, 16
    frames = valid + 1
    channel, time = [17, 1, 70, 512], [17, 1, 512, 8]
    nodes, inits = encoder_graph("audio_signal", 0, frames, group,
                                 [("cache_last_channel_len", 1), ("cache_last_channel", 4), ("cache_last_time", 4)],
                                 0, hidden, eou_table_of(opts.get("eou", "")), 1024, valid)
    nodes += [helper.make_node("Identity", ["enc_out"], ["encoded_output"]),
              helper.make_node("Slice", ["audio_signal", "pre_start", "pre_end", "pre_axis"], ["new_pre_cache"]),
              helper.make_node("Add", ["cache_last_channel", "step_f"], ["new_cache_last_channel"]),
              helper.make_node("Add", ["cache_last_time", "step_f"], ["new_cache_last_time"]),
              helper.make_node("Add", ["cache_last_channel_len", "step_i"], ["new_cache_last_channel_len"]),
              helper.make_node("Identity", ["audio_length"], ["encoded_length"])]
    inits += [const("pre_start", [-pre], I64), const("pre_end", [1 << 30], I64), const("pre_axis", [2], I64),
              const("step_f", [float(valid)], F), const("step_i", [valid], I32)]
    write_bundle(folder, "streaming_encoder.mlmodelc", graph(
        nodes, "streaming_encoder",
        [vi("audio_signal", F, [1, 128, "T"]), vi("audio_length", I32, [1]), vi("pre_cache", F, [1, 128, pre]),
         vi("cache_last_channel", F, channel), vi("cache_last_time", F, time), vi("cache_last_channel_len", I32, [1])],
        [vi("encoded_output", F, [1, hidden, frames]), vi("encoded_length", I32, [1]), vi("new_pre_cache", F, [1, 128, pre]),
         vi("new_cache_last_channel", F, channel), vi("new_cache_last_time", F, time),
         vi("new_cache_last_channel_len", I32, [1])], inits))

    decoder_model(folder, "decoder.mlmodelc", ("targets", "target_length", "decoder"), [1, 1, 640])
    j_nodes, j_inits = label_nodes("encoder_step", "decoder_step", 1026)
    j_nodes += [helper.make_node("Reshape", ["label", "j_out_shape"], ["j_label3"]),
                helper.make_node("Cast", ["j_label3"], ["token_id"], to=I32)]
    j_inits += [const("j_out_shape", [1, 1, 1], I64)]
    write_bundle(folder, "joint_decision.mlmodelc", graph(
        j_nodes, "joint_decision", [vi("encoder_step", F, [1, hidden, 1]), vi("decoder_step", F, [1, 640, 1])],
        [vi("token_id", I32, [1, 1, 1])], j_inits))
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump(vocabulary(1024), out, ensure_ascii=False)


def make_nemotron(folder, opts):
    # 1120 ms chunks: 9 cached + 112 new mel frames in, 14 frames of 8 mel frames out.
    chunk_mel, pre, frames, group = 112, 9, 14, 8
    total = chunk_mel + pre
    dim, layers = 1024, 2
    channel, time = [1, 24, 70, 1024], [1, 24, 1024, 8]
    meta = {"sample_rate": 16000, "mel_features": 128, "chunk_mel_frames": chunk_mel, "chunk_ms": 1120,
            "pre_encode_cache": pre, "total_mel_frames": total, "vocab_size": 1024, "blank_idx": 1024,
            "encoder_dim": dim, "decoder_hidden": 640, "decoder_layers": layers,
            "cache_channel_shape": channel, "cache_time_shape": time}
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as out:
        json.dump(meta, out)
    nodes, inits = encoder_graph("mel", pre, frames, group,
                                 [("cache_len", 1), ("cache_channel", 4), ("cache_time", 4)],
                                 1, dim, [0.0] * TABLE, 0)
    nodes += [helper.make_node("Identity", ["enc_out"], ["encoded"]),
              helper.make_node("Add", ["cache_channel", "step_f"], ["cache_channel_out"]),
              helper.make_node("Add", ["cache_time", "step_f"], ["cache_time_out"]),
              helper.make_node("Add", ["cache_len", "step_i"], ["cache_len_out"])]
    inits += [const("step_f", [float(frames)], F), const("step_i", [frames], I32)]
    write_bundle(os.path.join(folder, "encoder"), "encoder_int8.mlmodelc", graph(
        nodes, "encoder",
        [vi("mel", F, [1, 128, total]), vi("mel_length", I32, [1]), vi("cache_channel", F, channel),
         vi("cache_time", F, time), vi("cache_len", I32, [1])],
        [vi("encoded", F, [1, dim, frames]), vi("cache_channel_out", F, channel), vi("cache_time_out", F, time),
         vi("cache_len_out", I32, [1])], inits))

    decoder_model(folder, "decoder.mlmodelc", ("token", "token_length", "decoder_out"), [layers, 1, 640])
    j_nodes, j_inits = label_nodes("encoder", "decoder", 1024)
    j_nodes += [helper.make_node("Cast", ["label"], ["j_label_i"], to=I64),
                helper.make_node("Equal", ["j_range", "j_label_i"], ["j_hot"]),
                helper.make_node("Cast", ["j_hot"], ["logits"], to=F)]
    j_inits += [const("j_range", list(range(1025)), I64, [1, 1, 1, 1025])]
    write_bundle(folder, "joint.mlmodelc", graph(
        j_nodes, "joint", [vi("encoder", F, [1, dim, 1]), vi("decoder", F, [1, 640, 1])],
        [vi("logits", F, [1, 1, 1, 1025])], j_inits))
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(vocabulary(1024), out, ensure_ascii=False)


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    opts = dict(arg.split("=", 1) for arg in sys.argv[3:])
    os.makedirs(folder, exist_ok=True)
    {"eou": make_eou, "nemotron": make_nemotron}[kind](folder, opts)


if __name__ == "__main__":
    main()
