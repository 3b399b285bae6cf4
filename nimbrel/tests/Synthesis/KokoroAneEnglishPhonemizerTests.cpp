/*
 * Checks how English text becomes a phoneme string, with a small hand-written lexicon so that the
 * expected strings can be worked out by eye. Splitting and key building are tested first on their
 * own, since phonemize rests on them. The later tests take a phonemiser, from realLexicon or
 * default-built, pass it a text and a fallback, and compare the joined phonemes, the keys the
 * fallback was asked for, the error or the log. The list of asked keys matters as much as the
 * output: it shows which words were settled without the fallback.
 */
#include "nimbrel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kokoroAneEnglishPhonemizerTests {

using namespace nimbrel;
using Phonemizer = KokoroAneEnglishPhonemizer;
using Words = std::vector<std::string>;

// A lexicon entry as the lexicon file stores it: one symbol per element.
std::vector<std::string> symbols(const std::string& phonemes) {
    std::vector<std::string> out;
    // One element per Unicode scalar, so a stress mark stands alone: "həlˈO" gives h, ə, l, ˈ and
    // O.
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(phonemes)) {
        std::string s;
        orvanta::platform::appendUtf8(s, c);
        out.push_back(s);
    }
    return out;
}

// Real English words in the synthesiser's phoneme set (A = eɪ, I = aɪ,
// O = oʊ; ˈ and ˌ mark stress).
Phonemizer realLexicon() {
    Phonemizer p;
    const std::pair<const char*, const char*> lower[] = {
        {"hello", "həlˈO"},      {"world", "wˈɜɹld"},     {"the", "ðə"},          {"cat", "kˈæt"},
        {"dog", "dˈɔɡ"},         {"church", "ʧˈɜɹʧ"},     {"judge", "ʤˈʌʤ"},      {"bush", "bˈʊʃ"},
        {"garage", "ɡəɹˈɑʒ"},    {"boss", "bˈɔs"},        {"cliff", "klˈɪf"},     {"myth", "mˈɪθ"},
        {"cup", "kˈʌp"},         {"rose", "ɹˈOz"},        {"well", "wˈɛl"},       {"known", "nˈOn"},
        {"state", "stˈAt"},      {"of", "ʌv"},            {"art", "ˈɑɹt"},        {"mother-in-law", "mˈʌðəɹɪnlˌɔ"},
        {"don't", "dˈOnt"},      {"'twas", "twˈʌz"},      {"'em", "əm"},          {"rock'n'roll", "ɹˈɑkənɹˈOl"},
        {"us", "ˈʌs"},           {"ai", "ˈI"},            {"nasa", "nˈæsə"},      {"toys", "tˈYz"},
        {"dogs", "dˈɔɡz"},       {"90s", "nˈIntiz"},      {"a", "ə"},             {"is", "ɪz"},
        {"good", "ɡˈʊd"},        {"day", "dˈA"},          {"time", "tˈIm"},       {"is", "ɪz"},
    };
    // Keys are in lower case, the form normalizeKey gives a word. "is" is listed twice; the second
    // assignment stores the same symbols again.
    for (const auto& [w, ph] : lower) p.wordToPhonemes[w] = symbols(ph);
    // Letter names for spelling, and words whose capital form reads differently.
    const std::pair<const char*, const char*> cased[] = {
        {"A", "ˈA"}, {"B", "bˈi"}, {"C", "sˈi"},  {"F", "ˈɛf"}, {"I", "ˈI"}, {"N", "ˈɛn"},
        {"O", "ˈO"}, {"S", "ˈɛs"}, {"T", "tˈi"},  {"U", "jˈu"}, {"V", "vˈi"}, {"Polish", "pˈOlɪʃ"},
    };
    // Only letters listed here can be spelled out. X has no name, and the FBX row of the
    // initialisms test depends on that.
    for (const auto& [w, ph] : cased) p.caseSensitiveWordToPhonemes[w] = symbols(ph);
    // Marks outside this set, such as # and @, leave nothing in the output. The em dash is in it,
    // the hyphen is not.
    p.allowedPunctuation = {",", ".", "!", "?", ";", ":", "—", "'"};
    return p;
}

// A fallback that records every key it is asked and answers from a table.
struct RecordingFallback {
    std::vector<std::string> asked;
    std::map<std::string, std::vector<std::string>> answers;
    Phonemizer::Fallback fn() {
        // The lambda keeps a pointer to this recorder, so the recorder must outlive the function
        // it returns. The tests hold it in a local variable for the length of the call.
        return [this](const std::string& key) -> std::optional<std::vector<std::string>> {
            // Recorded before the lookup, so a key without an answer still shows up in the list.
            asked.push_back(key);
            const auto it = answers.find(key);
            if (it == answers.end()) return std::nullopt;
            return it->second;
        };
    }
};

// An apostrophe stays in a word when letters stand on both sides, or at the front of a known short
// form such as 'Twas or 'em. Otherwise it is a token of its own, as in "'hello", "dogs'" and
// "'90s". ASCII hyphens never split a token here; phonemize deals with the pieces later.
TEST(KokoroAneEnglishPhonemizer, SplitWords) {
    const struct {
        const char* text;
        Words tokens;
    } rows[] = {
        {"Hello, world.", {"Hello", ",", "world", "."}},
        {"don't rock'n'roll", {"don't", "rock'n'roll"}},
        {"'Twas 'em 'hello", {"'Twas", "'em", "'", "hello"}},
        {"dogs' toys", {"dogs", "'", "toys"}},
        {"'90s", {"'", "90s"}},
        {"well-known state-of-the-art", {"well-known", "state-of-the-art"}},
        // Only the ASCII hyphen joins; other dashes are tokens of their own.
        {"a\u2010b c\u2013d e\u2014f", {"a", "\u2010", "b", "c", "\u2013", "d", "e", "\u2014", "f"}},
        {"end'", {"end", "'"}},
        {"  tab\tand\nnew line  ", {"tab", "and", "new", "line"}},
        {"caf\u00e9 nai\u0308ve", {"caf\u00e9", "nai\u0308ve"}},  // a letter with its combining mark is one character
        {"--", {"--"}},
    };
    for (const auto& r : rows) EXPECT_EQ(Phonemizer::splitWords(r.text), r.tokens) << r.text;
}

// A key is the word in lower case with only letters, decimal digits and apostrophes left. Hyphens
// vanish without a gap, so "Café-Au" becomes "caféau", and a word of hyphens alone has an empty
// key.
TEST(KokoroAneEnglishPhonemizer, KeysAndApostrophes) {
    const std::pair<const char*, const char*> keys[] = {
        {"Don't!", "don't"}, {"NASA's", "nasa's"}, {"--", ""}, {"Caf\u00e9-Au", "caf\u00e9au"}, {"'90s", "'90s"},
        {"x\u00bd", "x"},  // a vulgar fraction is a number but not a decimal digit
    };
    for (const auto& [word, key] : keys) EXPECT_EQ(Phonemizer::normalizeKey(word), key) << word;
    // The two curly single quotes and the modifier letter apostrophe all become the ASCII one, so
    // that "don’t" finds the entry "don't". Double quotes are left as they are.
    EXPECT_EQ(Phonemizer::normalizeApostrophes("don\u2019t \u2018em \u02BCtis"), "don't 'em 'tis");
    EXPECT_EQ(Phonemizer::normalizeApostrophes("plain \"quotes\""), "plain \"quotes\"");
}

// Words are joined by one blank, while a mark is attached to whatever comes before it. That is why
// "the '90s" gives "ðə' nˈIntiz": the lone apostrophe clings to "the", and the blank follows it. A
// mark that is not allowed disappears without leaving a second blank.
TEST(KokoroAneEnglishPhonemizer, LexiconWordsPunctuationAndApostrophes) {
    const Phonemizer p = realLexicon();
    // A copy, so taking the comma out here leaves p with its full set.
    Phonemizer noComma = p;
    noComma.allowedPunctuation.erase(",");
    const struct {
        const Phonemizer* phonemizer;
        const char* text;
        const char* phonemes;
    } rows[] = {
        {&p, "Hello, world.", "həlˈO, wˈɜɹld."},
        {&noComma, "Hello, world.", "həlˈO wˈɜɹld."},
        {&p, ", hello", ", həlˈO"},
        {&p, "don\u2019t", "dˈOnt"},
        {&p, "don't", "dˈOnt"},
        {&p, "'Twas good", "twˈʌz ɡˈʊd"},
        {&p, "'hello", "' həlˈO"},
        {&noComma, "dogs' toys", "dˈɔɡz' tˈYz"},
        {&p, "the '90s", "ðə' nˈIntiz"},
        {&p, "rock'n'roll", "ɹˈɑkənɹˈOl"},
        {&p, "well\u2014known", "wˈɛl— nˈOn"},
        {&p, "Polish polish", "pˈOlɪʃ"},  // case-sensitive entry; the lower-case word is unknown
    };
    // The asked keys are not compared here, because the last row does reach the fallback: "polish"
    // has no entry, gets no answer and is left out without a trailing blank.
    for (const auto& r : rows) {
        RecordingFallback fallback;
        EXPECT_EQ(r.phonemizer->phonemize(r.text, fallback.fn()), r.phonemes) << r.text;
    }
}

// None of these possessives has an entry, so the base is looked up and the ending chosen by its
// last sound. After the voiceless t, p, f and θ it is s; after the hissing sounds s, z, ʃ, ʒ, ʧ
// and ʤ it is ᵻz; after other voiced sounds, vowels included, it is z. So "judge's" takes ʤˈʌʤ,
// ends in ʤ and becomes ʤˈʌʤᵻz. "CAT'S" follows the same road and is not spelled letter by letter.
TEST(KokoroAneEnglishPhonemizer, PossessiveEndingsFollowTheLastSound) {
    const Phonemizer p = realLexicon();
    const std::pair<const char*, const char*> rows[] = {
        {"cat's", "kˈæts"},   {"cup's", "kˈʌps"},    {"cliff's", "klˈɪfs"},   {"myth's", "mˈɪθs"},
        {"dog's", "dˈɔɡz"},   {"day's", "dˈAz"},     {"world's", "wˈɜɹldz"},  {"church's", "ʧˈɜɹʧᵻz"},
        {"boss's", "bˈɔsᵻz"}, {"rose's", "ɹˈOzᵻz"},  {"bush's", "bˈʊʃᵻz"},    {"garage's", "ɡəɹˈɑʒᵻz"},
        {"judge's", "ʤˈʌʤᵻz"}, {"Cat's", "kˈæts"},  {"CAT'S", "kˈæts"},
    };
    for (const auto& [word, phonemes] : rows) {
        RecordingFallback fallback;
        EXPECT_EQ(p.phonemize(word, fallback.fn()), phonemes) << word;
        EXPECT_TRUE(fallback.asked.empty()) << word;
    }
}

// The entry "mother-in-law" is stored with its hyphens, which normalizeKey would remove, so the
// hyphenated spelling has to be tried as well. Its pieces "mother", "in" and "law" are not in this
// lexicon, so reading by pieces would send them to the fallback and fail the last check.
TEST(KokoroAneEnglishPhonemizer, CompoundsAndCompoundPossessives) {
    const Phonemizer p = realLexicon();
    const std::pair<const char*, const char*> rows[] = {
        {"well-known", "wˈɛl nˈOn"},
        {"state-of-the-art", "stˈAt ʌv ðə ˈɑɹt"},
        {"mother-in-law", "mˈʌðəɹɪnlˌɔ"},  // the lexicon's whole entry wins over the pieces
        {"mother-in-law's", "mˈʌðəɹɪnlˌɔz"},
        {"state-of-the-art's", "stˈAt ʌv ðə ˈɑɹts"},  // no whole entry: the last piece is a possessive
        {"well--known", "wˈɛl nˈOn"},                   // empty pieces are dropped
    };
    for (const auto& [word, phonemes] : rows) {
        RecordingFallback fallback;
        EXPECT_EQ(p.phonemize(word, fallback.fn()), phonemes) << word;
        EXPECT_TRUE(fallback.asked.empty()) << word;
    }
}

// Capitals are spelled when the lexicon lacks the word, there are at most five of them and each
// has a letter name. "US" and "AI" are spelled even though their lower-case entries exist. All six
// letters of "ABCFNS" have names, so its length alone keeps it from being spelled.
TEST(KokoroAneEnglishPhonemizer, InitialismsAndSpelledCapitals) {
    const Phonemizer p = realLexicon();
    const struct {
        const char* text;
        const char* phonemes;
        Words asked;
    } rows[] = {
        {"US", "jˈu ˈɛs", {}},            // spelled although the lexicon has "us"
        {"AI", "ˈA ˈI", {}},
        {"us", "ˈʌs", {}},                // the override is case-sensitive
        {"NASA", "nˈæsə", {}},            // lexicon before spelling
        {"FBI", "ˈɛf bˈi ˈI", {}},
        {"TV", "tˈi vˈi", {}},
        {"CNBC", "sˈi ˈɛn bˈi sˈi", {}},
        {"FAUST", "ˈɛf ˈA jˈu ˈɛs tˈi", {}},
        {"ABCFNS", "", {"abcfns"}},       // six capitals are never spelled
        {"Fbi", "", {"fbi"}},             // nor mixed case
        {"FBX", "", {"fbx"}},             // a letter without a name: not spelled
    };
    for (const auto& r : rows) {
        RecordingFallback fallback;
        // Answers for the three words that must reach the fallback, so that phonemize has
        // something to return and does not throw for lack of phonemes.
        fallback.answers = {{"abcfns", {"ˈæb"}}, {"fbi", {"fˈi"}}, {"fbx", {"fˈæks"}}};
        const std::string out = p.phonemize(r.text, fallback.fn());
        EXPECT_EQ(fallback.asked, r.asked) << r.text;
        // Rows that reach the fallback are judged by the asked key alone; their phonemes field is
        // only a filler.
        if (r.asked.empty()) {
            EXPECT_EQ(out, r.phonemes) << r.text;
        }
    }
}

TEST(KokoroAneEnglishPhonemizer, OverrideWithoutLetterNamesWarnsAndGoesOn) {
    nimbrel::testsupport::LogCapture log;
    Phonemizer p = realLexicon();
    // Without a name for U the override for "US" cannot be spelled, so the word is read from the
    // entry "us".
    p.caseSensitiveWordToPhonemes.erase("U");
    RecordingFallback fallback;
    EXPECT_EQ(p.phonemize("US", fallback.fn()), "ˈʌs");
    EXPECT_TRUE(log.log->has("Letter-name override 'US' unspellable (missing per-letter lexicon entries); "
                              "falling back to the bundled pronunciation"));
}

TEST(KokoroAneEnglishPhonemizer, FallbackIsAskedExactlyForWhatTheLexiconLacks) {
    nimbrel::testsupport::LogCapture log;
    const Phonemizer p = realLexicon();
    RecordingFallback fallback;
    // The empty answer for "qux" and the missing one for "flarn" must end alike: a warning, and
    // the word left out.
    fallback.answers = {{"zorb's", symbols("zˈɔɹbz")}, {"glimmering", symbols("ɡlˈɪməɹɪŋ")},
                        {"wellzorbed", symbols("wˌɛlzˈɔɹbd")}, {"qux", {}}};
    const std::string out =
        p.phonemize("Hello Zorb's glimmering cat, well-zorbed -- qux flarn the dog's world.", fallback.fn());
    // Possessive bases never reach the fallback; a compound with an
    // unresolved piece is asked whole, under its key without hyphens.
    const Words expected{"zorb's", "glimmering", "zorbed", "wellzorbed", "qux", "flarn"};
    // The order matters. "well" is in the lexicon and is not asked; "zorbed" gets no answer, so
    // the whole compound follows as "wellzorbed", and its answer replaces the reading of "well"
    // too.
    EXPECT_EQ(fallback.asked, expected);
    EXPECT_EQ(out, "həlˈO zˈɔɹbz ɡlˈɪməɹɪŋ kˈæt, wˌɛlzˈɔɹbd ðə dˈɔɡz wˈɜɹld.");
    EXPECT_TRUE(log.log->has("G2P returned nil for word 'qux' \u2014 skipping"));
    EXPECT_TRUE(log.log->has("G2P returned nil for word 'flarn' \u2014 skipping"));
}

// Custom entries are whole phoneme strings, not symbol lists. "Hello" matches only as written, so
// "hello" still reads from the lexicon. "US" matches through its key "us" and so beats the
// letter-name override, "Cat's" beats the possessive rule, and "zorb's" is built from the custom
// "zorb" plus z.
TEST(KokoroAneEnglishPhonemizer, CustomLexiconWinsForTheWordOrItsKey) {
    Phonemizer p = realLexicon();
    p.customLexicon = {{"Hello", "hˈɛlO"}, {"us", "ˈʌz"}, {"cat's", "kˈæʦ"}, {"zorb", "zˈɔɹb"}};
    RecordingFallback fallback;
    EXPECT_EQ(p.phonemize("Hello hello US Cat's zorb's", fallback.fn()), "hˈɛlO həlˈO ˈʌz kˈæʦ zˈɔɹbz");
    EXPECT_TRUE(fallback.asked.empty());
}

TEST(KokoroAneEnglishPhonemizer, FailuresAndEmptyResults) {
    const Phonemizer p = realLexicon();
    const auto reasonOf = [&](const char* text, const Phonemizer::Fallback& fallback) -> std::string {
        try {
            p.phonemize(text, fallback);
        } catch (const KokoroAneError& e) {
            // Returns the bare reason, without the prefix that what() puts before it.
            if (const auto* c = std::get_if<KokoroAneError::InputProcessingFailed>(&e.kind())) return c->reason;
            return std::string("other case: ") + e.what();
        }
        return "nothing thrown";
    };
    RecordingFallback none;
    EXPECT_EQ(reasonOf("   \n\t ", none.fn()), "(empty input)");
    EXPECT_EQ(reasonOf("", none.fn()), "(empty input)");
    // The message quotes the input with its outer blanks trimmed, while those between the symbols
    // stay.
    EXPECT_EQ(reasonOf("  # @ \u2026  ", none.fn()), "produced no phonemes for input '# @ \u2026'");
    EXPECT_EQ(reasonOf("--", none.fn()), "produced no phonemes for input '--'");
    EXPECT_TRUE(none.asked.empty()) << "a word of hyphens has an empty key and is never asked";

    // A failing fallback ends the call with its own error, logged with the key.
    struct ModelMissing : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // A type local to this test shows that the fallback's own exception comes through unwrapped.
    // One call is expected: "hello" is in the lexicon, and the throw stops the work before
    // "world".
    nimbrel::testsupport::LogCapture log;
    int calls = 0;
    const Phonemizer::Fallback failing = [&](const std::string&) -> std::optional<std::vector<std::string>> {
        ++calls;
        throw ModelMissing("G2P model files missing");
    };
    EXPECT_THROW(p.phonemize("hello Zorbulon world", failing), ModelMissing);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.log->has("G2P failed on word 'zorbulon': G2P model files missing"));
}

// Without a lexicon every word goes to the fallback; the words it has no
// answer for are left out and named, once each, in order.
TEST(KokoroAneEnglishPhonemizer, WordsNothingResolvesAreReported) {
    const Phonemizer empty;
    RecordingFallback fallback;
    fallback.answers = {{"save", symbols("sˈAv")}, {"your", symbols("jʊɹ")}};
    // Filled beforehand, to show that phonemize replaces the caller's list and does not append to
    // it.
    std::vector<std::string> unread{"stale"};
    EXPECT_EQ(empty.phonemize("Save your changes, save your changes.", fallback.fn(), &unread), "sˈAv jʊɹ sˈAv jʊɹ");
    EXPECT_EQ(unread, (std::vector<std::string>{"changes"}));
    // Punctuation, symbols and resolved words are not unread.
    EXPECT_EQ(realLexicon().phonemize("hello, world! # @", fallback.fn(), &unread), "həlˈO, wˈɜɹld!");
    // The list still held "changes" from the call before, so this also shows that it is cleared
    // when nothing is unread.
    EXPECT_TRUE(unread.empty());
}

}  // namespace kokoroAneEnglishPhonemizerTests
