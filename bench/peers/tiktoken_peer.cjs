// Peer side of the byte-level BPE benchmark: encodes the same documents with
// the tiktoken package (npm) on the same ranks and pattern and prints one
// JSON line: throughput cold (a fresh encoder on its first pass over text it
// has never seen) and warm (best later pass), the token count and a hash of
// every id, so the caller can check that both sides give the same tokens.
//
//   node tiktoken_peer.cjs <package dir> <setup.json> <documents, NUL-separated> <warm passes>
//
// setup.json: {"table": "gpt2" | "cl100k_base", "pat_str": pattern or null for
// the table's own, "special_tokens": {text: id} or null for the table's own}.

"use strict";
const fs = require("fs");
const path = require("path");

const [packageDir, setupFile, textFile, passesArg] = process.argv.slice(2);
const { Tiktoken } = require(path.join(packageDir, "lite", "tiktoken.cjs"));
const setup = JSON.parse(fs.readFileSync(setupFile, "utf8"));
const table = require(path.join(packageDir, "encoders", setup.table + ".json"));

const documents = fs.readFileSync(textFile, "utf8").split("\0");
const bytes = documents.reduce((n, d) => n + Buffer.byteLength(d, "utf8"), 0);
const passes = Math.max(1, Number(passesArg) || 3);

function pass(encoder) {
  let hash = 2166136261;
  let tokens = 0;
  const start = process.hrtime.bigint();
  for (const document of documents) {
    const ids = encoder.encode(document);
    for (let k = 0; k < ids.length; ++k) hash = Math.imul(hash ^ ids[k], 16777619) >>> 0;
    tokens += ids.length;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { mbps: bytes / 1e6 / seconds, hash, tokens };
}

const encoder = new Tiktoken(table.bpe_ranks, setup.special_tokens || table.special_tokens,
                             setup.pat_str || table.pat_str);
const cold = pass(encoder);
let warm = 0;
for (let k = 0; k < passes; ++k) warm = Math.max(warm, pass(encoder).mbps);
encoder.free();

process.stdout.write(
  JSON.stringify({ cold_mbps: cold.mbps, warm_mbps: warm, tokens: cold.tokens, hash: cold.hash, bytes }) + "\n",
);
