#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/PocketTtsCharacterModel.hpp"
#include "nimbrel/tests/support/PocketTtsErrors.hpp"
#include "nimbrel/tests/support/SpmReference.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace PocketTtsTextChunkingTests {

using namespace nimbrel;
using testsupport::characterTokenizer;
using T = PocketTtsTextChunking;
using Chunk = PocketTtsTextChunk;
using Language = PocketTtsLanguage;
using Strings = std::vector<std::string>;

std::string processingReason(int requested, int position) {
    return testsupport::pocketFailure([&] { T::effectiveMaxTokensPerChunk(requested, position); });
}

TEST(PocketTtsTextChunking, TokenBudgetAndVoicePosition) {
    EXPECT_EQ(T::effectiveMaxTokensPerChunk(512, 0), 511);
    EXPECT_EQ(T::effectiveMaxTokensPerChunk(100, 400), 100);
    EXPECT_EQ(T::effectiveMaxTokensPerChunk(512, 510), 1);
    EXPECT_EQ(processingReason(512, 511),
              "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
    EXPECT_EQ(processingReason(0, 0), "PocketTTS maxTokensPerChunk must be greater than zero");
    EXPECT_EQ(processingReason(0, -1), "PocketTTS maxTokensPerChunk must be greater than zero");
    EXPECT_EQ(processingReason(5, -1), "PocketTTS voice cache position cannot be negative");

    PocketTtsVoiceData cloned(std::vector<float>(125 * 1024), 125);
    EXPECT_EQ(T::voiceCachePosition(cloned), 126);
    EXPECT_EQ(T::voiceCachePosition(PocketTtsVoiceData()), 0);
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 90;
    EXPECT_EQ(T::voiceCachePosition(PocketTtsVoiceData({}, 0, snapshot)), 90);
    snapshot.layers = {{{}, 7}, {{}, 88}, {{}, 12}};
    EXPECT_EQ(T::voiceCachePosition(PocketTtsVoiceData({}, 0, snapshot)), 88);
    // An absurd offset saturates and is then refused by the budget.
    snapshot.layers = {{{}, std::int64_t{1} << 40}};
    EXPECT_EQ(processingReason(512, T::voiceCachePosition(PocketTtsVoiceData({}, 0, snapshot))).rfind(
                  "PocketTTS voice conditioning uses ", 0),
              0u);
}

TEST(PocketTtsTextChunking, NormalizesBeforeSpeaking) {
    const std::string pad(8, ' ');
    const std::vector<std::tuple<std::string, bool, Language, std::string, int>> cases = {
        {"hello world", false, Language::english, pad + "Hello world.", 3},
        {"This is a longer sentence,", false, Language::english, "This is a longer sentence.", 1},
        {"  this is, \n\t a  longer one;:,  ", false, Language::english, "This is, a longer one.", 1},
        {"ends well!", false, Language::english, pad + "Ends well!", 3},
        {"this is a longer sentence,", true, Language::english, "this is a longer sentence,", 1},
        {"hi", true, Language::english, "hi", 1},
        {"", false, Language::english, pad, 3},
        {" \n ", false, Language::english, pad, 3},
        // Curly quotes always; guillemets and no-break spaces only in French.
        {"\xE2\x80\x9C" "it\xE2\x80\x99s" "\xE2\x80\x9D", false, Language::english, pad + "\"it's\".", 3},
        {"\xC2\xAB" "bonjour" "\xC2\xBB", false, Language::french24L, pad + "\"bonjour\".", 3},
        {"\xC2\xAB" "bonjour" "\xC2\xBB", false, Language::english, pad + "\xC2\xAB" "bonjour" "\xC2\xBB.", 3},
        {"oui\xC2\xA0!", false, Language::french24L, pad + "Oui !", 3},
        // No-break spaces are white space either way, so they collapse.
        {"oui\xE2\x80\xAF!", false, Language::english, pad + "Oui !", 3},
        // The first letter's full upper case may be longer; a digit is left alone.
        {"\xC3\x9F" "e", false, Language::english, pad + "SSe.", 3},
        {"\xC3\xA9t\xC3\xA9 est l\xC3\xA0 encore et toujours", false, Language::french24L,
         "\xC3\x89t\xC3\xA9 est l\xC3\xA0 encore et toujours.", 1},
        {"3 apples", false, Language::english, pad + "3 apples.", 3},
    };
    for (const auto& [input, mid, language, text, frames] : cases) {
        SCOPED_TRACE(input);
        const auto result = T::normalizeText(input, mid, language);
        EXPECT_EQ(result.text, text);
        EXPECT_EQ(result.framesAfterEos, frames);
    }
}

TEST(PocketTtsTextChunking, FrameEstimates) {
    EXPECT_EQ(T::estimateMaxFrames("        Hi."), 37);
    EXPECT_EQ(T::estimateMaxFrames("a b c d e"), 87);  // 7 × 12.5 = 87.5, truncated
    EXPECT_EQ(T::estimateRequiredCacheFrames(""), 25);
    EXPECT_EQ(T::estimateRequiredCacheFrames("one two three"), 44);  // 43.75 rounded up
    EXPECT_EQ(T::estimateRequiredCacheFrames("one\ntwo\tthree"), 44);  // any white space separates
}

TEST(PocketTtsTextChunking, SplitsSentencesAndClauses) {
    const std::vector<std::tuple<std::string, Language, Strings>> sentences = {
        {"Dr. Smith paid 3.50 dollars. Then he left!", Language::english,
         {"Dr. Smith paid 3.50 dollars.", "Then he left!"}},
        {"J. R. Tolkien wrote.", Language::english, {"J. R. Tolkien wrote."}},
        {"Wait...", Language::english, {"Wait.", ".", "."}},
        {"Really? Yes! No", Language::english, {"Really?", "Yes!", "No"}},
        {"Mme. Dupont est l\xC3\xA0. Oui.", Language::french24L, {"Mme. Dupont est l\xC3\xA0.", "Oui."}},
        {"Mme. Dupont est l\xC3\xA0. Oui.", Language::english, {"Mme.", "Dupont est l\xC3\xA0.", "Oui."}},
        {"It ends at 3.", Language::english, {"It ends at 3."}},
        {"", Language::english, {}},
        {" . ", Language::english, {"."}},
    };
    for (const auto& [text, language, expected] : sentences) {
        SCOPED_TRACE(text);
        EXPECT_EQ(T::splitSentences(text, language), expected);
    }
    const std::vector<std::pair<std::string, Strings>> clauses = {
        {"It costs 1,000 dollars, really; yes", {"It costs 1,000 dollars,", "really;", "yes"}},
        {",a,b,", {",", "a,", "b,"}},
        {"time: 10:30", {"time:", "10:", "30"}},
        {"a ,1", {"a ,", "1"}},
    };
    for (const auto& [text, expected] : clauses) {
        SCOPED_TRACE(text);
        EXPECT_EQ(T::splitAtClauseBoundaries(text), expected);
    }
}

// With one token per character: "aa bb cc dd" normalises to eight spaces and
// "Aa bb cc dd." (21 tokens); five words or more are not padded.
TEST(PocketTtsTextChunking, SplitsAtWordsAndClauses) {
    const auto& tok = characterTokenizer();
    const auto words = [&](const std::string& s, int max, std::optional<int> position = std::nullopt) {
        return T::splitAtWordBoundaries(s, tok, max, position, Language::english);
    };
    // Greedy: "aa bb cc dd" (21) stops the first chunk although five words
    // (16, unpadded) would fit. The trailing "gg" takes "ff" from the chunk before.
    EXPECT_EQ(words("aa bb cc dd ee ff gg", 20), (Strings{"aa bb cc", "dd ee", "ff gg"}));
    // The repair only looks at the last two chunks, so the lone word moves up one.
    EXPECT_EQ(words("aa bb cc dd ee ff gg", 16), (Strings{"aa bb", "cc dd", "ee", "ff gg"}));
    // ... unless the pair would not fit; a word over budget stands alone.
    EXPECT_EQ(words("aa bb cc dd ee ff ggggggggggggggg", 20), (Strings{"aa bb cc", "dd ee ff", "ggggggggggggggg"}));
    EXPECT_EQ(words("loneword", 2), (Strings{"loneword"}));
    // The cache, not the token budget, limits: 18 tokens + 450 + 44 frames = 512.
    EXPECT_EQ(words("aa bb cc dd ee ff gg", 61, 450), (Strings{"aa bb cc", "dd ee", "ff gg"}));

    EXPECT_EQ(T::splitOversizedSentence("aa bb, cc dd, ee ff gg hh ii jj kk", tok, 20, std::nullopt, Language::english),
              (Strings{"aa bb,", "cc dd,", "ee ff gg", "hh ii", "jj kk"}));
    EXPECT_EQ(T::splitOversizedSentence("aa, bb, cc", tok, 20, std::nullopt, Language::english),
              (Strings{"aa, bb, cc"}));
}

TEST(PocketTtsTextChunking, ChunksAndMergesWithFlags) {
    const auto& tok = characterTokenizer();
    const std::string three = "Aa bb. Cc dd. Ee ff.";  // 21 raw tokens
    const std::vector<std::tuple<int, std::vector<Chunk>>> byTarget = {
        {50, {{three, false}}},  // fits whole: one chunk over several sentences
        {15, {{"Aa bb. Cc dd.", false}, {"Ee ff.", false}}},
        {10, {{"Aa bb.", false}, {"Cc dd.", false}, {"Ee ff.", false}}},
    };
    for (const auto& [target, expected] : byTarget) {
        SCOPED_TRACE(target);
        EXPECT_EQ(T::chunkTextWithMetadata("  " + three + "\n", tok, 100, target, std::nullopt, Language::english),
                  expected);
    }
    // A sentence cut by the cache: its continuation pieces merge with each
    // other (normalised mid-sentence: no padding, so "dd ee ff gg" fits) but
    // never with the first piece.
    EXPECT_EQ(T::chunkTextWithMetadata("aa bb cc dd ee ff gg", tok, 61, 50, 450, Language::english),
              (std::vector<Chunk>{{"aa bb cc", false}, {"dd ee ff gg", true}}));
    // Cut by tokens: the continuation "dd ee ff gg." would take the next
    // sentence within every limit, but a sentence start is never merged into it.
    EXPECT_EQ(T::chunkTextWithMetadata("aa bb cc dd ee ff gg. Hi.", tok, 20, 50, std::nullopt, Language::english),
              (std::vector<Chunk>{{"aa bb cc", false}, {"dd ee ff gg.", true}, {"Hi.", false}}));
    EXPECT_EQ(T::chunkTextWithMetadata("", tok, 61, 50, 0, Language::english), (std::vector<Chunk>{{"", false}}));
}

// Real paragraphs of the Debian Reference chunked with a model trained on
// them: every chunk is within the limits unless it is one word, no text is
// lost or reordered, and a text starts with a sentence start.
TEST(PocketTtsTextChunking, ChunksRealTextWithinLimits) {
    if (!nimbrel::testing::spmToolsInstalled()) GTEST_SKIP() << "spm_train not installed";
    for (const auto& [code, language] : {std::pair{"en", Language::english}, std::pair{"fr", Language::french24L}}) {
        const auto sentences = nimbrel::testing::debianReferenceSentences(3000, code);
        if (sentences.size() < 3000) GTEST_SKIP() << "Debian Reference pages missing";
        orvanta::testing::TempDir dir;
        const auto modelPath = nimbrel::testing::trainSpmModel(dir.path(), sentences, 2000);
        ASSERT_FALSE(modelPath.empty());
        const std::string data = nimbrel::testing::readFileBytes(modelPath);
        const SentencePieceTokenizer tok(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));

        std::size_t chunkCount = 0;
        std::size_t midCount = 0;
        std::size_t spokenOver = 0;
        for (std::size_t start = 0; start + 40 <= sentences.size(); start += 40) {
            std::string text;
            for (std::size_t i = start; i < start + 40; ++i) text += sentences[i] + (i % 7 == 0 ? "\n\n" : " ");
            const int position = start % 80 == 0 ? 126 : 380;
            const int maxTokens = T::effectiveMaxTokensPerChunk(start % 120 == 0 ? 40 : 512, position);
            const auto chunks = T::chunkTextWithMetadata(text, tok, maxTokens, std::min(maxTokens, 50), position,
                                                         language);
            ASSERT_FALSE(chunks.empty());
            EXPECT_FALSE(chunks.front().isMidSentence);
            std::string joined;
            for (const auto& chunk : chunks) {
                SCOPED_TRACE(chunk.text);
                const auto within = [&](bool isMidSentence) {
                    const auto form = T::normalizeText(chunk.text, isMidSentence, language).text;
                    const auto tokens = static_cast<int>(tok.encode(form).size());
                    return tokens <= maxTokens && tokens + position + T::estimateRequiredCacheFrames(form) <= 512;
                };
                const auto spoken = T::normalizeText(chunk.text, chunk.isMidSentence, language).text;
                // Pieces of a cut sentence are measured as sentence starts but
                // spoken mid-sentence (kept ",", no final "."): either form is
                // within the limits.
                if (chunk.text.find(' ') != std::string::npos) {
                    EXPECT_TRUE(within(false) || within(chunk.isMidSentence));
                }
                if (!within(chunk.isMidSentence)) ++spokenOver;
                EXPECT_GT(T::estimateMaxFrames(spoken), 0);
                joined += chunk.text;
                midCount += chunk.isMidSentence ? 1 : 0;
            }
            ++chunkCount;
            std::string expected = T::normalizeText(text, true, language).text;
            std::erase(expected, ' ');
            std::erase(joined, ' ');
            EXPECT_EQ(joined, expected);
        }
        std::cout << "[ chunks ] " << code << ": " << chunkCount << " texts, " << midCount
                  << " mid-sentence chunks, " << spokenOver << " over the limits as spoken\n";
        EXPECT_GT(chunkCount, 50u);
        EXPECT_GT(midCount, 0u) << "no sentence needed cutting; the limits test nothing";
    }
}

}  // namespace PocketTtsTextChunkingTests
