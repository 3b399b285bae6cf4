/*
 * Checks how a text, a speaker's reference and an emotion become the token ids given to the speech
 * model, and how generated ids turn back into codes. The fixture writes a small tokenizer file in
 * which a text encodes to its own bytes, so an expected prompt can be spelled out as marker ids,
 * raw bytes and offset codes. Tests build ids from it, sometimes with special tokens left out, and
 * compare the whole id list or the fields of the typed error. The speaker file tests go through
 * decode, load and encode without a tokenizer.
 */
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"

#include "nimbrel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include "nimbrel/tests/support/ErrorCase.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace NeuTtsPromptTests {

using namespace nimbrel;
using nlohmann::json;
using Prompt = NeuTtsPrompt;
using Reference = NeuTtsPrompt::SpeakerReference;
using Error = NeuTtsPrompt::PromptError;

// A code c is expected as the id speech0 + c, so code 5 is 2005. Only the first two speech tokens
// get an entry in the file; larger codes rely on the offset alone.
constexpr int start = 1000, finish = 1001, generation = 1002, speech0 = 2000;

// The markers at 1000-1002, an emotion token from 1010 per emotion except
// "neutral", "<|speech_0|>" at 2000, and a byte vocabulary without merges:
// every text encodes to its UTF-8 bytes, so the ids spell the text.
json tokenizerFile(const std::set<std::string>& without = {}) {
    json vocab = json::object();
    // The key is the tokenizer's own printable form of the byte, because a lone byte above 127 is
    // not valid text for a JSON key. The id is the byte value itself, so "H" is 72.
    for (int b = 0; b < 256; ++b) vocab[NeuTtsBpeTokenizer::bytesToUnicode()[static_cast<std::size_t>(b)]] = b;
    json added = json::array();
    // A name listed in without is skipped, which gives the tests a tokenizer that lacks exactly
    // those special tokens.
    const auto add = [&](const std::string& content, int id) {
        if (!without.contains(content)) added.push_back({{"id", id}, {"content", content}, {"special", true}});
    };
    add("<|TEXT_PROMPT_START|>", start);
    add("<|TEXT_PROMPT_END|>", finish);
    add("<|SPEECH_GENERATION_START|>", generation);
    add("<|speech_0|>", speech0);
    add("<|speech_1|>", speech0 + 1);
    // The id advances even for a tag that is left out, so the others keep theirs: without
    // "<|ANGRY|>", "<|HAPPY|>" is still 1013.
    int id = 1010;
    for (const std::string tag : {"<|ANGRY|>", "<|DISGUSTED|>", "<|FEARFUL|>", "<|HAPPY|>", "<|SAD|>", "<|SURPRISED|>"}) {
        add(tag, id++);
    }
    return {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array()}}}, {"added_tokens", added}};
}

// Files go into a temporary folder belonging to the one test, so names cannot clash between tests.
class NeuTtsPromptTest : public ::testing::Test {
protected:
    std::unique_ptr<NeuTtsBpeTokenizer> tokenizer(const std::set<std::string>& without = {}) {
        // The counter gives each tokenizer its own file, so a test can build several without
        // overwriting an earlier one.
        const auto path = dir_ / ("tokenizer" + std::to_string(count_++) + ".json");
        // The stream is a temporary, closed at the end of this statement. That flushes the file
        // before the tokenizer opens it on the next line; a named stream would still be open
        // there.
        std::ofstream(path) << tokenizerFile(without).dump();
        return std::make_unique<NeuTtsBpeTokenizer>(path);
    }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // Binary mode keeps the bytes exactly as given, which matters for the damaged and
        // ill-formed inputs.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    orvanta::testing::TempDir dir_;
    int count_ = 0;
};

// Reads through unsigned char so that bytes above 127 stay positive: "é" gives 195, 169 and not
// two negative numbers.
std::vector<int> bytesOf(std::string_view text) {
    std::vector<int> out;
    for (const unsigned char c : text) out.push_back(c);
    return out;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Returns the error case C itself, so a test can go on to check its fields, such as count, limit
// or token.
template <typename C>
C caught(const std::function<void()>& call) {
    return testsupport::caughtCase<Error, C>(call);
}

// For "neutral" the transcript, one space and the text are encoded together, and the codes follow
// the last marker in their given order, repeats and all. Code 65535 becomes id 67535.
TEST_F(NeuTtsPromptTest, NeutralPromptIsOneTextSpanThenTheReferenceCodes) {
    const auto t = tokenizer();
    const Reference reference{{0, 5, 65535, 12}, "Hello there."};
    EXPECT_EQ(Prompt::buildIds(*t, "How are you?", reference, "neutral"),
              concat({{start}, bytesOf("Hello there. How are you?"), {finish, generation},
                      {speech0, speech0 + 5, speech0 + 65535, speech0 + 12}}));
}

TEST_F(NeuTtsPromptTest, EmotionTokenSitsBetweenTheTwoTextsWithoutASpace) {
    const auto t = tokenizer();
    const Reference reference{{7}, "Hi."};
    // These ids repeat the order in which tokenizerFile hands them out from 1010, so the two lists
    // have to change together.
    const std::vector<std::pair<std::string, int>> emotions = {{"angry", 1010}, {"disgusted", 1011}, {"fearful", 1012},
                                                               {"happy", 1013}, {"sad", 1014},      {"surprised", 1015}};
    for (const auto& [emotion, id] : emotions) {
        EXPECT_EQ(Prompt::buildIds(*t, "Go now", reference, emotion),
                  concat({{start}, bytesOf("Hi."), {id}, bytesOf("Go now"), {finish, generation, speech0 + 7}}))
            << emotion;
    }
}

// Both texts are normalised the same way: curly quotes straightened, then
// compatibility composition. With the byte vocabulary the ids show the text.
TEST_F(NeuTtsPromptTest, TextsAreNormalisedBeforeEncoding) {
    const auto t = tokenizer();
    struct Case {
        const char* name;
        std::string written;
        std::string seen;
    };
    const std::vector<Case> cases = {
        {"curly single quotes", "It\u2019s \u2018fine\u2019", "It's 'fine'"},
        {"curly double quotes", "\u201CYes\u201D", "\"Yes\""},
        {"ligature", "\uFB01ve \uFB02ags", "five flags"},
        {"full-width forms", "\uFF21\uFF22\uFF23\uFF11\uFF12\uFF01", "ABC12!"},
        {"decomposed accents compose", "Cre\u0300me bru\u0302le\u0301e", "Crème brûlée"},
        {"composed accents stay", "Crème brûlée", "Crème brûlée"},
        {"CJK and emoji unchanged", "日本語です 👩‍💻🇫🇷", "日本語です 👩‍💻🇫🇷"},
        {"half-width katakana widen", "\uFF76\uFF80\uFF76\uFF85", "カタカナ"},
        {"no-break space", "a\u00A0b", "a b"},
    };
    for (const auto& c : cases) {
        // "neutral" encodes both texts as one span and "happy" encodes them on either side of a
        // token, so both ways of building the prompt are covered.
        for (const std::string emotion : {"neutral", "happy"}) {
            const Reference written{{}, c.written};
            const Reference seen{{}, c.seen};
            // The written form is used as transcript and as text at once, so a side left
            // unnormalised would make the two id lists differ.
            EXPECT_EQ(Prompt::buildIds(*t, c.written, written, emotion), Prompt::buildIds(*t, c.seen, seen, emotion))
                << c.name;
        }
        // The comparison above passes both forms through buildIds and would miss a change made to
        // both. This one compares with the raw bytes of the expected text.
        const auto ids = Prompt::buildIds(*t, c.written, Reference{{}, "R"}, "neutral");
        EXPECT_EQ(ids, concat({{start}, bytesOf("R " + c.seen), {finish, generation}})) << c.name;
    }
}

TEST_F(NeuTtsPromptTest, EmptyTexts) {
    const auto t = tokenizer();
    // The joining space stays even when nothing follows it, so the span is "Ref " with a trailing
    // space. With an emotion there is no space, and the empty text adds no ids at all.
    EXPECT_EQ(Prompt::buildIds(*t, "", Reference{{3}, "Ref"}, "neutral"),
              concat({{start}, bytesOf("Ref "), {finish, generation, speech0 + 3}}));
    EXPECT_EQ(Prompt::buildIds(*t, "", Reference{{3}, "Ref"}, "sad"),
              concat({{start}, bytesOf("Ref"), {1014, finish, generation, speech0 + 3}}));
    // An empty transcript still leads the text with the joining space.
    EXPECT_EQ(Prompt::buildIds(*t, "Go", Reference{{}, ""}, "neutral"),
              concat({{start}, bytesOf(" Go"), {finish, generation}}));
    // With both texts empty, the joining space (byte 32) is all that stands between the text
    // markers.
    EXPECT_EQ(Prompt::buildIds(*t, "", Reference{{}, ""}, "neutral"), (std::vector<int>{start, 32, finish, generation}));
}

TEST_F(NeuTtsPromptTest, PrefillWindowLimit) {
    const auto t = tokenizer();
    // Four ids (the markers and the joining space) plus the codes.
    const Reference fits{std::vector<int>(764, 1), ""};
    // 4 + 764 = 768, exactly the window, so the limit itself is still allowed.
    EXPECT_EQ(Prompt::buildIds(*t, "", fits, "neutral").size(), 768u);
    const Reference over{std::vector<int>(765, 1), ""};
    const auto tooLong = caught<Error::PromptTooLong>([&] { Prompt::buildIds(*t, "", over, "neutral"); });
    // The error carries the full prompt length, not the excess: 4 + 765 = 769.
    EXPECT_EQ(tooLong.count, 769u);
    EXPECT_EQ(tooLong.limit, 768u);
    // Long text counts the same way.
    const auto longText = caught<Error::PromptTooLong>([&] { Prompt::buildIds(*t, std::string(800, 'a'), fits, "happy"); });
    // Three markers, one emotion token, 800 text bytes and 764 codes make 1568. The emotion form
    // has no joining space and the transcript is empty, so neither adds anything.
    EXPECT_EQ(longText.count, 3u + 1u + 800u + 764u);
}

TEST_F(NeuTtsPromptTest, EmotionIsCheckedFirstAndExactly) {
    // No marker at all: only the emotion check can fail first.
    const auto bare = tokenizer({"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>",
                                 "<|speech_0|>", "<|HAPPY|>", "<|SAD|>"});
    // Other letter case, the empty string, a trailing space and the token's own spelling are all
    // refused, and the error gives the name back unchanged.
    for (const std::string emotion : {"Happy", "NEUTRAL", "Neutral", "", "calm", "happy ", "<|HAPPY|>"}) {
        EXPECT_EQ(caught<Error::UnknownEmotion>([&] { Prompt::buildIds(*bare, "x", Reference{{1}, "y"}, emotion); }).name,
                  emotion);
    }
}

TEST_F(NeuTtsPromptTest, NeutralNeedsNoEmotionToken) {
    const auto t = tokenizer({"<|ANGRY|>", "<|DISGUSTED|>", "<|FEARFUL|>", "<|HAPPY|>", "<|SAD|>", "<|SURPRISED|>"});
    EXPECT_EQ(Prompt::buildIds(*t, "b", Reference{{}, "a"}, "neutral"), concat({{start}, bytesOf("a b"), {finish, generation}}));
    // The same tokenizer does fail for a real emotion, which shows that the neutral prompt passed
    // because it never looks one up.
    EXPECT_EQ(caught<Error::MissingSpecialToken>([&] { Prompt::buildIds(*t, "b", Reference{{}, "a"}, "surprised"); }).token,
              "<|SURPRISED|>");
}

// Lookups go emotion token, "<|speech_0|>", then the three markers in prompt
// order; the first one missing is reported.
TEST_F(NeuTtsPromptTest, FirstMissingSpecialTokenIsReported) {
    struct Case {
        std::set<std::string> without;
        std::string emotion;
        std::string reported;
    };
    // Most rows lack several tokens at once, so the reported name shows which lookup ran first. In
    // the third row all three markers are gone and the start marker is named.
    const std::vector<Case> cases = {
        {{"<|HAPPY|>", "<|speech_0|>", "<|TEXT_PROMPT_START|>"}, "happy", "<|HAPPY|>"},
        {{"<|speech_0|>", "<|TEXT_PROMPT_START|>"}, "happy", "<|speech_0|>"},
        {{"<|TEXT_PROMPT_END|>", "<|TEXT_PROMPT_START|>", "<|SPEECH_GENERATION_START|>"}, "neutral", "<|TEXT_PROMPT_START|>"},
        {{"<|SPEECH_GENERATION_START|>", "<|TEXT_PROMPT_END|>"}, "neutral", "<|TEXT_PROMPT_END|>"},
        {{"<|SPEECH_GENERATION_START|>"}, "fearful", "<|SPEECH_GENERATION_START|>"},
    };
    for (const auto& c : cases) {
        const auto t = tokenizer(c.without);
        EXPECT_EQ(caught<Error::MissingSpecialToken>([&] { Prompt::buildIds(*t, "x", Reference{{1}, "y"}, c.emotion); }).token,
                  c.reported);
    }
}

TEST_F(NeuTtsPromptTest, ReferenceCodesAreNotRangeChecked) {
    const auto t = tokenizer();
    // The offset is plain addition: -1 gives 1999 and 70000 gives 72000, although neither would be
    // read back as a code by extractCodes.
    EXPECT_EQ(Prompt::buildIds(*t, "", Reference{{-1, 70000}, ""}, "neutral"),
              (std::vector<int>{start, 32, finish, generation, speech0 - 1, speech0 + 70000}));
    // A code whose id would leave the model's id range is refused, not wrapped,
    // with the speaker file's own error.
    EXPECT_EQ(Prompt::buildIds(*t, "", Reference{{INT_MAX - speech0, INT_MIN}, ""}, "neutral"),
              (std::vector<int>{start, 32, finish, generation, INT_MAX, INT_MIN + speech0}));
    // One above the largest code that fits: INT_MAX - 2000 still lands on INT_MAX, and the next
    // would overflow. The low end cannot overflow, since adding 2000 to INT_MIN only raises it.
    EXPECT_THROW(Prompt::buildIds(*t, "", Reference{{INT_MAX - speech0 + 1}, ""}, "neutral"), Reference::DecodingError);
}

TEST_F(NeuTtsPromptTest, ExtractCodesKeepsOnlySpeechTokens) {
    const auto t = tokenizer();
    EXPECT_EQ(Prompt::extractCodes(*t, {}), std::vector<int>{});
    // Ids on both sides of the range: 2000 to 67535 are codes 0 to 65535, while 1999 and 67536
    // fall just outside. INT_MIN is a case of its own, because subtracting 2000 from it does not
    // fit in an int.
    const std::vector<int> generated = {speech0,         speech0 + 65535, speech0 + 65536, speech0 - 1, finish,
                                        speech0 + 40,    0,               INT_MAX,         INT_MIN,     speech0 + 1,
                                        speech0 + 65534};
    // The kept codes stay in generated order, and the other ids between them are dropped without
    // ending the scan.
    EXPECT_EQ(Prompt::extractCodes(*t, generated), (std::vector<int>{0, 65535, 40, 1, 65534}));
    // The prompt's own reference ids come back as the reference codes.
    const Reference reference{{9, 0, 65535, 4}, "text"};
    const auto ids = Prompt::buildIds(*t, "more", reference, "angry");
    // The bytes (0 to 255), the markers and the emotion token all lie below 2000, so only the
    // reference codes survive.
    EXPECT_EQ(Prompt::extractCodes(*t, ids), reference.codes);

    const auto without = tokenizer({"<|speech_0|>"});
    EXPECT_EQ(caught<Error::MissingSpecialToken>([&] { Prompt::extractCodes(*without, generated); }).token, "<|speech_0|>");
}

// The texts are compared whole because callers see them as they are. "neutral" is listed among the
// emotions even though it has no token of its own.
TEST(NeuTtsPromptErrorTests, Descriptions) {
    EXPECT_STREQ(Error(Error::UnknownSpeaker{"bob"}).what(), "Unknown speaker 'bob'. Available: emily, paul, sophie, steven");
    EXPECT_STREQ(Error(Error::UnknownEmotion{"Happy"}).what(),
                 "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    EXPECT_STREQ(Error(Error::MissingSpecialToken{"<|speech_0|>"}).what(),
                 "Special token <|speech_0|> missing from tokenizer vocabulary");
    EXPECT_STREQ(Error(Error::PromptTooLong{769, 768}).what(),
                 "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST_F(NeuTtsPromptTest, SpeakerFilesReadAndWrite) {
    // Members other than the two keys are ignored.
    const auto path = write("emily.json",
                            R"({"speaker": "emily", "codes": [0, 65535, 17, -3], "text": "L’été, 東京 😀", "sr": 24000})");
    // Codes outside 0 to 65535, here -3, are accepted when read; only the type and the 32-bit
    // range are checked at this stage.
    const Reference reference = Reference::load(path);
    EXPECT_EQ(reference.codes, (std::vector<int>{0, 65535, 17, -3}));
    EXPECT_EQ(reference.text, "L’été, 東京 😀");

    // Compared as parsed JSON, so key order and spacing are free. The extra members of the file
    // are not written back.
    const json encoded = json::parse(reference.encode());
    EXPECT_EQ(encoded, (json{{"codes", {0, 65535, 17, -3}}, {"text", "L’été, 東京 😀"}}));
    EXPECT_EQ(Reference::decode(reference.encode()), reference);
    // Empty codes and an empty text are valid when both keys are present, and equal a default
    // reference.
    EXPECT_EQ(Reference::decode(R"({"codes": [], "text": ""})"), Reference{});
}

TEST_F(NeuTtsPromptTest, DamagedSpeakerFilesAreRefused) {
    // Several rows guard against a quiet conversion: 4294967296 would wrap to 0 in 32 bits, and
    // 2.5 would be cut to 2. In the ill-formed text, C3 announces a second byte that 28 cannot be.
    // The nested brackets must end in the same error and not exhaust the stack.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"empty file", ""},
        {"truncated", R"({"codes": [1, 2, 3], "te)"},
        {"not JSON", "codes=1,2,3"},
        {"root an array", R"([{"codes": [1], "text": "a"}])"},
        {"root null", "null"},
        {"no codes", R"({"text": "a"})"},
        {"no text", R"({"codes": [1]})"},
        {"codes an object", R"({"codes": {"0": 1}, "text": "a"})"},
        {"codes a string", R"({"codes": "1 2 3", "text": "a"})"},
        {"a code as text", R"({"codes": [1, "2"], "text": "a"})"},
        {"a fractional code", R"({"codes": [1, 2.5], "text": "a"})"},
        {"a code beyond 32 bits", R"({"codes": [1, 4294967296], "text": "a"})"},
        {"a code below 32 bits", R"({"codes": [-2147483649], "text": "a"})"},
        {"a null code", R"({"codes": [null], "text": "a"})"},
        {"a nested code", R"({"codes": [[1]], "text": "a"})"},
        {"text a number", R"({"codes": [1], "text": 5})"},
        {"text null", R"({"codes": [1], "text": null})"},
        {"ill-formed UTF-8 text", "{\"codes\": [1], \"text\": \"\xC3\x28\"}"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& [name, text] : damaged) {
        EXPECT_THROW(Reference::decode(text), Reference::DecodingError) << name;
        // The same file name is rewritten for each row, and load has to fail just as decode does
        // on the same bytes.
        EXPECT_THROW(Reference::load(write("damaged.json", text)), Reference::DecodingError) << name;
    }
    // An absent file is a file error, not a decoding error, so callers can tell a missing voice
    // from a damaged one.
    EXPECT_THROW(Reference::load(dir_ / "samples" / "paul.json"), orvanta::platform::files::FileError);
    // The 32-bit extremes themselves are codes.
    EXPECT_EQ(Reference::decode(R"({"codes": [2147483647, -2147483648], "text": ""})").codes,
              (std::vector<int>{INT_MAX, INT_MIN}));
}

}  // namespace NeuTtsPromptTests
