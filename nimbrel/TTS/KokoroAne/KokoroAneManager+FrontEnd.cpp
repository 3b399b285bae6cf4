// The text front end of the Kokoro manager: the variant's road from text to
// the phoneme string the chain speaks, and the English resources.

#include "nimbrel/TTS/G2P/G2PModel.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <exception>
#include <utility>

namespace nimbrel {

namespace {

using Language = NemoTextNormalizer::Language;

// ICU counts all Unicode letters, so IPA letters pass as well as Latin ones, while digits, spaces
// and punctuation don't. nonEmpty relies on that difference.
bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }

// Scalars a Japanese voice takes as phonemes already: Latin letters, IPA,
// diacritics, Greek, phonetic extensions and punctuation. Digits, line breaks
// and tabs are not among them.
bool passesThroughJapanese(char32_t c) {
    // From 0x80 to 0xBF only the two guillemets pass, and the range ending at 0x2027 stops just
    // before the line separator at 0x2028. Kana and kanji fall outside every range; hiragana "a",
    // for one, is 0x3042.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E) || c == 0xAB || c == 0xBB ||
           (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) ||
           c == 0x2039 || c == 0x203A;
}

bool takenAsJapanesePhonemes(const std::string& text) {
    // Without this check the loop would find nothing to object to and accept an empty text as
    // phonemes. For other texts a single scalar outside the ranges, one kana say, sends the whole
    // text through the Japanese G2P.
    if (text.empty()) return false;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(text))
        if (!passesThroughJapanese(c)) return false;
    return true;
}

std::string replacingFlaps(std::string phonemes) {
    static const std::string flap = "\u027E";
    // The search resumes at the position just replaced, where a "T" now stands that can't match
    // again, so the loop ends. The flap is two bytes in UTF-8 and "T" is one, hence flap.size() as
    // the length to replace.
    for (std::size_t at = phonemes.find(flap); at != std::string::npos; at = phonemes.find(flap, at))
        phonemes.replace(at, flap.size(), "T");
    return phonemes;
}

}  // namespace

std::string KokoroAneManager::phonemes(const std::string& text) { return resolveFrontend(text).phonemes; }

// Returns the normalised text together with its phonemes. Words that a stage reports as unread
// stop the request with an error instead of being dropped from the speech.
KokoroAneManager::Frontend KokoroAneManager::resolveFrontend(const std::string& text) {
    switch (variant_) {
        case KokoroAneVariant::english: {
            std::vector<std::string> unread;
            std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text, &unread);
            refuseUnread(unread, text);
            // Has to run as its own statement before the return, which moves normalized away.
            std::string phonemes = englishRoad(normalized);
            return {std::move(normalized), std::move(phonemes)};
        }
        case KokoroAneVariant::mandarin: return resolveMandarin(text);
        case KokoroAneVariant::japanese: {
            // The text is spoken as it stands; nullopt tells the caller that no normalised text
            // exists.
            if (takenAsJapanesePhonemes(text)) return {std::nullopt, text};
            std::string normalized = JapaneseCutlet::throughNormalizer(text);
            std::vector<std::string> unread;
            std::string phonemes = store_->japaneseG2PPipeline()->phonemize(normalized, &unread);
            // Quotes the caller's original text, not the normalised one, so the message shows what
            // was actually passed in.
            refuseUnread(unread, text);
            return {std::move(normalized), std::move(phonemes)};
        }
        case KokoroAneVariant::spanish: {
            std::string normalized = NemoTextNormalizer::normalize(SpanishG2P::forNormalizer(text), Language::spanish);
            const KokoroAneLexicon lexicon = store_->spanishLexicon();
            std::vector<std::string> unread;
            std::string phonemes = SpanishG2P::phonemize(normalized, lexicon, &unread);
            refuseUnread(unread, text);
            // Comes after refuseUnread so that unreadable words are reported by name before the
            // more general complaint about missing phonemes.
            phonemes = nonEmpty(std::move(phonemes), text);
            return {std::move(normalized), std::move(phonemes)};
        }
        case KokoroAneVariant::french: {
            std::string normalized = NemoTextNormalizer::normalize(FrenchPhonology::forNormalizer(text), Language::french);
            std::vector<std::string> unread;
            std::string phonemes = store_->frenchG2PPipeline()->phonemize(normalized, &unread);
            refuseUnread(unread, text);
            phonemes = nonEmpty(std::move(phonemes), text);
            return {std::move(normalized), std::move(phonemes)};
        }
    }
    // Reached only by a value outside the enumerators. Unlike the lookups in the constants, which
    // fall back to English, this refuses.
    throw KokoroAneError(KokoroAneError::InputProcessingFailed{"unknown variant"});
}

// Hands the phonemes back unchanged as soon as one letter is found. A result of marks alone, such
// as ", .", would give the voice nothing to speak and throws.
std::string KokoroAneManager::nonEmpty(std::string phonemes, const std::string& sourceText) {
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(phonemes))
        if (isLetter(c)) return phonemes;
    throw KokoroAneError(KokoroAneError::InputProcessingFailed{"G2P produced no phonemes for '" + sourceText + "'."});
}

void KokoroAneManager::refuseUnread(const std::vector<std::string>& unreadWords, const std::string& sourceText) {
    if (unreadWords.empty()) return;
    std::string words;
    // Each round adds at least the two quotes, so words is empty only on the first one, even if a
    // word itself is blank. Two words give "'foo', 'bar'".
    for (const std::string& word : unreadWords) words += (words.empty() ? "'" : ", '") + word + "'";
    // The message is UTF-8 even when the text was not.
    const std::string shown = orvanta::platform::wellFormedUtf8(sourceText);
    throw KokoroAneError(KokoroAneError::InputProcessingFailed{"G2P could not read " + words + " in '" + shown + "'."});
}

// Expects text that is already normalised. The lambda gives the phonemiser its way to the neural
// G2P model, and flaps are rewritten last, over the finished string, so they are covered whichever
// route produced them.
std::string KokoroAneManager::englishRoad(const std::string& normalized) {
    const auto phonemizer = ensureEnglishPhonemizer();
    std::vector<std::string> unread;
    const std::string phonemes = phonemizer->phonemize(
        normalized, [](const std::string& key) { return G2PModel::shared().phonemize(key); }, &unread);
    refuseUnread(unread, normalized);
    return replacingFlaps(phonemes);
}

// Doesn't look at the manager's variant, so it prepares the English resources itself before use.
std::string KokoroAneManager::englishPhonemes(const std::string& text) {
    prepareEnglishFrontend();
    std::vector<std::string> unread;
    std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text, &unread);
    refuseUnread(unread, text);
    return englishRoad(normalized);
}

// The lock is held only to read and to set the flag, not during the downloads, so other users of
// the mutex don't wait for them. Two first callers may therefore both run the steps between.
void KokoroAneManager::prepareEnglishFrontend() {
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    KokoroAneResourceDownloader::ensureG2PAssets();
    G2PModel::shared().ensureModelsAvailable();
    (void)KokoroAneResourceDownloader::ensureEnglishLexicon();  // optional: missing means neural G2P only
    std::lock_guard lock(mutex_);
    // Set last: if a step above throws, the flag stays false and the next call tries again.
    englishFrontendReady_ = true;
}

// Returns the cached phonemiser or builds one outside the lock from a snapshot of the custom
// lexicon. When the vocabulary or the lexicon can't be had, the caller still gets a reduced
// phonemiser with the custom entries.
std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::ensureEnglishPhonemizer() {
    std::unordered_map<std::string, std::string> custom;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return englishPhonemizer_;
        // Read under the same lock as the custom lexicon, so the number identifies exactly the
        // entries copied on the next line.
        generation = englishGeneration_;
        custom.insert(englishCustomLexicon_.begin(), englishCustomLexicon_.end());
    }
    // Degraded phonemisers are not kept: the next call tries the lexicon again.
    auto degraded = std::make_shared<KokoroAneEnglishPhonemizer>();
    // A copy, because the full phonemiser further down still needs custom.
    degraded->customLexicon = custom;
    const auto unavailable = [&](const std::string& description) {
        logger_.warning("English lexicon unavailable (" + description + "); using BART G2P only");
    };
    try {
        store_->loadIfNeeded();
    } catch (const std::exception& error) {
        unavailable(error.what());
        return degraded;
    }
    const auto vocab = store_->vocabularyIfLoaded();
    if (!vocab) {
        unavailable(KokoroAneError(KokoroAneError::ModelNotLoaded{"vocab.json"}).what());
        return degraded;
    }
    // Returns from here on give a reduced phonemiser that at least knows the vocabulary's
    // punctuation; the earlier ones lack it.
    degraded->allowedPunctuation = vocab->punctuation();

    const auto lexiconFolder = KokoroAneResourceDownloader::ensureEnglishLexicon();
    if (!lexiconFolder) return degraded;
    // The lexicon cache is given the symbols the model's vocabulary knows; their ids play no part.
    std::set<std::string> allowedTokens;
    for (const auto& [symbol, id] : vocab->map) {
        (void)id;
        allowedTokens.insert(symbol);
    }
    try {
        englishLexiconCache_.ensureLoaded(*lexiconFolder, allowedTokens);
    } catch (const std::exception& error) {
        unavailable(error.what());
        return degraded;
    }
    auto lexicons = englishLexiconCache_.lexicons();
    auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
    phonemizer->wordToPhonemes = std::move(lexicons.word);
    phonemizer->caseSensitiveWordToPhonemes = std::move(lexicons.caseSensitive);
    phonemizer->customLexicon = std::move(custom);
    phonemizer->allowedPunctuation = std::move(degraded->allowedPunctuation);
    std::lock_guard lock(mutex_);
    // Guards against a lexicon change during the build. If the snapshot was taken at generation 4
    // and setEnglishCustomLexicon has since made it 5, this result isn't cached, and the next call
    // builds from the new entries. The present caller still gets the one just built.
    if (generation == englishGeneration_) englishPhonemizer_ = phonemizer;
    return phonemizer;
}

void KokoroAneManager::setEnglishCustomLexicon(std::map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // Dropping the cached phonemiser isn't enough, since a build already under way would store one
    // with the old entries; raising the generation in the same locked section prevents that.
    // Callers already holding the old phonemiser keep it alive through their shared_ptr.
    englishPhonemizer_.reset();
    ++englishGeneration_;
}

}  // namespace nimbrel
