#!/usr/bin/python3
"""A recording of alternating synthetic voices and a set of tiny offline
diarisation models that follow real voices, for the offline pipeline's
end-to-end test. Made with espeak-ng, sox, NumPy and python3-onnx.

usage: offline_voice_fixtures.py <kind> <folder> [key=value ...]

Kinds:
  recording  <folder>/recording.wav (16 kHz mono 16-bit) and
             <folder>/turns.json ([{"speaker", "start", "end"}], seconds):
             sentences of voices=2|3 espeak-ng voices far apart in pitch,
             taking turns with known pauses; the reference is the measured
             extent of every spoken clip.
  models     the offline model set in <folder>: "Segmentation.mlmodelc",
             "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"
             (each holding model.onnx) and "plda-parameters.json".
  check      runs a NumPy copy of the models over <folder>/recording.wav
             (windows of 10 s every 2 s) and prints, per window and local
             speaker, the embedding's voice and the cosine similarities
             within and between voices (for tuning, not used by tests).

The models do real signal processing. Both front ends frame the audio with
a Hann-windowed DFT (1024 points, bins up to 1 kHz) and score 48 pitch
candidates by harmonic summation on compressed magnitudes; a softmax over
the candidates, gated by how voiced the frame is, gives a pitch posterior.
  Segmentation  frames every 272 samples (589 per window); speech from the
                smoothed low-band energy, local speaker from the smoothed
                pitch posterior summed over three pitch bands (low, middle,
                high), so one voice keeps one local slot; overlap classes
                never win.
  FBank         the pitch posterior every 160 samples, [n,1,48,998].
  Embedding     the per-candidate standard deviation of the features over
                the frames the weights select (unchanged by the per-bin
                shift the extractor applies), mapped to 256 values by a
                fixed matrix with orthonormal columns.
  PldaRho       rho = 10 * L2-normalised embedding, mapped to 128 values by
                a fixed matrix with orthonormal columns; psi = 4.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "tests", "support"))
from onnx_fixtures import graph, run_kind, write  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

F, I64 = TensorProto.FLOAT, TensorProto.INT64
SR, WINDOW, STEP = 16000, 160000, 32000
SEG_FRAMES, SEG_HOP, SEG_PADS = 589, 272, (376, 584)
FB_FRAMES, FB_HOP, FB_PADS = 998, 160, (312, 232)
NFFT, BINS, CANDIDATES, EMBED, RHO = 1024, 64, 48, 256, 128
F0 = np.geomspace(60.0, 400.0, CANDIDATES)
BAND_EDGES = (100.0, 190.0)  # Hz between the low, middle and high voices
BETA, VOICING_SCALE, VOICING_THRESHOLD = 20.0, 4.0, 1.5
SPEECH_ENERGY, SPEECH_SCALE, PITCH_SCALE = 1.0, 4.0, 8.0
SPEECH_SMOOTH, BAND_SMOOTH = 17, 29  # segmentation frames (~0.29 s, ~0.49 s)
RHO_SCALE, PSI = 30.0, 4.0

# name, espeak-ng voice, pitch (0-99), sentences (one per turn)
VOICES = [
    ("low", "en-us+m3", 10, [
        "The harbour ferry leaves at nine every morning, and the captain checks the ropes twice.",
        "We loaded the boxes of apples onto the truck before the rain started.",
        "My brother repaired the old radio with a borrowed soldering iron.",
        "Nobody expected the meeting to run for three whole hours.",
        "The baker on our street sells warm bread until noon on Sundays.",
        "After the storm we walked along the beach looking for shells.",
    ]),
    ("high", "en-us+f3", 90, [
        "Please remember to water the tomatoes before you go out this afternoon.",
        "The museum opens late on Thursdays, so we could visit after dinner.",
        "I found a blue umbrella on the bus and handed it to the driver.",
        "Her garden is full of sunflowers taller than the fence.",
        "Could you send me the photographs from the wedding next week?",
        "The little dog barked at every bicycle that rolled past the gate.",
    ]),
    ("middle", "en-us+m1", 80, [
        "Our library keeps old maps of the valley in a drawer near the window.",
        "The train to the coast was delayed by a fallen tree on the line.",
        "Bring a warm jacket, because the evenings in the mountains get cold.",
        "They painted the kitchen yellow and hung new curtains.",
        "The children built a snowman with a carrot for a nose.",
        "Our neighbour plays the piano every evening after supper.",
    ]),
]
PAUSES = [0.6, 0.8, 0.5, 0.9, 0.7, 0.6, 0.8, 0.5, 0.7, 0.9, 0.6, 0.8]


def model_path(folder, name):
    path = os.path.join(folder, name + ".mlmodelc")
    os.makedirs(path, exist_ok=True)
    return os.path.join(path, "model.onnx")


# --- the recording ---------------------------------------------------------

def read_wav(path):
    with wave.open(path) as w:
        assert w.getframerate() == SR and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0


def speak(text, voice, pitch, scratch):
    raw, resampled = os.path.join(scratch, "raw.wav"), os.path.join(scratch, "clip.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", "150", "-w", raw, text], check=True)
    # No dither: the pauses must stay digital silence and the runs reproducible.
    subprocess.run(["sox", "-D", raw, "-r", str(SR), "-c", "1", "-b", "16", resampled], check=True)
    samples = read_wav(resampled)
    loud = np.nonzero(np.abs(samples) > 1e-3)[0]
    return samples[loud[0]:loud[-1] + 1]


def recording(folder, voices="2"):
    count = int(voices)
    assert count in (2, 3), voices
    pieces, turns, position = [np.zeros(SR // 2, np.float32)], [], SR // 2
    with tempfile.TemporaryDirectory() as scratch:
        for sentence in range(len(VOICES[0][3])):
            for speaker in range(count):
                name, voice, pitch, texts = VOICES[speaker]
                clip = speak(texts[sentence], voice, pitch, scratch)
                turns.append({"speaker": name, "start": position / SR, "end": (position + clip.size) / SR})
                pause = np.zeros(int(PAUSES[len(turns) % len(PAUSES)] * SR), np.float32)
                pieces += [clip, pause]
                position += clip.size + pause.size
    audio = np.concatenate(pieces)
    with wave.open(os.path.join(folder, "recording.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(np.clip(np.round(audio * 32768.0), -32768, 32767).astype("<i2").tobytes())
    with open(os.path.join(folder, "turns.json"), "w") as out:
        json.dump(turns, out, indent=1)


# --- fixed matrices shared by the graphs and the NumPy copy ---------------

def dft_kernels():
    k, n = np.arange(1, BINS + 1)[:, None], np.arange(NFFT)[None, :]
    hann = np.hanning(NFFT)[None, :]
    return np.concatenate([np.cos(2 * np.pi * k * n / NFFT) * hann, np.sin(2 * np.pi * k * n / NFFT) * hann])


def harmonic_matrix():
    """Scores candidate f0 by its harmonics minus the midpoints between them;
    the fundamental counts thrice so a high voice is not read an octave low."""
    def at(freq):
        row, pos = np.zeros(BINS), freq / (SR / NFFT) - 1
        if 0 <= pos <= BINS - 1:
            lo = int(np.floor(pos))
            row[lo] += 1 - (pos - lo)
            row[min(lo + 1, BINS - 1)] += pos - lo
        return row
    matrix = np.zeros((BINS, CANDIDATES))
    for j, f0 in enumerate(F0):
        h = 1
        while h * f0 <= 1000 and h <= 8:
            w = 0.85 ** (h - 1) * (3 if h == 1 else 1)
            matrix[:, j] += w * at(h * f0) - w * at((h - 0.5) * f0)
            h += 1
    return matrix


def band_matrix():
    bands = np.zeros((CANDIDATES, 3))
    bands[np.arange(CANDIDATES), np.searchsorted(BAND_EDGES, F0)] = 1
    return bands


def orthonormal_columns(rows, cols, seed):
    q, _ = np.linalg.qr(np.random.default_rng(seed).standard_normal((rows, cols)))
    return q


EMBED_MAP = orthonormal_columns(EMBED, CANDIDATES, 38).T  # [48, 256]
RHO_MAP = orthonormal_columns(EMBED, RHO, 39)  # [256, 128], orthonormal columns


def weight_index():
    """FBANK frame t (centred on sample 160 t + 200) reads segmentation frame
    index[t] of the 589 mask values."""
    centre = np.arange(FB_FRAMES) * FB_HOP + 200
    return np.minimum(SEG_FRAMES - 1, centre * SEG_FRAMES // WINDOW).astype(np.int64)


# --- the ONNX graphs --------------------------------------------------------

def tensor(name, values, dtype=F):
    values = np.asarray(values)
    return helper.make_tensor(name, dtype, list(values.shape), values.flatten().tolist())


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def front_end_nodes(hop, pads):
    """audio [n,1,160000] -> "energy" [n,1,frames], "pitch" [n,frames,48]"""
    inits = [tensor("dft", dft_kernels()[:, None, :]), tensor("harmonics", harmonic_matrix()),
             tensor("eps_power", 1e-10), tensor("eps_mean", 1e-3), tensor("beta", BETA),
             tensor("voicing_scale", VOICING_SCALE), tensor("voicing_threshold", VOICING_THRESHOLD),
             tensor("half", [BINS, BINS], I64)]
    nodes = [
        node("Conv", ["audio", "dft"], ["spectrum"], strides=[hop], pads=list(pads)),
        node("Split", ["spectrum", "half"], ["re", "im"], axis=1),
        node("Mul", ["re", "re"], ["re2"]), node("Mul", ["im", "im"], ["im2"]),
        node("Add", ["re2", "im2"], ["power"]),
        node("ReduceSum", ["power", "one_axis"], ["energy"], keepdims=1),
        node("Add", ["power", "eps_power"], ["power_eps"]),
        node("Sqrt", ["power_eps"], ["magnitude_root"]), node("Sqrt", ["magnitude_root"], ["compressed"]),
        node("Transpose", ["compressed"], ["frames_bins"], perm=[0, 2, 1]),
        node("MatMul", ["frames_bins", "harmonics"], ["raw_salience"]),
        node("ReduceMean", ["frames_bins"], ["level"], axes=[2], keepdims=1),
        node("Add", ["level", "eps_mean"], ["level_eps"]),
        node("Div", ["raw_salience", "level_eps"], ["salience"]),
        node("Mul", ["salience", "beta"], ["pitch_logits"]),
        node("Softmax", ["pitch_logits"], ["posterior"], axis=-1),
        node("ReduceMax", ["salience"], ["peak"], axes=[2], keepdims=1),
        node("Sub", ["peak", "voicing_threshold"], ["peak_margin"]),
        node("Mul", ["peak_margin", "voicing_scale"], ["voicing_logit"]),
        node("Sigmoid", ["voicing_logit"], ["voiced"]),
        node("Mul", ["posterior", "voiced"], ["pitch"]),
    ]
    inits.append(tensor("one_axis", [1], I64))
    return nodes, inits


def averaging(name, source, channels, width):
    kernel = np.ones((channels, 1, width)) / width
    return (node("Conv", [source, name + "_kernel"], [name], group=channels, pads=[width // 2, width // 2]),
            tensor(name + "_kernel", kernel))


def segmentation_model(folder):
    nodes, inits = front_end_nodes(SEG_HOP, SEG_PADS)
    energy_smooth, k1 = averaging("energy_smooth", "energy", 1, SPEECH_SMOOTH)
    bands_smooth, k2 = averaging("bands_smooth", "bands_t", 3, BAND_SMOOTH)
    inits += [k1, k2, tensor("bands", band_matrix()), tensor("eps_energy", 1e-6),
              tensor("log_threshold", np.log(SPEECH_ENERGY)), tensor("speech_scale", SPEECH_SCALE),
              tensor("share_floor", 1e-3 / 3), tensor("share_eps", 1e-3), tensor("pitch_scale", PITCH_SCALE),
              tensor("one", 1.0), tensor("overlap", np.full((1, 3, 1), -100.0)), tensor("zero", np.zeros((1, 1, 1)))]
    nodes += [
        energy_smooth,
        node("Add", ["energy_smooth", "eps_energy"], ["energy_eps"]), node("Log", ["energy_eps"], ["log_energy"]),
        node("Sub", ["log_energy", "log_threshold"], ["energy_margin"]),
        node("Mul", ["energy_margin", "speech_scale"], ["speech"]),  # [n,1,F]
        node("MatMul", ["pitch", "bands"], ["band_pitch"]),
        node("Transpose", ["band_pitch"], ["bands_t"], perm=[0, 2, 1]),
        bands_smooth,
        node("ReduceSum", ["bands_smooth", "one_axis"], ["band_total"], keepdims=1),
        node("Add", ["bands_smooth", "share_floor"], ["band_floor"]),
        node("Add", ["band_total", "share_eps"], ["band_total_eps"]),
        node("Div", ["band_floor", "band_total_eps"], ["share"]),
        node("Sub", ["share", "one"], ["share_gap"]),
        node("Mul", ["share_gap", "pitch_scale"], ["pitch_term"]),
        node("Add", ["pitch_term", "speech"], ["single"]),  # [n,3,F]
        node("Mul", ["speech", "zero"], ["nobody"]),  # zeros shaped [n,1,F]
        node("Add", ["nobody", "overlap"], ["overlaps"]),
        node("Concat", ["nobody", "single", "overlaps"], ["classes"], axis=1),
        node("Transpose", ["classes"], ["segments"], perm=[0, 2, 1]),
    ]
    write(graph(nodes, "voice_segmentation", [helper.make_tensor_value_info("audio", F, ["n", 1, WINDOW])],
                [helper.make_tensor_value_info("segments", F, ["n", SEG_FRAMES, 7])], inits),
          model_path(folder, "Segmentation"))


def fbank_model(folder):
    nodes, inits = front_end_nodes(FB_HOP, FB_PADS)
    inits.append(tensor("channel_axis", [1], I64))
    nodes += [node("Transpose", ["pitch"], ["bins_frames"], perm=[0, 2, 1]),
              node("Unsqueeze", ["bins_frames", "channel_axis"], ["fbank_features"])]
    write(graph(nodes, "voice_fbank", [helper.make_tensor_value_info("audio", F, ["n", 1, WINDOW])],
                [helper.make_tensor_value_info("fbank_features", F, ["n", 1, CANDIDATES, FB_FRAMES])], inits),
          model_path(folder, "FBank"))


def embedding_model(folder):
    inits = [tensor("index", weight_index(), I64), tensor("plane", [CANDIDATES, FB_FRAMES], I64),
             tensor("eps_weight", 1e-6), tensor("eps_var", 1e-8), tensor("map", EMBED_MAP)]
    nodes = [
        node("Gather", ["weights", "index"], ["frame_weights"], axis=1),  # [1,998]
        node("ReduceSum", ["frame_weights"], ["weight_sum"], keepdims=1),
        node("Add", ["weight_sum", "eps_weight"], ["weight_total"]),
        node("Transpose", ["frame_weights"], ["weight_column"], perm=[1, 0]),
        node("Reshape", ["fbank_features", "plane"], ["features"]),
        node("MatMul", ["features", "weight_column"], ["first_sum"]),
        node("Mul", ["features", "features"], ["squares"]),
        node("MatMul", ["squares", "weight_column"], ["second_sum"]),
        node("Div", ["first_sum", "weight_total"], ["mean"]),
        node("Div", ["second_sum", "weight_total"], ["second"]),
        node("Mul", ["mean", "mean"], ["mean2"]),
        node("Sub", ["second", "mean2"], ["raw_var"]),
        node("Relu", ["raw_var"], ["variance"]),
        node("Add", ["variance", "eps_var"], ["variance_eps"]),
        node("Sqrt", ["variance_eps"], ["deviation"]),
        node("Transpose", ["deviation"], ["deviation_row"], perm=[1, 0]),
        node("MatMul", ["deviation_row", "map"], ["embedding"]),
    ]
    write(graph(nodes, "voice_embedding",
                [helper.make_tensor_value_info("fbank_features", F, [1, 1, CANDIDATES, FB_FRAMES]),
                 helper.make_tensor_value_info("weights", F, [1, SEG_FRAMES])],
                [helper.make_tensor_value_info("embedding", F, [1, EMBED])], inits), model_path(folder, "Embedding"))


def plda_model(folder):
    inits = [tensor("axis", [1], I64), tensor("eps", 1e-12), tensor("map", RHO_SCALE * RHO_MAP)]
    nodes = [node("Mul", ["embeddings", "embeddings"], ["squares"]),
             node("ReduceSum", ["squares", "axis"], ["norm2"], keepdims=1),
             node("Add", ["norm2", "eps"], ["norm2_eps"]), node("Sqrt", ["norm2_eps"], ["norm"]),
             node("Div", ["embeddings", "norm"], ["unit"]),
             node("MatMul", ["unit", "map"], ["rho"])]
    write(graph(nodes, "voice_plda_rho", [helper.make_tensor_value_info("embeddings", F, ["n", EMBED])],
                [helper.make_tensor_value_info("rho", F, ["n", RHO])], inits), model_path(folder, "PldaRho"))
    psi = np.full(RHO, PSI, dtype="<f4")
    with open(os.path.join(folder, "plda-parameters.json"), "w") as out:
        json.dump({"tensors": {"psi": {"shape": [RHO], "dtype": "float32",
                                       "data_base64": base64.b64encode(psi.tobytes()).decode()}}}, out)


def models(folder):
    segmentation_model(folder)
    fbank_model(folder)
    embedding_model(folder)
    plda_model(folder)


# --- NumPy copy of the graphs ---------------------------------------------

def pitch_front_end(window, hop, pads, frames):
    padded = np.concatenate([np.zeros(pads[0]), window, np.zeros(pads[1])])
    spans = padded[np.arange(frames)[:, None] * hop + np.arange(NFFT)[None, :]]
    spectrum = spans @ dft_kernels().T
    power = spectrum[:, :BINS] ** 2 + spectrum[:, BINS:] ** 2
    magnitude = np.sqrt(np.sqrt(power + 1e-10))
    salience = (magnitude @ harmonic_matrix()) / (magnitude.mean(1, keepdims=True) + 1e-3)
    logits = BETA * salience
    posterior = np.exp(logits - logits.max(1, keepdims=True))
    posterior /= posterior.sum(1, keepdims=True)
    voiced = 1 / (1 + np.exp(-VOICING_SCALE * (salience.max(1, keepdims=True) - VOICING_THRESHOLD)))
    return power.sum(1), posterior * voiced


def smooth(rows, width):
    kernel = np.ones(width) / width
    return np.stack([np.convolve(r, kernel, mode="same") for r in rows])


def np_segmentation(window):
    energy, pitch = pitch_front_end(window, SEG_HOP, SEG_PADS, SEG_FRAMES)
    speech = SPEECH_SCALE * (np.log(smooth(energy[None], SPEECH_SMOOTH)[0] + 1e-6) - np.log(SPEECH_ENERGY))
    bands = smooth((pitch @ band_matrix()).T, BAND_SMOOTH)
    share = (bands + 1e-3 / 3) / (bands.sum(0, keepdims=True) + 1e-3)
    logits = np.full((7, SEG_FRAMES), -100.0)
    logits[0] = 0
    logits[1:4] = speech[None] + PITCH_SCALE * (share - 1)
    return logits.T


def np_fbank(window):
    return pitch_front_end(window, FB_HOP, FB_PADS, FB_FRAMES)[1].T  # [48, 998]


def np_embedding(features, mask):
    w = mask[weight_index()]
    total = w.sum() + 1e-6
    mean, square = features @ w / total, (features * features) @ w / total
    return np.sqrt(np.maximum(square - mean * mean, 0) + 1e-8) @ EMBED_MAP


def recentre(features, window):
    spans = [window[FB_HOP * f:FB_HOP * f + 400] for f in range(FB_FRAMES)]
    loud = np.array([np.any(s != 0) for s in spans])
    if loud.any() and not loud.all():
        features = features - features[:, loud].mean(1, keepdims=True)
    return features


def check(folder):
    audio = read_wav(os.path.join(folder, "recording.wav"))
    turns = json.load(open(os.path.join(folder, "turns.json")))
    names = sorted({t["speaker"] for t in turns})
    embeddings, labels = [], []
    for start in range(0, audio.size, STEP):
        window = np.zeros(WINDOW, np.float32)
        part = audio[start:start + WINDOW]
        window[:part.size] = part
        decoded = np_segmentation(window).argmax(1)
        features = recentre(np_fbank(window), window)
        for slot in range(3):
            mask = (decoded == slot + 1).astype(np.float64)
            if mask.sum() < 0.2 * SEG_FRAMES:
                continue
            # the voice that speaks most in the masked frames
            times = start / SR + (np.nonzero(mask)[0] + 0.5) * WINDOW / SR / SEG_FRAMES
            votes = [sum(np.sum((times >= t["start"]) & (times < t["end"])) for t in turns if t["speaker"] == n) for n in names]
            embeddings.append(np_embedding(features, mask))
            labels.append(names[int(np.argmax(votes))])
            print(f"window {start / SR:5.1f}s slot {slot} frames {int(mask.sum())} voice {labels[-1]} votes {votes}")
    unit = np.array([e / np.linalg.norm(e) for e in embeddings])
    cos = unit @ unit.T
    same = np.array([[a == b for b in labels] for a in labels])
    off = ~np.eye(len(labels), dtype=bool)
    print("same-voice cosine min %.3f mean %.3f" % (cos[same & off].min(), cos[same & off].mean()))
    if (~same).any():
        print("cross-voice cosine max %.3f mean %.3f" % (cos[~same].max(), cos[~same].mean()))
    from scipy.cluster.hierarchy import fcluster, linkage
    clusters = fcluster(linkage(unit, "centroid"), 0.6, "distance")
    print("centroid linkage at 0.6:", sorted(zip(labels, clusters.tolist())))


if __name__ == "__main__":
    run_kind({"recording": recording, "models": models, "check": check}, __doc__, sys.argv)
