/*
 * Turns text or phonemes into speech for one language variant by tying together a front end, a
 * model store and an acoustic chain. Text is first resolved to a phoneme string, which is cut into
 * chunks when it is too long; phoneme input skips both steps. Both roads meet in runChain, which
 * encodes the phonemes, picks a style row from the voice pack and runs the models. The store is
 * shared by every call, while mutex_ guards the default voice and is not held during synthesis.
 * Calling initialize first is optional for synthesis, since runChain loads the store itself.
 */
#include "nimbrel/TTS/KokoroAne/KokoroAneManager.hpp"

#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "nimbrel/TTS/Shared/PhonemeChunker.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace nimbrel {

namespace {

// The returned callable holds no store of its own: it borrows the one passed to each call, and the
// inner lambda's reference is used only while that call runs. Models are looked up with
// modelIfLoaded, so the store has to be loaded beforehand, as runChain does.
KokoroAneManager::Chain stagedChain() {
    return [](const std::vector<std::int32_t>& ids, const std::vector<float>& styleS,
              const std::vector<float>& styleTimbre, float speed, KokoroAneModelStore& store,
              const std::stop_token& stop) {
        return KokoroAneSynthesizer::synthesize(
            ids, styleS, styleTimbre, speed, [&store](KokoroAneStage stage) { return store.modelIfLoaded(stage); },
            stop);
    };
}

// Validation comes first, so a refused option set throws before any store is built. A store
// supplied in the options is moved out and wins over the directory, compute units and version.
std::shared_ptr<KokoroAneModelStore> storeFor(KokoroAneVariant variant, KokoroAneManager::Options& options) {
    options.validate();
    if (options.modelStore) return std::move(options.modelStore);
    return std::make_shared<KokoroAneModelStore>(options.directory, options.computeUnits, variant, options.version);
}

}  // namespace

void KokoroAneManager::Options::validate() const {
    if (defaultVoice && defaultVoice->empty())
        throw KokoroAneError(KokoroAneError::InputProcessingFailed{"the default voice is named with an empty text"});
}

KokoroAneManager::KokoroAneManager(KokoroAneVariant variant) : KokoroAneManager(variant, Options{}) {}

// Members are initialised in the order the header declares them, so store_ comes first and
// storeFor validates the options before the others are read. Only modelStore is moved out there,
// which leaves chain, systemVersion and defaultVoice intact for the lines below.
KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, Options options)
    : variant_(variant),
      store_(storeFor(variant, options)),
      chain_(options.chain ? std::move(options.chain) : stagedChain()),
      systemVersion_(options.systemVersion ? std::move(options.systemVersion) : KokoroAneOsVersion::current),
      defaultVoice_(options.defaultVoice ? *options.defaultVoice : std::string(nimbrel::defaultVoice(variant))) {}

KokoroAneManager::~KokoroAneManager() = default;

void KokoroAneManager::initialize(const std::optional<std::set<std::string>>& preloadVoices) {
    // Matches 26.4 and 26.5 only; 26.3 and 26.6 pass silently. This only logs, and loading goes on
    // either way.
    if (const auto version = systemVersion_(); version.major == 26 && (version.minor == 4 || version.minor == 5))
        logger_.warning("This system build has a known bug in its numeric library that can intermittently crash "
                        "Kokoro synthesis regardless of compute-unit routing. Version 26.6 fixes it.");
    store_->loadIfNeeded();
    switch (variant_) {
        case KokoroAneVariant::english: prepareEnglishFrontend(); break;
        // The result is dropped because the call is made for its effect on the store, so the first
        // synthesis need not wait for it.
        case KokoroAneVariant::spanish: (void)store_->spanishLexicon(); break;
        case KokoroAneVariant::french:
            (void)store_->frenchG2PPipeline();
            KokoroAneResourceDownloader::ensureMultilingualG2PAssets();
            break;
        case KokoroAneVariant::mandarin:
        case KokoroAneVariant::japanese: break;  // built on first use
    }
    // Voices come from a set, so each name is requested once, in sorted order. A pack that throws
    // ends the loop, and the packs after it are not requested.
    if (preloadVoices)
        for (const auto& voice : *preloadVoices) (void)store_->voicePack(voice);
}

bool KokoroAneManager::isAvailable() const { return store_->isLoaded(); }

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Returns a copy made under the lock, so a later setDefaultVoice cannot change the string a caller
// is already using.
std::string KokoroAneManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(const std::string& text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              std::stop_token stop) {
    const Frontend frontend = resolveFrontend(text);
    const auto chunks = PhonemeChunker::chunk(frontend.phonemes, KokoroAneConstants::maxPhonemeLength,
                                              PhonemeChunker::defaultBoundaryPunctuation(), true);
    // With no chunk or a single one, the full phoneme string is passed on rather than the chunk.
    // Empty phonemes therefore still reach runChain and meet its handling instead of yielding an
    // empty join.
    if (chunks.size() < 2) return runChain(frontend.phonemes, frontend.normalizedText, voice, speed, stop);

    std::vector<KokoroAneSynthesisResult> parts;
    parts.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        // Checked before each chunk, so a stop request between two runs ends the call here; the
        // parts already spoken are discarded with the exception.
        orvanta::platform::throwIfStopped(stop);
        parts.push_back(runChain(chunk, std::nullopt, voice, speed, stop));
    }
    KokoroAneSynthesisResult joined = KokoroAneSynthesisResult::concatenating(parts);
    // concatenating leaves both texts empty, so the whole text and the uncut phoneme string are
    // put back here. The result then reads the same as one from a single run.
    joined.normalizedText = frontend.normalizedText;
    joined.phonemes = frontend.phonemes;
    return joined;
}

std::string KokoroAneManager::synthesize(const std::string& text, const std::optional<std::string>& voice, float speed,
                                         std::stop_token stop) {
    return wav(synthesizeDetailed(text, voice, speed, std::move(stop)));
}

TtsAudio KokoroAneManager::generate(const TtsRequest& request) {
    KokoroAneSynthesisResult result = synthesizeDetailed(
        request.text, request.voice, request.speed.value_or(KokoroAneConstants::defaultSpeed), request.stop);
    return {std::move(result.samples), static_cast<int>(result.sampleRate)};
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed, std::stop_token stop) {
    return runChain(phonemes, std::nullopt, voice, speed, stop);
}

std::string KokoroAneManager::synthesizeFromPhonemes(const std::string& phonemes,
                                                     const std::optional<std::string>& voice, float speed,
                                                     std::stop_token stop) {
    return wav(synthesizeFromPhonemesDetailed(phonemes, voice, speed, std::move(stop)));
}

KokoroAneSynthesisResult KokoroAneManager::runChain(const std::string& phonemes,
                                                    const std::optional<std::string>& normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    const std::stop_token& stop) {
    // Repeated here because the phoneme entry points come straight to this method without passing
    // a front end, and because cleanup may have released the models since the last call.
    store_->loadIfNeeded();
    const auto vocab = store_->vocabularyIfLoaded();
    if (!vocab) throw KokoroAneError(KokoroAneError::ModelNotLoaded{"vocab.json"});
    // defaultVoice() takes and releases mutex_ by itself, so the lock is free again before the
    // slow model run starts.
    const std::string voiceName = voice ? *voice : defaultVoice();
    const KokoroAneVoicePack pack = store_->voicePack(voiceName);
    std::vector<std::string> leftOut;
    const std::vector<std::int32_t> ids = vocab->encode(phonemes, &leftOut);
    // Signs a front end passes on (a slash, an emoji) are not worth refusing
    // a message for, but what is not said is still reported.
    if (!leftOut.empty()) {
        // Builds a quoted list: for "/" and "~" the first pass gives '/' and the second appends a
        // comma, giving '/', '~'.
        std::string symbols;
        for (const std::string& symbol : leftOut) symbols += (symbols.empty() ? "'" : ", '") + symbol + "'";
        logger_.warning("The voice has no sound for " + symbols + "; left out.");
    }
    // The style row follows the length of the phoneme string as passed in, not the number of ids,
    // so symbols that encode left out do not change which string is measured.
    const auto style = pack.slice(KokoroAneVocab::phonemeLength(phonemes));
    // Version 3 runs inside the store and bypasses chain_, so a chain supplied through the options
    // takes effect only for the other versions.
    KokoroAneSynthesisResult result = store_->version() == KokoroAneVersion::v3
                                          ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, speed, stop)
                                          : chain_(ids, style.styleS, style.styleTimbre, speed, *store_, stop);
    result.normalizedText = normalizedText;
    result.phonemes = phonemes;
    return result;
}

std::string KokoroAneManager::wav(const KokoroAneSynthesisResult& result) {
    // Any standard exception from the WAV writer is rethrown as KokoroAneError with its message
    // kept, so callers of the WAV methods see a conversion failure in the synthesiser's own error
    // type.
    try {
        return ttsWav(result.samples, static_cast<int>(result.sampleRate));
    } catch (const std::exception& error) {
        throw KokoroAneError(KokoroAneError::AudioConversionFailed{error.what()});
    }
}

// The store is released before mutex_ is taken, so the two are not held up by each other. Raising
// the generation together with the reset marks a phonemiser still being built as outdated. The
// custom lexicon is kept.
void KokoroAneManager::cleanup() {
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
    ++englishGeneration_;
}

}  // namespace nimbrel
