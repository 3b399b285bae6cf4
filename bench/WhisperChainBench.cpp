// The program's live transcription chain against the original end-to-end
// Whisper tiny.en graph, on the same real recordings from Debian's packages
// (pocketsphinx-testdata's read speech and spoken cards, alsa-utils' channel
// names, KLettres' English words, asterisk-prompt-fr-armelle's French
// prompts).
//  - "chain": one call side as the program runs it: the recording, between
//    a second of quiet noise on either side, handed to a fresh transcriber
//    of the other side in 20 ms blocks in real time (segmenter, Silero gate,
//    the Whisper engine with its glossary prompt, glossary, hallucination
//    and echo filters, partials on); its finals' text. Processor time is the
//    whole process's while it runs, partials and gate included.
//  - "graph": the original graph, greedy, on the recording alone, after the
//    engine's prompt ("graph+prompt") or none ("graph").
//  - noise: the English recordings (and pocketsphinx-testdata's untranscribed
//    ones) under white noise at 10 and 5 dB and alsa-utils' noise recording
//    at 5 dB, through the chain: utterances said not to be transcribed, and
//    glossary terms written that nobody said, per 100 utterances (clean too).
//  - short speech: pieces under 2 s cut from the recordings at their pauses,
//    and asterisk's single French words: French shown as English text and
//    English lost, per length band.
// Word error rate after lower-casing, figures as words; "empty": no text
// although something was said. Speed: seconds of audio per processor second.
// Run on one core, release build:
//   taskset -c 2 build/bench/bench/whisper_chain_bench [--full] [--sample N] [--fast] [--cost] [--french N] [--noise-seeds N] [--minutes M] [--verbose]
// Without --full a sample runs, fed as fast as it is taken: every 12th item of
// each set (--sample N), every 400th telephone-band recording, every 96th
// French prompt, one noise draw, and no latest final (that needs real time).
// --full is the whole run: every item, in real time, the defaults below.
// --cost runs the cost section alone. --fast hands the blocks over as fast as they are taken (partials mostly
// skipped); --french N plays every N-th French prompt (default 8, 0 for
// none); --noise-seeds N draws the noise N times per recording (default 2); --minutes M then plays the English recordings in a loop for M
// minutes and prints the resident memory every 5.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/Transcription/SileroSpeechGate.hpp"
#include "app/Transcription/WhisperEngine.hpp"
#include "app/tests/LiveSpeechChain.hpp"
#include "bench/FullRun.hpp"
#include "core/DebugLog.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Pipeline.hpp"
#include "tarrowind/tests/EndToEndReference.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::testing::SpokenClip;

// Every `step`-th item, the first included (all of them for a step of 1).
template <typename T>
std::vector<T> everyNth(std::vector<T> items, std::size_t step) {
    if (step <= 1) return items;
    std::vector<T> kept;
    for (std::size_t i = 0; i < items.size(); i += step) kept.push_back(std::move(items[i]));
    return kept;
}

double processorSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

struct Tally {
    std::size_t clips = 0, words = 0, errors = 0, empties = 0;
    double audio = 0, processor = 0;
    std::size_t partials = 0;
    void add(const SpokenClip& clip, const std::string& text, double seconds) {
        ++clips;
        words += orvanta::testing::normalisedWords(clip.reference).size();
        errors += orvanta::testing::wordErrors(clip.reference, text);
        if (orvanta::testing::normalisedWords(text).empty()) ++empties;
        audio += clip.seconds();
        processor += seconds;
    }
    double wer() const { return words ? 100.0 * static_cast<double>(errors) / static_cast<double>(words) : 0; }
    double speed() const { return processor > 0 ? audio / processor : 0; }
};

// The clip as a telephone line carries it: 300 to 3400 Hz at 8 kHz, and
// back to 16 kHz.
SpokenClip telephoneBand(const SpokenClip& clip) {
    orvanta::testing::TempDir dir;
    const auto in = dir.path() / "in.f32", line = dir.path() / "line.f32", out = dir.path() / "out.f32";
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(clip.samples.data()), static_cast<std::streamsize>(clip.samples.size() * sizeof(float)));
    }
    orvanta::testing::runTool({"sox", "-q", "-t", "f32", "-r", "16000", "-c", "1", in.string(), "-t", "f32", "-r", "8000",
                               line.string(), "sinc", "300-3400"});
    orvanta::testing::runTool({"sox", "-q", "-t", "f32", "-r", "8000", "-c", "1", line.string(), "-t", "f32", "-r", "16000", out.string()});
    std::ifstream file(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SpokenClip phone{clip.name + " (telephone)", clip.reference, std::vector<float>(bytes.size() / sizeof(float))};
    std::memcpy(phone.samples.data(), bytes.data(), phone.samples.size() * sizeof(float));
    return phone;
}

const char* band(double seconds) {
    if (seconds < 1.0) return "under 1 s";
    if (seconds < 2.0) return "1 to 2 s";
    if (seconds < 4.0) return "2 to 4 s";
    return "4 s and more";
}

// The telephone-band set's held-out part (other speakers than the limits
// were set on): French shown as English and English lost, clean and under
// white noise at 10 and 5 dB, per utterance length. Every `step`-th
// recording of each language.
void telephoneFigures(const std::shared_ptr<orvanta::WhisperEngine>& engine, const std::shared_ptr<orvanta::SileroSpeechGate>& gate,
                      const fs::path& folder, std::size_t step, bool realTime, bool verbose) {
    const auto bandOf = [](double seconds) { return seconds < 0.6 ? 0 : seconds < 1.2 ? 1 : 2; };
    const char* const bands[] = {"under 0.6 s", "0.6 to 1.2 s", "1.2 s and more"};
    struct Cell {
        std::size_t clips = 0, wrong = 0, notices = 0, utterances = 0;
    };
    // [language][condition][band]: French counts clips shown as English,
    // English clips left without text; notices counts English finals that
    // are the not-transcribed notice.
    Cell cells[2][3][3] = {};
    const char* const languages[] = {"fr", "en"};
    const double conditions[] = {99, 10, 5};
    const char* const conditionNames[] = {"clean", "white 10 dB", "white 5 dB"};
    for (int l = 0; l < 2; ++l) {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / languages[l], error)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (std::size_t i = 0; i < files.size(); i += std::max<std::size_t>(step, 1)) {
            const SpokenClip clip{files[i].filename().string(), "", tarrowind::AudioProcessor::loadAudioAsFloatArray(files[i])};
            const int b = bandOf(clip.seconds());
            for (int c = 0; c < 3; ++c) {
                const auto heard = orvanta::testing::hearClip(
                    engine, gate, c == 0 ? clip : orvanta::testing::withNoise(clip, conditions[c], {}, static_cast<unsigned>(i + 1)), realTime);
                Cell& cell = cells[l][c][b];
                ++cell.clips;
                cell.utterances += std::max<std::size_t>(heard.finals, 1);
                cell.notices += heard.untranscribed;
                const bool wrong = l == 0 ? !heard.text.empty() : heard.text.empty();
                cell.wrong += wrong ? 1 : 0;
                if (verbose && wrong)
                    std::printf("  %s %s (%.2f s, %s): %s%s\n", languages[l], clip.name.c_str(), clip.seconds(), conditionNames[c],
                                heard.untranscribed ? "[notice] " : "", heard.text.c_str());
            }
        }
    }
    const auto rate = [](std::size_t part, std::size_t whole) {
        return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
    };
    std::printf("\ntelephone-band speech, held-out speakers (%s, every %zu-th recording)\n%-12s %-15s %-26s %-26s %s\n",
                folder.c_str(), step, "noise", "length", "French shown as English", "English lost", "English notices");
    for (int c = 0; c < 3; ++c) {
        Cell french{}, english{};
        for (int b = 0; b < 3; ++b) {
            const Cell& f = cells[0][c][b];
            const Cell& e = cells[1][c][b];
            std::printf("%-12s %-15s %4zu of %4zu (%5.1f %%)   %4zu of %4zu (%5.1f %%)   %4zu of %4zu (%4.1f %%)\n", conditionNames[c],
                        bands[b], f.wrong, f.clips, rate(f.wrong, f.clips), e.wrong, e.clips, rate(e.wrong, e.clips), e.notices,
                        e.utterances, rate(e.notices, e.utterances));
            french.clips += f.clips;
            french.wrong += f.wrong;
            english.clips += e.clips;
            english.wrong += e.wrong;
            english.notices += e.notices;
            english.utterances += e.utterances;
        }
        std::printf("%-12s %-15s %4zu of %4zu (%5.1f %%)   %4zu of %4zu (%5.1f %%)   %4zu of %4zu (%4.1f %%)\n", conditionNames[c], "all",
                    french.wrong, french.clips, rate(french.wrong, french.clips), english.wrong, english.clips,
                    rate(english.wrong, english.clips), english.notices, english.utterances, rate(english.notices, english.utterances));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool full = orvanta::bench::takeFullFlag(argc, argv);
    bool realTime = full, verbose = false, costOnly = false;
    std::size_t frenchStep = full ? 8 : 96, noiseSeeds = full ? 2 : 1, telephoneStep = full ? 1 : 400, sampleStep = full ? 1 : 12;
    bool telephoneOnly = false;
    fs::path telephoneSet = ORVANTA_TELEPHONE_SET_DIR;
    double minutes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fast") realTime = false;
        else if (arg == "--verbose") verbose = true;
        else if (arg == "--cost") costOnly = true;
        else if (arg == "--french" && i + 1 < argc) frenchStep = static_cast<std::size_t>(std::atoi(argv[++i]));
        else if (arg == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
        else if (arg == "--noise-seeds" && i + 1 < argc) noiseSeeds = static_cast<std::size_t>(std::atoi(argv[++i]));
        else if (arg == "--telephone-step" && i + 1 < argc) telephoneStep = static_cast<std::size_t>(std::atoi(argv[++i]));
        else if (arg == "--telephone-only") telephoneOnly = true;
        else if (arg == "--sample" && i + 1 < argc) sampleStep = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--telephone-set" && i + 1 < argc) telephoneSet = argv[++i];
    }
    if (sampleStep > 1) std::printf("a sample: every %zu-th item of each set (--full runs them all, in real time)\n", sampleStep);
    const fs::path root = orvanta::testing::whisperTinyEnDirectory();
    orvanta::testing::TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    orvanta::DebugLog log(home.path() / "log", nullptr);
    auto engine = std::make_shared<orvanta::WhisperEngine>(&log, root / "openai_whisper-tiny.en");
    engine->load(orvanta::SettingsData{}, {});
    if (!engine->isReady()) {
        std::printf("the engine did not load\n");
        return 1;
    }
    auto gate = std::make_shared<orvanta::SileroSpeechGate>(
        orvanta::SileroSpeechGate::bundledDetector(orvanta::testing::sileroVadDirectory()), &log);
    gate->prepare();

    if (costOnly) {
        // The cost figures alone.
    } else if (telephoneSet.empty() || !fs::exists(telephoneSet / "heldout")) {
        std::printf("no telephone-band set at %s (scripts/make-telephone-set.sh makes it)\n", telephoneSet.c_str());
    } else {
        telephoneFigures(engine, gate, telephoneSet / "heldout", telephoneStep, realTime, verbose);
    }
    if (telephoneOnly) return 0;

    tarrowind::TarrowindConfig config;
    config.modelFolder = (root / "openai_whisper-tiny.en").string();
    config.tokenizerFolder = home.path() / "hub";
    config.verbose = false;
    config.logLevel = pellomar::Logging::LogLevel::none;
    tarrowind::Tarrowind pipeline(config);
    const auto tokenizer = pipeline.tokenizer();
    const auto special = tokenizer->specialTokens();
    const tarrowind::testing::EndToEndWhisper original(root);
    const auto withPrompt = orvanta::testing::graphPrompt(special, engine->promptTokens().value_or(std::vector<int>{}));
    const auto bare = orvanta::testing::graphPrompt(special, {});
    const auto graphText = [&](const std::vector<float>& samples, const std::vector<int>& prompt) {
        const auto tokens = original.tokens(samples, prompt);
        std::vector<int> said;
        for (std::size_t i = prompt.size(); i < tokens.size(); ++i)
            if (tokens[i] < special.specialTokenBegin) said.push_back(tokens[i]);
        return tokenizer->decode(said);
    };

    const auto clips = everyNth(orvanta::testing::englishRecordings(), sampleStep);
    std::printf("%zu English recordings, chain fed %s\n", clips.size(), realTime ? "in real time" : "as fast as it takes");
    // The first runs of each side out of the way.
    (void)orvanta::testing::hearClip(engine, gate, clips.front(), false);
    (void)graphText(clips.front().samples, withPrompt);

    // The glossary's written terms (none is said in the recordings).
    std::vector<std::string> terms;
    for (const auto& pair : orvanta::Glossary::builtIn())
        if (std::find(terms.begin(), terms.end(), pair.written) == terms.end()) terms.push_back(pair.written);
    if (!costOnly) {
        std::map<std::string, Tally> chain, prompted, plain;
        Tally chainAll, promptedAll, plainAll;
        for (const auto& clip : clips) {
            const auto heard = orvanta::testing::hearClip(engine, gate, clip, realTime);
            double start = processorSeconds();
            const auto graphPrompted = graphText(clip.samples, withPrompt);
            const double promptedSeconds = processorSeconds() - start;
            start = processorSeconds();
            const auto graphPlain = graphText(clip.samples, bare);
            const double plainSeconds = processorSeconds() - start;
            const char* b = band(clip.seconds());
            chain[b].add(clip, heard.text, heard.processorSeconds);
            chain[b].partials += heard.partials;
            chainAll.add(clip, heard.text, heard.processorSeconds);
            chainAll.partials += heard.partials;
            prompted[b].add(clip, graphPrompted, promptedSeconds);
            promptedAll.add(clip, graphPrompted, promptedSeconds);
            plain[b].add(clip, graphPlain, plainSeconds);
            plainAll.add(clip, graphPlain, plainSeconds);
            if (verbose || orvanta::testing::wordErrors(clip.reference, heard.text) >
                               orvanta::testing::wordErrors(clip.reference, graphPrompted)) {
                std::printf("  %-48s %5.2f s [%s]\n    chain: %s (%zu partials, %.3f s)\n    graph+prompt: %s\n    graph: %s\n",
                            clip.name.c_str(), clip.seconds(), clip.reference.c_str(), heard.text.c_str(), heard.partials,
                            heard.processorSeconds, graphPrompted.c_str(), graphPlain.c_str());
            }
        }
        std::printf("\n%-14s %5s %5s | %-22s | %-22s | %-22s\n", "length", "clips", "words", "chain: WER empty speed",
                    "graph+prompt", "graph");
        const auto row = [](const char* name, const Tally& c, const Tally& p, const Tally& g) {
            std::printf("%-14s %5zu %5zu | %5.1f %% %2zu %6.1fx %3zup | %5.1f %% %2zu %6.1fx | %5.1f %% %2zu %6.1fx\n", name, c.clips,
                        c.words, c.wer(), c.empties, c.speed(), c.partials, p.wer(), p.empties, p.speed(), g.wer(), g.empties,
                        g.speed());
        };
        for (const char* b : {"under 1 s", "1 to 2 s", "2 to 4 s", "4 s and more"}) {
            if (chain.count(b)) row(b, chain[b], prompted[b], plain[b]);
        }
        row("all", chainAll, promptedAll, plainAll);
        std::printf("(speed: audio seconds per processor second; p: partials shown)\n");

        // Speech that runs past the engine's 27 s: the read speech and the cards
        // back to back, 35 s with only the recordings' own short pauses.
        std::vector<SpokenClip> reading;
        for (const auto& clip : clips)
            if (clip.seconds() > 1.8 && clip.name.find(".wav") != std::string::npos && clip.name.find('_') != std::string::npos)
                reading.push_back(clip);
        for (const auto& clip : clips)
            if (clip.name.size() == 7 && clip.name.substr(3) == ".wav") reading.push_back(clip);
        const auto stream = orvanta::testing::joined(reading, "joined");
        const auto long_ = orvanta::testing::hearClip(engine, gate, stream, realTime);
        std::size_t graphErrors = 0;
        for (const auto& clip : reading) graphErrors += orvanta::testing::wordErrors(clip.reference, graphText(clip.samples, withPrompt));
        std::printf("\nlong speech, %.1f s in one stream: chain %zu errors in %zu words (%zu finals), graph+prompt on each "
                    "recording alone %zu errors\n",
                    stream.seconds(), orvanta::testing::wordErrors(stream.reference, long_.text),
                    orvanta::testing::normalisedWords(stream.reference).size(), long_.finals, graphErrors);
        if (verbose) std::printf("  chain: %s\n", long_.text.c_str());

        // What the glossary prompt gains: its terms in sentences read by
        // espeak-ng's American and British voices (synthetic: no real recording
        // says them), by the chain, the engine alone and the original graph with
        // and without the engine's prompt; and what it costs per decode.
        {
            std::size_t said = 0, byChain = 0, byEngine = 0, withTerms = 0, withoutTerms = 0, notices = 0, unsaid = 0, read = 0;
            for (const std::string voice : {"en-us", "en-gb"}) {
                for (const auto& sentence : everyNth(orvanta::testing::glossarySentences(), sampleStep)) {
                    const auto clip = orvanta::testing::synthesized(voice, sentence);
                    ++read;
                    const auto a = graphText(clip.samples, withPrompt), b = graphText(clip.samples, bare);
                    const auto heard = orvanta::testing::hearClip(engine, gate, clip, realTime);
                    const auto direct = engine->transcribe(clip.samples, {"en"}, std::nullopt, true);
                    const std::string engineText = direct ? direct->text : std::string();
                    said += orvanta::testing::termsWritten(sentence, sentence, terms);
                    byChain += orvanta::testing::termsWritten(sentence, heard.text, terms);
                    byEngine += orvanta::testing::termsWritten(sentence, engineText, terms);
                    withTerms += orvanta::testing::termsWritten(sentence, a, terms);
                    withoutTerms += orvanta::testing::termsWritten(sentence, b, terms);
                    notices += heard.untranscribed + (direct && direct->untranscribed ? 1 : 0);
                    unsaid += orvanta::testing::unsaidTerms(sentence, heard.text, terms) + orvanta::testing::unsaidTerms(sentence, engineText, terms);
                    if (verbose)
                        std::printf("  %s: %s\n    chain: %s\n    engine: %s%s\n    graph+prompt: %s\n    graph: %s\n", voice.c_str(),
                                    sentence.c_str(), heard.text.c_str(), engineText.c_str(),
                                    direct && direct->untranscribed ? "(not transcribed)" : "", a.c_str(), b.c_str());
                }
            }
            tarrowind::DecodingOptions options = tarrowind::testing::searchLikeTheOriginal("en");
            const auto timed = [&](const std::optional<std::vector<int>>& prompt) {
                options.promptTokens = prompt;
                const double start = processorSeconds();
                for (const auto& clip : clips) (void)pipeline.transcribe(clip.samples, options);
                return (processorSeconds() - start) / static_cast<double>(clips.size());
            };
            (void)timed(std::nullopt);
            const double bareSeconds = timed(std::nullopt), promptSeconds = timed(engine->promptTokens());
            std::printf("\nglossary prompt (%zu tokens): of %zu terms said in %zu synthetic sentences, written right by the chain "
                        "%zu, the engine alone %zu, the graph with the prompt %zu, without %zu; %zu notices (chain and engine), "
                        "%zu terms written that were not said; a decode costs %.1f ms more with it (%.3f s against %.3f s)\n",
                        engine->promptTokens().value_or(std::vector<int>{}).size(), said, read, byChain, byEngine, withTerms,
                        withoutTerms, notices, unsaid, (promptSeconds - bareSeconds) * 1000, promptSeconds, bareSeconds);
        }
    }

    // What the prompt check costs, and the worst case. Each utterance through
    // the engine alone against one prompted decode of it (the engine's
    // options and prompt, its foreign-speech tag scored, its own encoding),
    // interleaved, in processor time: the read English, the glossary
    // sentences, the English under white noise at 5 dB, and white noise
    // alone from 1 to 27 s. Then the noisy utterances and the noise through
    // the chain in real time: how long after the end of the speech the
    // final came.
    {
        const auto checked = engine->promptTerms();
        std::vector<SpokenClip> set = clips;
        for (const std::string voice : {"en-us", "en-gb"})
            for (const auto& sentence : everyNth(orvanta::testing::glossarySentences(), sampleStep))
                set.push_back(orvanta::testing::synthesized(voice, sentence));
        std::vector<SpokenClip> hard;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            auto noisy = orvanta::testing::withNoise(clips[i], 5.0, {}, static_cast<unsigned>(i + 77));
            noisy.name += " +5 dB";
            hard.push_back(telephoneBand(noisy));
            hard.push_back(std::move(noisy));
        }
        for (const double seconds : {1.0, 2.0, 4.0, 6.0, 12.0, 20.0, 26.5}) {
            SpokenClip noise{"white noise " + std::to_string(seconds).substr(0, 4) + " s", "",
                             std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0F)};
            std::mt19937 random(static_cast<unsigned>(seconds * 10));
            std::normal_distribution<float> white(0.0F, 0.05F);
            for (auto& sample : noise.samples) sample = white(random);
            hard.push_back(std::move(noise));
        }
        set.insert(set.end(), hard.begin(), hard.end());
        struct Cost {
            std::size_t utterances = 0, writing = 0;
            double writingRatio = 0, otherRatio = 0, worstRatio = 0, worstSeconds = 0, worstLatency = 0;
            std::string worstName;
        };
        std::map<std::string, Cost> costs;
        for (const auto& clip : set) {
            double start = processorSeconds();
            const auto output = engine->transcribe(clip.samples, {"en"}, std::nullopt, true);
            const double engineSeconds = processorSeconds() - start;
            start = processorSeconds();
            const auto results = pipeline.transcribe(
                clip.samples, orvanta::WhisperEngine::decodingOptions("en", engine->promptTokens(), true, clip.samples.size()));
            const double oneSeconds = processorSeconds() - start;
            const std::string first = results.empty() || !results.front() ? std::string() : results.front()->text();
            const bool writes = !orvanta::WhisperEngine::promptTermsHeard(first, {}, checked);
            const double ratio = oneSeconds > 0 ? engineSeconds / oneSeconds : 0;
            auto& cost = costs[band(clip.seconds())];
            ++cost.utterances;
            (writes ? cost.writingRatio : cost.otherRatio) += ratio;
            cost.writing += writes ? 1 : 0;
            cost.worstRatio = std::max(cost.worstRatio, ratio);
            if (engineSeconds > cost.worstSeconds) {
                cost.worstSeconds = engineSeconds;
                cost.worstName = clip.name;
            }
            if (verbose)
                std::printf("  %-40s %5.2f s: engine %.3f s, one prompted decode %.3f s (%.2fx)%s: %s\n", clip.name.c_str(),
                            clip.seconds(), engineSeconds, oneSeconds, ratio, writes ? ", writes a term" : "",
                            output ? output->text.c_str() : "(none)");
        }
        for (const auto& clip : hard) {
            if (!realTime) break;
            const auto heard = orvanta::testing::hearClip(engine, gate, clip, true);
            auto& cost = costs[band(clip.seconds())];
            cost.worstLatency = std::max(cost.worstLatency, heard.latestFinal);
            if (verbose) std::printf("  %-40s final %.2f s after the speech: %s\n", clip.name.c_str(), heard.latestFinal, heard.text.c_str());
        }
        std::printf("\nwhat an utterance costs the engine against one prompted decode (processor time, %zu utterances):\n"
                    "%-14s %10s %14s %14s %10s %26s %14s\n",
                    set.size(), "length", "utterances", "writing a term", "other", "worst", "worst engine time", "latest final");
        for (const char* b : {"under 1 s", "1 to 2 s", "2 to 4 s", "4 s and more"}) {
            if (!costs.count(b)) continue;
            const auto& c = costs[b];
            const auto mean = [](double sum, std::size_t n) { return n ? sum / static_cast<double>(n) : 0.0; };
            std::printf("%-14s %10zu %4zu at %5.2fx %14.2fx %9.2fx %7.2f s (%-16.16s) %12.2f s\n", b, c.utterances, c.writing,
                        mean(c.writingRatio, c.writing), mean(c.otherRatio, c.utterances - c.writing), c.worstRatio,
                        c.worstSeconds, c.worstName.c_str(), c.worstLatency);
        }
        std::printf("(latest final: noisy English and noise through the chain in real time, seconds from the end of the speech%s)\n",
                    realTime ? "" : "; not measured when fed fast");
        // The bound: the engine's decodes of one utterance take at most
        // WhisperEngine::decodeStepBudget decoder steps over one encoding. A
        // step costs about the same at any length (the cache is always the
        // context's): timed on the longest speech at hand, 26.5 s of the
        // read speech and the cards back to back.
        SpokenClip reading{"reading", "", {}};
        for (const auto& clip : clips) reading.samples.insert(reading.samples.end(), clip.samples.begin(), clip.samples.end());
        reading.samples.resize(std::min<std::size_t>(reading.samples.size(), 26.5 * 16000));
        double start = processorSeconds();
        const auto encoded = pipeline.encodeFirstWindow(reading.samples);
        const double encodeSeconds = processorSeconds() - start;
        auto options = orvanta::WhisperEngine::decodingOptions("en", engine->promptTokens(), false, reading.samples.size());
        options.temperatureFallbackCount = 0;
        start = processorSeconds();
        const auto long_ = pipeline.transcribeEncoded(reading.samples, encoded, options);
        const double decodeSeconds = processorSeconds() - start;
        const double steps = long_.empty() || !long_.front() ? 0 : long_.front()->timings().totalDecodingLoops;
        const double perStep = steps > 0 ? decodeSeconds / steps : 0;
        std::printf("26.5 s of speech: encoding %.2f s, decoding %.0f steps in %.2f s (%.1f ms a step): one utterance's %d steps "
                    "and its encoding at most %.2f s\n",
                    encodeSeconds, steps, decodeSeconds, perStep * 1000, orvanta::WhisperEngine::decodeStepBudget,
                    encodeSeconds + perStep * orvanta::WhisperEngine::decodeStepBudget);
    }

    if (!costOnly) {
        // English under noise: white noise at 10 and 5 dB and alsa-utils' noise
        // recording at 5 dB, `noiseSeeds` draws per recording (the recordings
        // without transcript too). Utterances are the chain's finals.
        {
            auto english = clips;
            for (auto& clip : everyNth(orvanta::testing::untranscribedEnglish(), sampleStep)) english.push_back(std::move(clip));
            const auto shipped = orvanta::testing::shippedNoise();
            struct Condition {
                const char* name;
                double snr;
                bool real;
            };
            std::printf("\nEnglish under noise (%zu recordings x %zu draws):\n%-18s %10s %8s %10s %7s %6s %14s\n", english.size(),
                        noiseSeeds, "noise", "utterances", "notice", "per 100", "empty", "WER", "unsaid terms");
            std::size_t cleanUnsaid = 0, cleanUtterances = 0;
            for (const auto& clip : english) {
                const auto heard = orvanta::testing::hearClip(engine, gate, clip, realTime);
                cleanUtterances += std::max<std::size_t>(heard.finals, 1);
                cleanUnsaid += orvanta::testing::unsaidTerms(clip.reference, heard.text, terms);
            }
            std::size_t noisyUnsaid = 0, noisyUtterances = 0;
            for (const Condition condition : {Condition{"white 10 dB", 10, false}, Condition{"white 5 dB", 5, false},
                                              Condition{"alsa noise 5 dB", 5, true}}) {
                if (condition.real && shipped.empty()) continue;
                std::size_t utterances = 0, notices = 0, empties = 0, unsaid = 0, words = 0, errors = 0;
                for (std::size_t seed = 1; seed <= noiseSeeds; ++seed) {
                    for (const auto& clip : english) {
                        const auto noisy = orvanta::testing::withNoise(clip, condition.snr, condition.real ? shipped : std::vector<float>{},
                                                                       static_cast<unsigned>(seed * 1000 + utterances));
                        const auto heard = orvanta::testing::hearClip(engine, gate, noisy, realTime);
                        utterances += std::max<std::size_t>(heard.finals, 1);
                        notices += heard.untranscribed;
                        empties += heard.finals == 0 ? 1 : 0;
                        unsaid += orvanta::testing::unsaidTerms(clip.reference, heard.text, terms);
                        if (!clip.reference.empty()) {
                            words += orvanta::testing::normalisedWords(clip.reference).size();
                            errors += orvanta::testing::wordErrors(clip.reference, heard.text);
                        }
                        if (verbose && (heard.untranscribed || orvanta::testing::unsaidTerms(clip.reference, heard.text, terms)))
                            std::printf("  %s %s: %s%s\n", condition.name, clip.name.c_str(), heard.untranscribed ? "[notice] " : "",
                                        heard.text.c_str());
                    }
                }
                noisyUnsaid += unsaid;
                noisyUtterances += utterances;
                std::printf("%-18s %10zu %8zu %10.1f %7zu %5.1f%% %14zu\n", condition.name, utterances, notices,
                            100.0 * static_cast<double>(notices) / static_cast<double>(std::max<std::size_t>(utterances, 1)), empties,
                            words ? 100.0 * static_cast<double>(errors) / static_cast<double>(words) : 0.0, unsaid);
            }
            std::printf("unsaid prompt terms per 100 utterances: clean %.2f (%zu in %zu), noisy %.2f (%zu in %zu)\n",
                        100.0 * static_cast<double>(cleanUnsaid) / static_cast<double>(std::max<std::size_t>(cleanUtterances, 1)),
                        cleanUnsaid, cleanUtterances,
                        100.0 * static_cast<double>(noisyUnsaid) / static_cast<double>(std::max<std::size_t>(noisyUtterances, 1)),
                        noisyUnsaid, noisyUtterances);
        }

        // Short speech: single words and short phrases cut from the recordings at
        // their pauses, and asterisk's French words. French shown as English
        // text, English lost (the notice or nothing), per length band.
        {
            // KLettres' words are single words already; the rest is cut.
            std::vector<SpokenClip> englishSources, englishShort;
            for (const auto& clip : clips) (clip.name.rfind("klettres-", 0) == 0 ? englishShort : englishSources).push_back(clip);
            for (auto& clip : everyNth(orvanta::testing::untranscribedEnglish(), sampleStep)) englishSources.push_back(std::move(clip));
            for (auto& piece : orvanta::testing::shortPieces(englishSources, 0.25, 2.0)) englishShort.push_back(std::move(piece));
            auto frenchShort = orvanta::testing::shortPieces(orvanta::testing::frenchRecordings(sampleStep), 0.25, 2.0);
            for (auto& clip : orvanta::testing::frenchWords(sampleStep)) frenchShort.push_back(std::move(clip));
            const auto shortBand = [](double seconds) { return seconds < 0.6 ? 0 : seconds < 1.2 ? 1 : 2; };
            const char* const bands[] = {"under 0.6 s", "0.6 to 1.2 s", "1.2 to 2 s"};
            std::size_t frenchCount[3] = {}, frenchShown[3] = {}, englishCount[3] = {}, englishLost[3] = {};
            for (const auto& clip : frenchShort) {
                const auto heard = orvanta::testing::hearClip(engine, gate, clip, realTime);
                const int b = shortBand(clip.seconds());
                ++frenchCount[b];
                if (!heard.text.empty()) {
                    ++frenchShown[b];
                    if (verbose) std::printf("  French shown as English: %s (%.2f s) -> %s\n", clip.name.c_str(), clip.seconds(), heard.text.c_str());
                }
            }
            for (const auto& clip : englishShort) {
                const auto heard = orvanta::testing::hearClip(engine, gate, clip, realTime);
                const int b = shortBand(clip.seconds());
                ++englishCount[b];
                if (heard.text.empty()) {
                    ++englishLost[b];
                    if (verbose)
                        std::printf("  English lost: %s (%.2f s)%s\n", clip.name.c_str(), clip.seconds(), heard.untranscribed ? " [notice]" : "");
                }
            }
            std::printf("\nshort speech          French shown as English    English lost\n");
            for (int b = 0; b < 3; ++b) {
                std::printf("%-20s %4zu of %4zu (%5.1f %%)   %4zu of %4zu (%5.1f %%)\n", bands[b], frenchShown[b], frenchCount[b],
                            frenchCount[b] ? 100.0 * static_cast<double>(frenchShown[b]) / static_cast<double>(frenchCount[b]) : 0.0,
                            englishLost[b], englishCount[b],
                            englishCount[b] ? 100.0 * static_cast<double>(englishLost[b]) / static_cast<double>(englishCount[b]) : 0.0);
            }
        }
    }

    if (frenchStep > 0 && !costOnly) {
        const auto french = orvanta::testing::frenchRecordings(frenchStep);
        std::size_t notice = 0, english = 0, nothing = 0, tagged = 0;
        double audio = 0, processor = 0;
        for (const auto& clip : french) {
            const auto heard = orvanta::testing::hearClip(engine, gate, clip, realTime);
            audio += clip.seconds();
            processor += heard.processorSeconds;
            if (!heard.text.empty()) {
                ++english;
                if (verbose) std::printf("  French shown as English: %s -> %s\n", clip.name.c_str(), heard.text.c_str());
            } else if (heard.untranscribed) {
                ++notice;
            } else {
                ++nothing;
            }
            const auto bareText = graphText(clip.samples, bare);
            if (bareText.find("foreign") != std::string::npos) ++tagged;
        }
        std::printf("\n%zu French prompts (%.0f s): chain says not transcribed for %zu, shows English text for %zu, nothing for "
                    "%zu; speed %.1fx. The graph without prompt writes its foreign-language tag for %zu.\n",
                    french.size(), audio, notice, english, nothing, processor > 0 ? audio / processor : 0, tagged);
    }

    if (minutes > 0) {
        std::printf("\nresident memory, English recordings in a loop in real time:\n  0 min: %.1f MiB\n", residentMiB());
        const auto start = std::chrono::steady_clock::now();
        double nextReport = 5;
        while (true) {
            for (const auto& clip : clips) (void)orvanta::testing::hearClip(engine, gate, clip, true);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0;
            if (elapsed >= nextReport) {
                std::printf("  %.0f min: %.1f MiB\n", elapsed, residentMiB());
                std::fflush(stdout);
                nextReport += 5;
            }
            if (elapsed >= minutes) break;
        }
    }
    return 0;
}
