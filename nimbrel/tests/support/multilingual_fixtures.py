#!/usr/bin/python3
"""Files of a multilingual streaming model folder for tests: "metadata.json"
and "tokenizer.json" in the models' own formats.

usage: multilingual_fixtures.py folder|corrupt-blank|blank-named-key <folder> [key=value ...]

The vocabulary has 40 text pieces (ids 0-39), language tags "<xx>" at ids
40-50, the blank "<blank>" at 51 (= vocab_size, blank_idx left to default)
and one tag id (52) without a piece. Ids:
  1 "▁bonjour", 2 "▁le", 3 "▁monde", 4 "▁hello", 5 "▁world", 6 "s",
  7 "▁guten", 8 "▁tag", 9 "▁", 10 "▁▁" (a piece of two word marks), 11 ".".
Kinds:
  folder           the files as shipped
  corrupt-blank    also "<blank>" under id 12 (the damage a re-download repairs)
  blank-named-key  also "<blank>" under the key "blank" (not an id)
Options: key=value (integer values) override or add metadata keys;
metadata=<text> writes that text as "metadata.json" verbatim.
"""
import json
import os
import sys

WORDS = {1: "▁bonjour", 2: "▁le", 3: "▁monde", 4: "▁hello", 5: "▁world", 6: "s",
         7: "▁guten", 8: "▁tag", 9: "▁", 10: "▁▁", 11: "."}
TAGS = ["en", "es", "fr", "it", "pt", "de", "pt-BR", "ja", "zh-Hans", "ko", "ru"]
TAG_BASE = 40
BLANK = TAG_BASE + len(TAGS)  # 51
PIECELESS_TAG = BLANK + 1     # 52
PROMPTS = {"auto": 101, "en": 0, "en-US": 1, "es": 2, "fr": 3, "it": 4, "pt": 5, "pt-BR": 6,
           "de": 7, "ja": 8, "zh-Hans": 9, "ko": 10, "ru": 11}


def vocabulary(kind):
    vocab = {}
    for i in range(TAG_BASE):
        vocab[str(i)] = WORDS.get(i, "▁w%d" % i)
    for i, code in enumerate(TAGS):
        vocab[str(TAG_BASE + i)] = "<%s>" % code
    vocab[str(BLANK)] = "<blank>"
    if kind == "corrupt-blank":
        vocab["12"] = "<blank>"
    elif kind == "blank-named-key":
        vocab["blank"] = "<blank>"
    elif kind != "folder":
        sys.exit("unknown kind " + kind)
    return vocab


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    metadata = {
        "sample_rate": 16000, "mel_features": 128, "chunk_mel_frames": 112, "chunk_ms": 1120,
        "pre_encode_cache": 9, "total_mel_frames": 121, "vocab_size": BLANK,
        "encoder_dim": 1024, "decoder_hidden": 640, "decoder_layers": 2,
        "cache_channel_shape": [1, 24, 56, 1024], "cache_time_shape": [1, 24, 1024, 8],
        "num_prompts": 128, "default_prompt_id": 101, "prompt_dictionary": PROMPTS,
        "lang_tag_token_ids": [TAG_BASE + i for i in range(len(TAGS))] + [PIECELESS_TAG],
    }
    verbatim = None
    for option in sys.argv[3:]:
        key, value = option.split("=", 1)
        if key == "metadata":
            verbatim = value
        else:
            metadata[key] = int(value)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
        f.write(verbatim if verbatim is not None else json.dumps(metadata, indent=2))
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(vocabulary(kind), f, ensure_ascii=False, indent=2)


if __name__ == "__main__":
    main()
