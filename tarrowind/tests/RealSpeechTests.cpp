#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "EndToEndReference.hpp"
#include "platform/Foundation/EditDistance.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Pipeline.hpp"

// Whisper tiny.en, converted from the npm package at install time, through the
// package's own pipeline on Debian's real recordings.
namespace realSpeechTests {

namespace {

struct Clip {
    std::filesystem::path file;
    std::string reference;
};

// The recordings of one folder of pocketsphinx-testdata with their
// transcripts ("<s> words </s> (id)" lines).
std::vector<Clip> clips(const std::string& folder) {
    const std::filesystem::path root = "/usr/share/pocketsphinx/test/data/" + folder;
    std::ifstream in(root / (folder == "cards" ? "cards.transcription" : "transcription"));
    const std::regex line(R"(<s>(.*)</s>\s*\((.+)\))");
    std::vector<Clip> found;
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_search(text, match, line)) found.push_back({root / (match[2].str() + ".wav"), match[1].str()});
    }
    return found;
}

// Lower case, punctuation and hyphens as word breaks, "mr" as "mister": the
// transcripts are written that way.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    const auto flush = [&] {
        if (word == "mr") word = "mister";
        if (!word.empty()) out.push_back(word);
        word.clear();
    };
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else flush();
    }
    flush();
    return out;
}

std::size_t wordErrors(std::string_view reference, std::string_view hypothesis) {
    const auto ref = words(reference);
    const auto hyp = words(hypothesis);
    return orvanta::platform::editDistance<std::string>(ref, hyp);
}

std::filesystem::path modelRoot() { return orvanta::testing::whisperTinyEnDirectory(); }

double seconds(const std::vector<float>& audio) { return static_cast<double>(audio.size()) / 16000.0; }

class RealSpeech : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hub_ = std::make_unique<orvanta::testing::TempDir>();
        tarrowind::TarrowindConfig config;
        config.modelFolder = (modelRoot() / "openai_whisper-tiny.en").string();
        config.tokenizerFolder = hub_->path() / "hub";
        config.verbose = false;
        pipeline_ = std::make_unique<tarrowind::Tarrowind>(config);
    }
    static void TearDownTestSuite() {
        pipeline_.reset();
        hub_.reset();
    }

    static std::unique_ptr<orvanta::testing::TempDir> hub_;
    static std::unique_ptr<tarrowind::Tarrowind> pipeline_;
};

std::unique_ptr<orvanta::testing::TempDir> RealSpeech::hub_;
std::unique_ptr<tarrowind::Tarrowind> RealSpeech::pipeline_;

std::string joinedText(const std::vector<tarrowind::TranscriptionResultRef>& results) {
    std::string text;
    for (const auto& result : results) text += result->text();
    return text;
}

}  // namespace

TEST_F(RealSpeech, ReadSpeechIsTranscribedWithFewErrorsAndTimedWordByWord) {
    ASSERT_EQ(pipeline_->modelVariant(), tarrowind::ModelVariant::tinyEn);
    std::size_t errors = 0, total = 0;
    for (const auto& clip : clips("librivox")) {
        SCOPED_TRACE(clip.file.filename().string());
        const auto audio = tarrowind::AudioProcessor::loadAudioAsFloatArray(clip.file);
        tarrowind::DecodingOptions options;  // the package's defaults: timestamps, fallback, filters
        options.wordTimestamps = true;
        const auto results = pipeline_->transcribe(audio, options);
        const std::string text = joinedText(results);
        const std::size_t clipErrors = wordErrors(clip.reference, text);
        std::printf("%s: %zu errors in %zu words: %s\n", clip.file.filename().c_str(), clipErrors,
                    words(clip.reference).size(), text.c_str());
        errors += clipErrors;
        total += words(clip.reference).size();

        // Segments and words follow one another inside the recording.
        float previousEnd = 0;
        std::size_t timed = 0;
        for (const auto& result : results) {
            for (const auto& segment : result->segments()) {
                EXPECT_GE(segment.start, 0);
                EXPECT_LE(segment.start, segment.end);
                EXPECT_LE(segment.end, seconds(audio) + 0.02);
                ASSERT_TRUE(segment.words.has_value());
                for (const auto& word : *segment.words) {
                    EXPECT_GE(word.start, previousEnd - 1e-3F) << word.word;
                    EXPECT_LE(word.start, word.end) << word.word;
                    EXPECT_LE(word.end, seconds(audio) + 0.02) << word.word;
                    previousEnd = word.end;
                    ++timed;
                }
            }
        }
        EXPECT_EQ(timed, words(text).size());
    }
    EXPECT_EQ(total, 71u);
    const double rate = static_cast<double>(errors) / static_cast<double>(total);
    std::printf("word error rate: %.1f %% (%zu of %zu words)\n", rate * 100, errors, total);
    RecordProperty("word_error_rate_percent", std::to_string(rate * 100));
    EXPECT_LT(rate, 0.05);
}

// Spoken card names: this model writes numbers as digits ("10 of clubs"), so
// the word error rate is reported, not judged.
TEST_F(RealSpeech, CardNamesAreReported) {
    std::size_t errors = 0, total = 0;
    for (const auto& clip : clips("cards")) {
        const auto audio = tarrowind::AudioProcessor::loadAudioAsFloatArray(clip.file);
        const std::string text = joinedText(pipeline_->transcribe(audio));
        errors += wordErrors(clip.reference, text);
        total += words(clip.reference).size();
        std::printf("%s: %s\n", clip.file.filename().c_str(), text.c_str());
        EXPECT_FALSE(words(text).empty()) << clip.file;
    }
    std::printf("cards: %zu errors in %zu words\n", errors, total);
    RecordProperty("cards_word_errors", std::to_string(errors) + " of " + std::to_string(total));
}

// Our pipeline without its filters or fallback is greedy decoding over the
// original's weights and front end. It keeps the caches and returns the logits
// in half precision, as the package's decoder contract asks, which moves a
// logit by up to about 0.1: where the two best tokens are that close, the two
// may choose differently, and from there their texts part. How many
// recordings hold such a near tie depends on the processor's kernels and on
// how the runtime's threads split the sums (5 or 6 of these 10 on one machine,
// by load), so the test holds every parting to a near tie rather than
// counting the recordings that never part: a fault in the front end or the
// caches parts them at tokens chosen with confidence.
TEST_F(RealSpeech, GreedyTokensFollowTheOriginalGraph) {
    const tarrowind::testing::EndToEndWhisper original(modelRoot());
    const auto tokenizer = pipeline_->tokenizer();
    ASSERT_TRUE(tokenizer);
    const auto special = tokenizer->specialTokens();
    EXPECT_EQ(special.endToken, 50256);
    EXPECT_EQ(special.startOfTranscriptToken, 50257);
    EXPECT_EQ(special.noTimestampsToken, 50362);
    EXPECT_EQ(special.timeTokenBegin, 50363);
    std::vector<int> hello;
    for (const int token : tokenizer->encode(" Hello world"))
        if (token < special.specialTokenBegin) hello.push_back(token);
    EXPECT_EQ(hello, (std::vector<int>{18435, 995}));

    const auto options = tarrowind::testing::searchLikeTheOriginal();
    const std::vector<int> prompt{special.startOfTranscriptToken, special.noTimestampsToken};

    auto recordings = clips("librivox");
    const auto cards = clips("cards");
    recordings.insert(recordings.end(), cards.begin(), cards.end());
    int same = 0;
    for (const auto& clip : recordings) {
        SCOPED_TRACE(clip.file.filename().string());
        const auto audio = tarrowind::AudioProcessor::loadAudioAsFloatArray(clip.file);
        std::vector<int> ours;
        std::vector<float> probabilities;
        for (const auto& result : pipeline_->transcribe(audio, options)) {
            for (const auto& segment : result->segments()) {
                for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
                    if (segment.tokens[i] >= special.specialTokenBegin) continue;
                    ours.push_back(segment.tokens[i]);
                    probabilities.push_back(std::exp(segment.tokenLogProbs.at(i).begin()->second));
                }
            }
        }
        std::vector<int> theirs;
        for (const int token : original.tokens(audio, prompt))
            if (token < special.specialTokenBegin) theirs.push_back(token);
        if (ours == theirs) {
            ++same;
            continue;
        }
        const auto parting = static_cast<std::size_t>(std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end()).first - ours.begin());
        ASSERT_LT(parting, ours.size());
        std::printf("%s: ours and the original part at token %zu, which ours chose with probability %.2f:\n  ours:     %s\n"
                    "  original: %s\n",
                    clip.file.filename().c_str(), parting, probabilities[parting], tokenizer->decode(ours).c_str(),
                    tokenizer->decode(theirs).c_str());
        // Two tokens 0.1 apart share the probability about evenly.
        EXPECT_LT(probabilities[parting], 0.6F);
    }
    std::printf("greedy tokens equal on %d of %zu recordings\n", same, recordings.size());
}

// English-only models write speech in another language as their foreign-
// speech tag, which a prompt keeps them from doing: asked for, each window
// scores that tag as its whole transcript. Read English scores it far below
// French telephone prompts (asterisk-prompt-fr-armelle, through sox); the
// score is absent when not asked for.
TEST_F(RealSpeech, ForeignSpeechScoresItsTagFarAboveEnglish) {
    const auto score = [&](const std::vector<float>& audio, bool asked) {
        tarrowind::DecodingOptions options = tarrowind::testing::searchLikeTheOriginal("en");
        options.scoreForeignSpeech = asked;
        const auto results = pipeline_->transcribe(audio, options);
        EXPECT_EQ(results.size(), 1u);
        return results.front()->foreignSpeechLogProb();
    };
    float highestEnglish = -1e9F;
    for (const auto& clip : clips("librivox")) {
        const auto audio = tarrowind::AudioProcessor::loadAudioAsFloatArray(clip.file);
        EXPECT_FALSE(score(audio, false).has_value());
        const auto english = score(audio, true);
        ASSERT_TRUE(english.has_value());
        highestEnglish = std::max(highestEnglish, *english);
    }
    orvanta::testing::TempDir dir;
    float lowestFrench = 0;
    int french = 0;
    for (const char* name : {"agent-loginok", "conf-onlyperson", "vm-nobox", "conf-kicked", "conf-locked"}) {
        const std::filesystem::path gsm = std::filesystem::path("/usr/share/asterisk/sounds/fr") / (std::string(name) + ".gsm");
        if (!std::filesystem::exists(gsm)) continue;
        const auto wav = dir.path() / (std::string(name) + ".wav");
        const std::string command = "sox -q -t gsm -r 8000 -c 1 '" + gsm.string() + "' -r 16000 '" + wav.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto found = score(tarrowind::AudioProcessor::loadAudioAsFloatArray(wav), true);
        ASSERT_TRUE(found.has_value());
        lowestFrench = std::min(lowestFrench, *found);
        ++french;
        std::printf("%s: foreign-speech tag %.1f\n", name, *found);
    }
    ASSERT_GE(french, 3) << "asterisk-prompt-fr-armelle is not installed";
    std::printf("English at most %.1f, French at least %.1f\n", highestEnglish, lowestFrench);
    EXPECT_LT(highestEnglish, -12.0F);
    EXPECT_GT(lowestFrench, -10.0F);
}

// A transcript's log-probability without a prompt: the tag scores as the
// decoder's own foreign-speech score (the same start, the same end); what
// the greedy decode wrote scores above the same sentence with a word changed
// and far above another sentence; a text too long for the decoder has none.
TEST_F(RealSpeech, TranscriptsAreScoredAgainstTheAudio) {
    const auto recordings = clips("librivox");
    ASSERT_GE(recordings.size(), 2u);
    const auto audio = tarrowind::AudioProcessor::loadAudioAsFloatArray(recordings[0].file);
    tarrowind::DecodingOptions options = tarrowind::testing::searchLikeTheOriginal("en");
    options.scoreForeignSpeech = true;
    const auto results = pipeline_->transcribe(audio, options);
    ASSERT_EQ(results.size(), 1u);
    const std::string written = results.front()->text();
    const auto tag = results.front()->foreignSpeechLogProb();
    ASSERT_TRUE(tag.has_value());
    auto changed = written;
    const auto space = changed.find(' ', 1);
    ASSERT_NE(space, std::string::npos);
    changed.insert(space, " purple");
    const std::string tooLong(4000, 'a');
    const auto scores = pipeline_->transcriptLogProbabilities(
        audio, {written, changed, recordings[1].reference, "[speaking in foreign language]", "(speaking in foreign language)", tooLong});
    ASSERT_EQ(scores.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(scores[i].has_value()) << i;
    EXPECT_NEAR(std::max(*scores[3], *scores[4]), *tag, 0.01);
    EXPECT_GT(*scores[0], *scores[1] + 2.0) << written;
    EXPECT_GT(*scores[0], *scores[2] + 20.0) << recordings[1].reference;
    EXPECT_LT(*scores[0], 0.0);
    EXPECT_FALSE(scores[5].has_value());
}

}  // namespace realSpeechTests

namespace realSpeechTests {

// The first window encoded once serves several decodes and scorings of the
// same audio: each gives what it gives over its own encoding, without an
// encoder pass; audio past the first window still encodes its other windows.
TEST_F(RealSpeech, OneEncodingServesSeveralPassesOverTheSameAudio) {
    const auto recordings = clips("librivox");
    ASSERT_GE(recordings.size(), 2u);
    const auto audio = tarrowind::AudioProcessor::loadAudioAsFloatArray(recordings[0].file);
    tarrowind::DecodingOptions options = tarrowind::testing::searchLikeTheOriginal("en");
    options.scoreForeignSpeech = true;
    const auto encoded = pipeline_->encodeFirstWindow(audio);
    const auto alone = pipeline_->transcribe(audio, options);
    const auto reused = pipeline_->transcribeEncoded(audio, encoded, options);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(reused.size(), 1u);
    EXPECT_EQ(reused.front()->text(), alone.front()->text());
    ASSERT_TRUE(reused.front()->foreignSpeechLogProb() && alone.front()->foreignSpeechLogProb());
    EXPECT_EQ(*reused.front()->foreignSpeechLogProb(), *alone.front()->foreignSpeechLogProb());
    EXPECT_EQ(reused.front()->timings().totalEncodingRuns, 0);
    EXPECT_EQ(alone.front()->timings().totalEncodingRuns, 1);
    const std::vector<std::string> texts{alone.front()->text(), recordings[1].reference};
    EXPECT_EQ(pipeline_->transcriptLogProbabilities(encoded, texts, std::string("en")),
              pipeline_->transcriptLogProbabilities(audio, texts, std::string("en")));

    // Another recording's encoding is not this audio's: the text follows it.
    const auto other = tarrowind::AudioProcessor::loadAudioAsFloatArray(recordings[1].file);
    EXPECT_EQ(pipeline_->transcribeEncoded(audio, pipeline_->encodeFirstWindow(other), options).front()->text(),
              pipeline_->transcribe(other, options).front()->text());

    // Past the first window the rest is encoded as before.
    std::vector<float> longer;
    while (longer.size() < 40 * 16000) longer.insert(longer.end(), audio.begin(), audio.end());
    const auto longAlone = pipeline_->transcribe(longer, options);
    const auto longReused = pipeline_->transcribeEncoded(longer, pipeline_->encodeFirstWindow(longer), options);
    EXPECT_EQ(joinedText(longReused), joinedText(longAlone));
    EXPECT_EQ(longReused.front()->timings().totalEncodingRuns + 1, longAlone.front()->timings().totalEncodingRuns);
}

}  // namespace realSpeechTests
