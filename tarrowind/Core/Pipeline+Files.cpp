// Audio files through the pipeline: whole, or streamed piece by piece.

#include <algorithm>
#include <chrono>
#include <thread>

#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/Utilities/Logging.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/ModelComponents.hpp"
#include "tarrowind/Core/Pipeline.hpp"
#include "tarrowind/Utilities/Extensions.hpp"
#include "tarrowind/Utilities/TranscriptionUtilities.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace fs = std::filesystem;

namespace {

// Seconds on the monotonic clock, so a change of the system time cannot distort a duration.
double fileRoadClock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs `done` however the enclosing scope is left.
template <typename F>
struct OnExit {
    F done;
    // Runs during stack unwinding too, so `done` must not throw: a destructor is noexcept by
    // default, and an escaping exception would end the program. The object also needs a name,
    // since an unnamed one would run `done` at once.
    ~OnExit() { done(); }
};
template <typename F>
OnExit(F) -> OnExit<F>;

}  // namespace

// `start` has to come from fileRoadClock. The lock covers just the shared timing field, so the
// logging below does not hold up others waiting for mutex_.
void Tarrowind::recordAudioLoading(double start, const std::string& line, std::string_view memoryLabel) {
    const double seconds = fileRoadClock() - start;
    {
        std::lock_guard lock(mutex_);
        currentTimings_.audioLoading = seconds;
    }
    pellomar::Logging::debug(line + std::to_string(seconds));
    pellomar::Logging::logCurrentMemoryUsage(memoryLabel);
}

// Fills two gaps before opening: an extractor that names no window size gets the default one, and
// with no detector set an EnergyVAD is used.
std::shared_ptr<IncrementalChunkStream> Tarrowind::openIncrementalFile(const fs::path& audioPath,
                                                                       const AudioInputOptions& options,
                                                                       const IncrementalLoading& loading) const {
    const auto window = featureExtractor->windowSamples().value_or(Constants::defaultWindowSamples);
    auto vad = voiceActivityDetector ? voiceActivityDetector : std::make_shared<const EnergyVAD>();
    return AudioProcessor::loadFileIncrementally(audioPath, options.channelMode, loading.chunkDurationSeconds,
                                                 loading.maxBufferedChunks, window, std::move(vad));
}

// The empty optional is given its type so that the overload below is chosen; there it makes the
// pipeline's own audio options apply.
std::vector<TranscriptionResultRef> Tarrowind::transcribe(const fs::path& audioPath,
                                                          const std::optional<DecodingOptions>& decodeOptions,
                                                          const TranscribeTask::ProgressCallback& callback) {
    return transcribe(audioPath, std::optional<AudioInputOptions>{}, decodeOptions, callback);
}

std::vector<TranscriptionResultRef> Tarrowind::transcribe(const fs::path& audioPath,
                                                          const std::optional<AudioInputOptions>& audioInputOptions,
                                                          const std::optional<DecodingOptions>& decodeOptions,
                                                          const TranscribeTask::ProgressCallback& callback) {
    const auto options = audioInputOptions.value_or(this->audioInputOptions());
    if (const auto* loading = std::get_if<IncrementalLoading>(&options.audioLoadingMode)) {
        const double start = fileRoadClock();
        // Created before the file is opened, so the time is recorded even if opening throws. It is
        // destroyed after `stream` and therefore covers loading and transcription together, unlike
        // the whole-file path.
        OnExit recordTime{[&] { recordAudioLoading(start, "Audio streaming and transcription time: ", "Audio Streaming"); }};
        const auto stream = openIncrementalFile(audioPath, options, *loading);
        return transcribeFileStream(*stream, decodeOptions, callback, true);
    }

    reportTranscriptionState(TranscriptionState::convertingAudio);
    std::vector<float> samples;
    {
        const double start = fileRoadClock();
        OnExit recordTime{[&] { recordAudioLoading(start, "Audio loading and convert time: ", "Audio Loading and Convert"); }};
        samples = AudioProcessor::loadAudioAsFloatArray(audioPath, options.channelMode, 0.0, std::nullopt);
    }
    reportTranscriptionState(TranscriptionState::transcribing);
    // Set up only after loading has succeeded, so a load that throws reports no finished state,
    // while a failing transcription does.
    OnExit finished{[&] { reportTranscriptionState(TranscriptionState::finished); }};
    return transcribe(samples, decodeOptions, callback, {});
}

// Transcribes the pieces one after another and moves their times from the piece to the file.
// `emitStateCallbacks` is false when transcribeWithResults streams files, as it reports the states
// once for all of them.
std::vector<TranscriptionResultRef> Tarrowind::transcribeFileStream(IncrementalChunkStream& audioStream,
                                                                    const std::optional<DecodingOptions>& decodeOptions,
                                                                    const TranscribeTask::ProgressCallback& callback,
                                                                    bool emitStateCallbacks) {
    if (decodeOptions && !decodeOptions->clipTimestamps.empty()) {
        audioStream.cancel();
        throw WhisperError::transcriptionFailed(
            "clipTimestamps is not supported with AudioLoadingMode.incremental. Use .fullFile, or transcribe the "
            "desired range as a separate call.");
    }
    if (emitStateCallbacks) reportTranscriptionState(TranscriptionState::transcribing);
    OnExit finished{[&] {
        if (emitStateCallbacks) reportTranscriptionState(TranscriptionState::finished);
    }};
    std::vector<TranscriptionResultRef> results;
    try {
        while (auto piece = audioStream.next()) {
            const auto offset = piece->audioChunk.seekOffsetIndex;
            auto pieceResults = transcribe(piece->audioChunk.audioSamples, offset, decodeOptions, callback, {});
            // The offset is counted in samples: at 16 kHz, 480000 gives 30 s. A result whose own
            // seek time is 2 s then ends up at 32 s, and one without any at 30 s.
            const float offsetSeconds = static_cast<float>(offset) / static_cast<float>(sampleRate);
            for (auto& result : pieceResults) {
                // segments() hands out a copy, so the shifted segments take effect only through
                // setSegments.
                auto segments = result->segments();
                for (auto& segment : segments) {
                    segment = TranscriptionUtilities::updateSegmentTimings(segment, static_cast<int>(offset));
                }
                result->setSegments(std::move(segments));
                result->setSeekTime(offsetSeconds + result->seekTime().value_or(0.0F));
                results.push_back(std::move(result));
            }
            if (piece->completionSignal) piece->completionSignal();
        }
    } catch (...) {
        // Stops the loader; the failing piece is never signalled complete.
        audioStream.cancel();
        throw;
    }
    // The end of the loop alone does not show whether loading failed; without this check the
    // pieces decoded so far could pass for the whole file.
    if (const auto error = audioStream.error()) std::rethrow_exception(error);
    // A stable sort keeps results with equal seek times in the order they were decoded.
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
        return a->seekTime().value_or(0.0F) < b->seekTime().value_or(0.0F);
    });
    return results;
}

std::vector<std::optional<std::vector<TranscriptionResultRef>>> Tarrowind::transcribe(
    const std::vector<fs::path>& audioPaths, const std::optional<AudioInputOptions>& audioInputOptions,
    const std::optional<DecodingOptions>& decodeOptions, const TranscribeTask::ProgressCallback& callback) {
    // The return type has no room for an error, so a caller who needs the cause has to use
    // transcribeWithResults.
    return toOptionalArrays(transcribeWithResults(audioPaths, audioInputOptions, decodeOptions, callback));
}

std::vector<Outcome<std::vector<TranscriptionResultRef>>> Tarrowind::transcribeWithResults(
    const std::vector<fs::path>& audioPaths, const std::optional<AudioInputOptions>& audioInputOptions,
    const std::optional<DecodingOptions>& decodeOptions, const TranscribeTask::ProgressCallback& callback) {
    const auto options = audioInputOptions.value_or(this->audioInputOptions());
    // One slot per path, made up front, so that a file's outcome keeps the position of its path
    // and the threads below can each write their own slot without a lock.
    std::vector<Outcome<std::vector<TranscriptionResultRef>>> outcomes(audioPaths.size());

    if (const auto* loading = std::get_if<IncrementalLoading>(&options.audioLoadingMode)) {
        reportTranscriptionState(TranscriptionState::transcribing);
        const double start = fileRoadClock();
        // Zero (or less) streams every file at once.
        const int workers = decodeOptions ? decodeOptions->concurrentWorkerCount : 0;
        const auto batch = workers <= 0 ? std::max<std::size_t>(audioPaths.size(), 1) : static_cast<std::size_t>(workers);
        for (std::size_t first = 0; first < audioPaths.size(); first += batch) {
            // The threads are joined when this vector goes out of scope at the end of each round,
            // so the next batch starts after the slowest file of this one, and the references they
            // capture stay valid.
            std::vector<std::jthread> children;
            for (std::size_t i = first; i < std::min(audioPaths.size(), first + batch); ++i) {
                children.emplace_back([&, i] {
                    try {
                        const auto stream = openIncrementalFile(audioPaths[i], options, *loading);
                        outcomes[i] = transcribeFileStream(*stream, decodeOptions, callback, false);
                    } catch (...) {
                        // An exception leaving a thread would end the program; kept in the slot,
                        // it fails this one file and the others go on.
                        outcomes[i] = std::current_exception();
                    }
                });
            }
        }
        const double seconds = fileRoadClock() - start;
        {
            std::lock_guard lock(mutex_);
            currentTimings_.audioProcessing = seconds;
        }
        pellomar::Logging::debug("Total Audio Streaming and Transcription Time: " + std::to_string(seconds));
        reportTranscriptionState(TranscriptionState::finished);
        return outcomes;
    }

    reportTranscriptionState(TranscriptionState::convertingAudio);
    const double start = fileRoadClock();
    auto loaded = AudioProcessor::loadAudio(audioPaths, options.channelMode);
    std::vector<std::vector<float>> arrays;
    for (auto& outcome : loaded) {
        if (succeeded(outcome)) arrays.push_back(std::move(std::get<0>(outcome)));
    }
    const double seconds = fileRoadClock() - start;
    {
        std::lock_guard lock(mutex_);
        currentTimings_.audioLoading = seconds;
    }
    pellomar::Logging::debug("Total Audio Loading and Converting Time: " + std::to_string(seconds));
    reportTranscriptionState(TranscriptionState::transcribing);
    const auto transcribed =
        transcribeWithOptions(arrays, std::vector<std::optional<DecodingOptions>>(arrays.size(), decodeOptions), callback);
    // `transcribed` has entries just for the files that loaded. If the second of three fails, slot
    // 1 gets the load error, and slots 0 and 2 get entries 0 and 1. Moving the samples out earlier
    // does not change which alternative `loaded` holds, so succeeded still tells them apart.
    std::size_t next = 0;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        outcomes[i] = succeeded(loaded[i]) ? transcribed.at(next++) : std::get<1>(loaded[i]);
    }
    reportTranscriptionState(TranscriptionState::finished);
    return outcomes;
}

}  // namespace tarrowind
