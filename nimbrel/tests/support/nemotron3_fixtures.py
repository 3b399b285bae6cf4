#!/usr/bin/python3
"""Tiny Nemotron 3 diarisation graphs and assets, made at test time with
python3-onnx, whose outputs a test can predict.

usage: nemotron3_fixtures.py <kind> <folder> [key=value ...]

Geometry options (defaults: the "fast" settings): chunk_len=[9] lc=[0] rc=[4]
fifo=[40] spkcache=[264]; C = chunk_len + lc + rc encoder frames, P = spkcache
+ fifo + C packed frames, 8 mel frames per encoder frame.

Frame embedding. An encoder frame's 8 mel frames of 128 bands, read as one
row of 1024 values, times the projection below: value 2k + s (k = mel frame
0..7, s = speaker 0..1) is the mean of the 3 log-mel bands nearest speaker s's
tone (500 Hz, 3000 Hz) minus the mean of all 128 bands of mel frame k; every
other value is 0. Silence and zero padding give 0, a tone about +15.

Head, for each packed frame p < M (the valid frames) and mel frame k:
  speaker_preds_10ms[p * 8 + k, s] = sigmoid(value(2k + s) - 7) for s = 0, 1,
  slots 2..6 are 0, slot 7 is 0.4 x M / P (how full the packed sequence is);
  speaker_preds[p, s] = the mean of its 8 rows. Frames from M on are all 0.

Kinds:
  monolithic  inputs "chunk" [1,8C,128], "chunk_lengths" int32 [1],
              "spkcache" [1,spkcache,512], "spkcache_lengths" int32 [1],
              "fifo" [1,fifo,512], "fifo_lengths" int32 [1]; outputs
              "speaker_preds" [1,P,8], "speaker_preds_10ms" [1,8P,8],
              "chunk_pre_encode_embs" [1,C,512] (the projected chunk). The
              packed sequence is the first spkcache_lengths cache rows, the
              first fifo_lengths FIFO rows, then the first
              ceil(chunk_lengths / 8) chunk embeddings: M frames.
              preds_dtype=[float32]|float16 (both prediction outputs)
  split       inputs "packed" [1,P,512], "attn_bias" [1,1,1,P], "output_mask"
              [1,P,1]; outputs "speaker_preds", "speaker_preds_10ms". A frame
              is valid when its mask is 1 and its bias is 0; M is their count.
  assets      "pre_encode_proj_t.bin" (the projection, 1024 x 512 LE float32)
              and "learnable_sil_emb.bin" (silence_bytes=[2048] bytes: 0 in
              the first 16 values, then 0.001 x index)
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx import TensorProto, helper, numpy_helper  # noqa: E402
from onnx_fixtures import graph, run_kind, write  # noqa: E402

D = 512
MELS = 128
SUB = 8
TONES = (500.0, 3000.0)
THRESHOLD = 7.0


def hz_to_mel(hz):
    # Slaney scale: linear below 1000 Hz, logarithmic above.
    if hz < 1000.0:
        return hz * 3.0 / 200.0
    return 15.0 + math.log(hz / 1000.0) / (math.log(6.4) / 27.0)


def mel_to_hz(mel):
    if mel < 15.0:
        return mel * 200.0 / 3.0
    return 1000.0 * math.exp((mel - 15.0) * math.log(6.4) / 27.0)


def tone_bands(hz):
    top = hz_to_mel(8000.0)
    centres = [mel_to_hz(top * (b + 1) / (MELS + 1)) for b in range(MELS)]
    return sorted(sorted(range(MELS), key=lambda b: abs(centres[b] - hz))[:3])


def projection():
    proj = np.zeros((SUB * MELS, D), dtype=np.float32)
    for k in range(SUB):
        for s, hz in enumerate(TONES):
            column = 2 * k + s
            proj[k * MELS:(k + 1) * MELS, column] -= 1.0 / MELS
            for b in tone_bands(hz):
                proj[k * MELS + b, column] += 1.0 / 3.0
    return proj


def geometry(chunk_len, lc, rc, fifo, spkcache):
    c = int(chunk_len) + int(lc) + int(rc)
    f, s = int(fifo), int(spkcache)
    return c, f, s, s + f + c


def head(nodes, inits, packed, mask, valid_count, p):
    """packed [P,512], mask [P] float, valid_count [1] float -> speaker_preds, speaker_preds_10ms (float32)."""
    f, i64 = TensorProto.FLOAT, TensorProto.INT64
    inits += [
        helper.make_tensor("h_zero", i64, [1], [0]),
        helper.make_tensor("h_sixteen", i64, [1], [16]),
        helper.make_tensor("h_axis1", i64, [1], [1]),
        helper.make_tensor("h_frames", i64, [3], [p, SUB, 2]),
        helper.make_tensor("h_threshold", f, [1], [THRESHOLD]),
        helper.make_tensor("h_fill", f, [1], [0.4 / p]),
        helper.make_tensor("h_slot7_shape", i64, [3], [p, SUB, 1]),
        numpy_helper.from_array(np.zeros((p, SUB, 5), dtype=np.float32), "h_silent"),
        helper.make_tensor("h_mask_shape", i64, [3], [p, 1, 1]),
        helper.make_tensor("h_hires_shape", i64, [3], [1, p * SUB, 8]),
        helper.make_tensor("h_preds_shape", i64, [3], [1, p, 8]),
    ]
    nodes += [
        helper.make_node("Slice", [packed, "h_zero", "h_sixteen", "h_axis1"], ["h_values"]),
        helper.make_node("Reshape", ["h_values", "h_frames"], ["h_pairs"]),
        helper.make_node("Sub", ["h_pairs", "h_threshold"], ["h_margin"]),
        helper.make_node("Sigmoid", ["h_margin"], ["h_tones"]),
        helper.make_node("Mul", [valid_count, "h_fill"], ["h_fullness"]),
        helper.make_node("Expand", ["h_fullness", "h_slot7_shape"], ["h_slot7"]),
        helper.make_node("Concat", ["h_tones", "h_silent", "h_slot7"], ["h_all"], axis=2),
        helper.make_node("Reshape", [mask, "h_mask_shape"], ["h_mask3"]),
        helper.make_node("Mul", ["h_all", "h_mask3"], ["h_probs"]),
        helper.make_node("Reshape", ["h_probs", "h_hires_shape"], ["hires32"]),
        helper.make_node("ReduceMean", ["h_probs"], ["h_mean"], axes=[1], keepdims=0),
        helper.make_node("Reshape", ["h_mean", "h_preds_shape"], ["preds32"]),
    ]
    return "preds32", "hires32"


def outputs_as(nodes, dtype, p):
    t = TensorProto.FLOAT16 if dtype == "float16" else TensorProto.FLOAT
    if dtype == "float16":
        nodes += [helper.make_node("Cast", ["preds32"], ["speaker_preds"], to=t),
                  helper.make_node("Cast", ["hires32"], ["speaker_preds_10ms"], to=t)]
    else:
        nodes += [helper.make_node("Identity", ["preds32"], ["speaker_preds"]),
                  helper.make_node("Identity", ["hires32"], ["speaker_preds_10ms"])]
    return [helper.make_tensor_value_info("speaker_preds", t, [1, p, 8]),
            helper.make_tensor_value_info("speaker_preds_10ms", t, [1, p * SUB, 8])]


def monolithic(folder, chunk_len="9", lc="0", rc="4", fifo="40", spkcache="264", preds_dtype="float32"):
    c, nf, ns, p = geometry(chunk_len, lc, rc, fifo, spkcache)
    f, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
    inits = [
        numpy_helper.from_array(projection(), "proj"),
        helper.make_tensor("rows_shape", i64, [2], [c, SUB * MELS]),
        helper.make_tensor("embs_shape", i64, [3], [1, c, D]),
        helper.make_tensor("cache_shape", i64, [2], [ns, D]),
        helper.make_tensor("fifo_shape", i64, [2], [nf, D]),
        numpy_helper.from_array(np.zeros((1, D), dtype=np.float32), "zero_row"),
        numpy_helper.from_array(np.arange(p, dtype=np.int64), "positions"),
        helper.make_tensor("seven", i64, [1], [SUB - 1]),
        helper.make_tensor("eight", i64, [1], [SUB]),
        helper.make_tensor("cache_rows", i64, [1], [ns]),
        helper.make_tensor("chunk_base", i64, [1], [ns + nf]),
        helper.make_tensor("nothing_row", i64, [1], [ns + nf + c]),
    ]
    nodes = [
        helper.make_node("Reshape", ["chunk", "rows_shape"], ["rows"]),
        helper.make_node("MatMul", ["rows", "proj"], ["embs"]),
        helper.make_node("Reshape", ["embs", "embs_shape"], ["chunk_pre_encode_embs"]),
        helper.make_node("Reshape", ["spkcache", "cache_shape"], ["cache2"]),
        helper.make_node("Reshape", ["fifo", "fifo_shape"], ["fifo2"]),
        helper.make_node("Concat", ["cache2", "fifo2", "embs", "zero_row"], ["table"], axis=0),
        helper.make_node("Cast", ["spkcache_lengths"], ["l"], to=i64),
        helper.make_node("Cast", ["fifo_lengths"], ["b"], to=i64),
        helper.make_node("Cast", ["chunk_lengths"], ["mel_len"], to=i64),
        helper.make_node("Add", ["mel_len", "seven"], ["mel_up"]),
        helper.make_node("Div", ["mel_up", "eight"], ["v"]),
        helper.make_node("Add", ["l", "b"], ["lb"]),
        helper.make_node("Add", ["lb", "v"], ["m"]),
        helper.make_node("Less", ["positions", "l"], ["in_cache"]),
        helper.make_node("Less", ["positions", "lb"], ["in_fifo"]),
        helper.make_node("Less", ["positions", "m"], ["in_chunk"]),
        helper.make_node("Sub", ["positions", "l"], ["from_l"]),
        helper.make_node("Add", ["from_l", "cache_rows"], ["fifo_index"]),
        helper.make_node("Sub", ["positions", "lb"], ["from_lb"]),
        helper.make_node("Add", ["from_lb", "chunk_base"], ["chunk_index"]),
        helper.make_node("Where", ["in_chunk", "chunk_index", "nothing_row"], ["idx3"]),
        helper.make_node("Where", ["in_fifo", "fifo_index", "idx3"], ["idx2"]),
        helper.make_node("Where", ["in_cache", "positions", "idx2"], ["idx"]),
        helper.make_node("Gather", ["table", "idx"], ["packed"], axis=0),
        helper.make_node("Cast", ["in_chunk"], ["mask"], to=f),
        helper.make_node("Cast", ["m"], ["valid_count"], to=f),
    ]
    head(nodes, inits, "packed", "mask", "valid_count", p)
    outs = outputs_as(nodes, preds_dtype, p) + [helper.make_tensor_value_info("chunk_pre_encode_embs", f, [1, c, D])]
    inputs = [
        helper.make_tensor_value_info("chunk", f, [1, c * SUB, MELS]),
        helper.make_tensor_value_info("chunk_lengths", i32, [1]),
        helper.make_tensor_value_info("spkcache", f, [1, ns, D]),
        helper.make_tensor_value_info("spkcache_lengths", i32, [1]),
        helper.make_tensor_value_info("fifo", f, [1, nf, D]),
        helper.make_tensor_value_info("fifo_lengths", i32, [1]),
    ]
    write(graph(nodes, "nemotron3_monolithic", inputs, outs, inits), os.path.join(folder, "model.onnx"))


def split(folder, chunk_len="9", lc="0", rc="4", fifo="40", spkcache="264", preds_dtype="float32"):
    _, _, _, p = geometry(chunk_len, lc, rc, fifo, spkcache)
    f, i64 = TensorProto.FLOAT, TensorProto.INT64
    inits = [
        helper.make_tensor("packed_shape", i64, [2], [p, D]),
        helper.make_tensor("flat_shape", i64, [1], [p]),
        helper.make_tensor("bias_floor", f, [1], [-1.0]),
    ]
    nodes = [
        helper.make_node("Reshape", ["packed", "packed_shape"], ["packed2"]),
        helper.make_node("Reshape", ["output_mask", "flat_shape"], ["mask_given"]),
        helper.make_node("Reshape", ["attn_bias", "flat_shape"], ["bias"]),
        helper.make_node("Greater", ["bias", "bias_floor"], ["attended"]),
        helper.make_node("Cast", ["attended"], ["attended_f"], to=f),
        helper.make_node("Mul", ["mask_given", "attended_f"], ["mask"]),
        helper.make_node("ReduceSum", ["mask"], ["valid_count"], keepdims=1),
    ]
    head(nodes, inits, "packed2", "mask", "valid_count", p)
    outs = outputs_as(nodes, preds_dtype, p)
    inputs = [
        helper.make_tensor_value_info("packed", f, [1, p, D]),
        helper.make_tensor_value_info("attn_bias", f, [1, 1, 1, p]),
        helper.make_tensor_value_info("output_mask", f, [1, p, 1]),
    ]
    write(graph(nodes, "nemotron3_split", inputs, outs, inits), os.path.join(folder, "model.onnx"))


def assets(folder, silence_bytes="2048"):
    projection().astype("<f4").tofile(os.path.join(folder, "pre_encode_proj_t.bin"))
    count = int(silence_bytes)
    values = np.array([0.0 if i < 16 else 0.001 * i for i in range((count + 3) // 4)], dtype="<f4")
    with open(os.path.join(folder, "learnable_sil_emb.bin"), "wb") as out:
        out.write(values.tobytes()[:count])


KINDS = {"monolithic": monolithic, "split": split, "assets": assets}


if __name__ == "__main__":
    run_kind(KINDS, __doc__, sys.argv)
