#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "app/Transcription/SileroSpeechGate.hpp"
#include "app/Transcription/WhisperEngine.hpp"
#include "app/tests/LiveSpeechChain.hpp"
#include "core/DebugLog.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/HallucinationFilter.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Pipeline.hpp"
#include "tarrowind/tests/EndToEndReference.hpp"

// The program's live chain of one call side (segmenter, Silero gate, the
// Whisper engine on the shipped tiny.en with its glossary prompt, glossary,
// filters) on real recordings from Debian's packages, against the original
// end-to-end graph given the same recordings and the same prompt.
namespace orvanta::liveTranscriptionTests {
namespace {

namespace fs = std::filesystem;
using testing::SpokenClip;

class LiveTranscription : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<testing::TempDir>();
        log_ = std::make_unique<DebugLog>(home_->path() / "log", nullptr);
        const fs::path root = testing::whisperTinyEnDirectory();
        engine_ = std::make_shared<WhisperEngine>(log_.get(), root / "openai_whisper-tiny.en");
        engine_->load(SettingsData{}, {});
        gate_ = std::make_shared<SileroSpeechGate>(SileroSpeechGate::bundledDetector(testing::sileroVadDirectory()), log_.get());
        gate_->prepare();
        tarrowind::TarrowindConfig config;
        config.modelFolder = (root / "openai_whisper-tiny.en").string();
        config.tokenizerFolder = home_->path() / "hub";
        config.verbose = false;
        pipeline_ = std::make_unique<tarrowind::Tarrowind>(config);
        original_ = std::make_unique<tarrowind::testing::EndToEndWhisper>(root);
    }
    static void TearDownTestSuite() {
        original_.reset();
        pipeline_.reset();
        gate_.reset();
        engine_.reset();
        log_.reset();
        home_.reset();
    }
    void SetUp() override { ASSERT_TRUE(engine_->isReady()); }

    // The original graph's text after the engine's own prompt.
    static std::string graphText(const SpokenClip& clip) {
        const auto special = pipeline_->tokenizer()->specialTokens();
        const auto prompt = testing::graphPrompt(special, engine_->promptTokens().value_or(std::vector<int>{}));
        std::vector<int> said;
        const auto tokens = original_->tokens(clip.samples, prompt);
        for (std::size_t i = prompt.size(); i < tokens.size(); ++i)
            if (tokens[i] < special.specialTokenBegin) said.push_back(tokens[i]);
        return pipeline_->tokenizer()->decode(said);
    }

    // The glossary's written terms (none is said in these recordings).
    static std::vector<std::string> glossaryTerms() {
        std::vector<std::string> terms;
        for (const auto& pair : Glossary::builtIn()) terms.push_back(pair.written);
        return terms;
    }

    static std::unique_ptr<testing::TempDir> home_;
    static std::unique_ptr<DebugLog> log_;
    static std::shared_ptr<WhisperEngine> engine_;
    static std::shared_ptr<SileroSpeechGate> gate_;
    static std::unique_ptr<tarrowind::Tarrowind> pipeline_;
    static std::unique_ptr<tarrowind::testing::EndToEndWhisper> original_;
};

std::unique_ptr<testing::TempDir> LiveTranscription::home_;
std::unique_ptr<DebugLog> LiveTranscription::log_;
std::shared_ptr<WhisperEngine> LiveTranscription::engine_;
std::shared_ptr<SileroSpeechGate> LiveTranscription::gate_;
std::unique_ptr<tarrowind::Tarrowind> LiveTranscription::pipeline_;
std::unique_ptr<tarrowind::testing::EndToEndWhisper> LiveTranscription::original_;

}  // namespace

// Read speech, spoken cards, two-word channel names and one-syllable words:
// the chain makes no more word errors than the graph (the goal allows 0.3
// points more), and leaves no recording empty where the graph finds words.
TEST_F(LiveTranscription, HearsEnglishAsWellAsTheOriginalGraphAndLeavesNoShortWordEmpty) {
    const auto clips = testing::englishRecordings();
    ASSERT_GE(clips.size(), 30u) << "pocketsphinx-testdata, alsa-utils and klettres-data are needed";
    std::size_t words = 0, chainErrors = 0, graphErrors = 0;
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        const auto heard = testing::hearClip(engine_, gate_, clip, false);
        const auto graph = graphText(clip);
        words += testing::normalisedWords(clip.reference).size();
        chainErrors += testing::wordErrors(clip.reference, heard.text);
        graphErrors += testing::wordErrors(clip.reference, graph);
        if (!testing::normalisedWords(graph).empty()) {
            EXPECT_FALSE(testing::normalisedWords(heard.text).empty()) << "the graph heard: " << graph;
        }
        EXPECT_EQ(heard.untranscribed, 0u) << "English taken for another language";
        EXPECT_EQ(testing::unsaidTerms(clip.reference, heard.text, glossaryTerms()), 0u) << "a prompt term nobody said: " << heard.text;
    }
    const double chain = 100.0 * static_cast<double>(chainErrors) / static_cast<double>(words);
    const double graph = 100.0 * static_cast<double>(graphErrors) / static_cast<double>(words);
    std::printf("word error rate on %zu words: chain %.1f %%, original graph with the same prompt %.1f %%\n", words, chain, graph);
    EXPECT_LE(chain, graph + 0.3);
}

// More speech than the engine takes at once, with only the recordings' own
// short pauses: it is cut in one of them and no word is lost or doubled.
TEST_F(LiveTranscription, LongSpeechIsCutInAPauseWithoutLosingAWord) {
    std::vector<SpokenClip> reading;
    for (const auto& clip : testing::englishRecordings())
        if (clip.name.rfind("sense_and_sensibility", 0) == 0 || clip.name.size() == 7) reading.push_back(clip);
    const auto stream = testing::joined(reading, "reading");
    ASSERT_GT(stream.seconds(), 30.0);
    const auto heard = testing::hearClip(engine_, gate_, stream, false);
    EXPECT_GE(heard.finals, 2u) << "never cut";
    std::size_t graphErrors = 0;
    for (const auto& clip : reading) graphErrors += testing::wordErrors(clip.reference, graphText(clip));
    EXPECT_LE(testing::wordErrors(stream.reference, heard.text), graphErrors) << heard.text;
}

// French telephone prompts are not shown as English: the chain says the
// passage was not transcribed. A few slip through, short ones (under a
// second and a half), where the model is unsure of any reading, most.
TEST_F(LiveTranscription, SpeechInAnotherLanguageIsSaidNotToBeTranscribed) {
    const auto french = testing::frenchRecordings(3);
    ASSERT_GE(french.size(), 40u) << "asterisk-prompt-fr-armelle and sox are needed";
    std::size_t longOnes = 0, shownLong = 0, shown = 0;
    for (const auto& clip : french) {
        const auto heard = testing::hearClip(engine_, gate_, clip, false);
        const bool asEnglish = !heard.text.empty();
        shown += asEnglish ? 1 : 0;
        if (clip.seconds() >= 1.5) {
            ++longOnes;
            shownLong += asEnglish ? 1 : 0;
            EXPECT_GE(heard.untranscribed, asEnglish ? 0u : 1u) << clip.name;
        }
        if (asEnglish) std::printf("%s (%.1f s) shown as English: %s\n", clip.name.c_str(), clip.seconds(), heard.text.c_str());
    }
    std::printf("French shown as English: %zu of %zu, %zu of the %zu of 1.5 s or more\n", shown, french.size(), shownLong, longOnes);
    // Here 2 of 48; the bound leaves room for another machine's rounding.
    EXPECT_LE(shownLong * 10, longOnes) << "more than one in ten";
    EXPECT_LE(shown * 5, french.size()) << "more than one in five";
}

// The same English under noise, in turn white noise at 10 dB, white noise
// at 5 dB and alsa-utils' noise recording at 5 dB: shown as text, however
// imperfect, never as the notice, and without a glossary term nobody said.
TEST_F(LiveTranscription, NoisyEnglishIsShownAsTextWithoutUnsaidTerms) {
    auto clips = testing::englishRecordings();
    for (auto& clip : testing::untranscribedEnglish()) clips.push_back(std::move(clip));
    ASSERT_GE(clips.size(), 30u) << "pocketsphinx-testdata, alsa-utils and klettres-data are needed";
    const auto shipped = testing::shippedNoise();
    ASSERT_FALSE(shipped.empty()) << "alsa-utils' Noise.wav is needed";
    const char* const names[] = {"white noise at 10 dB", "white noise at 5 dB", "alsa noise at 5 dB"};
    std::size_t utterances = 0, notices = 0, unsaid = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::size_t kind = i % 3;
        const auto noisy = testing::withNoise(clips[i], kind == 0 ? 10.0 : 5.0, kind == 2 ? shipped : std::vector<float>{},
                                              static_cast<unsigned>(i + 1));
        SCOPED_TRACE(noisy.name + ", " + names[kind]);
        const auto heard = testing::hearClip(engine_, gate_, noisy, false);
        const std::size_t terms = testing::unsaidTerms(clips[i].reference, heard.text, glossaryTerms());
        utterances += std::max<std::size_t>(heard.finals, 1);
        notices += heard.untranscribed;
        unsaid += terms;
        EXPECT_EQ(heard.untranscribed, 0u) << "noisy English said not to be transcribed";
        EXPECT_EQ(terms, 0u) << heard.text;
        // The engine alone, given the recording with its noise before and
        // after, as a segmenter that keeps more of the pauses hands it over.
        const auto direct = engine_->transcribe(noisy.samples, {"en"}, std::nullopt, true);
        ASSERT_TRUE(direct);
        ++utterances;
        notices += direct->untranscribed ? 1 : 0;
        unsaid += testing::unsaidTerms(clips[i].reference, direct->text, glossaryTerms());
        EXPECT_FALSE(direct->untranscribed) << "noisy English said not to be transcribed by the engine";
        EXPECT_EQ(testing::unsaidTerms(clips[i].reference, direct->text, glossaryTerms()), 0u) << direct->text;
    }
    std::printf("noisy English: %zu utterances, %zu notices, %zu unsaid prompt terms\n", utterances, notices, unsaid);
}

// Glossary terms said in business sentences, read by espeak-ng's American
// and British voices (no real recording says them). The prompt's benefit is
// kept: of the said terms the original graph writes with the engine's prompt
// and not without it, the engine writes at least half, however its decode
// without the prompt spells them ("home to" for "HubSpot", "her part"); and
// a term the sentence does not say is rare, also under noise, where the
// prompt alone writes several. Rates with room: the model's reading of a
// sentence moves with the machine's arithmetic.
TEST_F(LiveTranscription, GlossaryTermsThatAreSaidKeepTheirSpelling) {
    std::set<std::string> unique;
    for (const auto& term : glossaryTerms()) unique.insert(term);
    const std::vector<std::string> terms(unique.begin(), unique.end());
    std::size_t byGraph = 0, byBare = 0, byEngine = 0, sentences = 0, notices = 0, unsaid = 0;
    const auto special = pipeline_->tokenizer()->specialTokens();
    const auto bare = testing::graphPrompt(special, {});
    for (const std::string voice : {"en-us", "en-gb"}) {
        for (const auto& sentence : testing::glossarySentences()) {
            const auto clip = testing::synthesized(voice, sentence);
            SCOPED_TRACE(voice + ": " + sentence);
            const auto direct = engine_->transcribe(clip.samples, {"en"}, std::nullopt, true);
            ASSERT_TRUE(direct);
            ++sentences;
            unsaid += testing::unsaidTerms(sentence, direct->text, terms);
            // Synthetic speech the model takes for another language says
            // nothing of the prompt.
            if (direct->untranscribed) {
                ++notices;
                continue;
            }
            const auto graph = graphText(clip);
            std::vector<int> said;
            const auto tokens = original_->tokens(clip.samples, bare);
            for (std::size_t i = bare.size(); i < tokens.size(); ++i)
                if (tokens[i] < special.specialTokenBegin) said.push_back(tokens[i]);
            const auto graphBare = pipeline_->tokenizer()->decode(said);
            byGraph += testing::termsWritten(sentence, graph, terms);
            byBare += testing::termsWritten(sentence, graphBare, terms);
            byEngine += testing::termsWritten(sentence, direct->text, terms);
            std::printf("%s: %s\n  engine: %s\n  graph+prompt: %s\n  graph: %s\n", voice.c_str(), sentence.c_str(),
                        direct->text.c_str(), graph.c_str(), graphBare.c_str());
        }
    }
    // The same sentences, and four that say no term, under white noise at
    // 5 dB: there the prompt alone writes terms nobody said.
    std::vector<std::string> noisy = testing::glossarySentences();
    for (const char* plain : {"Send me the link after the demo.", "The leads come in through ads.", "Send me the link.",
                              "Keep notes during the meeting."})
        noisy.emplace_back(plain);
    std::size_t noisyUnsaid = 0, noisyByGraph = 0, readings = 0;
    for (const std::string voice : {"en-us", "en-gb"}) {
        for (std::size_t i = 0; i < noisy.size(); ++i) {
            const auto clip = testing::withNoise(testing::synthesized(voice, noisy[i]), 5.0, {}, static_cast<unsigned>(i + 1));
            const auto direct = engine_->transcribe(clip.samples, {"en"}, std::nullopt, true);
            ASSERT_TRUE(direct);
            ++readings;
            const auto graph = graphText(clip);
            noisyUnsaid += testing::unsaidTerms(noisy[i], direct->text, terms);
            noisyByGraph += testing::unsaidTerms(noisy[i], graph, terms);
            std::printf("%s, 5 dB: %s\n  engine: %s\n  graph+prompt: %s\n", voice.c_str(), noisy[i].c_str(), direct->text.c_str(),
                        graph.c_str());
        }
    }
    std::printf("said terms written: engine %zu, graph with the prompt %zu, without %zu (%zu of %zu sentences given the "
                "notice); terms written that were not said: %zu, under noise %zu in %zu readings (the graph with the "
                "prompt %zu)\n",
                byEngine, byGraph, byBare, notices, sentences, unsaid, noisyUnsaid, readings, noisyByGraph);
    ASSERT_GE(byGraph, byBare + 8) << "the sentences no longer show what the prompt gains";
    ASSERT_GE(noisyByGraph, 3u) << "the noisy readings no longer show the prompt writing terms nobody said";
    EXPECT_GE(2 * (byEngine - std::min(byEngine, byBare)), byGraph - byBare) << "the prompt's spelling lost for terms that were said";
    EXPECT_LE((unsaid + noisyUnsaid) * 3, noisyByGraph) << "terms nobody said kept from the prompt";
    EXPECT_LE((unsaid + noisyUnsaid) * 36, sentences + readings) << "more than one term in 36 readings written that was not said";
    EXPECT_LE(notices * 4, sentences);
}

// Single French words (numbers, days, months) are not shown as English
// words, while single English words and short phrases cut from the read
// speech keep their text.
TEST_F(LiveTranscription, ShortFrenchIsNotShownAsEnglishAndShortEnglishIsKept) {
    const auto french = testing::frenchWords(2);
    ASSERT_GE(french.size(), 30u) << "asterisk-prompt-fr-armelle and sox are needed";
    std::size_t shown = 0;
    std::size_t shownByEngine = 0;
    for (const auto& clip : french) {
        // The engine alone gets the word as it is, under 1.2 s.
        const auto direct = engine_->transcribe(clip.samples, {"en"}, std::nullopt, true);
        ASSERT_TRUE(direct);
        if (!direct->untranscribed && !HallucinationFilter::isHallucination(direct->text)) {
            ++shownByEngine;
            std::printf("%s (%.1f s) shown as English by the engine: %s\n", clip.name.c_str(), clip.seconds(), direct->text.c_str());
        }
        const auto heard = testing::hearClip(engine_, gate_, clip, false);
        if (heard.text.empty()) continue;
        ++shown;
        std::printf("%s (%.1f s) shown as English: %s\n", clip.name.c_str(), clip.seconds(), heard.text.c_str());
    }
    // The engine alone, without the segmenter's trimming, sits near one in
    // five (8 to 11 of 42 from run to run); the old looser limit showed 17.
    // The goal of one in five holds for the chain, as the program runs it, below.
    EXPECT_LE(shownByEngine * 3, french.size()) << "more than one French word in three shown as English by the engine";
    // KLettres' words are single words already; the rest is cut at its pauses.
    std::vector<SpokenClip> english, sources;
    for (auto& clip : testing::englishRecordings())
        (clip.name.rfind("klettres-", 0) == 0 ? english : sources).push_back(std::move(clip));
    for (auto& clip : testing::untranscribedEnglish()) sources.push_back(std::move(clip));
    for (auto& piece : testing::shortPieces(sources, 0.3, 1.2)) english.push_back(std::move(piece));
    ASSERT_GE(english.size(), 25u);
    std::size_t lost = 0, notices = 0;
    for (const auto& clip : english) {
        // The cut pieces go to the engine alone too (KLettres' files carry a
        // second of silence the segmenter takes off first).
        if (clip.name.find('#') != std::string::npos) {
            const auto direct = engine_->transcribe(clip.samples, {"en"}, std::nullopt, true);
            ASSERT_TRUE(direct);
            EXPECT_FALSE(direct->untranscribed) << clip.name << ": an English word taken for another language by the engine";
        }
        const auto heard = testing::hearClip(engine_, gate_, clip, false);
        if (!heard.text.empty()) continue;
        ++lost;
        notices += heard.untranscribed;
        std::printf("%s (%.2f s) lost%s\n", clip.name.c_str(), clip.seconds(), heard.untranscribed ? " as the notice" : "");
    }
    std::printf("short French shown as English: %zu of %zu; short English lost: %zu of %zu (%zu as the notice)\n", shown,
                french.size(), lost, english.size(), notices);
    EXPECT_LE(shown * 5, french.size()) << "more than one French word in five shown as English";
    EXPECT_LE(notices * 50, english.size()) << "more than one English word in fifty taken for another language";
    // A cut piece the segmenter or the speech gate sets aside is lost too,
    // whatever the language decision; a few, not many.
    EXPECT_LE(lost * 10, english.size()) << "more than one English word in ten lost";
}

}  // namespace orvanta::liveTranscriptionTests
