/*
 * Diarises audio chunk by chunk: segmentation gives per-frame activity for each local speaker,
 * masked audio gives one voice print per local speaker, the speaker manager maps prints to lasting
 * ids, and runs of active frames become timed segments. initialize must come before a run or a
 * single print extraction, or both throw NotInitialized. Nothing here resets the speaker manager
 * between runs, so ids carry over from chunk to chunk and from one call to the next. The sample
 * buffer is shared by all chunks of a run.
 */
#include "nimbrel/Diarizer/Core/DiarizerManager.hpp"

#include "nimbrel/Diarizer/DiarizerError.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

using SteadyClock = std::chrono::steady_clock;

double elapsedSeconds(SteadyClock::time_point start) { return std::chrono::duration<double>(SteadyClock::now() - start).count(); }

// Whole seconds, halves away from zero; none for a value no chunk length can have.
std::optional<std::int64_t> wholeSeconds(float seconds) {
    // Must round and bound just as DiarizerConfig::validate does, because the constructor
    // dereferences the result without a check of its own.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e9f) return std::nullopt;
    return static_cast<std::int64_t>(std::round(seconds));
}

[[noreturn]] void throwProcessingFailed(const std::string& message) { throw DiarizerError(DiarizerError::ProcessingFailed{message}); }

}  // namespace

// The speaker manager is built from the parameter, before validate runs in the body. With the
// default threshold of 0.7 it gets about 0.84 for matching and 0.56 for refreshing.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config_(config),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {
    // Throws on bad settings, which is what guarantees that both optionals below hold a value and
    // that the overlap is shorter than the chunk.
    config_.validate();
    const auto chunk = wholeSeconds(config_.chunkDuration);
    const auto overlap = wholeSeconds(config_.chunkOverlap);
    chunkSeconds_ = *chunk;
    overlapSeconds_ = *overlap;
}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    // Has to come before the move below, which empties models. If it throws, models_ keeps its
    // earlier state.
    embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

// Only the models go; the speaker database and the extractor stay. With models_ empty, runs and
// print extraction throw until initialize is called again.
void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

// Null until initialize and after cleanup. The pointer leads into models_, so it must not be used
// once cleanup has run.
const ml::MLModel* DiarizerManager::segmentationModel() const noexcept { return models_ ? &models_->segmentationModel : nullptr; }

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor_ || !models_) throw DiarizerError(DiarizerError::NotInitialized{});
    // The declared shape sizes the mask, so it is checked before anything is made from it.
    const auto& outputs = models_->segmentationModel.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find("segments");
    // Stays -1 when the output is absent, has no shape constraint or has fewer than two
    // dimensions, so these cases all end in the refusal below.
    std::int64_t frames = -1;
    if (found != outputs.end() && found->second.multiArrayConstraint && found->second.multiArrayConstraint->shape.size() >= 2)
        frames = found->second.multiArrayConstraint->shape[1];
    if (frames <= 0 || frames > segmentationWindow) throwProcessingFailed("Cannot determine segmentation frame count from model output shape");

    // A single mask of ones treats the whole clip as one speaker, so one print is expected back.
    // The 10.0f stands where the chunk path passes minActiveFramesCount, so changing that setting
    // has no effect here.
    const auto prints = embeddingExtractor_->getEmbeddings(samples, {std::vector<float>(static_cast<std::size_t>(frames), 1.0f)}, 10.0f);
    if (prints.empty()) throw DiarizerError(DiarizerError::EmbeddingExtractionFailed{});
    return prints.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate, double atTime,
                                                              const ProgressHandler& progressHandler) {
    if (!models_) throw DiarizerError(DiarizerError::NotInitialized{});
    if (sampleRate <= 0) throwProcessingFailed("Invalid sample rate: " + std::to_string(sampleRate));
    const DiarizerModels& models = *models_;

    const std::int64_t chunkSize = chunkSeconds_ * sampleRate;
    // At 16000 Hz, 10 s chunks with 2 s overlap give a chunk size of 160000 and a step of 128000
    // samples. The overlap is below the chunk length, so the step is at least one second of
    // samples and the loop always advances.
    const std::int64_t step = chunkSize - overlapSeconds_ * sampleRate;
    const auto total = static_cast<std::int64_t>(samples.size());

    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings sums;
    for (std::int64_t start = 0; start < total; start += step) {
        const std::int64_t end = std::min(start + chunkSize, total);
        // Position in the caller's time: a start of 128000 at 16000 Hz with atTime 5 gives 13 s.
        const double offset = static_cast<double>(start) / sampleRate + atTime;
        auto chunk = processChunkWithSpeakerTracking(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
                                                     offset, models, chunkSize, buffer);
        segments.insert(segments.end(), std::make_move_iterator(chunk.segments.begin()), std::make_move_iterator(chunk.segments.end()));
        sums.segmentationSeconds += chunk.timings.segmentationSeconds;
        sums.embeddingSeconds += chunk.timings.embeddingSeconds;
        sums.clusteringSeconds += chunk.timings.clusteringSeconds;
        if (progressHandler) progressHandler(static_cast<double>(std::min(start + step, total)) / static_cast<double>(total));
    }
    // For 300000 samples and a step of 128000 the loop reports about 0.43, 0.85 and 1.0, and this
    // repeats 1.0. For empty input it is the only report.
    if (progressHandler) progressHandler(1.0);

    // Chunks are kept as they came: nothing to merge or re-sort.
    const auto assemblyStarted = SteadyClock::now();
    DiarizationResult result;
    result.segments = std::move(segments);
    const double postProcessingSeconds = elapsedSeconds(assemblyStarted);

    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        // Taken after the last chunk; it holds every speaker the manager knows, including those
        // from earlier runs or set up beforehand.
        for (const auto& [id, speaker] : speakerManager_.getAllSpeakers()) database.emplace(id, speaker.currentEmbedding);
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models.compilationDuration, 0, sums.segmentationSeconds, sums.embeddingSeconds,
                                         sums.clusteringSeconds, postProcessingSeconds);
    }
    return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                                              const DiarizerModels& models, std::int64_t chunkSize,
                                                                              std::vector<float>& buffer) {
    const auto chunkStarted = SteadyClock::now();
    if (static_cast<std::int64_t>(buffer.size()) != chunkSize) buffer.assign(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0)), 0.0f);
    // A short last chunk is zero-padded.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    // Without the fill above, the tail behind a short chunk would still hold the previous chunk's
    // audio.
    std::copy_n(chunk.begin(), std::min(chunk.size(), buffer.size()), buffer.begin());

    ChunkResult result;
    const auto segmentation = segmentationProcessor_.getSegments(buffer, models.segmentationModel, segmentationWindow);
    const auto& segments = segmentation.segments;
    result.timings.segmentationSeconds = elapsedSeconds(chunkStarted);

    const auto embeddingStarted = SteadyClock::now();
    if (!embeddingExtractor_) throw DiarizerError(DiarizerError::NotInitialized{});
    static const std::vector<std::vector<float>> noFrames;
    // Only the first batch entry is used. With no segmentation output the empty stand-by list
    // makes localSpeakers 0, so the loops below do nothing and no segment is emitted.
    const auto& frames = segments.empty() ? noFrames : segments[0];
    const std::size_t localSpeakers = frames.empty() ? 0 : frames[0].size();
    // Overlapped frames would blend two voices into one print.
    std::vector<std::vector<float>> masks(localSpeakers, std::vector<float>(frames.size(), 0.0f));
    std::vector<float> activities(localSpeakers, 0.0f);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto& values = frames[f];
        float sum = 0;
        for (std::size_t j = 0; j < localSpeakers && j < values.size(); ++j) sum += values[j];
        // Judged by the sum of activities: 0.9 and 0.8 make 1.7 and the frame is kept, while 1.0
        // and 1.0 make 2.0 and it is zeroed in each mask.
        const float overlapFactor = sum < 2.0f ? 1.0f : 0.0f;
        for (std::size_t j = 0; j < localSpeakers && j < values.size(); ++j) {
            masks[j][f] = values[j] * overlapFactor;
            // Counts overlapped frames as well, so a speaker's activity can be larger than the sum
            // of their mask.
            activities[j] += values[j];
        }
    }
    const auto embeddings = embeddingExtractor_->getEmbeddings(buffer, masks, config_.minActiveFramesCount);
    result.timings.embeddingSeconds = elapsedSeconds(embeddingStarted);

    const auto clusteringStarted = SteadyClock::now();
    std::vector<std::string> speakerIds(localSpeakers);
    for (std::size_t j = 0; j < localSpeakers; ++j) {
        // Strictly above the floor, and written so that NaN is skipped. An activity of exactly 10
        // at the default gets no id; createTimedSegments lets it past its own check but then drops
        // it for the empty id.
        if (!(activities[j] > config_.minActiveFramesCount)) continue;
        if (j >= embeddings.size() || !audioValidation_.validateEmbedding(embeddings[j])) continue;
        // Activity is a sum of frame values, so 200 frames at 0.5 count as 100 frames of speech.
        const auto speechDuration = static_cast<float>(activities[j] * frameStep);
        // When no speaker comes back the id stays empty, and createTimedSegments then emits
        // nothing for this local speaker.
        if (const auto speaker = speakerManager_.assignSpeaker(embeddings[j], speechDuration)) speakerIds[j] = speaker->id;
    }
    result.timings.clusteringSeconds = elapsedSeconds(clusteringStarted);

    result.segments = createTimedSegments(segments, SlidingWindow{chunkOffset, frameDuration, frameStep}, embeddings, speakerIds, activities);
    return result;
}

// Scans the frames once per local speaker, so people talking at the same time get segments that
// overlap. Each run of active frames is handed to close, which decides whether it is emitted.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const SegmentationProcessor::Segments& segments,
                                                                      const SlidingWindow& window,
                                                                      const std::vector<std::vector<float>>& embeddings,
                                                                      const std::vector<std::string>& speakerIds,
                                                                      const std::vector<float>& activities) const {
    std::vector<TimedSpeakerSegment> emitted;
    if (segments.empty() || segments[0].empty()) return emitted;
    const auto& frames = segments[0];
    const std::size_t frameCount = frames.size();
    const std::size_t localSpeakers = std::min(frames[0].size(), activities.size());

    for (std::size_t i = 0; i < localSpeakers; ++i) {
        const float activity = activities[i];
        if (activity < config_.minActiveFramesCount) continue;
        const bool hasIdentity = i < speakerIds.size() && !speakerIds[i].empty() && i < embeddings.size();

        // Takes the half-open frame range from first to end. With a step of 0.02 s and a window
        // start of 10 s, frames 50 to 150 become 11 s to 13 s. A range shorter than
        // minSpeechDuration is dropped.
        const auto close = [&](std::size_t first, std::size_t end) {
            if (!hasIdentity) return;
            const double startTime = static_cast<double>(first) * window.step + window.start;
            const double endTime = static_cast<double>(end) * window.step + window.start;
            if (static_cast<float>(endTime - startTime) < config_.minSpeechDuration) return;
            const auto& print = embeddings[i];
            float squares = 0;
            for (float v : print) squares += v * v;
            // The print's magnitude counts up to 10: a magnitude of 5 gives a factor of 0.5, and
            // 12 gives 1. Both calls pass an end beyond first, so the divisor is at least 1.
            const float quality = (activity / static_cast<float>(end - first)) * std::min(std::sqrt(squares) / 10.0f, 1.0f);
            emitted.emplace_back(speakerIds[i], print, static_cast<float>(startTime), static_cast<float>(endTime), quality);
        };

        bool inSegment = false;
        std::size_t segmentStart = 0;
        for (std::size_t f = 0; f < frameCount; ++f) {
            const auto& values = frames[f];
            if (i >= values.size()) continue;
            bool otherActive = false;
            for (std::size_t k = 0; k < values.size(); ++k)
                if (k != i && values[k] > 0.3f) otherActive = true;
            // Speech under another voice is accepted at a lower level: 0.2 counts as active while
            // someone else is at 0.5, but not when the speaker is alone.
            const float threshold = otherActive ? 0.15f : 0.3f;
            const float value = values[i];
            // A NaN value meets neither branch, so it neither opens nor closes a segment.
            if (value > threshold) {
                if (!inSegment) {
                    inSegment = true;
                    segmentStart = f;
                }
            } else if (value <= threshold && inSegment) {
                close(segmentStart, f);
                inSegment = false;
            }
        }
        // Speech still running at the last frame ends with the chunk. If it goes on in the next
        // chunk it becomes a separate segment, and each part must reach minSpeechDuration by
        // itself.
        if (inSegment) close(segmentStart, frameCount);
    }
    // The list is grouped by local speaker up to here. The stable sort orders it by start time and
    // keeps the speaker order for equal starts.
    std::stable_sort(emitted.begin(), emitted.end(),
                     [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    return emitted;
}

}  // namespace nimbrel
