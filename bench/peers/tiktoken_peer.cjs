// Peer side of the byte-level BPE benchmark: encodes the same documents with
// the tiktoken package (npm) on the same ranks and pattern and prints one
// JSON line: throughput cold (a fresh encoder on its first pass over text it
// has never seen) and warm (best later pass), the token count and a hash of
// every id, so the caller can check that both sides give the same tokens;
// then the same for decoding those ids back: to bytes (what the package's
// decode returns) and on to text (TextDecoder, as a caller reading text
// would), with a hash of the bytes.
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

const encoded = [];

function pass(encoder) {
  let hash = 2166136261;
  let tokens = 0;
  const start = process.hrtime.bigint();
  for (let d = 0; d < documents.length; ++d) {
    const ids = encoder.encode(documents[d]);
    for (let k = 0; k < ids.length; ++k) hash = Math.imul(hash ^ ids[k], 16777619) >>> 0;
    tokens += ids.length;
    encoded[d] = ids;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { mbps: bytes / 1e6 / seconds, hash, tokens };
}

const textDecoder = new TextDecoder();

function decodePass(encoder, toText) {
  let hash = 2166136261;
  let length = 0;
  const start = process.hrtime.bigint();
  const out = [];
  for (const ids of encoded) {
    const decoded = encoder.decode(ids);
    out.push(toText ? textDecoder.decode(decoded) : decoded);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (!toText) {
    for (const decoded of out) {
      for (let k = 0; k < decoded.length; ++k) hash = Math.imul(hash ^ decoded[k], 16777619) >>> 0;
      length += decoded.length;
    }
  }
  return { mbps: bytes / 1e6 / seconds, hash, length };
}

const encoder = new Tiktoken(table.bpe_ranks, setup.special_tokens || table.special_tokens,
                             setup.pat_str || table.pat_str);
const cold = pass(encoder);
let warm = 0;
for (let k = 0; k < passes; ++k) warm = Math.max(warm, pass(encoder).mbps);
const decoded = decodePass(encoder, false);
let decodeWarm = decoded.mbps;
let decodeText = 0;
for (let k = 0; k < passes; ++k) {
  decodeWarm = Math.max(decodeWarm, decodePass(encoder, false).mbps);
  decodeText = Math.max(decodeText, decodePass(encoder, true).mbps);
}
encoder.free();

process.stdout.write(
  JSON.stringify({
    cold_mbps: cold.mbps, warm_mbps: warm, tokens: cold.tokens, hash: cold.hash, bytes,
    decode_mbps: decodeWarm, decode_text_mbps: decodeText, decode_hash: decoded.hash, decode_bytes: decoded.length,
  }) + "\n",
);
