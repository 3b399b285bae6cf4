/*
 * Turns audio into speech probabilities by running a recurrent model over consecutive chunks of
 * 4096 samples. The process overloads converge on processAudioSamples, which takes the mutex and
 * feeds each chunk's output state into the next chunk; processChunk takes the same mutex and
 * leaves that hand-over to its caller. The Locked methods expect the mutex to be held already, and
 * since std::mutex is not recursive they must not call the public entry points. The lock also
 * covers the pooled input buffers, which are refilled on each model call.
 */
#include "nimbrel/VAD/VadManager.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

using VadClock = std::chrono::steady_clock;

// The clock is monotonic, so a change of the system time cannot distort a measured duration.
double secondsSince(VadClock::time_point start) {
    return std::chrono::duration<double>(VadClock::now() - start).count();
}

// The output of the expected name, else the first whose name contains it in
// any letter case (converted models often rename their outputs).
std::optional<ml::MLMultiArray> vadFeatureValue(const ml::MLFeatureProvider& provider,
                                                const std::vector<std::string>& matchingSubstrings) {
    // Exact names are all tried before any substring, so a correctly named output wins over one
    // that merely contains the name. A feature that holds no multi-array is passed over.
    for (const auto& name : matchingSubstrings)
        if (auto value = provider.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    const auto names = provider.featureNames();
    for (const auto& expected : matchingSubstrings) {
        const auto needle = orvanta::platform::asciiLowercased(expected);
        for (const auto& name : names) {
            if (orvanta::platform::asciiLowercased(name).find(needle) == std::string::npos) continue;
            if (auto value = provider.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
            // Only the first containing name is considered for an expected name. If it holds no
            // multi-array, the search moves on to the next expected name, not to later matches.
            break;
        }
    }
    return std::nullopt;
}

// Copies at most count leading values. A shorter array gives a shorter vector, which fillFloats
// tops up with zeros when the state is fed back in.
std::vector<float> firstValues(const ml::MLMultiArray& array, std::size_t count) {
    const auto n = std::min<std::int64_t>(array.count(), static_cast<std::int64_t>(count));
    std::vector<float> values(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// Clears the whole array before copying, so nothing from an earlier call remains behind a short
// input. The array must hold float32 values, and offset plus the copied count must stay within it,
// as no bounds are checked here.
void fillFloats(const ml::MLMultiArray& array, std::span<const float> values, std::int64_t offset, std::size_t limit) {
    float* data = array.data<float>();
    std::fill(data, data + array.count(), 0.0f);
    const auto n = std::min(values.size(), limit);
    std::copy_n(values.begin(), n, data + offset);
}

}  // namespace

// The comma expression validates the configuration before it is copied, so a bad threshold throws
// before any model is looked up or downloaded.
VadManager::VadManager(VadConfig config, const DownloadProgressHandler& progressHandler) : config_((config.validate(), config)) {
    initializeWithLoading(std::nullopt, progressHandler);
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const DownloadProgressHandler& progressHandler)
    : config_((config.validate(), config)) {
    initializeWithLoading(modelDirectory, progressHandler);
}

// config.computeUnits has no effect on this path, because it is only passed on when
// loadUnifiedModel loads the model.
VadManager::VadManager(VadConfig config, ml::MLModel vadModel) : config_((config.validate(), config)), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

void VadManager::initializeWithLoading(const std::optional<std::filesystem::path>& baseDirectory,
                                       const DownloadProgressHandler& progressHandler) {
    const auto start = VadClock::now();
    // The measured time includes a download if one is needed.
    loadUnifiedModel(baseDirectory, progressHandler);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", secondsSince(start));
    logger_.info(std::string("VAD system initialized in ") + seconds + "s");
}

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    // The parent is taken because loadUnifiedModel appends "Models" to whichever base it gets,
    // default or given by the caller.
    return MLModelConfigurationUtils::defaultModelsDirectory().parent_path();
}

// Sets vadModel_ without taking the mutex, which relies on running during construction, before
// another thread can use the object.
void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                                  const DownloadProgressHandler& progressHandler) {
    const auto base = baseDirectory ? *baseDirectory : getDefaultBaseDirectory();
    const auto modelsDirectory = base / "Models";
    const std::string file(ModelNames::VAD::sileroVadFile);
    auto models = ModelHub::loadModels(Repo::vad, {file}, modelsDirectory, config_.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler);
    // The result is looked up by the same file name that was requested. Exceptions from the hub
    // pass through; only a missing entry becomes ModelLoadingFailed.
    const auto found = models.find(file);
    if (found == models.end()) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError(VadError::ModelLoadingFailed{});
    }
    vadModel_.emplace(std::move(found->second));
    logger_.info("VAD model loaded successfully");
}

bool VadManager::isAvailable() const {
    // Waits for a running process call to finish, since that call holds the mutex for its whole
    // signal.
    std::lock_guard lock(mutex_);
    return vadModel_.has_value();
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) { return processAudioSamples(samples); }

std::vector<VadResult> VadManager::process(const std::filesystem::path& audioFile) {
    // Conversion happens before the mutex is taken, so a slow decode does not hold up other
    // callers, but audioConverter_ can then be in use by several threads at once.
    const auto samples = audioConverter_.resampleAudioFile(audioFile);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return processAudioSamplesLocked(samples);
}

std::vector<VadResult> VadManager::processAudioSamplesLocked(std::span<const float> samples) {
    std::vector<VadResult> results;
    // Empty input returns here, before the check for a loaded model in processChunkLocked.
    if (samples.empty()) return results;
    // Rounds up to count a partial last chunk: 10000 samples give 14095 / 4096 = 3 results, from
    // chunks of 4096, 4096 and 1808 samples.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    std::optional<VadState> state = VadState::initial();
    for (std::size_t offset = 0; offset < samples.size(); offset += chunkSize) {
        const auto length = std::min(chunkSize, samples.size() - offset);
        auto result = processChunkLocked(samples.subspan(offset, length), state);
        // The state must be copied before the result is moved into the list, or the next chunk
        // would start from a moved-from state.
        state = result.outputState;
        results.push_back(std::move(result));
    }
    return results;
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    return processChunkLocked(chunk, inputState);
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    if (!vadModel_) throw VadError(VadError::NotInitialized{});
    const auto start = VadClock::now();
    const VadState state = inputState ? *inputState : VadState::initial();

    // Padding repeats the last real sample: zeros after speech would read as
    // an abrupt silence.
    std::vector<float> samples(chunkSize, chunk.empty() ? 0.0f : chunk.back());
    // Samples beyond 4096 are dropped, not kept for the next call, so callers must split longer
    // audio themselves.
    std::copy_n(chunk.begin(), std::min(chunk.size(), chunkSize), samples.begin());
    // The context comes from the padded chunk. With 4050 real samples there are 46 padding values,
    // so the context holds the last 18 real samples and 46 repeats.
    std::vector<float> nextContext(samples.end() - VadState::contextLength, samples.end());

    auto output = processUnifiedModel(samples, state, *vadModel_);
    VadResult result;
    result.probability = output.probability;
    // A probability equal to the threshold counts as voice.
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.processingTime = secondsSince(start);
    result.outputState = VadState{std::move(output.hidden), std::move(output.cell), std::move(nextContext)};
    return result;
}

// Lays out the three model inputs, runs the prediction and copies the outputs into vectors of
// their own. The caller must hold the mutex, because the pooled buffers are overwritten here.
VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                                        const ml::MLModel& model) {
    try {
        const auto f32 = ml::MLMultiArrayDataType::float32;
        constexpr auto contextLength = static_cast<std::int64_t>(VadState::contextLength);
        constexpr auto stateSize = static_cast<std::int64_t>(VadState::stateSize);
        // The row is 64 + 4096 = 4160 samples long. The literal 4096 has to stay equal to
        // chunkSize, which bounds the copy into this buffer.
        const auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, contextLength + 4096}, f32);
        const auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, stateSize}, f32);
        // The request differs from the one for the hidden state only in its key, so the two keys
        // must stay distinct.
        const auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, stateSize}, f32);

        float* audioData = audio.data<float>();
        std::fill(audioData, audioData + audio.count(), 0.0f);
        // Context fills positions 0 to 63 and the chunk starts at 64, so the model sees the end of
        // the previous chunk directly before the new audio.
        std::copy_n(inputState.context.begin(), std::min(inputState.context.size(), VadState::contextLength), audioData);
        std::copy_n(chunk.begin(), std::min<std::size_t>(chunk.size(), chunkSize), audioData + contextLength);
        fillFloats(hidden, inputState.hiddenState, 0, VadState::stateSize);
        fillFloats(cell, inputState.cellState, 0, VadState::stateSize);

        const ml::MLDictionaryFeatureProvider input({{"audio_input", ml::MLFeatureValue(audio)},
                                                     {"hidden_state", ml::MLFeatureValue(hidden)},
                                                     {"cell_state", ml::MLFeatureValue(cell)}});
        const auto prediction = model.prediction(input);

        const auto probability = vadFeatureValue(prediction, {"vad_output"});
        if (!probability) {
            logger_.error("No vad output found");
            throw VadError(VadError::ModelProcessingFailed{"No VAD output"});
        }
        const auto newHidden = vadFeatureValue(prediction, {"new_hidden_state"});
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError(VadError::ModelProcessingFailed{"No new hidden state output"});
        }
        const auto newCell = vadFeatureValue(prediction, {"new_cell_state"});
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError(VadError::ModelProcessingFailed{"No new cell state output"});
        }
        // Checked before element 0 is read below.
        if (probability->count() < 1) throw VadError(VadError::ModelProcessingFailed{"Empty VAD output"});
        return ModelOutput{static_cast<float>(probability->value(0)), firstValues(*newHidden, VadState::stateSize),
                           firstValues(*newCell, VadState::stateSize)};
    } catch (const std::exception& error) {
        // Standard exceptions raised anywhere in the block, including by buffer setup and
        // prediction, reach the caller as ModelProcessingFailed with the original text.
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError(VadError::ModelProcessingFailed{error.what()});
    }
}

}  // namespace nimbrel
