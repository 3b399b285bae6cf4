#!/usr/bin/python3
"""LS-EEND test fixtures, made at test time with python3-onnx and NumPy.

usage: lseend_fixtures.py model <bundle folder> [key=value ...]
       lseend_fixtures.py features <audio.f32> <out.f32> [key=value ...]

model: <bundle folder>/model.onnx with the diariser's feature names and the
metadata record under the "config" entry (snake_case JSON). Inputs
"features" [1, melFrames, n_mels], "valid_mask" [chunk], and the six state
tensors; outputs "probs" [1, chunk, max_speakers] and the six "<state>_new".
  Speaker activity: for output frame t, the mean over mel frames
  context + t*sub ..< context + (t+1)*sub of the band holding 500 Hz (slot 0)
  or 3000 Hz (slot 1), as a logit gain * (value - bias). The logits go through
  a conv_delay-frame delay line kept in "cnn_window" [0, slot, 0..delay), so
  output frame t is input frame t - conv_delay (the first conv_delay frames of
  a stream come from the zero state). probs = sigmoid(logit) * valid_mask.
  Other slots stay at sigmoid(-gain * bias).
  State: enc_kv_new = transpose of enc_kv's last two axes + 1; enc_scale,
  enc_conv_cache, dec_kv, dec_scale: + 1 per call.
  keys (defaults): sample_rate=8000 hop=80 win=200 n_mels=23 chunk=10 sub=10
  context=10 delay=4 speakers=2 nspks=2 units=8 heads=2 enc_layers=1
  dec_layers=1 kernel=3 gain=2 bias=1; config=none writes no "config" entry,
  config_text=<raw> writes that text; meta_<json key>=<int> overrides one
  metadata member (the graph keeps the real geometry).
features: the normalised log10-mel frames the front end produces for the
  audio (float32 at the metadata rate): nFFT/2 zeros in front, pre-padded
  frames every hop, natural log floored at 1e-10 (clamped), times 0.43429446,
  minus the running mean since the start; `frames` of them, frame-major.
  keys: sample_rate hop win n_mels frames
"""
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "tests", "support"))
sys.path.insert(0, HERE)

f32 = np.float32


def n_fft_of(win):
    n = 1
    while n < win:
        n *= 2
    return n


def options(argv, defaults):
    opts = dict(defaults)
    for a in argv:
        k, v = a.split("=", 1)
        opts[k] = v
    return opts


MODEL_DEFAULTS = {"sample_rate": "8000", "hop": "80", "win": "200", "n_mels": "23", "chunk": "10", "sub": "10",
                  "context": "10", "delay": "4", "speakers": "2", "nspks": "2", "units": "8", "heads": "2",
                  "enc_layers": "1", "dec_layers": "1", "kernel": "3", "gain": "2", "bias": "1"}


def tone_band(rate, n_fft, n_mels, hz):
    from mel_golden import filterbank
    fb = filterbank(rate, n_fft, n_mels)
    b = int(round(hz * n_fft / rate))
    return int(np.argmax(fb[:, b]))


def model(folder, argv):
    from onnx import TensorProto, helper
    from onnx_fixtures import graph, write

    o = options(argv, MODEL_DEFAULTS)
    i = {k: int(v) for k, v in o.items() if k in MODEL_DEFAULTS and k not in ("gain", "bias")}
    gain, bias = float(o["gain"]), float(o["bias"])
    rate, hop, win, mels = i["sample_rate"], i["hop"], i["win"], i["n_mels"]
    C, sub, ctx, d, S = i["chunk"], i["sub"], i["context"], i["delay"], i["speakers"]
    U, H, E, L, K, S2 = i["units"], i["heads"], i["enc_layers"], i["dec_layers"], i["kernel"], i["nspks"]
    D = U // H
    n_fft = n_fft_of(win)
    M = (C - 1) * sub + 2 * ctx + 1
    assert ctx + C * sub <= M and d >= 1 and U >= S

    proj = np.zeros((mels, S), f32)
    proj[tone_band(rate, n_fft, mels, 500.0), 0] = 1
    if S > 1:
        proj[tone_band(rate, n_fft, mels, 3000.0), 1] = 1

    F = TensorProto.FLOAT
    I64 = TensorProto.INT64

    def ints(name, values):
        return helper.make_tensor(name, I64, [len(values)], values)

    inits = [
        helper.make_tensor("proj", F, [mels, S], proj.flatten().tolist()),
        helper.make_tensor("gain", F, [], [gain]),
        helper.make_tensor("bias", F, [], [bias]),
        helper.make_tensor("one", F, [], [1.0]),
        ints("feat_start", [ctx]), ints("feat_end", [ctx + C * sub]), ints("axis1", [1]),
        ints("frames_shape", [C, sub, mels]),
        ints("win_start", [0, 0, 0]), ints("win_end", [1, S, d]), ints("win_axes", [0, 1, 2]),
        ints("prev_shape", [S, d]),
        ints("zero", [0]), ints("c", [C]), ints("cd", [C + d]), ints("axis0", [0]),
        ints("probs_shape", [1, C, S]), ints("mask_shape", [1, C, 1]),
        ints("pads", [0, 0, U - S, 2 * d - d]), ints("window_shape", [1, U, 2 * d]),
    ]
    nodes = [
        helper.make_node("Slice", ["features", "feat_start", "feat_end", "axis1"], ["chunk_feats"]),
        helper.make_node("Reshape", ["chunk_feats", "frames_shape"], ["grouped"]),
        helper.make_node("ReduceMean", ["grouped"], ["per_frame"], axes=[1], keepdims=0),
        helper.make_node("MatMul", ["per_frame", "proj"], ["band"]),
        helper.make_node("Sub", ["band", "bias"], ["centred"]),
        helper.make_node("Mul", ["centred", "gain"], ["logit"]),
        helper.make_node("Slice", ["cnn_window", "win_start", "win_end", "win_axes"], ["prev3"]),
        helper.make_node("Reshape", ["prev3", "prev_shape"], ["prev_sd"]),
        helper.make_node("Transpose", ["prev_sd"], ["prev"], perm=[1, 0]),
        helper.make_node("Concat", ["prev", "logit"], ["line"], axis=0),
        helper.make_node("Slice", ["line", "zero", "c", "axis0"], ["out_logit"]),
        helper.make_node("Sigmoid", ["out_logit"], ["out_prob"]),
        helper.make_node("Reshape", ["out_prob", "probs_shape"], ["probs_raw"]),
        helper.make_node("Reshape", ["valid_mask", "mask_shape"], ["mask3"]),
        helper.make_node("Mul", ["probs_raw", "mask3"], ["probs"]),
        helper.make_node("Slice", ["line", "c", "cd", "axis0"], ["tail"]),
        helper.make_node("Transpose", ["tail"], ["tail_sd"], perm=[1, 0]),
        helper.make_node("Pad", ["tail_sd", "pads"], ["tail_padded"]),
        helper.make_node("Reshape", ["tail_padded", "window_shape"], ["cnn_window_new"]),
        helper.make_node("Transpose", ["enc_kv"], ["enc_kv_t"], perm=[0, 1, 2, 4, 3]),
        helper.make_node("Add", ["enc_kv_t", "one"], ["enc_kv_new"]),
        helper.make_node("Add", ["enc_scale", "one"], ["enc_scale_new"]),
        helper.make_node("Add", ["enc_conv_cache", "one"], ["enc_conv_cache_new"]),
        helper.make_node("Add", ["dec_kv", "one"], ["dec_kv_new"]),
        helper.make_node("Add", ["dec_scale", "one"], ["dec_scale_new"]),
    ]
    shapes = {
        "enc_kv": [E, 1, H, D, D], "enc_scale": [E, 1], "enc_conv_cache": [E, 1, K, U],
        "cnn_window": [1, U, 2 * d], "dec_kv": [L, S2, H, D, D], "dec_scale": [L, 1],
    }
    inputs = [helper.make_tensor_value_info("features", F, [1, M, mels]),
              helper.make_tensor_value_info("valid_mask", F, [C])]
    inputs += [helper.make_tensor_value_info(n, F, s) for n, s in shapes.items()]
    outputs = [helper.make_tensor_value_info("probs", F, [1, C, S])]
    outputs += [helper.make_tensor_value_info(n + "_new", F, s) for n, s in shapes.items()]
    m = graph(nodes, "lseend", inputs, outputs, inits)

    meta = {"chunk_size": C, "frame_duration_seconds": hop * sub / rate, "max_speakers": S, "sample_rate": rate,
            "max_nspks": S2, "hop_length": hop, "win_length": win, "n_mels": mels, "context_size": ctx,
            "subsampling": sub, "conv_delay": d, "n_units": U, "n_heads": H, "enc_n_layers": E, "dec_n_layers": L,
            "conv_kernel_size": K}
    for k, v in o.items():
        if k.startswith("meta_"):
            meta[k[5:]] = int(v)
    if "config_text" in o:
        helper.set_model_props(m, {"config": o["config_text"]})
    elif o.get("config") != "none":
        helper.set_model_props(m, {"config": json.dumps(meta), "author": "orvanta-tests"})
    os.makedirs(folder, exist_ok=True)
    write(m, os.path.join(folder, "model.onnx"))


def features(audio_path, out_path, argv):
    from mel_golden import filterbank, hann, log32

    o = options(argv, {"sample_rate": "8000", "hop": "80", "win": "200", "n_mels": "23"})
    rate, hop, win, mels, frames = (int(o[k]) for k in ("sample_rate", "hop", "win", "n_mels", "frames"))
    n_fft = n_fft_of(win)
    audio = np.fromfile(audio_path, dtype=f32)
    padded = np.concatenate([np.zeros(n_fft // 2, f32), audio, np.zeros(n_fft, f32)])
    window = hann(win, True)
    fb = filterbank(rate, n_fft, mels)
    offset = (n_fft - win) // 2
    floor = f32(1e-10)
    mean = np.zeros(mels, f32)
    out = np.zeros((frames, mels), f32)
    for t in range(frames):
        frame = np.zeros(n_fft, f32)
        start = t * hop + offset
        frame[offset:offset + win] = padded[start:start + win] * window
        spectrum = np.fft.fft(frame.astype(np.float64))[: n_fft // 2 + 1]
        re, im = spectrum.real.astype(f32), spectrum.imag.astype(f32)
        energy = (fb * (re * re + im * im)).sum(axis=1, dtype=f32)
        x = log32(np.maximum(energy, floor)) * f32(0.43429446)
        w = f32(1) / f32(t + 1)
        mean = (mean + w * (x - mean)).astype(f32)
        out[t] = x - mean
    out.astype(f32).tofile(out_path)


if __name__ == "__main__":
    if sys.argv[1] == "model":
        model(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "features":
        features(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit("unknown kind " + sys.argv[1])
