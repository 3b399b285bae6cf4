// Peer side of the byte-level BPE benchmark: encodes the same paragraphs with
// the tiktoken package (npm) on the same vocabulary and prints one JSON line:
// throughput cold (a fresh encoder, first pass) and warm (best later pass),
// the token count and a hash of every id, so the caller can check that both
// sides give the same tokens.
//
//   node tiktoken_peer.cjs <package dir> <paragraph file, one per line> <warm passes>

"use strict";
const fs = require("fs");
const path = require("path");

const [packageDir, textFile, passesArg] = process.argv.slice(2);
const { Tiktoken } = require(path.join(packageDir, "lite", "tiktoken.cjs"));
const ranks = require(path.join(packageDir, "encoders", "gpt2.json"));

const paragraphs = fs.readFileSync(textFile, "utf8").split("\n");
const bytes = paragraphs.reduce((n, p) => n + Buffer.byteLength(p, "utf8"), 0);
const passes = Math.max(1, Number(passesArg) || 3);

function pass(encoder) {
  let hash = 2166136261;
  let tokens = 0;
  const start = process.hrtime.bigint();
  for (const paragraph of paragraphs) {
    const ids = encoder.encode(paragraph);
    for (let k = 0; k < ids.length; ++k) hash = Math.imul(hash ^ ids[k], 16777619) >>> 0;
    tokens += ids.length;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { mbps: bytes / 1e6 / seconds, hash, tokens };
}

const encoder = new Tiktoken(ranks.bpe_ranks, ranks.special_tokens, ranks.pat_str);
const cold = pass(encoder);
let warm = 0;
for (let k = 0; k < passes; ++k) warm = Math.max(warm, pass(encoder).mbps);
encoder.free();

process.stdout.write(
  JSON.stringify({ cold_mbps: cold.mbps, warm_mbps: warm, tokens: cold.tokens, hash: cold.hash, bytes }) + "\n",
);
