// The node peer of sse_bench: the same event stream read with
// eventsource-parser, each payload decoded with JSON.parse and acted on like
// the messages API reader does (text handed out, usage kept). Prints one
// line per measure: "<name> <MB/s>".
//
// node sse-peer.mjs <stream file> <eventsource-parser folder> <piece bytes> <seconds per measure>
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [file, moduleDir, pieceArg, secondsArg] = process.argv.slice(2);
const { createParser } = await import(pathToFileURL(`${moduleDir}/dist/index.js`).href);
const bytes = readFileSync(file);
const piece = Number(pieceArg);
const seconds = Number(secondsArg);
const chunks = [];
for (let i = 0; i < bytes.length; i += piece) chunks.push(bytes.subarray(i, i + piece));

function readStream(withJson) {
  let textBytes = 0;
  let output = 0;
  const parser = createParser({
    onEvent(event) {
      if (!withJson) {
        textBytes += event.data.length;
        return;
      }
      let payload;
      try {
        payload = JSON.parse(event.data);
      } catch {
        return;
      }
      if (payload === null || typeof payload !== 'object' || typeof payload.type !== 'string') return;
      if (payload.type === 'content_block_delta') {
        const delta = payload.delta;
        if (delta && delta.type === 'text_delta' && typeof delta.text === 'string') textBytes += delta.text.length;
      } else if (payload.type === 'message_delta') {
        if (payload.usage && Number.isInteger(payload.usage.output_tokens)) output = payload.usage.output_tokens;
      }
    },
  });
  const decoder = new TextDecoder();
  for (const chunk of chunks) parser.feed(decoder.decode(chunk, { stream: true }));
  parser.feed(decoder.decode());
  return textBytes + output;
}

function measure(withJson) {
  readStream(withJson);  // warm-up
  let best = 0;
  const until = performance.now() + seconds * 1000;
  do {
    const start = performance.now();
    readStream(withJson);
    const elapsed = (performance.now() - start) / 1000;
    best = Math.max(best, bytes.length / 1e6 / elapsed);
  } while (performance.now() < until);
  return best;
}

console.log(`lines ${measure(false).toFixed(1)}`);
console.log(`json ${measure(true).toFixed(1)}`);
