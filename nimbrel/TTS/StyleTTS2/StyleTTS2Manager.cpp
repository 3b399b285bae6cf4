/*
 * Loads the parts of the speech engine and runs synthesis on them. initialize builds one Ready
 * bundle through a SharedFirstLoad slot, and the synthesis calls take a snapshot of it with ready,
 * throwing NotInitialized when there is none. Text passes through the phonemiser, the chunker and
 * the text cleaner to the synthesizer; IPA, token ids and a precomputed mel join that path further
 * along. The mutex guards only the slot pointer, which cleanup swaps for a fresh one.
 */
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include <set>
#include <utility>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/G2P/G2PModel.hpp"
#include "nimbrel/TTS/Shared/LexiconAssetCache.hpp"
#include "nimbrel/TTS/Shared/PhonemeChunker.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

// Marked noreturn, so callers can use the bundle straight after their null check.
[[noreturn]] void notInitialized() { throw StyleTTS2Error(StyleTTS2Error::NotInitialized{}); }

std::string computeName(ml::MLComputeUnits units) {
    switch (units) {
        case ml::MLComputeUnits::cpuOnly: return "cpuOnly";
        case ml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case ml::MLComputeUnits::all: return "all";
        case ml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only by a value outside the listed enumerators; the switch has no default.
    return "unknown";
}

// Lexicon entries may only use symbols the models know.
const std::set<std::string>& allowedTokens() {
    static const std::set<std::string> tokens = [] {
        std::set<std::string> out;
        for (const auto& entry : StyleTTS2TextCleaner::dictionary()) out.insert(std::string(entry.first));
        return out;
    }();
    return tokens;
}

}  // namespace

// Everything a synthesis needs, published together once load has succeeded, so a caller sees all
// parts or none. The store is held as non-const because cleanup unloads it through this pointer.
// lexiconFailure is empty when the lexicon loaded.
struct StyleTTS2Manager::Ready {
    std::shared_ptr<StyleTTS2ModelStore> store;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
    std::optional<std::string> lexiconFailure;
};

// The slot exists from the start, so slot_ is never null and ready can be called before
// initialize.
StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      slot_(std::make_shared<SharedFirstLoad<Ready>>()) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      MLComputeUnits computeUnits) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    // If this throws, the unique_ptr destroys the half-made manager and the error goes to the
    // caller.
    manager->initialize();
    return manager;
}

// Copies the pointer under the lock and lets go, so a long load or a synthesis runs on the copy
// without holding the mutex.
std::shared_ptr<SharedFirstLoad<StyleTTS2Manager::Ready>> StyleTTS2Manager::slot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

std::shared_ptr<const StyleTTS2Manager::Ready> StyleTTS2Manager::ready() const { return slot()->current(); }

void StyleTTS2Manager::initialize() {
    slot()->get([this] { return load(); });
}

// Builds the bundle in local variables and returns it only when complete; an exception on the way
// leaves nothing published. The model store, the G2P files and the lexicon files must all succeed,
// and only reading the lexicon may fail.
std::shared_ptr<const StyleTTS2Manager::Ready> StyleTTS2Manager::load() const {
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: phoneme lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
        "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");

    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    store->loadIfNeeded();

    // The shared G2P model reads its files from the default models root only,
    // so they go there whatever folder holds the StyleTTS2 models.
    StyleTTS2ResourceDownloader::ensureG2PAssets();
    // Outside the try block below on purpose of effect: an error while fetching the lexicon files
    // fails the load, whereas an error while reading them is tolerated.
    const fs::path kokoroDirectory = StyleTTS2ResourceDownloader::ensureLexiconCache();
    G2PModel::shared().ensureModelsAvailable();

    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::optional<std::string> lexiconFailure;
    try {
        LexiconAssetCache cache;
        // The allowed set is the text cleaner's dictionary, whose keys are in composed form.
        cache.ensureLoaded(kokoroDirectory, allowedTokens());
        auto lexicons = cache.lexicons();
        logger_.info("Loaded phoneme lexicon cache: " + std::to_string(lexicons.word.size()) + " lower entries, " +
                     std::to_string(lexicons.caseSensitive.size()) + " case-sensitive entries");
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(lexicons.word), std::move(lexicons.caseSensitive));
    } catch (const std::exception& e) {
        logger_.warning(std::string("Lexicon cache load failed (") + e.what() + "); falling back to G2P-only path");
        // With both maps empty, spelling by letter names finds nothing either, so every word but
        // punctuation and brackets goes to the neural model.
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(StyleTTS2Phonemizer::Lexicon{}, StyleTTS2Phonemizer::Lexicon{});
        lexiconFailure = e.what();
    }

    // One extractor with fixed settings serves both referenceMel and the synthesis calls, so a mel
    // computed beforehand matches one computed during a call.
    auto melExtractor = std::make_shared<const StyleTTS2MelExtractor>(
        StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength, StyleTTS2Constants::melHopLength,
        StyleTTS2Constants::melNMels, StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
        StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
    // Must come before the next statement, which moves store into the bundle. The synthesizer and
    // the bundle share the one store.
    auto synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
    auto loaded = std::make_shared<const Ready>(Ready{std::move(store), std::move(phonemizer), std::move(melExtractor),
                                                      std::move(synthesizer), std::move(lexiconFailure)});
    logger_.info("StyleTTS2 ready (compute units: " + computeName(computeUnits_) + ")");
    return loaded;
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path& url) const {
    try {
        return AudioConverter::withSampleRate(StyleTTS2Constants::sampleRate, false).resampleAudioFile(url);
    } catch (const std::exception& e) {
        // Whatever standard exception the converter throws becomes one error type, with its text
        // kept as the reason.
        throw StyleTTS2Error(StyleTTS2Error::UnsupportedReferenceAudio{e.what()});
    }
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::checkedReferenceMel(const StyleTTS2MelExtractor& extractor,
                                                                    const fs::path& url) const {
    auto result = extractor.compute(loadReferenceAudio(url));
    // A file that decodes but yields no frame is reported as bad reference audio here, before the
    // synthesizer sees it. The message names the file without its folder.
    if (result.frames <= 0)
        throw StyleTTS2Error(StyleTTS2Error::UnsupportedReferenceAudio{"reference audio at " + url.filename().string() +
                                                                       " yielded 0 mel frames"});
    return result;
}

// Phonemises the whole text first, then picks one of two paths. Fewer than two chunks go through
// synthesizeIds; otherwise the reference is analysed once and its mel reused for each chunk. An
// error in a later chunk discards the samples already made.
std::vector<float> StyleTTS2Manager::synthesize(const std::string& text, const fs::path& referenceAudioURL, float alpha,
                                                float beta, std::uint64_t noiseSeed) {
    const auto loaded = ready();
    if (!loaded) notInitialized();
    const auto phonemization = loaded->phonemizer->phonemizeWithReport(text);
    // A word the G2P model failed on would be spoken as its bare letters, or
    // not at all: a failure, not a quieter result.
    for (const auto& unresolved : phonemization.unresolvedWords)
        if (unresolved.modelFailed)
            throw StyleTTS2Error(StyleTTS2Error::PhonemizationFailed{"G2P failed for '" + unresolved.word +
                                                                     "': " + unresolved.reason});
    const std::string& ipa = phonemization.phonemes;
    const auto chunks = PhonemeChunker::chunk(ipa, StyleTTS2Constants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    // Encodes the full phoneme string, not the chunk. synthesizeIds takes its own snapshot, so a
    // cleanup since the check above still ends in NotInitialized.
    if (chunks.size() < 2) return synthesizeIds(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed);

    const auto reference = checkedReferenceMel(*loaded->melExtractor, referenceAudioURL);
    std::vector<float> result;
    for (const auto& chunk : chunks) {
        // Each chunk gets its own leading pad. A full chunk of 255 characters makes at most 256
        // ids, which equals StyleTTS2Error::largestTokenBucket.
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        // Read per chunk: a cleanup between chunks stops the rest.
        const auto current = ready();
        if (!current) notInitialized();
        const auto samples = current->synthesizer->synthesize(ids, reference.mel, reference.frames, alpha, beta, noiseSeed);
        // Chunks are appended directly, with no silence or cross-fade between them.
        result.insert(result.end(), samples.begin(), samples.end());
    }
    return result;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(const std::string& ipa, const fs::path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed) {
    // Encoding uses only static tables, so it works before initialize; the readiness check follows
    // in synthesizeIds.
    return synthesizeIds(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds, const fs::path& referenceAudioURL,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
    return synthesizeIds(tokenIds, referenceAudioURL, alpha, beta, noiseSeed);
}

// The shared end of the paths that start from a reference file. Readiness is checked before the
// file is read, so an uninitialised manager reports that and not a problem with the audio. The
// local pointer keeps the extractor and synthesizer alive for the whole call.
std::vector<float> StyleTTS2Manager::synthesizeIds(std::span<const std::int32_t> ids, const fs::path& referenceAudioURL,
                                                   float alpha, float beta, std::uint64_t noiseSeed) {
    const auto loaded = ready();
    if (!loaded) notInitialized();
    const auto reference = checkedReferenceMel(*loaded->melExtractor, referenceAudioURL);
    return loaded->synthesizer->synthesize(ids, reference.mel, reference.frames, alpha, beta, noiseSeed);
}

// Reads no audio file: the mel and its frame count are passed on as given, so the two must belong
// together, as they do in a result of referenceMel.
std::vector<float> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                                std::int64_t referenceMelFrames, float alpha, float beta,
                                                std::uint64_t noiseSeed) {
    const auto loaded = ready();
    if (!loaded) notInitialized();
    return loaded->synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const fs::path& from) const {
    const auto loaded = ready();
    if (!loaded) notInitialized();
    // Calls the extractor directly, without the zero-frame check of checkedReferenceMel, so the
    // caller should look at frames.
    return loaded->melExtractor->compute(loadReferenceAudio(from));
}

// Swaps in an empty slot under the lock and unloads outside it, so other callers are not held up.
// From the swap on, ready finds nothing until initialize runs again.
void StyleTTS2Manager::cleanup() {
    std::shared_ptr<SharedFirstLoad<Ready>> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(slot_, std::make_shared<SharedFirstLoad<Ready>>());
    }
    // Unloads explicitly because a running synthesis may still hold the bundle, and dropping this
    // reference alone would then not release the models. A slot with nothing loaded needs no work.
    if (const auto loaded = old->current()) loaded->store->unload();
}

bool StyleTTS2Manager::isAvailable() const { return ready() != nullptr; }

// Empty both when the lexicon loaded and when the manager is not ready; isAvailable tells the two
// apart.
std::optional<std::string> StyleTTS2Manager::lexiconFailure() const {
    const auto loaded = ready();
    return loaded ? loaded->lexiconFailure : std::nullopt;
}

TtsAudio StyleTTS2Manager::generate(const TtsRequest& request) {
    // Checked before readiness, so a request without a recording gets this error even on an
    // uninitialised manager.
    if (!request.referenceAudio)
        throw StyleTTS2Error(StyleTTS2Error::UnsupportedReferenceAudio{"no reference recording was given"});
    return {synthesize(request.text, *request.referenceAudio, StyleTTS2Constants::defaultAlpha,
                       StyleTTS2Constants::defaultBeta, request.seed),
            StyleTTS2Constants::sampleRate};
}

}  // namespace nimbrel
