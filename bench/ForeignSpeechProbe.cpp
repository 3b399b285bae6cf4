// What the Whisper engine sees of each recording of the telephone-band set
// (scripts/make-telephone-set.sh), one tab-separated line per recording and
// noise condition, for choosing the foreign-speech and noise rules offline:
// the prompted decode (as the engine makes it, with its foreign-speech tag
// score) and the bare one, their mean token log-probability, no-speech
// probability, token count and first token's log-probability, and the
// speech-to-noise estimate. With --denoise, also each reading's
// log-probability as the whole transcript without the prompt, and the
// prompted decode and its tag on the audio through NoiseSuppressor (its
// settings from --suppress share,floor,smoothing,over; --band HZ also cuts
// everything above HZ, --lowpass HZ only does that). With --tags, no decode:
// only the whole-transcript log-probability of each of `competingTags`
// (the foreign-speech tags first, then texts the model writes for unclear
// audio, noise and other languages) on the same encoding.
//   foreign_speech_probe <set folder> <part> [--step N] [--offset K] [--noise 10,5] [--pieces] [--denoise | --tags] > out.tsv
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/tests/LiveSpeechChain.hpp"
#include "bench/NoiseSuppressor.hpp"
#include "bench/WhisperProbeSupport.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Pipeline.hpp"

namespace {
namespace fs = std::filesystem;

// One decode's figures, merged over every result and segment it returned. The defaults are what
// gets printed when nothing came back: foreign stays at -99 when no result carries a score, and
// firstLogProb stays at 0 when no text token was found.
struct Decode {
    std::string text;
    float foreign = -99, avgLogProb = 0, noSpeech = 0, temperature = 0;
    float firstLogProb = 0;  // of the first text token
    std::size_t tokens = 0;
};

// The order here is the column order of --tags, in the header and in the scores alike. Each text
// starts with a space, as Whisper's word tokens do, and the header drops that first character.
const std::vector<std::string> competingTags{
    " (speaking in foreign language)", " [speaking in foreign language]", " (inaudible)", " [inaudible]", " (indistinct)",
    " [BLANK_AUDIO]", " (static)", " [noise]", " (unintelligible)", " [MUSIC]", " (speaking French)", " (speaking Spanish)",
    " (foreign language)", " (silence)", " (crowd chattering)", " (mumbling)"};

// A tab or newline inside a transcript would shift the columns or split the row, so both become
// spaces. It works on its own copy, so the unaltered text can still be scored.
std::string clean(std::string text) {
    for (auto& c : text)
        if (c == '\t' || c == '\n') c = ' ';
    return text;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: foreign_speech_probe <set folder> <part> [--step N] [--offset K] [--noise 10,5] [--pieces] [--denoise [--suppress share,floor,smoothing,over] [--band HZ | --lowpass HZ] | --tags]\n");
        return 2;
    }
    const fs::path set = argv[1];
    const std::string part = argv[2];
    std::size_t step = 1, offset = 0;
    bool pieces = false, denoise = false, tagsOnly = false;
    // These settings are read only where --denoise runs the suppressor; with --tags the row ends
    // before that point.
    orvanta::bench::NoiseSuppressor::Settings suppression;
    std::vector<double> noises;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that takes a value matches only when another argument follows, and ++i
        // consumes it. An option left last without its value, like an unknown one, is passed over
        // silently.
        if (arg == "--step" && i + 1 < argc) step = static_cast<std::size_t>(std::atoi(argv[++i]));
        else if (arg == "--pieces") pieces = true;
        else if (arg == "--denoise") denoise = true;
        else if (arg == "--tags") tagsOnly = true;
        else if (arg == "--suppress" && i + 1 < argc) {
            const auto values = orvanta::bench::numberList(argv[++i]);
            // A list of any other length changes nothing, so a mistyped --suppress runs with the
            // settings as they were.
            if (values.size() == 4) {
                suppression.quietShare = values[0];
                suppression.gainFloor = values[1];
                suppression.smoothing = values[2];
                suppression.overEstimate = values[3];
            }
        } else if (arg == "--lowpass" && i + 1 < argc) {
            suppression.bandTop = std::atof(argv[++i]);
            suppression.wiener = false;
        } else if (arg == "--band" && i + 1 < argc) {
            suppression.bandTop = std::atof(argv[++i]);
        }
        else if (arg == "--offset" && i + 1 < argc) offset = static_cast<std::size_t>(std::atoi(argv[++i]));
        else if (arg == "--noise" && i + 1 < argc) {
            noises = orvanta::bench::numberList(argv[++i]);
        }
    }
    orvanta::bench::ProbeModels models;
    auto& kit = models.kit;
    const auto& prompt = models.prompt;

    // Token ids from here up are special tokens; only ids below count as text when the first
    // token's log-probability is looked up.
    const int textEnd = kit.tokenizer()->specialTokens().specialTokenBegin;
    // The prompted and the bare decode differ in just two options, the prompt tokens and the
    // foreign-speech scoring, so differences between their columns come from the prompt.
    const auto decode = [&](const std::vector<float>& audio, bool prompted) {
        tarrowind::DecodingOptions options;
        options.verbose = false;
        options.language = "en";
        // Decoding starts at 0 and may fall back twice in steps of 0.2, so 0.4 is the highest
        // temperature to expect in p_temp.
        options.temperature = 0.0F;
        options.temperatureIncrementOnFallback = 0.2F;
        options.temperatureFallbackCount = 2;
        options.sampleLength = tarrowind::Constants::maxTokenContext;
        options.topK = 5;
        options.usePrefillPrompt = true;
        options.detectLanguage = false;
        options.skipSpecialTokens = true;
        options.withoutTimestamps = true;
        options.promptTokens = prompted ? prompt : std::nullopt;
        options.suppressBlank = true;
        options.compressionRatioThreshold = 2.4F;
        // With both log-probability thresholds unset, a low log-probability does not itself
        // trigger a fallback, and the poor averages stay visible in the output.
        options.logProbThreshold = std::nullopt;
        options.firstTokenLogProbThreshold = std::nullopt;
        options.noSpeechThreshold = 0.6F;
        options.concurrentWorkerCount = 0;
        options.scoreForeignSpeech = prompted;
        Decode out;
        double sum = 0;
        bool first = true;
        for (const auto& result : kit.transcribe(audio, options)) {
            // A failed result is skipped; if all fail, the row is still printed with the defaults.
            if (!result) continue;
            out.text += result->text();
            if (const auto score = result->foreignSpeechLogProb()) out.foreign = std::max(out.foreign, *score);
            for (const auto& segment : result->segments()) {
                // The search runs on across segments and results until it meets one text token,
                // then stops for good, even if that token has no entry in its log-probability map.
                for (std::size_t t = 0; first && t < segment.tokens.size() && t < segment.tokenLogProbs.size(); ++t) {
                    if (segment.tokens[t] >= textEnd) continue;
                    const auto at = segment.tokenLogProbs[t].find(segment.tokens[t]);
                    if (at != segment.tokenLogProbs[t].end()) out.firstLogProb = at->second;
                    first = false;
                }
                // Segment averages are weighted by token count. With 10 tokens at -0.2 and 30 at
                // -0.6 the sum is -20, giving -0.5 over 40 tokens, where a plain mean of the two
                // would give -0.4.
                sum += segment.avgLogprob * static_cast<double>(segment.tokens.size());
                out.tokens += segment.tokens.size();
                // The highest value wins, so a single doubtful segment shows up in the row.
                out.noSpeech = std::max(out.noSpeech, segment.noSpeechProb);
                out.temperature = std::max(out.temperature, segment.temperature);
            }
        }
        // An average of 0 with 0 tokens means nothing was decoded, not a certain transcript.
        out.avgLogProb = out.tokens ? static_cast<float>(sum / static_cast<double>(out.tokens)) : 0.0F;
        return out;
    };

    if (tagsOnly) {
        std::printf("lang\tsource\tname\tnoise\tseconds\tsnr");
        for (const auto& tag : competingTags) std::printf("\t%s", tag.c_str() + 1);
        std::printf("\n");
    } else {
        // The names must stay in the order of the row's printf calls below: p_ is the prompted
        // decode, b_ the bare one, d_ the prompted one on suppressed audio.
        std::printf("lang\tsource\tname\tnoise\tseconds\tsnr\tforeign\tp_avg\tp_nospeech\tp_tokens\tp_temp\tb_avg\tb_nospeech\tb_tokens\tp_text\tb_text\tp_first\tb_first%s\n", denoise ? "\tp_score\tb_score\td_foreign\td_avg\td_text" : "");
    }
    // Both the folder name and the first column. The decode language stays "en" for the French
    // recordings too.
    for (const char* lang : {"fr", "en"}) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(set / part / lang)) files.push_back(entry.path());
        // Directory order is unspecified; sorting keeps the choice by --step and --offset, and the
        // noise seeds, the same between runs.
        std::sort(files.begin(), files.end());
        // With --offset 1 --step 3, files 1, 4, 7 and so on are read in each language.
        for (std::size_t i = offset; i < files.size(); i += step) {
            const auto stem = files[i].stem().string();
            // File names are expected as source__name. The position is also applied to clip.name,
            // so a piece's name must begin with the same source part.
            const auto cut = stem.find("__");
            const orvanta::testing::SpokenClip whole{stem, "", tarrowind::AudioProcessor::loadAudioAsFloatArray(files[i])};
            // --pieces: the words and short phrases between the recording's pauses instead.
            const auto clips = pieces ? orvanta::testing::shortPieces({whole}, 0.25, 2.0) : std::vector<orvanta::testing::SpokenClip>{whole};
            for (const auto& clip : clips) {
            // 99 marks the audio without added noise. With --noise 10,5 each clip gives three
            // rows: 99, 10 and 5.
            std::vector<double> conditions{99};
            conditions.insert(conditions.end(), noises.begin(), noises.end());
            for (const double snr : conditions) {
                // The seed depends on the file's index alone, so each noise level of a recording
                // uses the same seed.
                const auto audio = snr >= 99 ? clip.samples : orvanta::testing::withNoise(clip, snr, {}, static_cast<unsigned>(i + 1)).samples;
                if (tagsOnly) {
                    // The noise column is the level asked for, while snr is estimated from the
                    // resulting audio. Seconds assume 16 kHz: 32000 samples print as 2.000.
                    std::printf("%s\t%s\t%s\t%.0f\t%.3f\t%.1f", lang, stem.substr(0, cut).c_str(), clip.name.substr(cut + 2).c_str(), snr,
                                static_cast<double>(clip.samples.size()) / 16000.0,
                                static_cast<double>(orvanta::WhisperEngine::speechToNoiseDb(audio)));
                    // -999 stands for a text that got no score.
                    for (const auto& score : kit.transcriptLogProbabilities(audio, competingTags)) std::printf("\t%.2f", score.value_or(-999.0));
                    std::printf("\n");
                    // Flushing after each row keeps the finished rows if a long run is stopped.
                    std::fflush(stdout);
                    continue;
                }
                const auto p = decode(audio, true);
                const auto b = decode(audio, false);
                std::printf("%s\t%s\t%s\t%.0f\t%.3f\t%.1f\t%.2f\t%.3f\t%.3f\t%zu\t%.1f\t%.3f\t%.3f\t%zu\t%s\t%s", lang,
                            stem.substr(0, cut).c_str(), clip.name.substr(cut + 2).c_str(), snr, static_cast<double>(clip.samples.size()) / 16000.0,
                            static_cast<double>(orvanta::WhisperEngine::speechToNoiseDb(audio)), static_cast<double>(p.foreign),
                            static_cast<double>(p.avgLogProb), static_cast<double>(p.noSpeech), p.tokens, static_cast<double>(p.temperature),
                            static_cast<double>(b.avgLogProb), static_cast<double>(b.noSpeech), b.tokens, clean(p.text).c_str(),
                            clean(b.text).c_str());
                std::printf("\t%.3f\t%.3f", static_cast<double>(p.firstLogProb), static_cast<double>(b.firstLogProb));
                if (denoise) {
                    // Both transcripts are scored on the unsuppressed audio, in this order:
                    // scores[0] is the prompted text, scores[1] the bare one.
                    const auto scores = kit.transcriptLogProbabilities(audio, {p.text, b.text});
                    const auto d = decode(orvanta::bench::NoiseSuppressor::suppress(audio, suppression), true);
                    std::printf("\t%.2f\t%.2f\t%.2f\t%.3f\t%s", scores[0].value_or(-999.0), scores[1].value_or(-999.0),
                                static_cast<double>(d.foreign), static_cast<double>(d.avgLogProb), clean(d.text).c_str());
                }
                std::printf("\n");
                std::fflush(stdout);
            }
            }
        }
    }
    return 0;
}
