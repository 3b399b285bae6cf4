#!/usr/bin/python3
"""Generated Whisper-shaped models for the pipeline tests (python3-onnx).

usage: whisper_models.py <variant folder> [key=value ...]

Writes MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and TextDecoder.mlmodelc
(each holding model.onnx) and the tokenizer files into the folder.

The decoder ignores the audio: at step t ("cache_length") it puts the logit
margin[t] on token script[t] and 0 on every other token, so a test chooses
both the tokens and their log-probabilities. Its key update at step t is t + 1
in every row; its value update is the largest key already in the cache plus
one, so value column t is t + 1 only when the caller wrote key column t - 1.
With alignment=1 it also returns "alignment_heads_weights" [1, W], one-hot on
frame frames[t].

Options (defaults in brackets):
  script=50259,50359,50364,...  tokens by step (comma separated) [end of text]
  margins=20,20,...             logit of the scripted token by step [20]
  frames=0,1,...                alignment frame by step [0]
  vocab=51865  embed=8  positions=224  window=1500  alignment=0
  encoder_embed=<embed>         width of the encoder output, when it differs
                                from the cache width (layers x model width)
  mel=cheap|real   cheap: frame means of the audio; real: a log-mel front end
  tokenizer=<folder of the Whisper-shaped tokenizer fixture> (copied, with
                                the timestamp tokens up to <|30.00|> added)
"""
import json
import os
import subprocess
import sys

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper, save

OPSET = [helper.make_opsetid("", 13)]
F, H, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64


def save_model(nodes, name, inputs, outputs, initializers, folder):
    os.makedirs(folder, exist_ok=True)
    model = helper.make_model(helper.make_graph(nodes, name, inputs, outputs, initializers), opset_imports=OPSET,
                              producer_name="orvanta-tests")
    model.ir_version = 8
    checker.check_model(model)
    save(model, os.path.join(folder, "model.onnx"))


def const(name, values, dtype):
    return numpy_helper.from_array(np.asarray(values, dtype=dtype), name)


def cheap_mel(folder, samples=480000, mels=80, frames=3000):
    per = samples // frames
    nodes = [
        helper.make_node("Reshape", ["audio", "framed"], ["grouped"]),
        helper.make_node("Abs", ["grouped"], ["magnitude"]),
        helper.make_node("ReduceMean", ["magnitude"], ["level"], axes=[2], keepdims=0),
        helper.make_node("Expand", ["level", "bands"], ["spread"]),
        helper.make_node("Reshape", ["spread", "shape"], ["melspectrogram_features"]),
    ]
    save_model(nodes, "mel", [helper.make_tensor_value_info("audio", F, [samples])],
               [helper.make_tensor_value_info("melspectrogram_features", F, [1, mels, 1, frames])],
               [const("framed", [1, frames, per], np.int64), const("bands", [mels, frames], np.int64),
                const("shape", [1, mels, 1, frames], np.int64)], folder)


def real_mel(folder):
    source = os.environ.get("ORVANTA_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    script = os.path.join(source, "platform/tests/support/onnx_fixtures.py")
    subprocess.check_call(["/usr/bin/python3", script, "log_mel", folder])


def encoder(folder, embed, window, mels=80, frames=3000):
    nodes = [
        helper.make_node("ReduceMean", ["melspectrogram_features"], ["level"], axes=[1], keepdims=1),
        helper.make_node("Reshape", ["level", "paired"], ["pairs"]),
        helper.make_node("ReduceMean", ["pairs"], ["frameLevel"], axes=[4], keepdims=0),
        helper.make_node("Expand", ["frameLevel", "outShape"], ["wide"]),
        helper.make_node("Cast", ["wide"], ["encoder_output_embeds"], to=H),
    ]
    save_model(nodes, "encoder", [helper.make_tensor_value_info("melspectrogram_features", F, [1, mels, 1, frames])],
               [helper.make_tensor_value_info("encoder_output_embeds", H, [1, embed, 1, window])],
               [const("paired", [1, 1, 1, window, frames // window], np.int64),
                const("outShape", [1, embed, 1, window], np.int64)], folder)


def decoder(folder, script, margins, frames, vocab, embed, positions, window, alignment, encoder_embed):
    table = np.full(positions, 50257, dtype=np.int64)
    table[:len(script)] = script[:positions]
    margin = np.full(positions, 20.0, dtype=np.float32)
    margin[:len(margins)] = margins[:positions]
    frame = np.zeros(positions, dtype=np.int64)
    frame[:len(frames)] = frames[:positions]
    nodes = [
        helper.make_node("Cast", ["cache_length"], ["step"], to=I64),
        helper.make_node("Gather", ["script", "step"], ["token"]),
        helper.make_node("Gather", ["margins", "step"], ["margin"]),
        helper.make_node("OneHot", ["token", "vocab", "offOn"], ["hot"], axis=-1),
        helper.make_node("Mul", ["hot", "margin"], ["scores"]),
        helper.make_node("Reshape", ["scores", "logitsShape"], ["scores3"]),
        helper.make_node("Cast", ["scores3"], ["logits"], to=H),
        helper.make_node("Cast", ["step"], ["stepF"], to=F),
        helper.make_node("Add", ["stepF", "oneF"], ["nextF"]),
        helper.make_node("Reshape", ["nextF", "unit"], ["next4"]),
        helper.make_node("Expand", ["next4", "updateShape"], ["keyF"]),
        helper.make_node("Cast", ["keyF"], ["key_cache_updates"], to=H),
        helper.make_node("Cast", ["key_cache"], ["keysF"], to=F),
        helper.make_node("ReduceMax", ["keysF"], ["largest"], keepdims=1),
        helper.make_node("Add", ["largest", "oneF"], ["valueOne"]),
        helper.make_node("Expand", ["valueOne", "updateShape"], ["valueF"]),
        helper.make_node("Cast", ["valueF"], ["value_cache_updates"], to=H),
    ]
    initializers = [
        const("script", table, np.int64), const("margins", margin, np.float32), const("vocab", [vocab], np.int64),
        const("offOn", [0.0, 1.0], np.float32), const("logitsShape", [1, 1, vocab], np.int64),
        const("oneF", [1.0], np.float32), const("unit", [1, 1, 1, 1], np.int64),
        const("updateShape", [1, embed, 1, 1], np.int64),
    ]
    outputs = [helper.make_tensor_value_info("logits", H, [1, 1, vocab]),
               helper.make_tensor_value_info("key_cache_updates", H, [1, embed, 1, 1]),
               helper.make_tensor_value_info("value_cache_updates", H, [1, embed, 1, 1])]
    if alignment:
        nodes += [helper.make_node("Gather", ["frames", "step"], ["frame"]),
                  helper.make_node("OneHot", ["frame", "window", "offOn"], ["peak"], axis=-1),
                  helper.make_node("Cast", ["peak"], ["alignment_heads_weights"], to=H)]
        initializers += [const("frames", frame, np.int64), const("window", [window], np.int64)]
        outputs.append(helper.make_tensor_value_info("alignment_heads_weights", H, [1, window]))
    inputs = [
        helper.make_tensor_value_info("input_ids", I32, [1]),
        helper.make_tensor_value_info("cache_length", I32, [1]),
        helper.make_tensor_value_info("key_cache", H, [1, embed, 1, positions]),
        helper.make_tensor_value_info("value_cache", H, [1, embed, 1, positions]),
        helper.make_tensor_value_info("kv_cache_update_mask", I32, [1, positions]),
        helper.make_tensor_value_info("encoder_output_embeds", H, [1, encoder_embed, 1, window]),
        helper.make_tensor_value_info("decoder_key_padding_mask", H, [1, positions]),
    ]
    save_model(nodes, "decoder", inputs, outputs, initializers, folder)


def tokenizer_files(source, target):
    with open(os.path.join(source, "tokenizer.json")) as f:
        data = json.load(f)
    known = {token["id"] for token in data["added_tokens"]}
    for i in range(1501):
        if 50364 + i not in known:
            data["added_tokens"].append({"id": 50364 + i, "content": "<|%.2f|>" % (i * 0.02), "single_word": False,
                                         "lstrip": False, "rstrip": False, "normalized": False, "special": True})
    with open(os.path.join(target, "tokenizer.json"), "w") as f:
        json.dump(data, f)
    with open(os.path.join(source, "tokenizer_config.json")) as f, \
            open(os.path.join(target, "tokenizer_config.json"), "w") as out:
        out.write(f.read())


def numbers(text, kind):
    return [kind(x) for x in text.split(",") if x]


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    folder = argv[1]
    options = dict(arg.split("=", 1) for arg in argv[2:])
    embed, positions = int(options.get("embed", 8)), int(options.get("positions", 224))
    encoder_embed = int(options.get("encoder_embed", embed))
    window, vocab = int(options.get("window", 1500)), int(options.get("vocab", 51865))
    os.makedirs(folder, exist_ok=True)
    mel_folder = os.path.join(folder, "MelSpectrogram.mlmodelc")
    if options.get("mel", "cheap") == "real":
        real_mel(mel_folder)
    else:
        cheap_mel(mel_folder)
    encoder(os.path.join(folder, "AudioEncoder.mlmodelc"), encoder_embed, window)
    decoder(os.path.join(folder, "TextDecoder.mlmodelc"), numbers(options.get("script", ""), int),
            numbers(options.get("margins", ""), float), numbers(options.get("frames", ""), int), vocab, embed,
            positions, window, options.get("alignment", "0") == "1", encoder_embed)
    if "tokenizer" in options:
        tokenizer_files(options["tokenizer"], folder)


if __name__ == "__main__":
    main(sys.argv)
