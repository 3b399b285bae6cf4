#!/usr/bin/python3
"""Safetensors files for tests, in the published layout: an 8-byte
little-endian header length, a UTF-8 JSON header, then the data section.
This is the one writer; pocket_tts_fixtures.py builds its voices on it.

usage: safetensors_fixtures.py chatterbox-tables <file> [rows=2454,8194,256,1024] [width=1024] [dtype=F32|F16]
       safetensors_fixtures.py chatterbox-voice <file> [cond=34] [tokens=150] [frames=300] [width=1024]
                                                [embedding=192] [dtype=F32|F16]
       safetensors_fixtures.py hostile <file> case=<case>

Chatterbox tables: "text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb",
each [rows, width]; value (r, c) of table k (in that order) is
128 * k + ((7 * r + c) % 512) / 4, exact in F16 as well as F32.
Chatterbox voice: "t3_cond_emb" [1, cond, width] with value (r, c) =
((7 * r + c) % 512) / 4; "prompt_feat" [1, frames, 80] with value (f, b) =
f + b / 128; "prompt_token" I32 [1, tokens] holding i % 6561;
"embedding" [1, embedding] holding i / 4.

Hostile cases (each a small file, tensor "t" unless said otherwise):
  seven_bytes (a 7-byte file), zero_header (header length 0),
  whole_header (header length = file size - 8, every tensor [0, 0]),
  metadata_string ("__metadata__" is a string, tensor valid),
  length_negative (header length 2^64 - 1), length_past (header length one
  past the file), not_json, not_object (a JSON array), empty_entry ({}),
  no_dtype, past_end (end offset one past the data), three_offsets,
  reversed_offsets ([8, 4]), negative_offset ([-4, 4]), huge_offsets
  (offsets near 2^63), negative_dim, fractional_dim (shape [2.5]),
  string_dim, f16_odd (an F16 tensor of 7 bytes), bf16 (an even BF16 tensor),
  i32_as_f32 (an F32 tensor), short_table (shape [3, 4], 11 floats),
  scalar (shape [], one float 2.5), huge_shape (shape [2^62, 2^62, 1] with no
  data), deep_metadata ("__metadata__" nested 100000 arrays deep),
  late_bad_entry ("a" valid, "z" with an end past the data).
"""
import json
import struct
import sys

import numpy as np


def layout(tensors):
    """Header members and data section for [name, dtype, shape, raw bytes]
    entries, stored back to back in the given order."""
    header = {}
    data = b""
    for name, dtype, shape, raw in tensors:
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [len(data), len(data) + len(raw)]}
        data += raw
    return header, data


def serialize(header, data, text=None, length=None):
    """The file: header text (JSON of `header` unless given), padded with
    blanks to a multiple of 8 as the published writers do, then the data.
    `length` overrides the length field."""
    if text is None:
        text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    if length is None:
        length = len(text)
    return struct.pack("<Q", length) + text + data


def floats(values, dtype):
    return np.asarray(values, dtype=np.float64).astype("<f2" if dtype == "F16" else "<f4").tobytes()


def chatterbox_tables(rows="2454,8194,256,1024", width=1024, dtype="F32"):
    width = int(width)
    names = ["text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb"]
    tensors = []
    for k, (name, count) in enumerate(zip(names, [int(r) for r in rows.split(",")])):
        r = np.arange(count, dtype=np.int64)[:, None]
        c = np.arange(width, dtype=np.int64)[None, :]
        values = 128 * k + ((7 * r + c) % 512) / 4.0
        tensors.append([name, dtype, [count, width], floats(values, dtype)])
    return serialize(*layout(tensors))


def chatterbox_voice(cond=34, tokens=150, frames=300, width=1024, embedding=192, dtype="F32"):
    cond, tokens, frames, width, embedding = int(cond), int(tokens), int(frames), int(width), int(embedding)
    r = np.arange(cond, dtype=np.int64)[:, None]
    c = np.arange(width, dtype=np.int64)[None, :]
    f = np.arange(frames, dtype=np.int64)[:, None]
    b = np.arange(80, dtype=np.int64)[None, :]
    tensors = [
        ["t3_cond_emb", dtype, [1, cond, width], floats(((7 * r + c) % 512) / 4.0, dtype)],
        ["prompt_token", "I32", [1, tokens], (np.arange(tokens) % 6561).astype("<i4").tobytes()],
        ["prompt_feat", dtype, [1, frames, 80], floats(f + b / 128.0, dtype)],
        ["embedding", dtype, [1, embedding], floats(np.arange(embedding) / 4.0, dtype)],
    ]
    return serialize(*layout(tensors))


def hostile(case):
    four = floats([1.0, 2.0, 3.0, 4.0], "F32")
    header, data = layout([["t", "F32", [4], four]])
    t = header["t"]
    text = None
    length = None
    if case == "seven_bytes":
        return b"\x10\x00\x00\x00\x00\x00\x00"
    if case == "zero_header":
        return struct.pack("<Q", 0)
    if case == "whole_header":
        header = {"t": {"dtype": "F32", "shape": [0, 4], "data_offsets": [0, 0]},
                  "u": {"dtype": "I32", "shape": [0], "data_offsets": [0, 0]}}
        data = b""
    elif case == "metadata_string":
        header["__metadata__"] = "format pt"
    elif case == "length_negative":
        length = 2**64 - 1
    elif case == "length_past":
        body = serialize(header, data)
        length = len(body) - 8 + 1
    elif case == "not_json":
        text = b'{"t": '
    elif case == "not_object":
        text = b"[1, 2, 3]"
    elif case == "empty_entry":
        header["t"] = {}
    elif case == "no_dtype":
        del t["dtype"]
    elif case == "past_end":
        t["data_offsets"][1] = len(data) + 1
    elif case == "three_offsets":
        t["data_offsets"].append(16)
    elif case == "reversed_offsets":
        t["data_offsets"] = [8, 4]
    elif case == "negative_offset":
        t["data_offsets"] = [-4, 4]
    elif case == "huge_offsets":
        t["data_offsets"] = [2**63 - 16, 2**63 - 1]
    elif case == "negative_dim":
        t["shape"] = [-1, 4]
    elif case == "fractional_dim":
        t["shape"] = [2.5]
    elif case == "string_dim":
        t["shape"] = ["4"]
    elif case == "f16_odd":
        header, data = layout([["t", "F16", [3], b"\x00\x3c\x00\x40\x00\x42\x00"]])
    elif case == "bf16":
        header, data = layout([["t", "BF16", [2], b"\x80\x3f\x00\x40"]])
    elif case == "i32_as_f32":
        pass
    elif case == "short_table":
        header, data = layout([["t", "F32", [3, 4], floats(range(11), "F32")]])
    elif case == "scalar":
        header, data = layout([["t", "F32", [], floats([2.5], "F32")]])
    elif case == "huge_shape":
        header, data = layout([["t", "F32", [2**62, 2**62, 1], b""]])
    elif case == "deep_metadata":
        text = (b'{"__metadata__": ' + b"[" * 100000 + b"]" * 100000 + b', "t": ' +
                json.dumps(t).encode() + b"}")
    elif case == "late_bad_entry":
        header, data = layout([["a", "F32", [4], four]])
        header["z"] = {"dtype": "F32", "shape": [4], "data_offsets": [0, len(data) + 4]}
    else:
        sys.exit("unknown case " + case)
    return serialize(header, data, text, length)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    opts = dict(a.split("=", 1) for a in argv[3:])
    if argv[1] == "chatterbox-tables":
        blob = chatterbox_tables(**opts)
    elif argv[1] == "chatterbox-voice":
        blob = chatterbox_voice(**opts)
    elif argv[1] == "hostile":
        blob = hostile(opts["case"])
    else:
        sys.exit(__doc__)
    with open(argv[2], "wb") as out:
        out.write(blob)


if __name__ == "__main__":
    main(sys.argv)
