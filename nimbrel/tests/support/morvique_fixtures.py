#!/usr/bin/python3
"""Generated Morvique models whose audio spells out the token ids, made with python3-onnx.

usage: morvique_fixtures.py <kind> <folder> [key=value ...]

Kinds:
  text      <folder> is "MorviqueText.mlmodelc": "input_ids" int32 [1, n] gives
            "duration" float [1, n] = (id mod 4) + 1.25 frames, "d" float
            [1, 224, n] = id + 1000 c for channel c, and "asr_tok" float
            [1, 512, n] = 2 id + 1000 c.
  acoustic  <folder> is "MorviqueAcoustic.mlmodelc": "en" [1, 224, T], "asr"
            [1, 512, T] and "noise" [1, 1, T*600] give "audio" [1, T*600].
            Frame t reads p = en[223, t] - 223000 and q = (asr[511, t] - 511000) / 2
            (both the frame's id when the tracks were expanded channel by
            channel) and is 600 samples of 0.5 sin(2 pi f m / 24000), m = 0..599,
            with f = 200 + 60 (p + q) Hz (200 + 120 id), plus 0.001 x noise.
            f is a multiple of 40 Hz, so every frame holds whole cycles and
            frames join without a jump.
  repo      <folder> is a repository folder: both models above and
            "vocab.json" (VOCAB below; option vocab=0 leaves it out).
  frontend  <folder> is the Kokoro repository root's English front end:
            the neural G2P models of g2p_fixtures.py spelling G2P_SCRIPT,
            "g2p_vocab.json" (G2P_VOCAB) and "us_lexicon_cache.json" (LEXICON).

Options: vocab=[1]|0 (repo only).
"""
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "tests", "support"))
sys.path.insert(0, HERE)
from onnx import TensorProto, helper  # noqa: E402
from onnx_fixtures import const, graph, run_kind, vi, write  # noqa: E402
import g2p_fixtures  # noqa: E402

F, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
PROSODY, TEXT, HOP, RATE = 224, 512, 600, 24000
n = helper.make_node

# Phoneme symbol -> token id. Ids stay below 90 so every tone is under 11 kHz.
VOCAB = {
    ";": 1, ":": 2, ",": 3, ".": 4, "!": 5, "?": 6, "\u2014": 9, "\u2026": 10, " ": 16,
    "T": 20, "a": 21, "b": 22, "d": 23, "e": 24, "f": 25, "h": 26, "i": 27, "k": 28, "l": 29,
    "m": 30, "n": 31, "o": 32, "p": 33, "r": 34, "s": 35, "t": 36, "u": 37, "v": 38, "w": 39,
    "z": 40, "\u0251": 41, "\u0250": 42, "\u0252": 43, "\u00e6": 44, "\u03b2": 45, "\u0254": 46,
    "\u0259": 47, "\u025a": 48, "\u025b": 49, "\u025c": 50, "\u0261": 51, "\u0265": 52,
    "\u0268": 53, "\u026a": 54, "\u028a": 55, "\u028c": 56, "\u0279": 57, "\u0283": 58,
    "\u0292": 59, "\u03b8": 60, "\u00f0": 61, "\u014b": 62, "\u02c8": 63, "\u02cc": 64,
    "\u02d0": 65, "\u1d4a": 66, "\u1d7b": 67, "A": 68, "I": 69, "O": 70, "W": 71, "Y": 72,
    "j": 73, "g": 74, "c": 75, "x": 76, "y": 77, "q": 78, "\u027e": 79, "\u0294": 80,
}

# The English front end's files for the Kokoro repository root: the neural
# G2P vocabulary (letters a-z are ids 4-29; the decoder ids below spell the
# phonemes) and a small lexicon. The G2P models come from g2p_fixtures.py.
G2P_VOCAB = {
    "grapheme_to_id": {chr(ord("a") + k): 4 + k for k in range(26)},
    "id_to_phoneme": {"40": "z", "41": "\u0254", "42": "\u0279", "43": "k", "44": "\u027e", "45": "i", "46": "w"},
    "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3,
}
# g2p_fixtures.py script: "zork" (first letter id 29) and "witty" (26).
G2P_SCRIPT = "29:40,41,42,43;26:46,45,44,45"
LEXICON = {
    "lower": {
        "data": ["d", "e", "\u026a", "\u027e", "\u0259"], "is": ["\u026a", "z"], "fun": ["f", "\u028c", "n"],
        "go": ["\u0261", "o", "\u028a"], "button": ["b", "\u028c", "\u0294", "n"],
        "hello": ["h", "\u0259", "l", "o", "\u028a"], "world": ["w", "\u025c", "\u0279", "l", "d"],
    },
    "caseSensitive": {"A": ["e", "\u026a"]},
}


def text_model(folder):
    channels = lambda count: [1000.0 * c for c in range(count)]  # noqa: E731
    nodes = [
        n("Cast", ["input_ids"], ["ids"], to=F),
        n("Mod", ["ids", "four"], ["ids_mod"], fmod=1),
        n("Add", ["ids_mod", "quarter_past_one"], ["duration"]),
        n("Unsqueeze", ["ids", "axis1"], ["ids3"]),
        n("Add", ["ids3", "prosody_channels"], ["d"]),
        n("Mul", ["ids3", "two"], ["ids_twice"]),
        n("Add", ["ids_twice", "text_channels"], ["asr_tok"]),
    ]
    inits = [
        const("four", [4.0], F, []), const("quarter_past_one", [1.25], F, []), const("two", [2.0], F, []),
        const("axis1", [1], I64),
        const("prosody_channels", channels(PROSODY), F, [1, PROSODY, 1]),
        const("text_channels", channels(TEXT), F, [1, TEXT, 1]),
    ]
    model = graph(nodes, "morvique_text", [vi("input_ids", I32, [1, "n"])],
                  [vi("duration", F, [1, "n"]), vi("d", F, [1, PROSODY, "n"]), vi("asr_tok", F, [1, TEXT, "n"])], inits)
    os.makedirs(folder, exist_ok=True)
    write(model, os.path.join(folder, "model.onnx"))


def acoustic_model(folder):
    nodes = [
        n("Gather", ["en", "last_prosody"], ["p_raw"], axis=1),
        n("Sub", ["p_raw", "prosody_offset"], ["p"]),
        n("Gather", ["asr", "last_text"], ["q_raw"], axis=1),
        n("Sub", ["q_raw", "text_offset"], ["q_twice"]),
        n("Mul", ["q_twice", "half"], ["q"]),
        n("Add", ["p", "q"], ["pq"]),
        n("Mul", ["pq", "sixty"], ["pq60"]),
        n("Add", ["pq60", "base"], ["freq"]),
        n("Reshape", ["freq", "frames_by_one"], ["freq_col"]),
        n("Mul", ["freq_col", "step"], ["phase"]),
        n("Sin", ["phase"], ["wave"]),
        n("Mul", ["wave", "half"], ["tone"]),
        n("Reshape", ["tone", "flat"], ["tone_flat"]),
        n("Reshape", ["noise", "flat"], ["noise_flat"]),
        n("Mul", ["noise_flat", "noise_level"], ["noise_small"]),
        n("Add", ["tone_flat", "noise_small"], ["audio"]),
    ]
    inits = [
        const("last_prosody", [PROSODY - 1], I64), const("last_text", [TEXT - 1], I64),
        const("prosody_offset", [1000.0 * (PROSODY - 1)], F, []), const("text_offset", [1000.0 * (TEXT - 1)], F, []),
        const("half", [0.5], F, []), const("sixty", [60.0], F, []), const("base", [200.0], F, []),
        const("frames_by_one", [1, -1, 1], I64), const("flat", [1, -1], I64),
        const("step", [2.0 * math.pi * m / RATE for m in range(HOP)], F, [HOP]),
        const("noise_level", [0.001], F, []),
    ]
    model = graph(nodes, "morvique_acoustic",
                  [vi("en", F, [1, PROSODY, "T"]), vi("asr", F, [1, TEXT, "T"]), vi("noise", F, [1, 1, "S"])],
                  [vi("audio", F, [1, "S"])], inits)
    os.makedirs(folder, exist_ok=True)
    write(model, os.path.join(folder, "model.onnx"))


def repo(folder, vocab="1"):
    text_model(os.path.join(folder, "MorviqueText.mlmodelc"))
    acoustic_model(os.path.join(folder, "MorviqueAcoustic.mlmodelc"))
    if vocab != "0":
        with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
            json.dump(VOCAB, out, ensure_ascii=False)


def frontend(folder):
    g2p_fixtures.english(folder, script=G2P_SCRIPT)
    for name, content in (("g2p_vocab.json", G2P_VOCAB), ("us_lexicon_cache.json", LEXICON)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            json.dump(content, out, ensure_ascii=False)


if __name__ == "__main__":
    run_kind({"text": text_model, "acoustic": acoustic_model, "repo": repo, "frontend": frontend}, __doc__, sys.argv)
