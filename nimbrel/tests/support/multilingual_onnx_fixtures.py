#!/usr/bin/python3
"""A multilingual streaming model folder with real graphs, made with python3-onnx.

usage: multilingual_onnx_fixtures.py folder <folder> [key=value ...]

Writes "metadata.json" and "tokenizer.json" (multilingual_fixtures.py: the
blank is 51, "<xx>" language tags 40-50, 4 "▁hello", 5 "▁world", 6 "s", ...)
and the graphs under the names the recogniser loads ("<name>.mlmodelc/model.onnx").
Results are exact.

Encoder ("encoder"): a chunk of C mel frames (option chunk_mel_frames, a
multiple of 8) gives T = C / 8 frames of 8 mel frames each. It reads its
global frame number g from "cache_channel" (element 0) and counts its calls
in "cache_time" (element 0): every element of "cache_channel" grows by T,
of "cache_time" by 1, and "cache_len" by T per call, so caches that are not
handed over, or handed over twice, shift every later frame. A frame is loud
when the bin-mean log-mel of each of its 8 new mel frames is above -10
(digital silence is -16.6; the 9 cached mel frames play no part). A loud
frame at global frame g carries the codes the script gives for g (none:
zeros), a quiet frame zeros. "encoded" [1, encoder_dim, T] holds, along
axis 1: 0 c0 (first token), 1 c1 (second token of the frame), 2 alt (a
token scored just below the plain choice), 3 the call number (cache_time
before the call), 4 g, 5 "cache_len" before the call, 6 "prompt_id",
7 1 when loud; further elements 0. "encoder_proj" [1, T, 640] holds the
same 8 values at the start of each row, then in element 8 the number of the
9 cached mel frames in front of the chunk whose bin-mean log-mel is above
-10 (a zero-filled cache counts 9), zeros after (option proj=0 drops the output).

Decode graphs, all on the same rule with f the fed token ("token", or
element 0 of the bare decoder's "decoder_out"): blank when f = c1 != 0;
else c1 (blank when c1 = 0) when f = c0 != 0 or f = alt != 0; else c0
(blank when c0 = 0). So a frame gives at most its two tokens, and a frame
whose c0 equals the last token emitted gives only its c1. "logits" [.., 52]: 10 at
the chosen id; 9 at alt while the frame's first symbol is being chosen (the
state "else c0"), 0 elsewhere. "token_id" (int32 [1]) is the chosen id.
Every decoder step gives h_out = h_in + 1 and c_out = c_in + f, so the kept
state counts the emitted tokens (h) and sums the tokens fed at each
emission (c). "decoder_out" [1, 640, 1] is f in element 0, zeros else.
The batched joint scores K rows of "encoder_proj" [1, K, 640] against one
"decoder" [1, 640, 1]: "logits" [1, K, 1, 52], row by row the same rule.

Options (defaults in brackets):
  layout=[b1]|b2|b3|bare   the per-token graph: "decoder_joint" (B1),
                           "decoder_joint_argmax" (B2), "decoder_joint_noencproj"
                           (B3) or the bare "decoder" + "joint"
  extra=[]|b1              also the B1 "decoder_joint" beside the chosen
                           layout (the graph a B2 folder may carry for biasing)
  batched=[0]|1            also "joint_noencproj_batched" with the bare
                           "decoder" + "joint" it needs; k=[3] its rows
  proj=[1]|0               the encoder writes "encoder_proj"
  stateful=[0]|1           the encoder keeps "cache_channel" and "cache_time" as
                           model state of those names (model.json), not as inputs
  script=g:c0[.c1][/alt],...   codes by global frame (ids, integers; g < 4095,
                           later frames carry none)
  chunk_mel_frames=[32] encoder_dim=[8] decoder_hidden=[4] decoder_layers=[2]
                           written to metadata.json, with total_mel_frames
                           = chunk_mel_frames + 9, chunk_ms = 10 x chunk_mel_frames,
                           cache_channel_shape [1, 2, 3, 4], cache_time_shape [1, 2, 4, 2]
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "tests", "support"))
sys.path.insert(0, HERE)
from onnx_fixtures import const, graph, vi, write_bundle  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402
from multilingual_fixtures import BLANK  # noqa: E402

F, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
MELS, PRE, GROUP, WIDTH, CODES = 128, 9, 8, 640, 8
LOGITS = BLANK + 1
THRESHOLD = -10.0
TABLE = 4096
PLAIN, ALT = 10.0, 9.0
CHANNEL, TIME = [1, 2, 3, 4], [1, 2, 4, 2]
n = helper.make_node


def parse_script(text):
    tables = [[0.0] * TABLE for _ in range(3)]
    for item in filter(None, text.split(",")):
        frame, codes = item.split(":")
        first, _, alt = codes.partition("/")
        ids = first.split(".") if first else []
        g = int(frame)
        if not 0 <= g < TABLE - 1:
            sys.exit("script frame out of range: " + frame)
        if ids:
            tables[0][g] = float(int(ids[0]))
        if len(ids) > 1:
            tables[1][g] = float(int(ids[1]))
        if alt:
            tables[2][g] = float(int(alt))
    return tables


def encoder(folder, chunk_mel, dim, script, proj, stateful):
    frames = chunk_mel // GROUP
    total = chunk_mel + PRE
    tables = parse_script(script)
    nodes = [
        # g of each frame, the call number and the length before the call
        n("Reshape", ["cache_channel", "c_flat"], ["e_ch_flat"]),
        n("Slice", ["e_ch_flat", "c_zero", "c_one", "c_zero"], ["e_g0"]),
        n("Reshape", ["cache_time", "c_flat"], ["e_tm_flat"]),
        n("Slice", ["e_tm_flat", "c_zero", "c_one", "c_zero"], ["e_call"]),
        n("Add", ["e_g0", "e_range"], ["e_g"]),                                   # [1, T]
        n("Cast", ["cache_len"], ["e_len"], to=F),
        n("Cast", ["prompt_id"], ["e_prompt"], to=F),
        # loud frames
        n("ReduceMean", ["mel"], ["e_bin_mean"], axes=[1], keepdims=0),           # [1, total]
        n("Slice", ["e_bin_mean", "e_new_start", "e_new_end", "c_one"], ["e_new"]),
        n("Reshape", ["e_new", "e_group_shape"], ["e_groups"]),                   # [1, T, 8]
        n("ReduceMin", ["e_groups"], ["e_group_min"], axes=[2], keepdims=0),      # [1, T]
        n("Greater", ["e_group_min", "e_threshold"], ["e_loud"]),
        n("Cast", ["e_loud"], ["e_loud_f"], to=F),
        # script codes of loud frames
        n("Cast", ["e_g"], ["e_g_i"], to=I64),
        n("Min", ["e_g_i", "e_last"], ["e_index"]),
    ]
    rows = []
    for k, name in enumerate(("c0", "c1", "alt")):
        nodes += [n("Gather", ["e_table_" + name, "e_index"], ["e_raw_" + name]),
                  n("Mul", ["e_raw_" + name, "e_loud_f"], ["e_" + name])]
        rows.append("e_" + name)
    nodes += [n("Expand", ["e_call", "e_row_shape"], ["e_call_row"]),
              n("Expand", ["e_len", "e_row_shape"], ["e_len_row"]),
              n("Expand", ["e_prompt", "e_row_shape"], ["e_prompt_row"])]
    rows += ["e_call_row", "e_g", "e_len_row", "e_prompt_row", "e_loud_f"]
    unsqueezed = []
    for row in rows:
        nodes.append(n("Unsqueeze", [row, "c_one"], [row + "_3"]))               # [1, 1, T]
        unsqueezed.append(row + "_3")
    nodes += [n("Concat", unsqueezed, ["e_codes"], axis=1),                       # [1, 8, T]
              n("Pad", ["e_codes", "e_enc_pads"], ["encoded"]),
              n("Transpose", ["e_codes"], ["e_rows"], perm=[0, 2, 1]),            # [1, T, 8]
              n("Add", ["cache_channel", "e_step_f"], ["cache_channel_out"]),
              n("Add", ["cache_time", "c_one_f"], ["cache_time_out"]),
              n("Add", ["cache_len", "e_step_i"], ["cache_len_out"])]
    outputs = [vi("encoded", F, [1, dim, frames]), vi("cache_channel_out", F, CHANNEL), vi("cache_time_out", F, TIME),
               vi("cache_len_out", I32, [1])]
    if proj:
        nodes += [n("Slice", ["e_bin_mean", "c_zero", "e_new_start", "c_one"], ["e_cached"]),   # [1, 9]
                  n("Greater", ["e_cached", "e_threshold"], ["e_cached_loud"]),
                  n("Cast", ["e_cached_loud"], ["e_cached_loud_f"], to=F),
                  n("ReduceSum", ["e_cached_loud_f", "c_one"], ["e_cached_count"], keepdims=1),  # [1, 1]
                  n("Expand", ["e_cached_count", "e_row_shape"], ["e_cached_row"]),
                  n("Unsqueeze", ["e_cached_row", "e_axis2"], ["e_cached_col"]),               # [1, T, 1]
                  n("Concat", ["e_rows", "e_cached_col"], ["e_proj_rows"], axis=2),              # [1, T, 9]
                  n("Pad", ["e_proj_rows", "e_proj_pads"], ["encoder_proj"])]
        outputs.insert(1, vi("encoder_proj", F, [1, frames, WIDTH]))
    inits = [const("c_flat", [-1], I64), const("c_zero", [0], I64), const("c_one", [1], I64), const("c_one_f", [1.0], F),
             const("e_range", [float(t) for t in range(frames)], F, [1, frames]),
             const("e_new_start", [PRE], I64), const("e_new_end", [PRE + frames * GROUP], I64),
             const("e_group_shape", [1, frames, GROUP], I64), const("e_threshold", [THRESHOLD], F),
             const("e_last", [TABLE - 1], I64), const("e_row_shape", [1, frames], I64),
             const("e_enc_pads", [0, 0, 0, 0, dim - CODES, 0], I64), const("e_proj_pads", [0, 0, 0, 0, 0, WIDTH - CODES - 1], I64),
             const("e_axis2", [2], I64),
             const("e_step_f", [float(frames)], F), const("e_step_i", [frames], I32)]
    for table, name in zip(tables, ("c0", "c1", "alt")):
        inits.append(const("e_table_" + name, table, F))
    write_bundle(folder, "encoder.mlmodelc", graph(
        nodes, "encoder",
        [vi("mel", F, [1, MELS, total]), vi("mel_length", I32, [1]), vi("cache_channel", F, CHANNEL),
         vi("cache_time", F, TIME), vi("cache_len", I32, [1]), vi("prompt_id", I32, [1])], outputs, inits))
    if stateful:
        with open(os.path.join(folder, "encoder.mlmodelc", "model.json"), "w", encoding="utf-8") as out:
            json.dump({"states": [{"name": name, "input": name, "output": name + "_out"}
                                  for name in ("cache_channel", "cache_time")]}, out)
    return frames


def rule(codes, fed):
    """Nodes from "<codes>" [rows, >=3] and "<fed>" [rows or 1, 1] to "r_logits"
    [rows, 52] and "r_token" [rows, 1] (float)."""
    nodes = [n("Slice", [codes, "r_c0_at", "r_c1_at", "r_axis"], ["r_c0"]),
             n("Slice", [codes, "r_c1_at", "r_alt_at", "r_axis"], ["r_c1"]),
             n("Slice", [codes, "r_alt_at", "r_end_at", "r_axis"], ["r_alt"])]
    for name in ("c0", "c1", "alt"):
        nodes += [n("Equal", ["r_" + name, "r_zero"], ["r_" + name + "_none"]),
                  n("Not", ["r_" + name + "_none"], ["r_" + name + "_some"]),
                  n("Equal", ["r_" + name, fed], ["r_" + name + "_fed0"]),
                  n("And", ["r_" + name + "_fed0", "r_" + name + "_some"], ["r_" + name + "_fed"])]
    nodes += [n("Or", ["r_c0_fed", "r_alt_fed"], ["r_first_done"]),
              n("Where", ["r_c1_some", "r_c1", "r_blank"], ["r_second"]),
              n("Where", ["r_c0_some", "r_c0", "r_blank"], ["r_first"]),
              n("Where", ["r_first_done", "r_second", "r_first"], ["r_pick0"]),
              n("Where", ["r_c1_fed", "r_blank", "r_pick0"], ["r_token"]),
              n("Or", ["r_c1_fed", "r_first_done"], ["r_past_first"]),
              n("Not", ["r_past_first"], ["r_choosing_first"]),
              n("And", ["r_choosing_first", "r_alt_some"], ["r_alt_on"]),
              n("Cast", ["r_alt_on"], ["r_alt_on_f"], to=F),
              n("Equal", ["r_ids", "r_token"], ["r_hot"]),
              n("Cast", ["r_hot"], ["r_hot_f"], to=F),
              n("Mul", ["r_hot_f", "r_plain"], ["r_plain_scores"]),
              n("Equal", ["r_ids", "r_alt"], ["r_alt_hot"]),
              n("Cast", ["r_alt_hot"], ["r_alt_hot_f"], to=F),
              n("Mul", ["r_alt_hot_f", "r_alt_on_f"], ["r_alt_hot_on"]),
              n("Mul", ["r_alt_hot_on", "r_alt_score"], ["r_alt_scores"]),
              n("Add", ["r_plain_scores", "r_alt_scores"], ["r_logits"])]
    inits = [const("r_c0_at", [0], I64), const("r_c1_at", [1], I64), const("r_alt_at", [2], I64), const("r_end_at", [3], I64),
             const("r_axis", [1], I64), const("r_zero", [0.0], F), const("r_blank", [float(BLANK)], F),
             const("r_ids", [float(i) for i in range(LOGITS)], F, [1, LOGITS]), const("r_plain", [PLAIN], F),
             const("r_alt_score", [ALT], F)]
    return nodes, inits


def state_nodes(fed):
    return ([n("Add", ["h_in", "s_one"], ["h_out"]), n("Reshape", [fed, "s_scalar"], ["s_fed"]),
             n("Add", ["c_in", "s_fed"], ["c_out"])],
            [const("s_one", [1.0], F), const("s_scalar", [1], I64)])


def token_inputs(state):
    return [vi("token", I32, [1, 1]), vi("token_length", I32, [1]), vi("h_in", F, state), vi("c_in", F, state)]


def fused(folder, bundle, dim, state, kind):
    """B1 ("encoder" in, "logits" out), B2 ("token_id" out) or B3 ("encoder_proj" in)."""
    step = "encoder_proj" if kind == "b3" else "encoder"
    nodes = [n("Cast", ["token"], ["f_fed"], to=F),                                # [1, 1]
             n("Reshape", [step, "f_row"], ["f_codes"])]                           # [1, D]
    rule_nodes, inits = rule("f_codes", "f_fed")
    s_nodes, s_inits = state_nodes("f_fed")
    nodes += rule_nodes + s_nodes
    inits += s_inits + [const("f_row", [1, -1], I64)]
    if kind == "b2":
        nodes += [n("Reshape", ["r_token", "c_flat"], ["f_token_flat"]), n("Cast", ["f_token_flat"], ["token_id"], to=I32)]
        inits.append(const("c_flat", [-1], I64))
        scores = vi("token_id", I32, [1])
    else:
        nodes.append(n("Reshape", ["r_logits", "f_logit_shape"], ["logits"]))
        inits.append(const("f_logit_shape", [1, 1, 1, LOGITS], I64))
        scores = vi("logits", F, [1, 1, 1, LOGITS])
    step_input = vi("encoder_proj", F, [1, 1, WIDTH]) if kind == "b3" else vi("encoder", F, [1, dim, 1])
    write_bundle(folder, bundle, graph(nodes, bundle.split(".")[0], token_inputs(state) + [step_input],
                                       [scores, vi("h_out", F, state), vi("c_out", F, state)], inits))


def bare(folder, dim, state):
    nodes = [n("Cast", ["token"], ["d_fed"], to=F),                                # [1, 1]
             n("Reshape", ["d_fed", "d_one3"], ["d_fed3"]),
             n("Pad", ["d_fed3", "d_pads"], ["decoder_out"])]                      # [1, 640, 1]
    s_nodes, inits = state_nodes("d_fed")
    inits += [const("d_one3", [1, 1, 1], I64), const("d_pads", [0, 0, 0, 0, WIDTH - 1, 0], I64)]
    write_bundle(folder, "decoder.mlmodelc", graph(nodes + s_nodes, "decoder", token_inputs(state),
                                                   [vi("decoder_out", F, [1, WIDTH, 1]), vi("h_out", F, state),
                                                    vi("c_out", F, state)], inits))
    nodes = [n("Reshape", ["encoder", "j_row"], ["j_codes"]), n("Reshape", ["decoder", "j_row"], ["j_dec"]),
             n("Slice", ["j_dec", "j_zero", "j_one", "j_axis"], ["j_fed"])]
    rule_nodes, inits = rule("j_codes", "j_fed")
    nodes += rule_nodes + [n("Reshape", ["r_logits", "j_logit_shape"], ["logits"])]
    inits += [const("j_row", [1, -1], I64), const("j_zero", [0], I64), const("j_one", [1], I64), const("j_axis", [1], I64),
              const("j_logit_shape", [1, 1, 1, LOGITS], I64)]
    write_bundle(folder, "joint.mlmodelc", graph(nodes, "joint", [vi("encoder", F, [1, dim, 1]), vi("decoder", F, [1, WIDTH, 1])],
                                                 [vi("logits", F, [1, 1, 1, LOGITS])], inits))


def batched(folder, k):
    nodes = [n("Reshape", ["encoder_proj", "b_rows"], ["b_codes"]),                # [K, 640]
             n("Reshape", ["decoder", "b_row"], ["b_dec"]),
             n("Slice", ["b_dec", "b_zero", "b_one", "b_axis"], ["b_fed"])]         # [1, 1]
    rule_nodes, inits = rule("b_codes", "b_fed")
    nodes += rule_nodes + [n("Reshape", ["r_logits", "b_logit_shape"], ["logits"])]
    inits += [const("b_rows", [k, WIDTH], I64), const("b_row", [1, -1], I64), const("b_zero", [0], I64), const("b_one", [1], I64),
              const("b_axis", [1], I64), const("b_logit_shape", [1, k, 1, LOGITS], I64)]
    write_bundle(folder, "joint_noencproj_batched.mlmodelc", graph(
        nodes, "joint_noencproj_batched", [vi("encoder_proj", F, [1, k, WIDTH]), vi("decoder", F, [1, WIDTH, 1])],
        [vi("logits", F, [1, k, 1, LOGITS])], inits))


def make_folder(folder, layout="b1", extra="", batched_joint="0", k="3", proj="1", stateful="0", script="", chunk_mel_frames="32",
                encoder_dim="8", decoder_hidden="4", decoder_layers="2"):
    chunk_mel, dim, hidden, layers = int(chunk_mel_frames), int(encoder_dim), int(decoder_hidden), int(decoder_layers)
    if chunk_mel % GROUP or chunk_mel <= 0 or dim < CODES:
        sys.exit("chunk_mel_frames must be a positive multiple of 8 and encoder_dim at least 8")
    if layout not in ("b1", "b2", "b3", "bare"):
        sys.exit("unknown layout " + layout)
    if extra not in ("", "b1"):
        sys.exit("unknown extra graph " + extra)
    subprocess.run([sys.executable, os.path.join(HERE, "multilingual_fixtures.py"), "folder", folder,
                    "chunk_mel_frames=%d" % chunk_mel, "chunk_ms=%d" % (10 * chunk_mel), "total_mel_frames=%d" % (chunk_mel + PRE),
                    "pre_encode_cache=%d" % PRE, "mel_features=%d" % MELS, "encoder_dim=%d" % dim,
                    "decoder_hidden=%d" % hidden, "decoder_layers=%d" % layers], check=True)
    path = os.path.join(folder, "metadata.json")
    with open(path, encoding="utf-8") as f:
        metadata = json.load(f)
    metadata["cache_channel_shape"], metadata["cache_time_shape"] = CHANNEL, TIME
    with open(path, "w", encoding="utf-8") as f:
        json.dump(metadata, f, indent=2)

    encoder(folder, chunk_mel, dim, script, proj == "1", stateful == "1")
    state = [layers, 1, hidden]
    if layout == "bare" or batched_joint == "1":
        bare(folder, dim, state)
    if layout != "bare":
        fused(folder, {"b1": "decoder_joint", "b2": "decoder_joint_argmax", "b3": "decoder_joint_noencproj"}[layout] + ".mlmodelc",
              dim, state, layout)
    if extra == "b1" and layout != "b1":
        fused(folder, "decoder_joint.mlmodelc", dim, state, "b1")
    if batched_joint == "1":
        batched(folder, int(k))


def main(argv):
    if len(argv) < 3 or argv[1] != "folder":
        sys.exit(__doc__)
    options = dict(arg.split("=", 1) for arg in argv[3:])
    if "batched" in options:
        options["batched_joint"] = options.pop("batched")
    os.makedirs(argv[2], exist_ok=True)
    make_folder(argv[2], **options)


if __name__ == "__main__":
    main(sys.argv)
