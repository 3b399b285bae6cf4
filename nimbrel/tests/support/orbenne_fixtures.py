#!/usr/bin/python3
"""An Orbenne repository folder whose 48 kHz audio spells the token ids.

usage: orbenne_fixtures.py repo <folder>

Writes into <folder> (a repository folder such as "orbenne"):
  gpu/ and ane/ TextEncoder.mlmodelc, FmDecoder.mlmodelc (the same graphs),
  vocoder/Vocoder282.mlmodelc, vocoder/Vocoder555.mlmodelc, tokens.txt,
  config.json.

tokens.txt: "_" 0, " " 1, "," 2, "." 3, ";" 4, ":" 5, "!" 6, "?" 7, "-" 8,
"a".."z" 9..34, then IPA symbols from 35 on (see TOKENS).

TextEncoder: tokens int32 [1,256], padding_mask float [1,256] ->
  token_embeds float [1,256,100]: row i band 0 = 0.1 tokens[i]; band 1 =
  1 when the row is unmasked and its id is above 8 (a spoken symbol), else 0
  (space, pause punctuation, pad slot); other bands 0.
FmDecoder: t [1], x / text_condition / speech_condition [1,1024,100],
  guidance_scale [1], padding_mask [1,1024] -> v [1,1024,100] =
  (text_condition - x) (guidance_scale / 3) / (1 - t): four solver steps
  from any start land on text_condition (exactly only with scale 3 and the
  right t values).
Vocoder<N> (N = 282 or 555): mel float [1,100,N] -> audio float [1, 512 N]:
  sample i = 512 j + s of frame j (s = 0..511) is a sin(2 pi (200 + 20 m0) i / 48000),
  with m0 = mel[0, 0, j] (the id) and a = A clip(mel[0, 1, j] / 10, 0, 1);
  A = 0.5 for 282 and 0.4 for 555, so the output tells which one ran.
"""
import os
import sys

import numpy as np
from onnx import TensorProto

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_fixtures import vi, const, node, save_graph  # noqa: E402

F32, F64, I32, I64 = TensorProto.FLOAT, TensorProto.DOUBLE, TensorProto.INT32, TensorProto.INT64
MAX_TOKENS, MAX_FRAMES, DIM, HOP = 256, 1024, 100, 512
TOKENS = ["_", " ", ",", ".", ";", ":", "!", "?", "-"] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + \
    ["ə", "ɪ", "ʊ", "ɛ", "æ", "ʌ", "ɔ", "ŋ", "θ", "ð", "ʃ", "ʒ", "ˈ", "ˌ", "ː", "ɹ", "ɑ", "ɚ", "ɾ", "ʤ", "ʧ", "ɡ", "ʔ", "ɐ", "ɜ", "ᵻ"]
SPOKEN_FROM = 9


def text_encoder(path):
    nodes = [
        node("Cast", ["tokens"], ["ids"], to=F32),                                        # [1,256]
        node("Mul", ["ids", "tenth"], ["band0"]),
        node("Greater", ["ids", "last_pause"], ["spoken"]),
        node("Cast", ["spoken"], ["spoken_f"], to=F32),
        node("Sub", ["one", "padding_mask"], ["unmasked"]),
        node("Mul", ["spoken_f", "unmasked"], ["band1"]),
        node("Unsqueeze", ["band0", "axis2"], ["b0"]),                                   # [1,256,1]
        node("Unsqueeze", ["band1", "axis2"], ["b1"]),
        node("Concat", ["b0", "b1", "rest"], ["token_embeds"], axis=2),                 # [1,256,100]
    ]
    inits = [
        const("tenth", F32, [], [0.1]),
        const("last_pause", F32, [], [float(SPOKEN_FROM - 1)]),
        const("one", F32, [], [1.0]),
        const("axis2", I64, [1], [2]),
        const("rest", F32, [1, MAX_TOKENS, DIM - 2], [0.0] * (MAX_TOKENS * (DIM - 2))),
    ]
    save_graph(nodes, "text_encoder", [vi("tokens", I32, [1, MAX_TOKENS]), vi("padding_mask", F32, [1, MAX_TOKENS])],
               [vi("token_embeds", F32, [1, MAX_TOKENS, DIM])], inits, path)


def fm_decoder(path):
    frames = [1, MAX_FRAMES, DIM]
    nodes = [
        node("Sub", ["text_condition", "x"], ["towards"]),
        node("Div", ["guidance_scale", "three"], ["g"]),
        node("Sub", ["one", "t"], ["left"]),
        node("Div", ["g", "left"], ["rate"]),
        node("Mul", ["towards", "rate"], ["v"]),
    ]
    inits = [const("three", F32, [], [3.0]), const("one", F32, [], [1.0])]
    save_graph(nodes, "fm_decoder",
               [vi("t", F32, [1]), vi("x", F32, frames), vi("text_condition", F32, frames),
                vi("speech_condition", F32, frames), vi("guidance_scale", F32, [1]),
                vi("padding_mask", F32, [1, MAX_FRAMES])],
               [vi("v", F32, frames)], inits, path)


def vocoder(path, frames, amplitude):
    # The sample's index in the whole output, so a tone held over several
    # frames is one continuous sine; in doubles, the angles grow large.
    phase = 2 * np.pi * np.arange(frames * HOP, dtype=np.float64).reshape(frames, HOP) / 48000.0
    nodes = [
        node("Slice", ["mel", "b0_start", "b0_end", "axis1"], ["m0"]),                  # [1,1,N]
        node("Reshape", ["m0", "column"], ["id"]),                                       # [N,1]
        node("Mul", ["id", "step_hz"], ["scaled"]),
        node("Add", ["scaled", "base_hz"], ["hz32"]),
        node("Cast", ["hz32"], ["hz"], to=F64),
        node("Mul", ["hz", "phase"], ["angle"]),                                         # [N,512]
        node("Sin", ["angle"], ["wave64"]),
        node("Cast", ["wave64"], ["wave"], to=F32),
        node("Slice", ["mel", "b1_start", "b1_end", "axis1"], ["m1"]),
        node("Reshape", ["m1", "column"], ["level"]),
        node("Div", ["level", "ten"], ["level01"]),
        node("Clip", ["level01", "zero", "one"], ["gate"]),
        node("Mul", ["gate", "amplitude"], ["amp"]),
        node("Mul", ["wave", "amp"], ["frames"]),
        node("Reshape", ["frames", "out_shape"], ["audio"]),
    ]
    inits = [
        const("b0_start", I64, [1], [0]), const("b0_end", I64, [1], [1]),
        const("b1_start", I64, [1], [1]), const("b1_end", I64, [1], [2]),
        const("axis1", I64, [1], [1]),
        const("column", I64, [2], [frames, 1]),
        const("step_hz", F32, [], [20.0]), const("base_hz", F32, [], [200.0]),
        const("phase", F64, [frames, HOP], phase.flatten().tolist()),
        const("ten", F32, [], [10.0]), const("zero", F32, [], [0.0]), const("one", F32, [], [1.0]),
        const("amplitude", F32, [], [amplitude]),
        const("out_shape", I64, [2], [1, frames * HOP]),
    ]
    save_graph(nodes, "vocoder", [vi("mel", F32, [1, DIM, frames])], [vi("audio", F32, [1, frames * HOP])], inits, path)


def repo(folder):
    for variant in ("gpu", "ane"):
        text_encoder(os.path.join(folder, variant, "TextEncoder.mlmodelc", "model.onnx"))
        fm_decoder(os.path.join(folder, variant, "FmDecoder.mlmodelc", "model.onnx"))
    vocoder(os.path.join(folder, "vocoder", "Vocoder282.mlmodelc", "model.onnx"), 282, 0.5)
    vocoder(os.path.join(folder, "vocoder", "Vocoder555.mlmodelc", "model.onnx"), 555, 0.4)
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as out:
        for i, token in enumerate(TOKENS):
            out.write(f"{token}\t{i}\n")
    with open(os.path.join(folder, "config.json"), "w") as out:
        out.write('{"sample_rate": 48000, "feat_dim": 100}\n')


def main(argv):
    if len(argv) != 3 or argv[1] != "repo":
        sys.exit(__doc__)
    repo(argv[2])


if __name__ == "__main__":
    main(sys.argv)
