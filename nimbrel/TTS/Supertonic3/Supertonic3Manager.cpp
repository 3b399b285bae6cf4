/*
 * Owns the loaded engine and turns text of any length into one waveform. initialize runs load
 * through a shared slot, which yields a Ready object holding the model store and a synthesizer
 * built on it. synthesize takes that object, splits the text, runs each chunk in order and joins
 * the results with silence; generate wraps this for the general request type. The mutex guards
 * only the slot pointer, which cleanup swaps for a new one, so initialize must succeed again
 * before further synthesis.
 */
#include "nimbrel/TTS/Supertonic3/Supertonic3Manager.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {
namespace supertonic3_manager {

// unicode_indexer.json: an array of signed 64-bit integers.
std::vector<std::int64_t> readIndexer(const fs::path& file) {
    // Read and parse errors leave as exceptions, which load turns into UnicodeIndexerLoadFailed
    // along with the ones thrown below.
    const nlohmann::json parsed = nlohmann::json::parse(orvanta::platform::files::readFile(file));
    if (!parsed.is_array()) throw std::runtime_error("expected an array of integers");
    std::vector<std::int64_t> table;
    table.reserve(parsed.size());
    for (const auto& value : parsed) {
        // Non-negative numbers are stored as unsigned 64-bit, so one above 2^63 - 1 counts as an
        // integer but would turn negative when read as signed. The table's size is the index of
        // the element being checked, since each earlier one was appended.
        if (!value.is_number_integer() ||
            (value.is_number_unsigned() &&
             value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            throw std::runtime_error("element " + std::to_string(table.size()) + " is not a 64-bit integer");
        table.push_back(value.get<std::int64_t>());
    }
    return table;
}

}  // namespace supertonic3_manager
}  // namespace

// What a finished load leaves behind. The store is kept beside the synthesizer, which shares it,
// because the manager also reads the configuration from it and unloads it.
struct Supertonic3Manager::Ready {
    std::shared_ptr<Supertonic3ModelStore> store;
    Supertonic3Synthesizer synthesizer;
};

// The slot is created at once, so the slot pointer is never null, even before initialize.
Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator),
      slot_(std::make_shared<SharedFirstLoad<Ready>>()) {}

Supertonic3Manager::~Supertonic3Manager() = default;

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    // If this throws, the unique_ptr destroys the manager and the error reaches the caller, so no
    // half-initialised manager is returned.
    manager->initialize();
    return manager;
}

std::shared_ptr<SharedFirstLoad<Supertonic3Manager::Ready>> Supertonic3Manager::slot() const {
    // Held only while the pointer is copied, not during a load, so cleanup can replace the slot
    // while one is running.
    std::lock_guard lock(mutex_);
    return slot_;
}

std::shared_ptr<const Supertonic3Manager::Ready> Supertonic3Manager::ready() const { return slot()->current(); }

bool Supertonic3Manager::isAvailable() const { return ready() != nullptr; }

void Supertonic3Manager::initialize() {
    // The lambda uses this, so the manager must outlive the load.
    slot()->get([this] { return load(); });
}

std::shared_ptr<const Supertonic3Manager::Ready> Supertonic3Manager::load() const {
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    // Comes before the table is read, and outside the try block, so the store's own errors keep
    // their case and are not reported as a table failure.
    store->loadIfNeeded();
    const fs::path indexerPath = store->unicodeIndexerURL();
    std::vector<std::int64_t> indexer;
    try {
        indexer = supertonic3_manager::readIndexer(indexerPath);
    } catch (const std::exception& e) {
        throw Supertonic3Error(Supertonic3Error::UnicodeIndexerLoadFailed{e.what()});
    }
    auto ready = std::make_shared<const Ready>(
        Ready{store, Supertonic3Synthesizer(AppLogger("Supertonic3Synthesizer"), store,
                                            Supertonic3UnicodeProcessor{std::move(indexer)})});
    logger_.info("Supertonic-3 ready (compute units: " + std::string(computeUnitsName(computeUnits_)) + ")");
    return ready;
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(std::string_view text, std::string_view language,
                                                          const Supertonic3VoiceStyle& style, int totalSteps,
                                                          float speed, float silenceDuration) {
    // The pointer is held for the whole call, so the Ready object stays alive if cleanup replaces
    // the slot meanwhile. cleanup still unloads the store they share.
    const auto loaded = ready();
    if (!loaded) throw Supertonic3Error(Supertonic3Error::NotInitialized{});

    // The language only selects the length limit here; an unknown code gets the Latin limit and is
    // passed on to the synthesizer.
    const std::vector<std::string> chunks =
        Supertonic3TextChunker::chunk(text, Supertonic3Constants::maxChunkLength(language));
    if (chunks.empty()) throw Supertonic3Error(Supertonic3Error::EmptyText{});

    // Checked before any chunk is run, so a bad duration costs no inference. NaN and infinity fail
    // the first test, and counts from 2^31 up fail the second.
    const float silenceSamples = silenceDuration * static_cast<float>(loaded->store->config().ae.sampleRate);
    if (!std::isfinite(silenceSamples) || silenceSamples >= 2147483648.0f)
        throw std::invalid_argument("silenceDuration " + std::to_string(silenceDuration) + " s has no sample count");
    // The cast drops a part sample. Values at or below zero become zero first, since casting a
    // float of -1 or less to an unsigned type is undefined.
    const std::size_t silence = silenceSamples > 0 ? static_cast<std::size_t>(silenceSamples) : 0;

    // Each chunk's samples stay in its vocoder output until all are made,
    // then are copied once into one allocation (not regrown chunk after
    // chunk, each growth a copy into fresh pages).
    std::vector<Supertonic3Synthesizer::Waveform> parts;
    parts.reserve(chunks.size());
    std::size_t total = 0;
    for (const auto& chunk : chunks) {
        // An exception here leaves the call with the earlier chunks' output dropped, so the caller
        // never gets partial audio.
        parts.push_back(loaded->synthesizer.inferWaveform(chunk, language, style, totalSteps, speed));
        total += static_cast<std::size_t>(parts.back().kept);
    }
    Result result;
    // The chunk list is not empty here, so the subtraction cannot wrap. Three chunks with the
    // default silence at 44100 reserve two gaps, 2 x 2205 = 4410 samples, on top of the speech.
    result.samples.reserve(total + silence * (parts.size() - 1));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Silence goes before every chunk but the first, so the audio neither starts nor ends with
        // added silence.
        if (i > 0) {
            result.samples.insert(result.samples.end(), silence, 0.0f);
            result.duration += silenceDuration;
        }
        parts[i].appendTo(result.samples);
        // Seconds are added up from the chunks' own durations and the given silence, not worked
        // out from the sample count.
        result.duration += parts[i].duration;
    }
    return result;
}

TtsAudio Supertonic3Manager::generate(const TtsRequest& request) {
    // Tested before the voice file is read, so an engine that is not loaded reports that and not a
    // file error. The pointer also supplies the sample rate returned with the audio.
    const auto loaded = ready();
    if (!loaded) throw Supertonic3Error(Supertonic3Error::NotInitialized{});
    if (!request.voice)
        throw Supertonic3Error(Supertonic3Error::VoiceStyleLoadFailed{"", "no voice-style file was named"});
    const Supertonic3VoiceStyle style = Supertonic3VoiceStyle::load(*request.voice);
    Result result = synthesize(request.text, request.language.value_or(""), style,
                               Supertonic3Constants::defaultTotalSteps,
                               request.speed.value_or(Supertonic3Constants::defaultSpeed));
    return {std::move(result.samples), loaded->store->config().ae.sampleRate};
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<SharedFirstLoad<Ready>> old;
    {
        std::lock_guard lock(mutex_);
        // Only the swap is done under the lock; unloading happens after it is released. Callers
        // that arrive later see the new, empty slot.
        old = std::exchange(slot_, std::make_shared<SharedFirstLoad<Ready>>());
    }
    // Unloads explicitly because syntheses still running may hold the Ready object, so dropping
    // the slot alone might not free the models. If nothing was loaded there is nothing to do.
    if (const auto loaded = old->current()) loaded->store->unload();
}

std::optional<std::string> Supertonic3Manager::configProblem() const {
    // No problem and no loaded models give the same empty answer; isAvailable tells them apart.
    const auto loaded = ready();
    return loaded ? loaded->store->configProblem() : std::nullopt;
}

}  // namespace nimbrel
