/*
 * Takes text or IPA to audio samples on top of state that is loaded once and published as a whole.
 * initialize fills a shared slot with the model store, the synthesiser and the English front end.
 * Text becomes phonemes and goes on to synthesizeIpa, which cuts them into chunks, turns each into
 * padded token ids, synthesises it and joins the results with silence. Calls hold their own shared
 * pointer to the loaded state, so cleanup can swap the slot while a synthesis runs.
 */
#include "nimbrel/TTS/Cantrelle/CantrelleManager.hpp"

#include <set>
#include <utility>

#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleSymbols.hpp"
#include "nimbrel/TTS/G2P/G2PModel.hpp"
#include "nimbrel/TTS/Shared/LexiconAssetCache.hpp"
#include "nimbrel/TTS/Shared/PhonemeChunker.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

std::string utf8(char32_t c) {
    std::string out;
    orvanta::platform::appendUtf8(out, c);
    return out;
}

// Lexicon entries may only use symbols the models know.
const std::set<std::string>& allowedTokens() {
    // Built on first use from one-scalar UTF-8 strings; the set merges the apostrophe that the
    // symbol table lists twice.
    static const std::set<std::string> tokens = [] {
        std::set<std::string> out;
        for (char32_t symbol : CantrelleSymbols::symbols()) out.insert(utf8(symbol));
        return out;
    }();
    return tokens;
}

}  // namespace

// Published whole: a caller never sees the synthesiser without the front end.
struct CantrelleManager::Ready {
    // Kept next to the synthesiser so that cleanup can reach the store and unload it.
    std::shared_ptr<CantrelleModelStore> store;
    CantrelleSynthesizer synthesizer;
    // Not null even after a front end failure, when it holds two empty lexicons and
    // frontEndFailure holds the exception's text.
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::optional<std::string> frontEndFailure;
};

// Only records the settings and creates an empty slot; synthesis throws NotInitialized until
// initialize has succeeded.
CantrelleManager::CantrelleManager(CantrelleVariant variant, std::optional<fs::path> directory,
                                   ml::MLComputeUnits computeUnits, float noiseScale, float speed)
    : variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed),
      slot_(std::make_shared<SharedFirstLoad<Ready>>()) {}

CantrelleManager::~CantrelleManager() = default;

std::unique_ptr<CantrelleManager> CantrelleManager::downloadAndCreate(CantrelleVariant variant,
                                                                     std::optional<fs::path> directory,
                                                                     ml::MLComputeUnits computeUnits) {
    auto manager = std::make_unique<CantrelleManager>(variant, std::move(directory), computeUnits,
                                                      CantrelleConstants::defaultNoiseScale, CantrelleConstants::defaultSpeed);
    manager->initialize();
    return manager;
}

// The lock covers only the copy of the pointer, so a long load or synthesis runs without holding
// mutex_.
std::shared_ptr<SharedFirstLoad<CantrelleManager::Ready>> CantrelleManager::slot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

std::shared_ptr<const CantrelleManager::Ready> CantrelleManager::ready() const { return slot()->current(); }

void CantrelleManager::initialize() {
    slot()->get([this] { return load(); });
}

std::shared_ptr<const CantrelleManager::Ready> CantrelleManager::load() const {
    auto store = std::make_shared<CantrelleModelStore>(variant_, directory_, computeUnits_);
    // Stays outside the try block below, so a model error leaves this method before any Ready
    // exists.
    store->loadIfNeeded();
    CantrelleSynthesizer synthesizer{store, variant_};

    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::optional<std::string> failure;
    try {
        // The shared G2P model reads its files from the default models root,
        // so they are fetched there whatever folder holds the voice models.
        StyleTTS2ResourceDownloader::ensureG2PAssets();
        const fs::path kokoroDirectory = StyleTTS2ResourceDownloader::ensureLexiconCache();
        G2PModel::shared().ensureModelsAvailable();
        LexiconAssetCache cache;
        cache.ensureLoaded(kokoroDirectory, allowedTokens());
        auto lexicons = cache.lexicons();
        // Counted before the next statement moves the map away.
        const std::size_t entries = lexicons.word.size();
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(lexicons.word), std::move(lexicons.caseSensitive));
        logger_.info("Cantrelle " + std::string(toRaw(variant_)) + " ready \u2014 lexicon " + std::to_string(entries) +
                     " entries, compute " + std::string(computeUnitsName(computeUnits_)));
    } catch (const std::exception& e) {
        logger_.warning(std::string("English frontend load failed (") + e.what() +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + e.what());
        // Empty lexicons keep the pointer usable, so synthesize needs no null check.
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(StyleTTS2Phonemizer::Lexicon{}, StyleTTS2Phonemizer::Lexicon{});
        failure = e.what();
    }
    return std::make_shared<const Ready>(
        Ready{std::move(store), std::move(synthesizer), std::move(phonemizer), std::move(failure)});
}

std::vector<float> CantrelleManager::synthesize(const std::string& text, std::uint64_t noiseSeed) {
    const auto loaded = ready();
    if (!loaded) throw CantrelleError(CantrelleError::NotInitialized{});
    StyleTTS2Phonemizer::Phonemization phonemization;
    try {
        phonemization = loaded->phonemizer->phonemizeWithReport(text);
    } catch (const std::exception& e) {
        throw CantrelleError(CantrelleError::PhonemizationFailed{e.what()});
    }
    // A word nothing converted would be spoken as bare letters or not at all.
    if (!phonemization.unresolvedWords.empty()) {
        std::string words;
        // Two unresolved words give 'abc' (reason), 'xyz' (reason): the first gets only an opening
        // quote, the later ones a comma before it.
        for (const auto& unresolved : phonemization.unresolvedWords)
            words += (words.empty() ? "'" : ", '") + unresolved.word + "' (" + unresolved.reason + ")";
        throw CantrelleError(CantrelleError::PhonemizationFailed{"G2P could not read " + words});
    }
    // synthesizeIpa fetches the loaded state again, so a cleanup between the two steps ends in
    // NotInitialized unless initialize has run again.
    return synthesizeIpa(phonemization.phonemes, noiseSeed);
}

std::vector<float> CantrelleManager::synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed) {
    const auto loaded = ready();
    if (!loaded) throw CantrelleError(CantrelleError::NotInitialized{});

    const auto chunks = PhonemeChunker::chunk(ipa, CantrelleConstants::maxPhonemeChunkChars);
    if (chunks.empty()) throw CantrelleError(CantrelleError::InputProcessingFailed{"no speakable phonemes in input"});

    std::vector<float> output;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // n known symbols become 2n + 1 ids. A chunk of 240 symbols gives 481, which fits the
        // encoder's 512; 256 symbols would give 513 and be refused by the synthesiser.
        const auto tokens = CantrelleSymbols::intersperse(CantrelleSymbols::sequence(chunks[i]));
        // A single id is the lone pad that intersperse returns when the chunk holds no known
        // symbol.
        if (tokens.size() <= 1) continue;
        // The pause follows the chunk before by index, even one that was skipped.
        if (i > 0) output.insert(output.end(), static_cast<std::size_t>(pauseSamples(chunks[i - 1])), 0.0f);
        // The seed moves with the chunk index, so a noiseSeed of 7 gives 7, 8, 9. A skipped chunk
        // still uses up its index, and the unsigned sum wraps on overflow.
        const auto samples = loaded->synthesizer.synthesize(tokens, noiseScale_, speed_, noiseSeed + i);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    // When no chunk holds a known symbol the output stays empty, because their pauses are skipped
    // with them.
    if (output.empty()) throw CantrelleError(CantrelleError::InputProcessingFailed{"synthesis produced no audio"});
    return output;
}

void CantrelleManager::cleanup() {
    std::shared_ptr<SharedFirstLoad<Ready>> old;
    {
        std::lock_guard lock(mutex_);
        // The swap happens under the lock and the unloading after it, so new calls find an empty
        // slot before the old models go.
        old = std::exchange(slot_, std::make_shared<SharedFirstLoad<Ready>>());
    }
    // Frees the models even while a running synthesis holds this state; such a call gets
    // NotInitialized if it asks the store for the encoder afterwards.
    if (const auto loaded = old->current()) loaded->store->unload();
}

bool CantrelleManager::isAvailable() const { return ready() != nullptr; }

std::optional<std::string> CantrelleManager::frontEndFailure() const {
    const auto loaded = ready();
    return loaded ? loaded->frontEndFailure : std::nullopt;
}

// Trailing spaces and tabs are ignored, so "a? " counts as ending in a question mark and gives
// 6720 samples, 280 ms at 24 kHz. An empty or blank chunk gets 1920 samples, 80 ms.
int CantrelleManager::pauseSamples(const std::string& chunk) {
    std::size_t end = chunk.size();
    while (end > 0 && (chunk[end - 1] == ' ' || chunk[end - 1] == '\t')) --end;
    if (end == 0) return 1920;
    // Compares one byte, so a chunk that ends in a multi-byte character such as an ellipsis takes
    // the default.
    switch (chunk[end - 1]) {
        case '?': return 6720;
        case '!': return 5760;
        case '.': return 5280;
        case ';': return 3840;
        case ':': return 3120;
        case ',': return 2160;
        default: return 1920;
    }
}

TtsAudio CantrelleManager::generate(const TtsRequest& request) {
    return {synthesize(request.text, request.seed), sampleRate()};
}

}  // namespace nimbrel
