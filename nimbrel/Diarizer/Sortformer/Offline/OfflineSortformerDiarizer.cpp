/*
 * Runs the offline Sortformer model over a complete recording in windows and joins their per-frame
 * speaker scores into one timeline. Models must be installed through one of the initialize calls
 * first, or processComplete throws. Audio is resampled if needed and turned into mel features,
 * which are cut into windows. Where windows overlap, a new window's speaker slots are matched to
 * the result so far and its scores are blended in. lock_ guards the models and is held for a whole
 * run, so they cannot be replaced in the middle of one.
 */
#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

// Lets the check run inside the constructor's initialiser list, so that a refused geometry throws
// before the constructor body. Members are initialised in declaration order, so config_ has to be
// declared ahead of the members whose set-up relies on checked values.
const OfflineSortformerConfig& validated(const OfflineSortformerConfig& config) {
    config.validate();
    return config;
}

// Takes the slot count and frame duration from the model geometry, so the default passes the
// constructor's speaker count check. Equal onset and offset thresholds, with zero padding and zero
// minimum lengths, add no hysteresis or smoothing of their own.
DiarizerTimelineConfig defaultTimelineConfig(const OfflineSortformerConfig& config) {
    DiarizerTimelineConfig timeline;
    timeline.numSpeakers = config.numSpeakers;
    timeline.frameDurationSeconds = config.frameDurationSeconds();
    timeline.onsetThreshold = 0.5f;
    timeline.offsetThreshold = 0.5f;
    timeline.onsetPadFrames = 0;
    timeline.offsetPadFrames = 0;
    timeline.minFramesOn = 0;
    timeline.minFramesOff = 0;
    timeline.maxStoredFrames = std::nullopt;
    timeline.activityType = DiarizerActivityType::sigmoids;
    timeline.storeSegments = true;
    return timeline;
}

}  // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(validated(config)),
      timelineConfig_(timelineConfig.value_or(defaultTimelineConfig(config))),
      melSpectrogram_(static_cast<int>(config.sampleRate), static_cast<int>(config.melFeatures), 512,
                      static_cast<int>(config.melStride), static_cast<int>(config.melWindow),
                      AudioMelSpectrogram::defaultPreemph, 1, 5.9604645e-08f,
                      AudioMelSpectrogram::LogFloorMode::additive, false) {
    // Frames of another slot count would be read across slot boundaries.
    if (timelineConfig_.numSpeakers != config_.numSpeakers)
        throw SortformerError(SortformerError::ConfigurationError{
            "timeline of " + std::to_string(timelineConfig_.numSpeakers) + " speakers for a model of " +
            std::to_string(config_.numSpeakers)});
}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const fs::path& modelPath, orvanta::platform::ml::MLComputeUnits computeUnits) {
    // Loading happens before the lock is taken, so a run in progress is not held up by it, and a
    // load that throws leaves the earlier models in place.
    auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initializeFromHub(orvanta::platform::ml::MLComputeUnits computeUnits,
                                                  const DownloadProgressHandler& progressHandler) {
    auto models = OfflineSortformerModels::loadFromHub(config_, std::nullopt, computeUnits, progressHandler);
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
}

// Accepts models whose config differs in precision or overlap, since neither changes the size of a
// window. The four fields compared below fix the mel input and the score output sizes that diarize
// works with.
void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    // Arrays made for another geometry would not fit this diariser's windows.
    if (!(models.config() == config_)) {
        const auto& theirs = models.config();
        if (theirs.windowOutputFrames != config_.windowOutputFrames ||
            theirs.subsamplingFactor != config_.subsamplingFactor || theirs.numSpeakers != config_.numSpeakers ||
            theirs.melFeatures != config_.melFeatures)
            throw SortformerError(SortformerError::ConfigurationError{
                "offline Sortformer models made for another window geometry"});
    }
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    // Held until the timeline is complete, because diarize uses the models by reference. Other
    // runs and model swaps on this object wait.
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError(SortformerError::NotInitialized{});
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate)) {
        const auto converted =
            AudioConverter::withSampleRate(static_cast<double>(config_.sampleRate)).resample(samples, *sourceSampleRate);
        return diarize(*models_, converted);
    }
    return diarize(*models_, samples);
}

// Reads and resamples the file before any lock is taken; the overload called below takes it.
// Passing no source rate prevents a second resampling.
std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const fs::path& audioFileURL) {
    const auto samples =
        AudioConverter::withSampleRate(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFileURL);
    return processComplete(samples, std::nullopt);
}

// Expects samples at the config's rate and lock_ held by the caller. Empty audio, or audio that
// yields no mel frame, gives an empty timeline instead of an error.
std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::diarize(OfflineSortformerModels& models,
                                                                     std::span<const float> samples) {
    if (samples.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);
    const auto features = melSpectrogram_.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t melFrames = features.melLength;
    if (melFrames < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const std::int64_t W = config_.windowOutputFrames;
    const std::int64_t S = config_.subsamplingFactor;
    const std::int64_t N = config_.numSpeakers;
    const std::int64_t B = config_.melFeatures;
    const std::int64_t windowMelFrames = config_.windowMelFrames();
    // Clamped to 0...W - 1. The upper limit keeps the hop at S mel frames or more; with a hop of 0
    // the window loop would never advance.
    const std::int64_t overlap = std::max<std::int64_t>(std::min(config_.overlapOutputFrames, W - 1), 0);
    // A whole multiple of S, so each window starts exactly on an output frame. The defaults give 8
    // * (384 - 100) = 2272 mel frames, or 284 output frames.
    const std::int64_t hop = S * (W - overlap);
    // Rounded up so that a partial last group still gets a frame: 6000 mel frames give 750, 6001
    // give 751.
    const std::int64_t totalFrames = (melFrames + S - 1) / S;
    const auto slots = static_cast<std::size_t>(N);

    std::vector<float> result(static_cast<std::size_t>(totalFrames) * slots, 0.0f);
    // Tells a frame's first scores, which are stored as they are, from later ones, which are
    // averaged in.
    std::vector<bool> written(static_cast<std::size_t>(totalFrames), false);
    std::vector<std::int64_t> slotMap(slots);
    std::int64_t windows = 0;
    const std::span<const float> mel(features.mel);

    for (std::int64_t start = 0; start < melFrames;) {
        const std::int64_t remaining = melFrames - start;
        const std::int64_t valid = std::min(remaining, windowMelFrames);
        const auto preds = models.run(mel.subspan(static_cast<std::size_t>(start * B)), valid);
        // Counts only output frames backed by real mel frames, so scores for the unfilled rest of
        // a short window are ignored.
        const std::int64_t used = std::min((valid + S - 1) / S, W);
        // A short output would be read past its end.
        if (static_cast<std::int64_t>(preds.size()) / N < used)
            throw SortformerError(SortformerError::InsufficientPredsLength{
                "speaker_preds holds " + std::to_string(preds.size()) + " values, " + std::to_string(used * N) +
                " needed"});
        const std::int64_t first = start / S;

        // Reset for each window: the first window, or one without overlap, keeps its own slot
        // order.
        for (std::size_t s = 0; s < slots; ++s) slotMap[s] = static_cast<std::int64_t>(s);
        if (windows > 0 && overlap >= 1) {
            // The window before this one was full, so it has already written these rows. At least
            // S * overlap mel frames also remain, 3072 - 2272 = 800 with the defaults, which is
            // the full 100 shared output frames.
            const std::int64_t shared = std::min({totalFrames - first, used, overlap});
            if (shared >= 1) {
                const auto count = static_cast<std::size_t>(shared * N);
                // Compares the same stretch of time in both inputs: the result from frame `first`
                // on, and the start of this window's scores. This must precede the blending below,
                // which overwrites those result rows.
                slotMap = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(result).subspan(static_cast<std::size_t>(first * N), count),
                    std::span<const float>(preds).first(count), shared, N);
            }
        }

        for (std::int64_t n = 0; n < used && first + n < totalFrames; ++n) {
            const auto t = static_cast<std::size_t>(first + n);
            const float* from = preds.data() + n * N;
            float* to = result.data() + t * slots;
            for (std::size_t s = 0; s < slots; ++s) {
                // slotMap[s] is the result slot that receives this window's slot s. With {1, 0, 2,
                // 3}, the window's slot 0 is added to slot 1 of the result.
                float& target = to[static_cast<std::size_t>(slotMap[s])];
                // Averages with the value already there: 0.8 followed by 0.4 gives 0.6. If a large
                // overlap covers a frame three times, the latest window counts for half.
                target = written[t] ? (target + from[s]) * 0.5f : from[s];
            }
            // Set only after all slots of the frame are done, or the later slots would be averaged
            // with their initial zeros.
            written[t] = true;
        }
        ++windows;
        // A window that is not full has reached the end. With 6000 mel frames, windows start at 0,
        // 2272 and 4544; the last has 1456 left, fills output frames 568 to 749 and ends the loop.
        if (remaining < windowMelFrames) break;
        start += hop;
    }

    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(totalFrames) +
                 " frames");
    return std::make_shared<DiarizerTimeline>(std::move(result), std::vector<float>{}, timelineConfig_, true);
}

}  // namespace nimbrel
