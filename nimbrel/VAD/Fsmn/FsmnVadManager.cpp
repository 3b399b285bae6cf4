/*
 * Finds speech in a recording by scoring 10 ms frames for silence and then smoothing those scores
 * into segments. detect takes the lock, cuts the audio into overlapping windows, runs each through
 * the preprocessor and the scorer, joins the frame scores into one timeline and hands it to
 * decide. decide keeps its state in locals, so it needs neither the models nor the lock. The model
 * functions fetch the two stages into the hub's folder when needed and load them before a manager
 * can be built.
 */
#include "nimbrel/VAD/Fsmn/FsmnVadManager.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/ModelPackageCompiler.hpp"

#include <algorithm>
#include <array>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

// Must stay in ascending order, since chunkSilence takes the first size that fits.
constexpr std::array<std::int64_t, 4> kScorerFrames{512, 1024, 2048, 3072};

ml::MLModel loadFsmnStage(const fs::path& folder, const std::string& name, ml::MLComputeUnits units) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    const auto compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled)) return ml::MLModel::load(compiled, configuration);
    const auto package = folder / (name + ".mlpackage");
    if (fs::exists(package)) return ml::MLModel::load(ModelPackageCompiler::compile(package), configuration);
    throw FsmnVadError("FSMN-VAD model not found: " + name);
}

// The hub's folder for the repository, where ModelHub::download puts it.
// The data folder always resolves on Linux (XDG, then the home folder).
fs::path fsmnRepositoryFolder() {
    return ModelHub::modelFolder(Repo::fsmnVad, MLModelConfigurationUtils::defaultModelsDirectory());
}

}  // namespace

// Looks at existence only, and needs both stages: a folder holding just one of them counts as
// missing, so download fetches again.
bool FsmnVadModels::modelsExist(const fs::path& folder) {
    return fs::exists(folder / std::string(ModelNames::FsmnVad::preprocessorFile)) &&
           fs::exists(folder / std::string(ModelNames::FsmnVad::scorerFile));
}

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler) {
    const AppLogger logger("FsmnVadModels");
    const auto folder = fsmnRepositoryFolder();
    if (force) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing, and a folder that does not
        // exist is no error; the download goes ahead in either case.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger.info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger.info("Downloading FSMN-VAD models from the model hub...");
    DownloadConfig config;
    config.timeout = 1800;
    config.stallWindow = 120;
    config.minStallBytes = 1048576;
    config.maxConcurrentFiles = 4;
    // The parent is passed because the hub adds the repository's own folder beneath it; passing
    // folder itself would nest one inside the other.
    ModelHub::download(Repo::fsmnVad, folder.parent_path(), std::nullopt, {}, config, progressHandler);
    return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    auto preprocessor = loadFsmnStage(folder, std::string(ModelNames::FsmnVad::preprocessor), ml::MLComputeUnits::cpuOnly);
    auto scorer = loadFsmnStage(folder, std::string(ModelNames::FsmnVad::scorer), ml::MLComputeUnits::cpuAndNeuralEngine);
    AppLogger("FsmnVadModels").info("Loaded FSMN-VAD models");
    return FsmnVadModels{std::move(preprocessor), std::move(scorer)};
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

FsmnVadManager FsmnVadManager::load(const DownloadProgressHandler& progressHandler) {
    return FsmnVadManager(FsmnVadModels::downloadAndLoad(progressHandler));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const fs::path& audioURL) {
    // The file is decoded before the lock is taken, so this work does not hold up another
    // detection. The span overload locks the mutex itself; locking it here too would deadlock, as
    // it is not recursive.
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto silence = silenceProbabilities(audio);
    return decide(silence);
}

// Builds one score per frame for the whole recording. Successive windows overlap by two frames,
// and the repeated ones are dropped so that index i in the output stays frame i of the audio.
// Empty audio gives an empty result.
std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) {
    std::vector<float> out;
    std::size_t start = 0;
    bool first = true;
    while (start < audio.size()) {
        const auto length = std::min(windowSamples, audio.size() - start);
        auto frames = chunkSilence(audio.subspan(start, length));
        if (!first) {
            // A later window with two frames or fewer holds only the overlap and adds nothing new;
            // stopping also keeps the erase below within the vector.
            if (frames.size() <= 2) break;
            frames.erase(frames.begin(), frames.begin() + 2);
        }
        first = false;
        out.insert(out.end(), frames.begin(), frames.end());
        if (start + length >= audio.size()) break;
        // A preprocessor that gives fewer frames than the audio holds would
        // otherwise send the next window back to (or before) this one.
        if (out.size() < 2 || (out.size() - 2) * 160 <= start) break;
        // If the first window yields 3052 frames, the next starts at 3050 * 160 = 488000. Its
        // first two frames are then 3050 and 3051, already in the output, and its third lands at
        // index 3052.
        start = (out.size() - 2) * 160;
    }
    return out;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> window) {
    ml::MLMultiArray waveform({1, static_cast<std::int64_t>(window.size())}, ml::MLMultiArrayDataType::float32);
    float* samples = waveform.data<float>();
    // Scales samples from the -1 to 1 range to that of 16-bit integers: 0.5 becomes 16384.
    for (std::size_t i = 0; i < window.size(); ++i) samples[i] = window[i] * 32768.0f;
    const auto prepared = models_.preprocessor.prediction(ml::MLDictionaryFeatureProvider({{"waveform", ml::MLFeatureValue(waveform)}}));
    const auto featureValue = prepared.featureValue("features");
    const auto features = featureValue ? featureValue->multiArrayValue() : std::nullopt;
    if (!features) throw FsmnVadError("FSMN-VAD preprocessor produced no `features`");
    // The frame count is the second dimension; an array with fewer dimensions counts as no frames.
    const auto frames = features->shape().size() > 1 ? features->shape()[1] : 0;
    if (frames <= 0) return {};
    // Windows of at most 488320 samples give at most 3052 frames; anything
    // longer is cut to the scorer's largest input rather than written past it.
    const auto* size = std::find_if(kScorerFrames.begin(), kScorerFrames.end(), [&](std::int64_t b) { return b >= frames; });
    // Picks the smallest scorer input that holds the frames: 600 frames use 1024, 3052 use 3072.
    const auto b = size == kScorerFrames.end() ? kScorerFrames.back() : *size;
    const auto used = std::min(frames, b);
    ml::MLMultiArray feats({1, b, 400}, ml::MLMultiArrayDataType::float32);
    float* featData = feats.data<float>();
    // Each frame has 400 values. The second bound keeps the copy from reading past what the
    // preprocessor returned.
    const auto count = std::min(used * 400, features->count());
    // A raw copy is right only for packed float data; other element types or strided layouts go
    // through value(), one element at a time.
    if (features->dataType() == ml::MLMultiArrayDataType::float32 && features->isContiguous()) {
        std::copy_n(features->data<float>(), count, featData);
    } else {
        for (std::int64_t i = 0; i < count; ++i) featData[i] = static_cast<float>(features->value(i));
    }
    const auto scored = models_.scorer.prediction(ml::MLDictionaryFeatureProvider({{"feats", ml::MLFeatureValue(feats)}}));
    const auto scoreValue = scored.featureValue("scores");
    const auto scores = scoreValue ? scoreValue->multiArrayValue() : std::nullopt;
    if (!scores) throw FsmnVadError("FSMN-VAD scorer produced no `scores`");
    const auto classes = scores->shape().size() > 2 ? scores->shape()[2] : 1;
    // Sized by the real frames, not by the scorer's input size, so scores for the unused tail
    // never reach decide.
    std::vector<float> silence(static_cast<std::size_t>(used));
    for (std::int64_t i = 0; i < used; ++i) {
        const std::array<std::int64_t, 3> index{0, i, 0};
        silence[static_cast<std::size_t>(i)] = scores->shape().size() == 3 ? static_cast<float>(scores->value(index))
                                                                          : static_cast<float>(scores->value(classes * i));
    }
    return silence;
}

// Each frame becomes a speech flag, and the count of flags over the last 20 frames switches the
// speech state. The ring starts at zero, so frames before the recording count as silence and the
// state can first turn on at frame 14.
std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
    std::array<int, 20> ring{};
    std::size_t slot = 0;
    int sum = 0;
    bool speechState = false;
    bool inSegment = false;
    std::int64_t segmentStart = 0;
    int silenceCount = 0;
    std::vector<FsmnVadSegment> segments;
    const auto total = static_cast<std::int64_t>(silence.size());
    for (std::int64_t i = 0; i < total; ++i) {
        const int speech = silence[static_cast<std::size_t>(i)] <= 0.2f ? 1 : 0;
        // Swaps the flag leaving the window for the new one, so the sum must be updated before the
        // slot is overwritten.
        sum += speech - ring[slot];
        ring[slot] = speech;
        slot = (slot + 1) % ring.size();
        const bool wasSpeech = speechState;
        // After a solid stretch of speech the sum is 20, and the fifth silent frame in a row
        // brings it to 15 and turns the state off.
        if (!speechState && sum >= 15) speechState = true;
        else if (speechState && sum <= 15) speechState = false;

        if (!inSegment) {
            if (!wasSpeech && speechState) {
                inSegment = true;
                // Reaches back 35 frames to take in the onset before the trigger: a trigger at
                // frame 100 starts at 650 ms, one at frame 14 is held at 0.
                segmentStart = std::max<std::int64_t>(i - 35, 0);
                silenceCount = 0;
            }
        } else if (speechState) {
            silenceCount = 0;
        } else if (silenceCount >= 79) {
            // Reached on the 80th frame in a row with the state off. If it turned off at frame
            // 200, the segment closes at frame 279 and ends at (279 - 70) * 10 = 2090 ms.
            segments.push_back({segmentStart * 10, (i - 70) * 10});
            inSegment = false;
        } else {
            ++silenceCount;
        }
        // 6000 frames are 60 s. Clearing speechState too lets the next frame open a new segment if
        // speech goes on; a segment opens only when the state changes from off to on.
        if (inSegment && i - segmentStart >= 6000) {
            segments.push_back({segmentStart * 10, i * 10});
            inSegment = false;
            speechState = false;
        }
    }
    if (inSegment) segments.push_back({segmentStart * 10, total * 10});
    return segments;
}

}  // namespace nimbrel
