// The node peer of the model benches: the same ONNX runtime (onnxruntime-node,
// whose native library is the very file our layer links) running the same
// model file on the same samples. It loads the model, runs one pass and
// prints "ready <check>"; then for every line on its standard input it runs
// one pass and prints the seconds it took on the wall clock and in processor
// time (all the process's threads). <check> lets the bench see that both
// sides computed the same thing.
//
//   node onnx-runtime-peer.mjs <folder holding node_modules> <model file> <intra-op threads, 0 = runtime default>
//        vad|graph <samples: raw float32>
// vad: the voice-activity detector's loop (chunks of 4096 samples after 64
// of context, the last chunk padded with its last sample, the two LSTM
// states carried); check: the sum of the probabilities.
// graph: the samples as the model's one input; check: the sum of its first output.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const [folder, modelFile, threadsArg, workload, samplesFile] = process.argv.slice(2);
const ort = createRequire(resolve(folder, 'peer.js'))('onnxruntime-node');
const bytes = readFileSync(samplesFile);
const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);

const options = { executionProviders: ['cpu'], graphOptimizationLevel: 'all', executionMode: 'sequential' };
const threads = Number(threadsArg);
if (threads > 0) {
  options.intraOpNumThreads = threads;
  options.interOpNumThreads = 1;
}
const session = await ort.InferenceSession.create(modelFile, options);

const chunk = 4096;
const context = 64;
async function vadPass() {
  const audio = new Float32Array(context + chunk);
  let hidden = new Float32Array(128);
  let cell = new Float32Array(128);
  let sum = 0;
  for (let offset = 0; offset < samples.length; offset += chunk) {
    const n = Math.min(chunk, samples.length - offset);
    audio.copyWithin(0, chunk, chunk + context);
    audio.set(samples.subarray(offset, offset + n), context);
    audio.fill(samples[offset + n - 1], context + n);
    const out = await session.run({
      audio_input: new ort.Tensor('float32', audio, [1, context + chunk]),
      hidden_state: new ort.Tensor('float32', hidden, [1, 128]),
      cell_state: new ort.Tensor('float32', cell, [1, 128]),
    });
    sum += out.vad_output.data[0];
    hidden = out.new_hidden_state.data;
    cell = out.new_cell_state.data;
  }
  return sum;
}

const input = session.inputNames[0];
const output = session.outputNames[0];
async function graphPass() {
  return (await session.run({ [input]: new ort.Tensor('float32', samples, [samples.length]) }))[output].data;
}

const pass = workload === 'vad' ? vadPass : graphPass;
const first = await pass();
// Summed outside the timed passes.
const check = typeof first === 'number' ? first : first.reduce((a, v) => a + v, 0);
process.stdout.write(`ready ${check}\n`);
for await (const _ of createInterface({ input: process.stdin })) {
  const cpu = process.cpuUsage();
  const start = process.hrtime.bigint();
  await pass();
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  const used = process.cpuUsage(cpu);
  process.stdout.write(`${wall} ${(used.user + used.system) / 1e6}\n`);
}
