#!/usr/bin/python3
"""The streaming Sortformer model as a tiny ONNX graph, made at test time with
python3-onnx, whose outputs a test can predict.

usage: sortformer_fixtures.py streaming <bundle folder> [key=value ...]

Inputs: "chunk" float [1, M, 128] with M = (chunk_len + left + right) x 8,
"chunk_lengths" int32 [1], "spkcache" float [1, spkcache_len, 512],
"spkcache_lengths" int32 [1], "fifo" float [1, fifo_len, 512], "fifo_lengths"
int32 [1].

Outputs:
  "chunk_pre_encoder_embs" float [1, M/8, 512]: frame t, value d is the mean of
      chunk mel frames 8t..8t+7 at band d mod 128, where frames at or beyond
      chunk_lengths count as ln(2^-24), the log-mel of silence.
  "chunk_pre_encoder_lengths" int32 [1]: ceil(chunk_lengths / 8).
  "speaker_preds" float [1, spkcache_len + fifo_len + M/8, 4]: the first
      spkcache_lengths frames are the cache frames, then fifo_lengths FIFO
      frames, then the M/8 chunk frames, then zeros. A frame with embedding e
      has p[s] = sigmoid(max(e[b] for b in the bands of speaker s) - THRESHOLD)
      for s = 0 (bands round 500 Hz) and s = 1 (round 3000 Hz); slots 2 and 3
      are 0. So a slot follows the log-mel energy of its tone.
Metadata "chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len",
"spkcache_len" hold the sizes as decimal text.

Options [defaults]: chunk_len=[6] left=[1] right=[7] fifo_len=[40]
spkcache_len=[188]; names=[plain]|out (the "_out" output names);
embs=[float32]|float16; empty_lengths_out=[0]|1 (adds an empty
"chunk_pre_encoder_lengths_out" beside the plain one); meta_<key>=text
replaces a metadata text; drop_meta=<key> leaves one out.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx import TensorProto, helper  # noqa: E402
from onnx_fixtures import graph, run_kind, write  # noqa: E402

SUBSAMPLING, MELS, DIMS, SPEAKERS = 8, 128, 512, 4
THRESHOLD = -8.0
SILENCE = math.log(5.9604645e-8)
TONES_HZ = (500.0, 3000.0)


def hz_to_mel(hz):
    # The Slaney scale: linear below 1000 Hz, logarithmic above.
    f_sp, min_log_hz = 200.0 / 3, 1000.0
    min_log_mel, logstep = min_log_hz / f_sp, math.log(6.4) / 27.0
    return hz / f_sp if hz < min_log_hz else min_log_mel + math.log(hz / min_log_hz) / logstep


def bands_near(hz):
    top = hz_to_mel(8000.0)
    centres = [top * (b + 1) / (MELS + 1) for b in range(MELS)]
    target = hz_to_mel(hz)
    nearest = min(range(MELS), key=lambda b: abs(centres[b] - target))
    return [b for b in range(nearest - 2, nearest + 3) if 0 <= b < MELS]


def streaming(folder, chunk_len="6", left="1", right="7", fifo_len="40", spkcache_len="188", names="plain",
              embs="float32", empty_lengths_out="0", drop_meta="", **meta):
    c, lc, rc, ff, sc = int(chunk_len), int(left), int(right), int(fifo_len), int(spkcache_len)
    mel_frames = (c + lc + rc) * SUBSAMPLING
    frames = mel_frames // SUBSAMPLING
    total = sc + ff + frames
    f, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
    suffix = "_out" if names == "out" else ""

    bias = [[-1.0e4] * SPEAKERS for _ in range(MELS)]
    for speaker, hz in enumerate(TONES_HZ):
        for b in bands_near(hz):
            bias[b][speaker] = 0.0
    inits = [
        helper.make_tensor("frameShape", i64, [4], [1, frames, SUBSAMPLING, MELS]),
        helper.make_tensor("bandBias", f, [MELS, SPEAKERS], [v for row in bias for v in row]),
        helper.make_tensor("threshold", f, [1], [THRESHOLD]),
        helper.make_tensor("zero", i64, [1], [0]),
        helper.make_tensor("mels", i64, [1], [MELS]),
        helper.make_tensor("axis2", i64, [1], [2]),
        helper.make_tensor("axis3", i64, [1], [3]),
        helper.make_tensor("step", i32, [1], [SUBSAMPLING - 1]),
        helper.make_tensor("sub", i32, [1], [SUBSAMPLING]),
        helper.make_tensor("melPositions", i64, [mel_frames], list(range(mel_frames))),
        helper.make_tensor("silence", f, [1], [SILENCE]),
        helper.make_tensor("positions", i64, [total], list(range(total))),
        helper.make_tensor("cacheCap", i64, [1], [sc]),
        helper.make_tensor("chunkAt", i64, [1], [sc + ff]),
        helper.make_tensor("frames", i64, [1], [frames]),
        helper.make_tensor("last", i64, [1], [total - 1]),
    ]
    nodes = [
        # Chunk embeddings: mean of each output frame's mel frames, tiled over the dimensions.
        # Mel frames at or beyond chunk_lengths count as silence (the log of the floor).
        helper.make_node("Cast", ["chunk_lengths"], ["validMel"], to=i64),
        helper.make_node("Less", ["melPositions", "validMel"], ["isValidMel"]),
        helper.make_node("Unsqueeze", ["isValidMel", "zero"], ["validRow"]),
        helper.make_node("Unsqueeze", ["validRow", "axis2"], ["validColumn"]),
        helper.make_node("Where", ["validColumn", "chunk", "silence"], ["maskedChunk"]),
        helper.make_node("Reshape", ["maskedChunk", "frameShape"], ["framed"]),
        helper.make_node("ReduceMean", ["framed"], ["melMean"], axes=[2], keepdims=0),
        helper.make_node("Concat", ["melMean"] * (DIMS // MELS), ["embs"], axis=2),
        helper.make_node("Add", ["chunk_lengths", "step"], ["roundedUp"]),
        helper.make_node("Div", ["roundedUp", "sub"], ["validFrames"]),
        # Probabilities of every cache, FIFO and chunk row from its first 128 values.
        helper.make_node("Concat", ["spkcache", "fifo", "embs"], ["rows"], axis=1),
        helper.make_node("Slice", ["rows", "zero", "mels", "axis2"], ["bandsOfRows"]),
        helper.make_node("Unsqueeze", ["bandsOfRows", "axis3"], ["bandsColumn"]),
        helper.make_node("Add", ["bandsColumn", "bandBias"], ["masked"]),
        helper.make_node("ReduceMax", ["masked"], ["peak"], axes=[2], keepdims=0),
        helper.make_node("Sub", ["peak", "threshold"], ["margin"]),
        helper.make_node("Sigmoid", ["margin"], ["rowPreds"]),
        # Packing: output j reads cache row j, FIFO row j - S0, chunk row j - S0 - F0.
        helper.make_node("Cast", ["spkcache_lengths"], ["s0"], to=i64),
        helper.make_node("Cast", ["fifo_lengths"], ["f0"], to=i64),
        helper.make_node("Add", ["s0", "f0"], ["s0f0"]),
        helper.make_node("Sub", ["positions", "s0"], ["inFifo"]),
        helper.make_node("Add", ["inFifo", "cacheCap"], ["fifoRow"]),
        helper.make_node("Sub", ["positions", "s0f0"], ["inChunk"]),
        helper.make_node("Add", ["inChunk", "chunkAt"], ["chunkRow"]),
        helper.make_node("Less", ["positions", "s0"], ["isCache"]),
        helper.make_node("Less", ["positions", "s0f0"], ["beforeChunk"]),
        helper.make_node("Where", ["beforeChunk", "fifoRow", "chunkRow"], ["laterRow"]),
        helper.make_node("Where", ["isCache", "positions", "laterRow"], ["row"]),
        helper.make_node("Min", ["row", "last"], ["safeRow"]),
        helper.make_node("Gather", ["rowPreds", "safeRow"], ["gathered"], axis=1),
        helper.make_node("Add", ["s0f0", "frames"], ["used"]),
        helper.make_node("Less", ["positions", "used"], ["isUsed"]),
        helper.make_node("Cast", ["isUsed"], ["keep"], to=f),
        helper.make_node("Unsqueeze", ["keep", "zero"], ["keepRow"]),
        helper.make_node("Unsqueeze", ["keepRow", "axis2"], ["keepRows"]),
        helper.make_node("Mul", ["gathered", "keepRows"], ["speaker_preds" + suffix]),
        helper.make_node("Identity", ["validFrames"], ["chunk_pre_encoder_lengths" + suffix]),
    ]
    embs_name = "chunk_pre_encoder_embs" + suffix
    embs_type = f
    if embs == "float16":
        embs_name, embs_type = "chunk_pre_encoder_embs_out", TensorProto.FLOAT16
        nodes.append(helper.make_node("Cast", ["embs"], [embs_name], to=embs_type))
    else:
        nodes.append(helper.make_node("Identity", ["embs"], [embs_name]))
    outputs = [
        helper.make_tensor_value_info("speaker_preds" + suffix, f, [1, total, SPEAKERS]),
        helper.make_tensor_value_info(embs_name, embs_type, [1, frames, DIMS]),
        helper.make_tensor_value_info("chunk_pre_encoder_lengths" + suffix, i32, [1]),
    ]
    if empty_lengths_out == "1":
        inits.append(helper.make_tensor("noLengths", i32, [0], []))
        nodes.append(helper.make_node("Identity", ["noLengths"], ["chunk_pre_encoder_lengths_out"]))
        outputs.append(helper.make_tensor_value_info("chunk_pre_encoder_lengths_out", i32, [0]))
    inputs = [
        helper.make_tensor_value_info("chunk", f, [1, mel_frames, MELS]),
        helper.make_tensor_value_info("chunk_lengths", i32, [1]),
        helper.make_tensor_value_info("spkcache", f, [1, sc, DIMS]),
        helper.make_tensor_value_info("spkcache_lengths", i32, [1]),
        helper.make_tensor_value_info("fifo", f, [1, ff, DIMS]),
        helper.make_tensor_value_info("fifo_lengths", i32, [1]),
    ]
    model = graph(nodes, "sortformer_streaming", inputs, outputs, inits)
    metadata = {"chunk_len": str(c), "chunk_left_context": str(lc), "chunk_right_context": str(rc),
                "fifo_len": str(ff), "spkcache_len": str(sc)}
    for key, value in meta.items():
        if not key.startswith("meta_"):
            raise SystemExit("unknown option " + key)
        metadata[key[len("meta_"):]] = value
    metadata.pop(drop_meta, None)
    helper.set_model_props(model, metadata)
    write(model, os.path.join(folder, "model.onnx"))


KINDS = {"streaming": streaming}


if __name__ == "__main__":
    run_kind(KINDS, __doc__, sys.argv)
