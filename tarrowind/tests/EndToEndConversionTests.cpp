#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>

#include "EndToEndReference.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Pipeline.hpp"

extern char** environ;

// scripts/whisper-convert.py on a generated multilingual Whisper model in
// end-to-end form (tarrowind/tests/whisper_end_to_end.py): the only real model
// here is English-only, and a multilingual one differs in its vocabulary, its
// special ids and the prompt. The converted folder runs through the package's
// pipeline against the original graph.
namespace endToEndConversionTests {

namespace {

namespace fs = std::filesystem;
using orvanta::testing::sourcePath;

constexpr int endOfText = 50257;
constexpr int startOfTranscript = 50258;
constexpr int transcribe = 50359;
constexpr int noTimestamps = 50363;
constexpr int multilingualWord = 50256;  // " multilingual", the text token GPT-2's table lacks

struct Finished {
    int status = -1;
    std::string errors;
};

// A run of scripts/whisper-convert.py, started; finish() waits for it.
class Conversion {
public:
    Conversion(const fs::path& model, const fs::path& folder, const std::vector<std::string>& extra = {})
        : errorFile_(folder.parent_path() / (folder.filename().string() + ".errors")) {
        std::vector<std::string> args{"/usr/bin/python3", sourcePath("scripts/whisper-convert.py").string(), model.string(),
                                      folder.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // The exit status and what the converter wrote to its standard error.
    Finished finish() const {
        Finished result;
        if (pid_ < 0) return result;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return result;
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(errorFile_);
        std::ostringstream text;
        text << in.rdbuf();
        result.errors = text.str();
        return result;
    }

private:
    fs::path errorFile_;
    pid_t pid_ = -1;
};

struct Input {
    std::string name;
    std::vector<float> samples;
};

// Read speech from pocketsphinx-testdata and a made signal: gliding tones
// over a little noise, nothing like speech.
std::vector<Input> inputs() {
    std::vector<Input> found;
    for (const auto* file : {"librivox/sense_and_sensibility_01_austen_64kb-0880.wav", "cards/001.wav", "cards/005.wav"}) {
        const fs::path path = fs::path("/usr/share/pocketsphinx/test/data") / file;
        found.push_back({path.filename().string(), tarrowind::AudioProcessor::loadAudioAsFloatArray(path)});
    }
    std::vector<float> made(16000 * 4);
    std::uint32_t noise = 12345;
    double phase = 0;
    for (std::size_t i = 0; i < made.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        phase += 2 * std::numbers::pi * (300.0 + 400.0 * t) / 16000.0;
        noise = noise * 1664525U + 1013904223U;
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
        made[i] = static_cast<float>(0.3 * std::sin(phase) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) + hiss);
    }
    found.push_back({"gliding tones", std::move(made)});
    return found;
}

class EndToEndConversion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<orvanta::testing::TempDir>();
        const auto model = dir_->path() / "whisper-multilingual.onnx";
        orvanta::testing::runFixtureScript(sourcePath("tarrowind/tests/whisper_end_to_end.py"),
                                           {model.string(), orvanta::testing::gpt2RankTable().string(), faulty().string(),
                                            frontEnd().string()});
        conversion_ =
            Conversion(model, folder(), {"--reference", (dir_->path() / "EndToEnd.mlmodelc" / "model.onnx").string()}).finish();
        if (conversion_.status != 0) return;
        tarrowind::TarrowindConfig config;
        config.modelFolder = folder().string();
        config.tokenizerFolder = dir_->path() / "hub";
        config.verbose = false;
        pipeline_ = std::make_unique<tarrowind::Tarrowind>(config);
        original_ = std::make_unique<tarrowind::testing::EndToEndWhisper>(dir_->path(), endOfText);
        inputs_ = inputs();
    }
    static void TearDownTestSuite() {
        original_.reset();
        pipeline_.reset();
        dir_.reset();
    }

    void SetUp() override { ASSERT_EQ(conversion_.status, 0) << conversion_.errors; }

    static fs::path folder() { return dir_->path() / "openai_whisper-base"; }
    static fs::path faulty() { return dir_->path() / "faulty"; }
    static fs::path frontEnd() { return dir_->path() / "front-end.onnx"; }

    static std::unique_ptr<orvanta::testing::TempDir> dir_;
    static Finished conversion_;
    static std::unique_ptr<tarrowind::Tarrowind> pipeline_;
    static std::unique_ptr<tarrowind::testing::EndToEndWhisper> original_;
    static std::vector<Input> inputs_;
};

std::unique_ptr<orvanta::testing::TempDir> EndToEndConversion::dir_;
Finished EndToEndConversion::conversion_;
std::unique_ptr<tarrowind::Tarrowind> EndToEndConversion::pipeline_;
std::unique_ptr<tarrowind::testing::EndToEndWhisper> EndToEndConversion::original_;
std::vector<Input> EndToEndConversion::inputs_;


}  // namespace

TEST_F(EndToEndConversion, ThePipelineSeesAMultilingualModelWithItsSpecialIds) {
    const auto variant = pipeline_->modelVariant();
    ASSERT_TRUE(variant.has_value());
    // 51865 tokens make it multilingual; a width of 64 is no named size.
    EXPECT_EQ(*variant, tarrowind::ModelVariant::base);
    EXPECT_TRUE(pipeline_->textDecoder->isModelMultilingual());

    const auto tokenizer = pipeline_->tokenizer();
    ASSERT_TRUE(tokenizer);
    // The ids come from the converted vocabulary, not from the fallbacks.
    const std::vector<std::pair<std::string, int>> named{
        {"<|endoftext|>", 50257},   {"<|startoftranscript|>", 50258}, {"<|en|>", 50259},        {"<|zh|>", 50260},
        {"<|fr|>", 50265},          {"<|su|>", 50357},                {"<|translate|>", 50358}, {"<|transcribe|>", 50359},
        {"<|startoflm|>", 50360},   {"<|startofprev|>", 50361},       {"<|nospeech|>", 50362},  {"<|notimestamps|>", 50363},
        {"<|0.00|>", 50364},        {"<|30.00|>", 51864},
    };
    for (const auto& [name, id] : named) {
        EXPECT_EQ(tokenizer->convertTokenToId(name), id) << name;
        EXPECT_EQ(tokenizer->convertIdToToken(id), name) << id;
    }
    const auto& expected = tarrowind::testing::multilingualSpecialTokens;
    EXPECT_EQ(tokenizer->specialTokens(), expected);
    std::set<int> languages;
    for (int id = 50259; id <= 50357; ++id) languages.insert(id);
    EXPECT_EQ(tokenizer->allLanguageTokens(), languages);

    // The text vocabulary: GPT-2's ids, and its one merge more at 50256.
    const auto text = [&](const std::string& words) {
        std::vector<int> ids;
        for (const int id : tokenizer->encode(words))
            if (id < endOfText) ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(text(" Hello world"), (std::vector<int>{18435, 995}));
    EXPECT_EQ(text(" multilingual"), std::vector<int>{multilingualWord});
    EXPECT_EQ(tokenizer->decode({multilingualWord, 995}), " multilingual world");
}

// The converted decoder keeps the logits and caches in half precision, which
// moves a logit by up to about 0.1: the generated weights keep every choice
// compared here far clearer than that, and the test says so when they do not.
TEST_F(EndToEndConversion, GreedyTokensEqualTheOriginalGraphsForAMultilingualPrompt) {
    const auto tokenizer = pipeline_->tokenizer();
    ASSERT_TRUE(tokenizer);
    std::set<std::vector<int>> outputs;
    int languageChanges = 0;
    for (const auto& input : inputs_) {
        std::map<int, std::vector<int>> byLanguage;
        for (const auto& [language, languageToken] : {std::pair{"en", 50259}, std::pair{"fr", 50265}}) {
            SCOPED_TRACE(input.name + ", " + language);
            std::vector<int> ours;
            std::vector<float> probabilities;
            for (const auto& result : pipeline_->transcribe(input.samples, tarrowind::testing::searchLikeTheOriginal(language))) {
                for (const auto& segment : result->segments()) {
                    for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
                        ours.push_back(segment.tokens[i]);
                        probabilities.push_back(std::exp(segment.tokenLogProbs.at(i).begin()->second));
                    }
                }
            }
            const std::vector<int> prompt{startOfTranscript, languageToken, transcribe, noTimestamps};
            const auto theirs = original_->tokens(input.samples, prompt);
            EXPECT_EQ(ours, theirs) << "ours: " << tokenizer->decode(ours) << "\noriginal: " << tokenizer->decode(theirs);
            for (std::size_t i = prompt.size(); i < probabilities.size(); ++i)
                EXPECT_GE(probabilities[i], 0.7F) << "the generated weights leave a near tie at token " << i;
            // The prompt, some text, the end.
            ASSERT_GT(theirs.size(), prompt.size() + 1);
            EXPECT_EQ(std::vector<int>(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(prompt.size())), prompt);
            EXPECT_EQ(theirs.back(), endOfText);
            const std::vector<int> said(theirs.begin() + static_cast<std::ptrdiff_t>(prompt.size()), theirs.end());
            outputs.insert(said);
            byLanguage[languageToken] = said;
        }
        if (byLanguage[50259] != byLanguage[50265]) ++languageChanges;
    }
    // Otherwise the comparison would not see the audio or the prompt's language.
    EXPECT_GE(outputs.size(), inputs_.size());
    EXPECT_GE(languageChanges, 1);
}

// The converter's prompt model is the original's own first decoder pass: a
// prompt with previous text read in one prediction gives the original's
// tokens, and the same as reading it a token at a time (the folder without
// its prompt model); a text scored after the prompt gets the same
// log-probability either way.
TEST_F(EndToEndConversion, APromptReadInOnePredictionDecodesAsTheOriginalAndAsTokenByToken) {
    ASSERT_TRUE(fs::exists(folder() / "PromptDecoder.mlmodelc" / "model.onnx"));
    orvanta::testing::TempDir stepwise;
    fs::copy(folder(), stepwise.path() / "variant", fs::copy_options::recursive);
    fs::remove_all(stepwise.path() / "variant" / "PromptDecoder.mlmodelc");
    tarrowind::TarrowindConfig config;
    config.modelFolder = (stepwise.path() / "variant").string();
    config.tokenizerFolder = stepwise.path() / "hub";
    config.verbose = false;
    tarrowind::Tarrowind tokenByToken(config);

    const auto tokenizer = pipeline_->tokenizer();
    ASSERT_TRUE(tokenizer);
    std::vector<int> previous;
    for (const int id : tokenizer->encode(" Hello world, multilingual"))
        if (id < endOfText) previous.push_back(id);
    ASSERT_GE(previous.size(), 3u);
    constexpr int startOfPrevious = 50361, french = 50265;
    const auto decoded = [&](tarrowind::Tarrowind& pipeline, const std::vector<float>& samples, bool withPrevious = true) {
        auto options = tarrowind::testing::searchLikeTheOriginal("fr");
        if (withPrevious) options.promptTokens = previous;
        std::vector<int> tokens;
        for (const auto& result : pipeline.transcribe(samples, options))
            for (const auto& segment : result->segments()) tokens.insert(tokens.end(), segment.tokens.begin(), segment.tokens.end());
        return tokens;
    };
    std::vector<int> prompt{startOfPrevious};
    prompt.insert(prompt.end(), previous.begin(), previous.end());
    const std::vector<int> start{startOfTranscript, french, transcribe, noTimestamps};
    prompt.insert(prompt.end(), start.begin(), start.end());
    int changedByThePrompt = 0;
    for (const auto& input : inputs_) {
        SCOPED_TRACE(input.name);
        const auto ours = decoded(*pipeline_, input.samples);
        if (ours != decoded(*pipeline_, input.samples, false)) ++changedByThePrompt;
        auto theirs = original_->tokens(input.samples, prompt);
        // The original gives the whole sequence; ours starts at the start of transcript.
        theirs.erase(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(previous.size() + 1));
        EXPECT_EQ(ours, theirs) << "ours: " << tokenizer->decode(ours) << "\noriginal: " << tokenizer->decode(theirs);
        EXPECT_EQ(decoded(tokenByToken, input.samples), ours);

        // A text scored as the transcript: one prediction or a step per token.
        const auto window = pipeline_->audioProcessor->padOrTrim(input.samples, 0, 480000);
        const auto features = pipeline_->featureExtractor->logMelSpectrogram(*window);
        const auto encoded = pipeline_->audioEncoder->encodeFeatures(*features);
        const std::vector<int> text{18435, 995, endOfText};  // " Hello world"
        const auto once = pipeline_->textDecoder->sequenceLogProbability(*encoded, start, text);
        const auto steps = tokenByToken.textDecoder->sequenceLogProbability(*encoded, start, text);
        ASSERT_TRUE(once && steps);
        EXPECT_LT(*once, 0.0);
        // The caches of the step-by-step road are half precision.
        EXPECT_NEAR(*once, *steps, 0.05 + 0.01 * std::fabs(*steps));
    }
    // Otherwise the comparison would not see the previous text.
    EXPECT_GE(changedByThePrompt, 1);
}

TEST_F(EndToEndConversion, LanguageDetectionPicksTheLanguageTheOriginalRanksFirst) {
    const auto tokenizer = pipeline_->tokenizer();
    ASSERT_TRUE(tokenizer);
    std::set<std::string> detected;
    for (const auto& input : inputs_) {
        SCOPED_TRACE(input.name);
        const int first = original_->firstToken(input.samples, {startOfTranscript});
        ASSERT_TRUE(tokenizer->allLanguageTokens().contains(first)) << first;
        const auto [language, probabilities] = pipeline_->detectLangauge(input.samples);
        EXPECT_EQ("<|" + language + "|>", tokenizer->convertIdToToken(first));
        ASSERT_TRUE(probabilities.contains(language));
        EXPECT_GE(std::exp(probabilities.at(language)), 0.7F) << "the generated weights leave a near tie";
        detected.insert(language);
    }
    // Otherwise the comparison would not see the audio.
    EXPECT_GE(detected.size(), 2u);
}

// The converted front end takes the clip padded with zeros to the 30 s window
// and finds where it ends (its last sample that is not zero, at least 400
// samples in) by itself: it must give what the original front end gives on
// the clip alone. The cuts end on either side of a frame's and a block's
// edge (160 samples each).
TEST_F(EndToEndConversion, TheFrontEndGivesTheOriginalFeaturesOfTheClipAlone) {
    namespace ml = orvanta::platform::ml;
    const auto ours = ml::MLModel::load(folder() / "MelSpectrogram.mlmodelc");
    const auto original = ml::MLModel::load(frontEnd());
    const auto& speech = inputs_.front().samples;
    std::vector<std::pair<std::string, std::vector<float>>> clips;
    for (const auto& input : inputs_) clips.emplace_back(input.name, input.samples);
    const auto cut = [&](std::size_t length) { return std::vector<float>(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(length)); };
    for (const std::size_t length : {16000u, 16001u, 16037u, 16159u}) clips.emplace_back("speech cut at " + std::to_string(length), cut(length));
    auto gap = cut(24000);
    std::fill(gap.begin() + 4000, gap.begin() + 12000, 0.0F);
    clips.emplace_back("speech with a silent gap", gap);
    auto trailing = cut(20000);
    std::fill(trailing.begin() + 19000, trailing.end(), 0.0F);
    clips.emplace_back("speech then zeros", trailing);
    clips.emplace_back("250 samples", cut(250));
    clips.emplace_back("silence", std::vector<float>(8000, 0.0F));
    clips.emplace_back("one sample", std::vector<float>{0.25F});

    for (const auto& [name, clip] : clips) {
        SCOPED_TRACE(name);
        ml::MLMultiArray window({480000}, ml::MLMultiArrayDataType::float32);
        std::fill_n(window.data<float>(), 480000, 0.0F);
        std::copy(clip.begin(), clip.end(), window.data<float>());
        // What the original is given: up to the last sample that is not zero,
        // and at least 400 samples, zeros after the clip.
        std::size_t length = clip.size();
        while (length > 0 && clip[length - 1] == 0.0F) --length;
        length = std::max<std::size_t>(length, 400);
        ml::MLMultiArray alone({1, static_cast<std::int64_t>(length)}, ml::MLMultiArrayDataType::float32);
        std::fill_n(alone.data<float>(), length, 0.0F);
        std::copy_n(clip.begin(), std::min(length, clip.size()), alone.data<float>());

        const auto mine = *ours.prediction(ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(window)}}))
                               .featureValue("melspectrogram_features")
                               ->multiArrayValue();
        const auto theirs = *original.prediction(ml::MLDictionaryFeatureProvider({{"audio_pcm", ml::MLFeatureValue(alone)}}))
                                 .featureValue("log_mel")
                                 ->multiArrayValue();
        ASSERT_EQ(mine.count(), theirs.count());
        double worst = 0;
        for (std::int64_t i = 0; i < mine.count(); ++i) worst = std::max(worst, std::abs(mine.value(i) - theirs.value(i)));
        // The convolution's sums round otherwise than the runtime's STFT: up
        // to about 5e-3 where a band's power is small. A clip end one sample
        // off changes frames by more than 1.
        EXPECT_LE(worst, 1e-2);
    }
}

// What is not a Whisper model in end-to-end form is refused with the reason,
// and no model folder is left behind.
TEST_F(EndToEndConversion, TheConverterRefusesOtherFormsAndSaysWhy) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"no-beam-search", "no BeamSearch node: not a Whisper model in end-to-end form"},
        {"not-whisper-search", "the BeamSearch node is not of the Whisper kind (model_type 2)"},
        {"no-bpe-decoder", "no BpeDecoder node: the vocabulary is missing"},
        {"not-rank-table", "token 256 is not the merge of two earlier tokens"},
    };
    std::vector<Conversion> runs;  // all at once
    for (const auto& [fault, message] : cases) runs.emplace_back(faulty() / (fault + ".onnx"), dir_->path() / ("refused-" + fault));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [fault, message] = cases[i];
        SCOPED_TRACE(fault);
        const auto target = dir_->path() / ("refused-" + fault);
        const auto outcome = runs[i].finish();
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.errors.find("whisper-convert: " + message), std::string::npos) << outcome.errors;
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target.string() + ".partial")) << "nothing half-made stays";
    }
}

}  // namespace endToEndConversionTests
