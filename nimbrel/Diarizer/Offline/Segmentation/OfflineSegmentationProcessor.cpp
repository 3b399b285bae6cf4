/*
 * Slides a fixed-length window over the audio, runs the segmentation model on batches of windows
 * and decodes each frame into on/off marks for the local speakers. For each batch, process fills a
 * pooled input array, predicts, checks the output's shape, then decodes window by window, offering
 * each to the chunk handler before storing it. The powerset table links a class index to its set
 * of speakers, so its order must match the model's classes. Statistics gathered on the way feed
 * only the log lines at the end. A requested stop is noticed around predictions and leaves by
 * exception, without a result.
 */
#include "nimbrel/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Utils/ProfilingLog.hpp"
#include "nimbrel/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t histogramBins = 9;
// The bins are cumulative: a probability of 0.96 counts in each of the first five, 0.5 to 0.95.
// histogramBins must match the number of entries.
constexpr float histogramThresholds[histogramBins] = {0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

// The attribute lets the compiler check the arguments against the format string, which variadic
// arguments would otherwise escape.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    // Text past 511 characters is cut off, not overrun, so long messages have to be built by
    // joining strings.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The noreturn mark lets selectOutput end in this call without a return statement.
[[noreturn]] void processingFailed(std::string message) {
    throw OfflineDiarizationError(OfflineDiarizationError::ProcessingFailed{std::move(message)});
}

// {4, 589, 7} becomes "[4, 589, 7]", and an empty shape becomes "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string namesText(const std::set<std::string>& names) {
    std::string text = "[";
    bool first = true;
    for (const auto& name : names) {
        text += (first ? "\"" : ", \"") + name + "\"";
        first = false;
    }
    return text + "]";
}

const AppLogger& profilingLogger() {
    static const AppLogger logger("OfflineSegmentation");
    return logger;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "segments", else "log_probs", else the model's only array output. Several
// unnamed arrays are refused rather than guessed at: decoding the wrong
// tensor would look like a result.
ml::MLMultiArray selectOutput(const ml::MLFeatureProvider& output) {
    for (const char* name : {"segments", "log_probs"}) {
        if (auto value = output.featureValue(name))
            if (auto array = value->multiArrayValue()) return *array;
    }
    const auto names = output.featureNames();
    // Holds the last array seen, so it may be used only when the counter says there was exactly
    // one. Outputs that are not arrays are not counted.
    std::optional<ml::MLMultiArray> only;
    int arrays = 0;
    for (const auto& name : names) {
        if (auto value = output.featureValue(name))
            if (auto array = value->multiArrayValue()) {
                only = *array;
                ++arrays;
            }
    }
    if (arrays == 1) return *only;
    processingFailed("Segmentation model missing expected multiarray output. Available: " + namesText(names));
}

// Everything one call accumulates besides the output lists.
struct Statistics {
    // Lives inside one process call, which keeps that method const and separate calls from mixing
    // their counts.
    std::vector<std::int64_t> classWins;
    std::vector<float> classProbabilitySums;
    std::int64_t speechFrames = 0;
    double emptyClassSum = 0;
    double winningSum = 0;
    // The minimum starts at the top of the probability range and the maximum at the bottom, so the
    // first speech frame replaces both. Until then they mean nothing, and the log skips them.
    float winningMin = 1.0f;
    float winningMax = 0.0f;
    std::int64_t histogram[histogramBins] = {};
    // Counts frames by 1 - p_0 against the onset threshold, while speechFrames counts them by the
    // winning class. With an empty class at 0.4 and three others at 0.2 each, the empty class
    // wins, yet speech is 0.6 and passes an onset of 0.5.
    std::int64_t maskSpeechFrames = 0;
    std::int64_t windowsSubmitted = 0;
    Clock::duration prepareTotal{};
    Clock::duration predictionTotal{};
};

}  // namespace

// The index is the class number and the entry lists the speakers active in it: class 5 means
// speakers 0 and 2 together. Entry 0 must stay the empty set, since the decoding reads class 0 as
// non-speech.
const std::vector<std::vector<int>>& OfflineSegmentationProcessor::powerset() {
    static const std::vector<std::vector<int>> table{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    return table;
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor() : memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

// Returns one offset, one log-probability table and one weight table per window, at matching
// indices and in order of start time. Errors and stops leave by exception, so a handler may
// already have received windows for which no result follows.
SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource, const ml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler,
                                                         std::stop_token stop) const {
    const std::int64_t totalSamples = audioSource.sampleCount();
    // Past this check at least one window start exists, so the first pass of the loop always has a
    // batch to run.
    if (totalSamples <= 0) throw OfflineDiarizationError(OfflineDiarizationError::NoSpeechDetected{});

    const auto& settings = config.segmentation;
    const std::int64_t chunkSize = config.samplesPerWindow();
    if (chunkSize < 1)
        throw OfflineDiarizationError(OfflineDiarizationError::InvalidConfiguration{
            "segmentation window holds no sample (windowDurationSeconds=" + formatted("%g", settings.windowDurationSeconds) +
            ", sampleRate=" + std::to_string(settings.sampleRate) + ")"});
    const std::int64_t stepSize = config.samplesPerStep();
    const auto sampleRate = static_cast<double>(settings.sampleRate);
    // In this method the threshold feeds only counts for the log. The speaker marks in the result
    // follow the winning class alone, so changing it does not change them.
    const float onset = settings.speechOnsetThreshold;
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) + ", stepSize=" + std::to_string(stepSize) +
                  ", totalSamples=" + std::to_string(totalSamples));

    const auto& table = powerset();
    // The upper limit for the model's class count, checked on each batch before any frame is
    // decoded.
    const auto rows = static_cast<std::int64_t>(table.size());
    Statistics stats;
    stats.classWins.assign(table.size(), 0);
    stats.classProbabilitySums.assign(table.size(), 0.0f);

    // Kept across batches, so the overlap between the last window of one batch and the first of
    // the next is reused as well.
    std::vector<float> window(static_cast<std::size_t>(chunkSize), 0.0f);
    std::int64_t lastWindowStart = 0;
    bool windowWritten = false;

    SegmentationOutput result;
    result.numSpeakers = localSpeakers;
    std::int64_t chunkIndex = 0;
    // False from the start when no handler was given, because calling an empty function object
    // would throw. It also turns false once the handler asks to stop.
    bool handlerActive = static_cast<bool>(chunkHandler);

    // One throwaway prediction so the first real batch does not pay for the
    // runtime's first-call set-up.
    try {
        const auto warmup = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize),
                                                              {1, 1, chunkSize}, ml::MLMultiArrayDataType::float32);
        // A pooled buffer may still hold values from an earlier use, so it is zeroed before the
        // model sees it.
        std::memset(warmup.dataPointer(), 0, warmup.byteCount());
        const ZeroCopyDiarizerFeatureProvider input({{"audio", ml::MLFeatureValue(warmup)}});
        (void)segmentationModel.prediction(input);
    } catch (const std::exception& error) {
        // The warmup's output is never used, so its failure is only logged. Predictions in the
        // main loop are not guarded this way, and their errors reach the caller.
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }
    // Stands outside the try block, so the handler above cannot swallow the stop as a failed
    // warmup.
    orvanta::platform::throwIfStopped(stop);

    std::vector<std::int64_t> starts;
    starts.reserve(maxBatchWindows);
    std::int64_t nextStart = 0;
    while (true) {
        starts.clear();
        // Each start lies inside the audio, even when its window runs past the end. With 400000
        // samples and a step of 16000, the starts run from 0 to 384000, which makes 25 windows,
        // the last ones padded with zeros.
        while (static_cast<int>(starts.size()) < maxBatchWindows && nextStart < totalSamples) {
            starts.push_back(nextStart);
            nextStart += stepSize;
        }
        if (starts.empty()) break;
        const auto n = static_cast<std::int64_t>(starts.size());

        const auto prepareBegin = Clock::now();
        // The key names both sizes that vary in the shape, so a short last batch does not ask for
        // a full batch's buffer under the same key.
        const auto input = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(chunkSize), {n, 1, chunkSize},
            ml::MLMultiArrayDataType::float32);
        float* const inputBase = input.data<float>();
        // The array may be padded, so rows and samples are reached through strides, counted in
        // floats.
        const std::int64_t rowStride = input.strides()[0];
        const std::int64_t sampleStride = input.strides()[2];
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t start = starts[static_cast<std::size_t>(i)];
            // Valid only if `window` still holds the window exactly one step earlier; the first
            // window, or steps as long as the window, take the full read below. With a window of
            // 160000 and a step of 16000, 144000 samples are kept and 16000 read.
            if (stepSize < chunkSize && windowWritten && start == lastWindowStart + stepSize) {
                // Overlapping windows share all but stepSize samples: keep the tail, read only the new part.
                const std::int64_t kept = chunkSize - stepSize;
                // Source and target overlap whenever more than one step is kept, which memcpy does
                // not allow.
                std::memmove(window.data(), window.data() + stepSize, static_cast<std::size_t>(kept) * sizeof(float));
                const std::int64_t readOffset = start + kept;
                // Near the end fewer new samples remain. With 170000 in total, the window at 16000
                // reads from 160000 and gets 10000; the next would read from 176000 and gets 0.
                const std::int64_t fresh = std::clamp<std::int64_t>(totalSamples - readOffset, 0, stepSize);
                if (fresh > 0) audioSource.copySamples(window.data() + kept, readOffset, fresh);
                // After the shift these positions still hold old samples, so they must be cleared
                // or the model would hear earlier audio again.
                std::fill(window.begin() + kept + fresh, window.end(), 0.0f);
            } else {
                const std::int64_t count = std::min(totalSamples - start, chunkSize);
                if (count > 0) audioSource.copySamples(window.data(), start, count);
                // Clears whatever an earlier window left behind the samples just read.
                std::fill(window.begin() + std::max<std::int64_t>(count, 0), window.end(), 0.0f);
            }
            lastWindowStart = start;
            windowWritten = true;
            // The samples are assembled in `window` and then copied, because the next shift needs
            // them in one dense block that the model's buffer does not promise.
            float* row = inputBase + i * rowStride;
            if (sampleStride == 1) {
                std::memcpy(row, window.data(), static_cast<std::size_t>(chunkSize) * sizeof(float));
            } else {
                for (std::int64_t s = 0; s < chunkSize; ++s) row[s * sampleStride] = window[static_cast<std::size_t>(s)];
            }
        }
        stats.prepareTotal += Clock::now() - prepareBegin;
        stats.windowsSubmitted += n;

        const ZeroCopyDiarizerFeatureProvider provider({{"audio", ml::MLFeatureValue(input)}});
        // Checked after the input is ready and right before the prediction, so a stop during
        // preparation does not start another model run.
        orvanta::platform::throwIfStopped(stop);
        // Declared outside the timed block so that the output outlives it; the optional allows it
        // to be filled inside, where the interval and the clock cover only the prediction.
        std::optional<ml::MLDictionaryFeatureProvider> prediction;
        {
            const Signposter::Interval interval(signposter_, "Segmentation Model Prediction");
            const auto predictionBegin = Clock::now();
            prediction.emplace(segmentationModel.prediction(provider));
            stats.predictionTotal += Clock::now() - predictionBegin;
        }

        const ml::MLMultiArray output = selectOutput(*prediction);
        const auto& shape = output.shape();
        if (shape.size() != 2 && shape.size() != 3) processingFailed("Unexpected segmentation output shape " + shapeText(shape));
        // A rank-2 output counts as a single window, so it passes the check below only for a batch
        // of one. More windows than asked for are tolerated, and the surplus is never read.
        const std::int64_t batchCount = shape.size() == 3 ? shape[0] : 1;
        const std::int64_t frames = shape[shape.size() - 2];
        const std::int64_t classes = shape.back();
        // Without a frame or a class there is nothing to decode, and p_0 would not exist.
        if (frames < 1 || classes < 1) processingFailed("Unexpected segmentation output shape " + shapeText(shape));
        if (classes > rows) {
            // A class past the table would be decoded as some other speaker set: refuse it.
            const std::string message = "Segmentation model returned " + std::to_string(classes) + " classes but only " +
                                        std::to_string(rows) + " powerset entries available";
            // Logged as well as thrown, so the mismatch is on record even if a caller handles the
            // error quietly.
            logger_.error(message);
            processingFailed(message);
        }
        // A window the model did not answer for would silently leave a hole in the timeline.
        if (batchCount < n)
            processingFailed("Segmentation model returned " + std::to_string(batchCount) + " windows for a batch of " +
                             std::to_string(n));
        // Spreads the window's length evenly over its frames: 10 seconds in 500 frames gives 0.02
        // seconds each.
        const double frameDuration = settings.windowDurationSeconds / static_cast<double>(frames);
        result.frameDuration = frameDuration;
        // Set again for each batch. The frame total logged at the end multiplies this by the
        // window count, so it relies on one frame count for the whole call.
        result.numFrames = frames;

        // Dense float32 is read in place; anything else is converted once.
        std::vector<float> converted;
        // Points either into the model's output or into `converted`, so both must stay alive and
        // unchanged until the window loop is done.
        const float* logits = nullptr;
        if (output.dataType() == ml::MLMultiArrayDataType::float32 && output.isContiguous()) {
            logits = output.data<float>();
        } else {
            // Sized for the n windows asked for, not for batchCount. Logical order matches the
            // index used below, so decoding need not know which source it reads.
            converted.resize(static_cast<std::size_t>(n * frames * classes));
            for (std::size_t i = 0; i < converted.size(); ++i)
                converted[i] = static_cast<float>(output.value(static_cast<std::int64_t>(i)));
            logits = converted.data();
        }

        const auto classCount = static_cast<std::size_t>(classes);
        for (std::int64_t w = 0; w < n; ++w) {
            // The start in samples becomes seconds from the beginning of the audio; at 16000
            // samples per second, start 24000 gives 1.5.
            const double offsetSeconds = static_cast<double>(starts[static_cast<std::size_t>(w)]) / sampleRate;
            result.chunkOffsets.push_back(offsetSeconds);
            // New tables for each window, since both are moved into the result at the end of the
            // pass.
            std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(frames), std::vector<float>(classCount, 0.0f));
            std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames),
                                                    std::vector<float>(static_cast<std::size_t>(localSpeakers), 0.0f));
            std::vector<float> probabilities(classCount);
            for (std::int64_t f = 0; f < frames; ++f) {
                // Scores lie by window, then frame, then class. With 500 frames and 7 classes,
                // frame 2 of window 1 starts at (500 + 2) * 7 = 3514.
                const std::span<const float> x(logits + ((w * frames) + f) * classes, classCount);
                std::size_t winner = 0;
                // The strict comparison keeps the lowest class on a tie. NaN never compares
                // greater, so a frame of only NaN scores stays with class 0 and marks no speaker.
                float best = std::numeric_limits<float>::lowest();
                for (std::size_t k = 0; k < classCount; ++k)
                    if (x[k] > best) {
                        best = x[k];
                        winner = k;
                    }
                // Subtracting the log of the summed exponentials makes the probabilities add up to
                // 1. Two scores of 0 give a total of about 0.693 and 0.5 each. Scores that are
                // already log probabilities have a total near 0 and hardly change, and the winner
                // is the same either way.
                const float total = VDSPOperations::logSumExp(x);
                auto& l = logProbs[static_cast<std::size_t>(f)];
                for (std::size_t k = 0; k < classCount; ++k) {
                    l[k] = x[k] - total;
                    probabilities[k] = std::exp(l[k]);
                    if (k < stats.classProbabilitySums.size()) stats.classProbabilitySums[k] += probabilities[k];
                }
                if (winner < stats.classWins.size()) ++stats.classWins[winner];

                const std::size_t decodedClass = std::min<std::size_t>(winner, table.size() - 1);
                auto& weightRow = weights[static_cast<std::size_t>(f)];
                bool anySpeaker = false;
                // The marks are hard 1 or 0, not probabilities: class 4 sets speakers 0 and 1 and
                // leaves speaker 2 at 0. Class 0 has an empty set, so its row stays all zero.
                for (const int speaker : table[decodedClass])
                    if (speaker < localSpeakers) {
                        weightRow[static_cast<std::size_t>(speaker)] = 1.0f;
                        anySpeaker = true;
                    }
                // Class 0 is the empty speaker set, and the earlier check on `classes` guarantees
                // that this entry exists.
                const float emptyProbability = probabilities[0];
                if (anySpeaker) {
                    ++stats.speechFrames;
                    const float q = probabilities[decodedClass];
                    stats.winningMin = std::min(stats.winningMin, q);
                    stats.winningMax = std::max(stats.winningMax, q);
                    // No early exit and no single bin: each threshold that q reaches is counted,
                    // which makes the logged figures cumulative.
                    for (std::size_t b = 0; b < histogramBins; ++b)
                        if (q >= histogramThresholds[b]) ++stats.histogram[b];
                    stats.emptyClassSum += emptyProbability;
                    stats.winningSum += q;
                }
                // NaN stays NaN through the clamp and does not count.
                const float speech = std::clamp(1.0f - emptyProbability, 0.0f, 1.0f);
                if (speech >= onset) ++stats.maskSpeechFrames;
            }

            if (handlerActive) {
                // Built before the tables are moved into the result, since the handler would
                // otherwise find them emptied.
                const SegmentationChunk chunk{chunkIndex, offsetSeconds, frameDuration, logProbs, weights};
                // A stop answer only ends the callbacks. The remaining windows are still predicted
                // and stored; ending the work itself takes the stop token.
                if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
            }
            if (chunkIndex == 0) {
                // Logged for the first window alone, and it must read `weights` before the move
                // below.
                std::int64_t counts[localSpeakers] = {};
                for (const auto& row : weights)
                    for (std::size_t s = 0; s < static_cast<std::size_t>(localSpeakers); ++s)
                        if (row[s] >= onset) ++counts[s];
                logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) +
                              ", " + std::to_string(counts[2]) + "]");
            }
            result.logProbs.push_back(std::move(logProbs));
            result.speakerWeights.push_back(std::move(weights));
            ++chunkIndex;
        }
        // Also reached after the last batch, so a stop requested that late still throws instead of
        // returning a finished result.
        orvanta::platform::throwIfStopped(stop);
    }

    result.numChunks = chunkIndex;

    // Each decoded frame adds one win, so the sum is the number of frames over all windows, and
    // whatever class 0 did not win is speech.
    std::int64_t totalWins = 0;
    for (const auto c : stats.classWins) totalWins += c;
    if (totalWins >= 1) {
        const std::int64_t speech = totalWins - stats.classWins[0];
        const auto t = static_cast<double>(totalWins);
        logger_.debug(formatted("Segmentation histogram: speechFrames=%lld totalFrames=%lld speechRatio=%.3f avgNonSpeechProb=%.3f",
                                static_cast<long long>(speech), static_cast<long long>(totalWins), static_cast<double>(speech) / t,
                                static_cast<double>(stats.classProbabilitySums[0]) / t));
    }
    const std::int64_t decodedFrames = result.numFrames * result.numChunks;
    if (decodedFrames >= 1) {
        // Overlapping windows count the same stretch of audio more than once, so the seconds
        // printed here are a sum over windows and not a length on the timeline. With a step of a
        // tenth of the window, one moment can count ten times.
        const auto m = static_cast<double>(stats.maskSpeechFrames);
        logger_.debug(formatted("Segmentation mask speech frames = %lld / %lld (ratio=%.3f, speechSeconds\u2248%.1fs)",
                                static_cast<long long>(stats.maskSpeechFrames), static_cast<long long>(decodedFrames),
                                m / static_cast<double>(decodedFrames), m * result.frameDuration));
    }
    // Guards the averages against division by zero and keeps the starting values of the minimum
    // and maximum out of the log.
    if (stats.speechFrames >= 1) {
        const auto s = static_cast<double>(stats.speechFrames);
        logger_.debug(formatted("Winning speaker probability stats: count=%lld, avg=%.3f, min=%.3f, max=%.3f",
                                static_cast<long long>(stats.speechFrames), stats.winningSum / s,
                                static_cast<double>(stats.winningMin), static_cast<double>(stats.winningMax)));
        std::string distribution = "Winning probability distribution ";
        // Each figure includes those to its right, so the counts can only fall or stay level along
        // the line.
        for (std::size_t b = 0; b < histogramBins; ++b)
            distribution += formatted("%s\u2265%.3f:%lld", b ? ", " : "", static_cast<double>(histogramThresholds[b]),
                                      static_cast<long long>(stats.histogram[b]));
        logger_.debug(distribution);
        logger_.debug(formatted("Empty-class probability on speech frames: avg=%.3f", stats.emptyClassSum / s));
    }
    if (stats.windowsSubmitted >= 1) {
        const double prepare = milliseconds(stats.prepareTotal);
        const double predict = milliseconds(stats.predictionTotal);
        // Batches vary in size, so the times are divided by windows submitted, which keeps runs
        // with a short last batch comparable.
        const auto w = static_cast<double>(stats.windowsSubmitted);
        const std::string timings =
            formatted("Segmentation timings: windows=%lld prepareTotal=%.2fms (perWindow=%.4fms) predictionTotal=%.2fms (perWindow=%.4fms)",
                      static_cast<long long>(stats.windowsSubmitted), prepare, prepare / w, predict, predict / w);
        logger_.debug(timings);
        // Sends the same text a second time, through the shared profiling logger, so both places
        // report identical figures.
        emitProfileLog(timings, profilingLogger());
    }
    return result;
}

}  // namespace nimbrel
