#!/usr/bin/python3
"""Tiny Cantrelle models whose audio spells out their input, made at test time
with python3-onnx.

usage: cantrelle_fixtures.py <kind> <bundle folder> [key=value ...]

Kinds:
  encoder  "tokens" int32 [1,512], "x_mask" float [1,1,512] to "m_p" and
           "logs_p" [1,C,512] and "logw" [1,512]:
             m_p[c, i]    = id_i / 200 + c (channel c is offset by c, so a
                            channel mix-up shows)
             logs_p[c, i] = logs
             logw[i]      = ln(base + id_i mod 5 - 0.5), so the frame count
                            at speed 1 is base + id mod 5; the pad id 0 gets
                            -200, whose exponential is 0 in single precision
                            (no frames).
           channels=[192] logs=[-30] base=[2] dtype=[float32]|float16|float64
           logw=[formula]|nan|inf|<number> (every position)
           short=[0]|1 (m_p holds only 100 positions)
  synth    "z_p" float [1,C,B], "y_mask" float [1,1,B] to "audio" [1,B*256]:
           for each frame, 256 samples
             mode=tone:   amp x sin(phase), phase continuous, at the
                          frequency 300 + 40 x 200 x z_p[0, f] Hz (so token id
                          k sounds at 300 + 40 k Hz), times the frame's mask
                          (silence for padding frames);
             mode=latent: z_p[0, f] repeated (the latent itself);
             mode=nan:    not a number everywhere.
           channels=[192] bucket=[256] mode=[tone]|latent|nan amp=[0.5]
  repo     a whole model folder: "encoder.mlmodelc" and the eight
           "synthesizer_f<B>.mlmodelc"; takes the encoder's options and the
           synthesiser's mode; in tone mode each bucket's amplitude is
           0.25 + B / 8192 (0.28125 for 256 ... 0.5 for 2048), so the level
           tells which bucket ran, unless amp=<value> fixes it.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx import TensorProto, helper, numpy_helper  # noqa: E402
from onnx_fixtures import TYPES, graph, run_kind, vi, write  # noqa: E402

L = 512
HOP = 256
RATE = 24000


def tensor(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def encoder(folder, channels="192", logs="-30", base="2", dtype="float32", logw="formula", short="0"):
    c = int(channels)
    f = TensorProto.FLOAT
    positions = 100 if short == "1" else L
    out_type = TYPES[dtype]
    inits = [
        tensor("per_id", np.float32(1.0 / 200.0)),
        tensor("offsets", np.arange(c, dtype=np.float32).reshape(1, c, 1)),
        tensor("logs_value", np.float32(float(logs))),
        tensor("five", np.int32(5)),
        tensor("zero_id", np.int32(0)),
        tensor("base", np.float32(float(base) - 0.5)),
        tensor("no_frames", np.full((1, L), -200.0, dtype=np.float32)),
        tensor("shape3", np.array([1, 1, L], dtype=np.int64)),
        tensor("start", np.array([0], dtype=np.int64)),
        tensor("stop", np.array([positions], dtype=np.int64)),
        tensor("axis2", np.array([2], dtype=np.int64)),
    ]
    nodes = [
        helper.make_node("Cast", ["tokens"], ["ids"], to=f),
        helper.make_node("Mul", ["ids", "per_id"], ["scaled"]),
        helper.make_node("Reshape", ["scaled", "shape3"], ["scaled3"]),
        helper.make_node("Add", ["scaled3", "offsets"], ["means_full"]),
        helper.make_node("Slice", ["means_full", "start", "stop", "axis2"], ["means"]),
        helper.make_node("Mod", ["tokens", "five"], ["rest"]),
        helper.make_node("Cast", ["rest"], ["rest_f"], to=f),
        helper.make_node("Add", ["rest_f", "base"], ["length"]),
        helper.make_node("Log", ["length"], ["log_length"]),
        helper.make_node("Equal", ["tokens", "zero_id"], ["is_pad"]),
        helper.make_node("Where", ["is_pad", "no_frames", "log_length"], ["durations"]),
    ]
    if logw != "formula":
        value = {"nan": float("nan"), "inf": float("inf")}.get(logw)
        inits.append(tensor("fixed_logw", np.full((1, L), float(logw) if value is None else value, dtype=np.float32)))
        nodes.append(helper.make_node("Identity", ["fixed_logw"], ["durations_any"]))
    else:
        nodes.append(helper.make_node("Identity", ["durations"], ["durations_any"]))
    # x_mask only has to be consumed, as the real encoder's is.
    inits.append(tensor("nothing", np.float32(0.0)))
    nodes += [
        helper.make_node("ReduceSum", ["x_mask"], ["mask_sum"], keepdims=0),
        helper.make_node("Mul", ["mask_sum", "nothing"], ["mask_zero"]),
        helper.make_node("Add", ["means", "mask_zero"], ["m_p32"]),
        helper.make_node("Cast", ["m_p32"], ["m_p"], to=out_type),
        helper.make_node("Mul", ["means", "nothing"], ["means_zero"]),
        helper.make_node("Add", ["means_zero", "logs_value"], ["logs32"]),
        helper.make_node("Cast", ["logs32"], ["logs_p"], to=out_type),
        helper.make_node("Cast", ["durations_any"], ["logw"], to=out_type),
    ]
    write(graph(nodes, "cantrelle_encoder",
                [vi("tokens", TensorProto.INT32, [1, L]),
                 vi("x_mask", f, [1, 1, L])],
                [vi("m_p", out_type, [1, c, positions]),
                 vi("logs_p", out_type, [1, c, positions]),
                 vi("logw", out_type, [1, L])], inits),
          os.path.join(folder, "model.onnx"))


def synth(folder, channels="192", bucket="256", mode="tone", amp="0.5"):
    c, b = int(channels), int(bucket)
    f, d = TensorProto.FLOAT, TensorProto.DOUBLE
    inits = [
        tensor("start", np.array([0], dtype=np.int64)),
        tensor("stop", np.array([1], dtype=np.int64)),
        tensor("axis1", np.array([1], dtype=np.int64)),
        tensor("frames_by_one", np.array([b, 1], dtype=np.int64)),
        tensor("repeat", np.array([1, HOP], dtype=np.int64)),
        tensor("flat", np.array([1, b * HOP], dtype=np.int64)),
    ]
    nodes = [
        helper.make_node("Slice", ["z_p", "start", "stop", "axis1"], ["first"]),       # [1,1,B]
        helper.make_node("Reshape", ["first", "frames_by_one"], ["per_frame"]),        # [B,1]
        helper.make_node("Tile", ["per_frame", "repeat"], ["per_sample2"]),            # [B,256]
        helper.make_node("Reshape", ["per_sample2", "flat"], ["per_sample"]),          # [1,B*256]
        helper.make_node("Reshape", ["y_mask", "frames_by_one"], ["mask_frame"]),
        helper.make_node("Tile", ["mask_frame", "repeat"], ["mask2"]),
        helper.make_node("Reshape", ["mask2", "flat"], ["mask"]),
    ]
    if mode == "latent":
        nodes.append(helper.make_node("Mul", ["per_sample", "mask"], ["audio"]))
    elif mode == "nan":
        inits.append(tensor("zero", np.float32(0.0)))
        nodes += [helper.make_node("Mul", ["per_sample", "zero"], ["nothing"]),
                  helper.make_node("Div", ["nothing", "zero"], ["nan"]),
                  helper.make_node("Mul", ["nan", "mask"], ["audio"])]
    else:
        inits += [
            tensor("axis_time", np.array(1, dtype=np.int64)),
            tensor("hz_base", np.float64(300.0)),
            tensor("hz_per_unit", np.float64(8000.0)),
            tensor("radians_per_hz", np.float64(2.0 * math.pi / RATE)),
            tensor("amp", np.float32(float(amp))),
        ]
        nodes += [
            helper.make_node("Cast", ["per_sample"], ["z64"], to=d),
            helper.make_node("Mul", ["z64", "hz_per_unit"], ["hz_offset"]),
            helper.make_node("Add", ["hz_offset", "hz_base"], ["hz"]),
            helper.make_node("Mul", ["hz", "radians_per_hz"], ["step"]),
            helper.make_node("CumSum", ["step", "axis_time"], ["phase"], exclusive=1),
            helper.make_node("Sin", ["phase"], ["wave64"]),
            helper.make_node("Cast", ["wave64"], ["wave"], to=f),
            helper.make_node("Mul", ["wave", "amp"], ["loud"]),
            helper.make_node("Mul", ["loud", "mask"], ["audio"]),
        ]
    write(graph(nodes, "cantrelle_synth",
                [vi("z_p", f, [1, c, b]), vi("y_mask", f, [1, 1, b])],
                [vi("audio", f, [1, b * HOP])], inits),
          os.path.join(folder, "model.onnx"))


BUCKETS = (256, 384, 512, 640, 768, 896, 1024, 2048)


def repo(folder, channels="192", mode="tone", amp=None, **encoder_options):
    bundle = os.path.join(folder, "encoder.mlmodelc")
    os.makedirs(bundle, exist_ok=True)
    encoder(bundle, channels=channels, **encoder_options)
    for b in BUCKETS:
        bundle = os.path.join(folder, "synthesizer_f%d.mlmodelc" % b)
        os.makedirs(bundle, exist_ok=True)
        synth(bundle, channels=channels, bucket=str(b), mode=mode, amp=amp if amp is not None else str(0.25 + b / 8192))


def main(argv):
    run_kind({"encoder": encoder, "synth": synth, "repo": repo}, __doc__, argv)


if __name__ == "__main__":
    main(sys.argv)
