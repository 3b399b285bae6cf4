/*
 * Turns English text or ready phonemes into audio samples. Text is split into sentences, turned
 * into phonemes by frontEnd and cut into chunks; synthesizeChunks then encodes each chunk and
 * joins the audio, and phoneme input enters at the chunking step. initialize has to run first,
 * because it loads the store and sets the flag that frontEnd checks. The mutex guards that flag
 * and the cached phonemizer, while downloads, loading and synthesis run outside it.
 */
#include "nimbrel/TTS/Morvique/MorviqueManager.hpp"

#include "nimbrel/TTS/G2P/G2PModel.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "nimbrel/TTS/Morvique/MorviqueError.hpp"
#include "nimbrel/TTS/Morvique/Pipeline/MorviqueSynthesizer.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/PhonemeChunker.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>
#include <unordered_set>
#include <utility>

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string matches at every position and
// the loop would not end.
std::string replaceEvery(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The tap and the glottal stop are spoken with the vocabulary's "T" and "t".
std::string rewriteMorviquePhonemes(std::string phonemes) {
    phonemes = replaceEvery(std::move(phonemes), "\u027E", "T");
    return replaceEvery(std::move(phonemes), "\u0294", "t");
}

constexpr int kMorviqueChunkLength = MorviqueConstants::maxPhonemeLength;

}  // namespace

MorviqueManager::MorviqueManager(MorviqueVariant variant, std::optional<fs::path> directory,
                                 orvanta::platform::ml::MLComputeUnits computeUnits)
    : store_(variant, std::move(directory), computeUnits) {}

MorviqueManager::~MorviqueManager() = default;

void MorviqueManager::initialize() {
    // The store is asked on every call, so calling again after cleanup reloads the models even
    // though the front end is already prepared.
    store_.loadIfNeeded();
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {});
    G2PModel::shared().ensureModelsAvailable();
    // The lexicon is optional: without it every word goes to the neural model.
    (void)KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt);
    // The flag is set after every step has passed; if one throws, the next call prepares the front
    // end again.
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

bool MorviqueManager::isAvailable() const { return store_.hasModels(); }

std::vector<float> MorviqueManager::synthesize(const std::string& text, float speed, std::uint64_t noiseSeed,
                                               std::stop_token stop) {
    // Without models the call fails as documented, not with whatever the
    // front end makes of the text on its own.
    if (!store_.hasModels()) throw MorviqueError(MorviqueError::NotInitialized{});
    // All sentences pass through the front end before any audio is made, so an unreadable word in
    // the last one fails the call before the first prediction. `stop` is first looked at in
    // synthesizeChunks.
    std::vector<std::string> chunks;
    for (const auto& sentence : sentences(text)) {
        const auto pieces = PhonemeChunker::chunk(frontEnd(sentence), kMorviqueChunkLength,
                                                  PhonemeChunker::defaultBoundaryPunctuation(), true);
        // The chunks of all sentences form one list, so their index, and with it the noise seed,
        // runs on across sentences.
        chunks.insert(chunks.end(), pieces.begin(), pieces.end());
    }
    return synthesizeChunks(chunks, speed, noiseSeed, stop);
}

// Needs the store's models and vocabulary but not the English front end, so englishFrontendReady_
// is not checked on this path.
std::vector<float> MorviqueManager::synthesizePhonemes(const std::string& phonemes, float speed, std::uint64_t noiseSeed,
                                                       std::stop_token stop) {
    const auto chunks =
        PhonemeChunker::chunk(phonemes, kMorviqueChunkLength, PhonemeChunker::defaultBoundaryPunctuation(), true);
    return synthesizeChunks(chunks, speed, noiseSeed, stop);
}

std::string MorviqueManager::phonemes(const std::string& text) { return frontEnd(text); }

void MorviqueManager::cleanup() {
    store_.unload();
    // The lexicon cache and the ready flag are left as they are. A call already holding the
    // phonemizer keeps it alive through its own shared pointer.
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

std::vector<float> MorviqueManager::synthesizeChunks(const std::vector<std::string>& chunks, float speed,
                                                     std::uint64_t noiseSeed, const std::stop_token& stop) {
    // Taken once before the loop, so every chunk uses the same models and vocabulary even if
    // cleanup runs halfway through. Either call throws NotInitialized when the store is empty.
    const auto models = store_.models();
    const auto vocab = store_.vocabulary();
    std::vector<float> out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        orvanta::platform::throwIfStopped(stop);
        const auto ids = vocab.encode(chunks[i]);
        // Two of the ids are the boundary tokens, so fewer than three means that the chunk holds
        // no known phoneme. With seed 7 and chunk 1 skipped here, chunk 2 still gets seed 9.
        if (ids.size() < 3) continue;
        // Chunk i keeps seed + i even when earlier chunks were skipped.
        const auto samples = MorviqueSynthesizer::synthesize(ids, speed, noiseSeed + i, models.text, models.acoustic);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    // Also reached when there were no chunks at all, as with empty text.
    if (out.empty()) throw MorviqueError(MorviqueError::InputProcessingFailed{"no speakable phonemes in input"});
    return out;
}

// Checks the ready flag and not the models, so phonemes() still works after cleanup, then with a
// phonemizer that has no lexicon. The text is normalized before it is phonemized, and the phoneme
// rewrite comes last because it works on the finished string.
std::string MorviqueManager::frontEnd(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (!englishFrontendReady_) throw MorviqueError(MorviqueError::NotInitialized{});
    }
    const auto phonemizer = ensureEnglishPhonemizer();
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    std::vector<std::string> unread;
    const std::string phonemes = phonemizer->phonemize(
        normalized, [](const std::string& word) { return G2PModel::shared().phonemize(word); }, &unread);
    if (!unread.empty()) {
        // Speaking around a word nothing could read would drop it unheard.
        std::string words;
        // Two unread words foo and bar become 'foo', 'bar' in the message: the separator is added
        // once `words` is no longer empty.
        for (const std::string& word : unread) words += (words.empty() ? "'" : ", '") + word + "'";
        throw MorviqueError(MorviqueError::InputProcessingFailed{"G2P could not read " + words});
    }
    return rewriteMorviquePhonemes(phonemes);
}

// Returns the best phonemizer available: the cached one, one built with the lexicon, one with just
// the vocabulary's punctuation, or a default one. Only the version with the lexicon is cached, so
// after a fallback the next call tries the lexicon again.
std::shared_ptr<const KokoroAneEnglishPhonemizer> MorviqueManager::ensureEnglishPhonemizer() {
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return englishPhonemizer_;
    }
    // Without a vocabulary neither the punctuation nor the allowed tokens are known, so the
    // lexicon is not tried.
    if (!store_.hasVocabulary()) {
        logger_.warning("English lexicon unavailable (" + std::string(MorviqueError(MorviqueError::NotInitialized{}).what()) +
                        "); using BART G2P only");
        return std::make_shared<const KokoroAneEnglishPhonemizer>();
    }
    const KokoroAneVocab vocab = store_.vocabulary();
    // Prepared before the lexicon is requested, so both failure paths below can return it as it
    // is.
    auto degraded = std::make_shared<KokoroAneEnglishPhonemizer>();
    degraded->allowedPunctuation = vocab.punctuation();

    const auto lexiconFolder = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt);
    if (!lexiconFolder) return degraded;
    // The vocabulary's symbols become the allowed tokens for the lexicon cache; their ids play no
    // part.
    std::set<std::string> allowedTokens;
    for (const auto& [symbol, id] : vocab.map) {
        (void)id;
        allowedTokens.insert(symbol);
    }
    // A lexicon that fails to load costs the dictionary pronunciations but not the call, so the
    // error is logged and not passed on.
    try {
        englishLexiconCache_.ensureLoaded(*lexiconFolder, allowedTokens);
    } catch (const std::exception& error) {
        logger_.warning(std::string("English lexicon unavailable (") + error.what() + "); using BART G2P only");
        return degraded;
    }
    auto lexicons = englishLexiconCache_.lexicons();
    auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
    phonemizer->wordToPhonemes = std::move(lexicons.word);
    phonemizer->caseSensitiveWordToPhonemes = std::move(lexicons.caseSensitive);
    // `degraded` is not returned past this point, so its punctuation can be moved out.
    phonemizer->allowedPunctuation = std::move(degraded->allowedPunctuation);
    // The phonemizer is published after it is completely filled and is const from then on, so
    // threads can share it. If two threads build one at the same time, the later assignment
    // replaces the earlier.
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = phonemizer;
    return englishPhonemizer_;
}

// A request without a speed is spoken at 1.0.
TtsAudio MorviqueManager::generate(const TtsRequest& request) {
    return {synthesize(request.text, request.speed.value_or(MorviqueConstants::defaultSpeed), request.seed, request.stop),
            sampleRate()};
}

}  // namespace nimbrel
