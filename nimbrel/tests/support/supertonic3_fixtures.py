#!/usr/bin/python3
"""A generated Supertonic3 model folder whose 44.1 kHz audio spells out the text ids.

usage: supertonic3_fixtures.py repo <folder> [sample_rate=44100] [base_chunk_size=512]

Writes into <folder> (a model folder such as "supertonic-3"): the four
models (every vector-estimator build: "VectorEstimator.mlmodelc", the dynamic
"VectorEstimatorVariants/VectorEstimator_<q>.mlmodelc" and the bucketed
"VectorEstimatorVariants/VectorEstimator_L<b>_<q>.mlmodelc", q in int8, int6,
int4, b in 128, 256, 512), "tts.json", "unicode_indexer.json" and the ten
voice styles "voice_styles/<F1..M5>.json".

Let n be the number of ones in "text_mask" and id_t the t-th text id.
  unicode_indexer.json: scalar k has id 1 + (k mod 80) for k < 0x3100, except
    "~" (0x7E), listed as -1.
  DurationPredictor: "text_ids" int32 [1, 128], "text_mask" [1, 1, 128],
    "style_dp" [1, 8, 16] -> "duration" [1] = (n + style_dp[0, 0, 0]) x 3072 x 1.05 / 44100
    seconds: at the default speed 1.05, one latent frame (3072 samples) per id.
  TextEncoder: "text_ids", "text_mask", "style_ttl" [1, 50, 256] -> "text_emb"
    [1, 256, 128], every channel (id_t + style_ttl[0, 0, 0]) x mask_t.
  VectorEstimator: "noisy_latent" [B, 144, P], "text_emb", "style_ttl",
    "latent_mask" [B, 1, P], "text_mask", "current_step" [1], "total_step" [1]
    -> "denoised_latent" = (x + (g - x) / (total_step - current_step)) x latent_mask,
    g[b, c, t] = text_emb[0, 0, t] (0 for t >= 128): after the last of the
    steps the latent is exactly the text row, wherever the noise started.
    Bucketed builds declare P fixed at their bucket.
  Vocoder: "latent" [B, 144, L] -> "wav" [B, L x 3072]: frame t reads v, the
    mean over the channels, and is 3072 samples of a sin(2 pi f j / 44100),
    j = 0..3071, f = (10 + 2 v) x 44100 / 3072 Hz (whole cycles per frame),
    a = 0.5 x clip(v, 0, 1): silent for v <= 0.
  Voice styles: style_ttl[0, 0, 0] = the voice's offset (M1 0, F1..F5 1..5,
    M2..M5 6..9), every other value 0; style_dp all 0.
"""
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "tests", "support"))
from onnx import TensorProto, helper  # noqa: E402
from onnx_fixtures import const, graph, run_kind, vi, write_bundle  # noqa: E402

F, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
T, CH, EMB, FRAME, RATE = 128, 144, 256, 3072, 44100
n = helper.make_node

VOICES = {"F1": 1, "F2": 2, "F3": 3, "F4": 4, "F5": 5, "M1": 0, "M2": 6, "M3": 7, "M4": 8, "M5": 9}
QUANTS = ["int8", "int6", "int4"]
BUCKETS = [128, 256, 512]


def indexer():
    table = [1 + (k % 80) for k in range(0x3100)]
    table[0x7E] = -1
    return table


def duration_predictor(folder):
    nodes = [
        n("ReduceSum", ["text_mask"], ["count"], keepdims=0),                 # []
        n("Slice", ["style_dp", "zeros3", "ones3"], ["dp_first"]),            # [1, 1, 1]
        n("Reshape", ["dp_first", "scalar_shape"], ["dp"]),                   # []
        n("Add", ["count", "dp"], ["frames"]),
        n("Mul", ["frames", "seconds_per_frame"], ["seconds"]),
        n("Reshape", ["seconds", "one_shape"], ["duration"]),                 # [1]
        # The ids are an input the model must receive; they do not change the length.
        n("Cast", ["text_ids"], ["ids_f"], to=F),
    ]
    inits = [const("zeros3", [0, 0, 0], I64), const("ones3", [1, 1, 1], I64),
             const("scalar_shape", [], I64, [0]), const("one_shape", [1], I64),
             const("seconds_per_frame", [FRAME * 1.05 / RATE], F, [])]
    model = graph(nodes, "duration_predictor",
                  [vi("text_ids", I32, [1, T]), vi("text_mask", F, [1, 1, T]), vi("style_dp", F, [1, 8, 16])],
                  [vi("duration", F, [1])], inits)
    write_bundle(folder, "DurationPredictor.mlmodelc", model)


def text_encoder(folder):
    nodes = [
        n("Cast", ["text_ids"], ["ids_f"], to=F),                             # [1, 128]
        n("Slice", ["style_ttl", "zeros3", "ones3"], ["ttl_first"]),          # [1, 1, 1]
        n("Reshape", ["ids_f", "row_shape"], ["ids_row"]),                    # [1, 1, 128]
        n("Add", ["ids_row", "ttl_first"], ["shifted"]),
        n("Mul", ["shifted", "text_mask"], ["masked"]),
        n("Expand", ["masked", "emb_shape"], ["text_emb"]),                   # [1, 256, 128]
    ]
    inits = [const("zeros3", [0, 0, 0], I64), const("ones3", [1, 1, 1], I64),
             const("row_shape", [1, 1, T], I64), const("emb_shape", [1, EMB, T], I64)]
    model = graph(nodes, "text_encoder",
                  [vi("text_ids", I32, [1, T]), vi("text_mask", F, [1, 1, T]), vi("style_ttl", F, [1, 50, 256])],
                  [vi("text_emb", F, [1, EMB, T])], inits)
    write_bundle(folder, "TextEncoder.mlmodelc", model)


def vector_estimator(folder, bundle, padded=None):
    p = padded if padded is not None else "P"
    b = 1 if padded is not None else "B"
    nodes = [
        n("Slice", ["text_emb", "row_start", "row_end", "row_axes"], ["row"]),  # [1, 1, 128]
        n("Concat", ["row", "far_zeros"], ["long_row"], axis=2),               # [1, 1, 1152]
        n("Shape", ["noisy_latent"], ["latent_shape"]),
        n("Slice", ["latent_shape", "two", "three"], ["p_len"]),               # [1]
        n("Slice", ["long_row", "zero1", "p_len", "two"], ["goal"]),           # [1, 1, P]
        n("Sub", ["goal", "noisy_latent"], ["gap"]),
        n("Sub", ["total_step", "current_step"], ["left"]),
        n("Div", ["gap", "left"], ["stride"]),
        n("Add", ["noisy_latent", "stride"], ["moved"]),
        n("Mul", ["moved", "latent_mask"], ["denoised_latent"]),
    ]
    inits = [const("row_start", [0, 0], I64), const("row_end", [1, 1], I64), const("row_axes", [0, 1], I64),
             const("far_zeros", [0.0] * 1024, F, [1, 1, 1024]), const("zero1", [0], I64),
             const("two", [2], I64), const("three", [3], I64)]
    model = graph(nodes, "vector_estimator",
                  [vi("noisy_latent", F, [b, CH, p]), vi("text_emb", F, [1, EMB, T]), vi("style_ttl", F, [1, 50, 256]),
                   vi("latent_mask", F, [b, 1, p]), vi("text_mask", F, [1, 1, T]),
                   vi("current_step", F, [1]), vi("total_step", F, [1])],
                  [vi("denoised_latent", F, [b, CH, p])], inits)
    write_bundle(folder, bundle, model)


def vocoder(folder):
    nodes = [
        n("ReduceMean", ["latent"], ["v"], axes=[1], keepdims=1),            # [B, 1, L]
        n("Transpose", ["v"], ["v_t"], perm=[0, 2, 1]),                       # [B, L, 1]
        n("Mul", ["v_t", "two"], ["v2"]),
        n("Add", ["v2", "ten"], ["bins"]),
        n("Mul", ["bins", "phase_step"], ["omega"]),                          # 2 pi f / 44100
        n("Mul", ["omega", "j"], ["phase"]),                                  # [B, L, 3072]
        n("Sin", ["phase"], ["wave"]),
        n("Clip", ["v_t", "zero", "one"], ["level"]),
        n("Mul", ["level", "half"], ["amp"]),
        n("Mul", ["wave", "amp"], ["frames"]),
        n("Shape", ["latent"], ["latent_shape"]),
        n("Slice", ["latent_shape", "zero1", "one1"], ["batch"]),
        n("Concat", ["batch", "minus_one"], ["wav_shape"], axis=0),
        n("Reshape", ["frames", "wav_shape"], ["wav"]),
    ]
    inits = [const("two", [2.0], F, []), const("ten", [10.0], F, []),
             const("phase_step", [2 * math.pi / FRAME], F, []),
             const("j", [float(k) for k in range(FRAME)], F, [1, 1, FRAME]),
             const("zero", [0.0], F, []), const("one", [1.0], F, []), const("half", [0.5], F, []),
             const("zero1", [0], I64), const("one1", [1], I64), const("minus_one", [-1], I64)]
    model = graph(nodes, "vocoder", [vi("latent", F, ["B", CH, "L"])], [vi("wav", F, ["B", "S"])], inits)
    write_bundle(folder, "Vocoder.mlmodelc", model)


def style(offset):
    ttl = [[[0.0] * 256 for _ in range(50)]]
    ttl[0][0][0] = float(offset)
    dp = [[[0.0] * 16 for _ in range(8)]]
    return {"style_ttl": {"data": ttl, "dims": [1, 50, 256], "type": "float32"},
            "style_dp": {"data": dp, "dims": [1, 8, 16], "type": "float32"}}


def repo(folder, sample_rate="44100", base_chunk_size="512"):
    duration_predictor(folder)
    text_encoder(folder)
    vocoder(folder)
    vector_estimator(folder, "VectorEstimator.mlmodelc")
    for q in QUANTS:
        vector_estimator(folder, "VectorEstimatorVariants/VectorEstimator_%s.mlmodelc" % q)
        for bucket in BUCKETS:
            vector_estimator(folder, "VectorEstimatorVariants/VectorEstimator_L%d_%s.mlmodelc" % (bucket, q), bucket)
    with open(os.path.join(folder, "tts.json"), "w") as f:
        json.dump({"ae": {"sample_rate": int(sample_rate), "base_chunk_size": int(base_chunk_size)},
                   "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}, "tts_version": "test"}, f)
    with open(os.path.join(folder, "unicode_indexer.json"), "w") as f:
        json.dump(indexer(), f)
    os.makedirs(os.path.join(folder, "voice_styles"), exist_ok=True)
    for name, offset in VOICES.items():
        with open(os.path.join(folder, "voice_styles", name + ".json"), "w") as f:
            json.dump(style(offset), f)


if __name__ == "__main__":
    run_kind({"repo": repo}, __doc__, sys.argv)
