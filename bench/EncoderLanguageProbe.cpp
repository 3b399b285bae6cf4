// The Whisper encoding pooled over each recording (mean and standard
// deviation per channel over the frames its audio covers, and more), with the engine's
// foreign-speech tag and speech-to-noise estimate, one tab-separated line per
// recording and noise condition: material for a language classifier trained
// offline (scripts/train-language-probe.py).
//   encoder_language_probe [--noise 10,5] [--no-tag] < list.tsv > features.tsv
// list.tsv: "<label>\t<wav path>" per line (16 kHz mono).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/tests/LiveSpeechChain.hpp"
#include "bench/WhisperProbeSupport.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Pipeline.hpp"

namespace {
namespace fs = std::filesystem;

// Per channel over the frames the audio covers: mean and standard
// deviation; then the same over the speech frames alone (20 ms of audio
// within 20 dB of the loud ones), and the standard deviation of the change
// from one speech frame to the next.
std::vector<float> pooled(const orvanta::platform::ml::MLMultiArray& encoded, const std::vector<float>& audio) {
    const auto& shape = encoded.shape();
    const std::int64_t channels = shape.at(1);
    const std::int64_t total = shape.back();
    const std::int64_t frames = std::clamp<std::int64_t>(static_cast<std::int64_t>((audio.size() + 319) / 320), 1, total);
    std::vector<double> power(static_cast<std::size_t>(frames), 0.0);
    for (std::size_t i = 0; i < audio.size() && static_cast<std::int64_t>(i / 320) < frames; ++i)
        power[i / 320] += static_cast<double>(audio[i]) * audio[i];
    auto sorted = power;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted[sorted.size() * 9 / 10];
    std::vector<std::int64_t> speech;
    for (std::int64_t t = 0; t < frames; ++t)
        if (power[static_cast<std::size_t>(t)] * 100 >= loud) speech.push_back(t);
    if (speech.empty()) speech.push_back(0);
    std::vector<float> out(static_cast<std::size_t>(channels * 5));
    // [1, channels, 2 x decoder layers, frames]: each decoder layer's cross-attention
    // keys and values, all linear images of the encoder's states; the first
    // layer's values are read.
    const std::int64_t parts = shape.size() == 4 ? shape[2] : 1;
    const std::int64_t part = parts > 1 ? 1 : 0;
    const auto at = [&](std::int64_t c, std::int64_t t) { return encoded.value((c * parts + part) * total + t); };
    for (std::int64_t c = 0; c < channels; ++c) {
        double sum = 0, squares = 0;
        for (std::int64_t t = 0; t < frames; ++t) {
            const double v = at(c, t);
            sum += v;
            squares += v * v;
        }
        double mean = sum / static_cast<double>(frames);
        out[static_cast<std::size_t>(c)] = static_cast<float>(mean);
        out[static_cast<std::size_t>(channels + c)] = static_cast<float>(std::sqrt(std::max(0.0, squares / static_cast<double>(frames) - mean * mean)));
        sum = squares = 0;
        double change = 0;
        std::size_t changes = 0;
        for (std::size_t k = 0; k < speech.size(); ++k) {
            const double v = at(c, speech[k]);
            sum += v;
            squares += v * v;
            if (k > 0 && speech[k] == speech[k - 1] + 1) {
                const double d = v - at(c, speech[k - 1]);
                change += d * d;
                ++changes;
            }
        }
        const auto n = static_cast<double>(speech.size());
        mean = sum / n;
        out[static_cast<std::size_t>(2 * channels + c)] = static_cast<float>(mean);
        out[static_cast<std::size_t>(3 * channels + c)] = static_cast<float>(std::sqrt(std::max(0.0, squares / n - mean * mean)));
        out[static_cast<std::size_t>(4 * channels + c)] = static_cast<float>(changes ? std::sqrt(change / static_cast<double>(changes)) : 0.0);
    }
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<double> noises;
    bool tag = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-tag") tag = false;
        else if (arg == "--noise" && i + 1 < argc) {
            noises = orvanta::bench::numberList(argv[++i]);
        }
    }
    orvanta::bench::ProbeModels models;
    auto& kit = models.kit;
    const auto& prompt = models.prompt;

    std::string line;
    unsigned seed = 0;
    while (std::getline(std::cin, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string label = line.substr(0, tab);
        const fs::path path = line.substr(tab + 1);
        ++seed;
        const orvanta::testing::SpokenClip clip{path.stem().string(), "", tarrowind::AudioProcessor::loadAudioAsFloatArray(path)};
        if (clip.samples.empty()) continue;
        std::vector<double> conditions{99};
        conditions.insert(conditions.end(), noises.begin(), noises.end());
        for (const double snr : conditions) {
            const auto audio = snr >= 99 ? clip.samples : orvanta::testing::withNoise(clip, snr, {}, seed).samples;
            const auto encoded = kit.encodeFirstWindow(audio);
            float foreign = -99;
            if (tag) {
                auto options = orvanta::WhisperEngine::decodingOptions(std::string("en"), prompt, true, audio.size());
                for (const auto& result : kit.transcribeEncoded(audio, encoded, options))
                    if (result)
                        if (const auto score = result->foreignSpeechLogProb()) foreign = std::max(foreign, *score);
            }
            std::printf("%s\t%s\t%.0f\t%.3f\t%.1f\t%.2f", label.c_str(), path.c_str(), snr, static_cast<double>(audio.size()) / 16000.0,
                        static_cast<double>(orvanta::WhisperEngine::speechToNoiseDb(audio)), static_cast<double>(foreign));
            for (const float v : pooled(encoded, audio)) std::printf("\t%.4g", static_cast<double>(v));
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
