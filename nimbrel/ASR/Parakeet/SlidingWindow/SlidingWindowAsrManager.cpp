/*
 * Turns a live stream of audio buffers into text by decoding overlapping windows on one worker
 * thread. Callers queue buffers with streamAudio(); the worker resamples them, cuts windows of
 * left context, centre and right context, and decodes them with a decoder state carried from
 * window to window. Results go into a confirmed and a volatile transcript and out through the
 * update stream. Models must be loaded before startStreaming(), and finish() decodes the remaining
 * audio and returns the text. Shared fields are guarded by mutex_, which is released during
 * decoding; generation_ tells the worker that reset() ran meanwhile.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace nimbrel {

namespace {

constexpr std::int64_t kSlidingSampleRate = 16000;
// One encoder frame step in samples, 80 ms at 16 kHz; dividing a sample position by it gives a
// frame index.
constexpr std::int64_t kSlidingFrameSamples = 1280;

// Cuts towards zero just as the configuration's own conversion does, so the windows built here
// have the size that validate() checked.
std::int64_t slidingSamples(double seconds) { return static_cast<std::int64_t>(seconds * static_cast<double>(kSlidingSampleRate)); }

std::string slidingDecimal(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Splits at spaces only and drops the empty pieces that repeated spaces leave; tabs and newlines
// stay inside words.
std::vector<std::string> slidingWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, ' ');)
        if (!word.empty()) words.push_back(word);
    return words;
}

// Cuts `candidate` off `text` when it is all of it or its last word(s) after one space.
bool cutTrailing(std::string& text, const std::string& candidate) {
    // The whole text is compared first because it has no leading space for the test below to find.
    if (text == candidate) {
        text.clear();
        return true;
    }
    // The space in front keeps the cut at a word border: "bar" is cut from "foo bar", leaving
    // "foo", but not from "foobar".
    const std::string tail = " " + candidate;
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
        text.erase(text.size() - tail.size());
        return true;
    }
    return false;
}

}  // namespace

// A queue limit of 0 is raised to 1, as streamAudio() would otherwise refuse every buffer. The
// configuration is not checked until startStreaming().
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config, std::size_t maxQueuedBuffers)
    : config_(std::move(config)), maxQueuedBuffers_(std::max<std::size_t>(1, maxQueuedBuffers)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + slidingDecimal(config_.chunkSeconds, "%.1f") +
                 "s left=" + slidingDecimal(config_.leftContextSeconds, "%.1f") + "s right=" +
                 slidingDecimal(config_.rightContextSeconds, "%.1f") + "s");
}

// The worker uses this object's members, so it must end before they are destroyed. The local
// jthread joins when the body ends, after the lock is released, because the worker may need mutex_
// to finish.
SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    cancel();
    std::jthread task;
    {
        std::lock_guard lock(mutex_);
        task = std::move(recognizerTask_);
    }
}

// This and the getters below return copies taken under the lock. Two calls in a row may see
// different windows, since the worker can finish one in between.
std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

// Counts windows that decoded successfully since the last reset(); failed ones are counted apart.
std::int64_t SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

std::int64_t SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard lock(mutex_);
    return failedWindowCount_;
}

// Unlike the window counters, this one is not cleared by reset().
std::size_t SlidingWindowAsrManager::droppedBufferCount() const {
    std::lock_guard lock(mutex_);
    return droppedBuffers_;
}

// Downloads and loads the same version and precision; the two calls must agree, or the load would
// look for other models than those fetched.
void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to, const DownloadProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    const auto folder = AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
    loadModels(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt, progressHandler));
}

void SlidingWindowAsrManager::configureVocabularyBoosting(std::shared_ptr<const VocabularyBoosting> session) {
    if (!session) throw std::invalid_argument("vocabulary boosting needs a session");
    // Read before the move below, which leaves session empty.
    const std::size_t terms = session->termCount();
    {
        std::lock_guard lock(mutex_);
        // The worker looks at this field for each window, so a session set during a stream applies
        // from the next window that reaches rescoring.
        vocabularyBoosting_ = std::move(session);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") +
                 ")");
}

void SlidingWindowAsrManager::loadModels(AsrModels models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    // A new recogniser is built for each load. A worker in the middle of a window keeps the
    // previous one alive through its own shared pointer.
    auto manager = std::make_shared<AsrManager>(config_.asrConfig());
    {
        std::lock_guard lock(mutex_);
        asrManager_ = manager;
    }
    manager->loadModels(std::move(models));
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

// Starts the worker once per object: finish(), cancel(), reset() and cleanup() leave started_ set,
// so a second start throws StreamAlreadyExists.
void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    // Comes first because the window arithmetic relies on it: a centre of zero samples would never
    // advance the position.
    config_.validate();
    std::shared_ptr<AsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        manager = asrManager_;
        if (!manager) throw ASRError(ASRError::NotInitialized{});
        // The buffer queue has one consumer.
        if (started_) throw SlidingWindowAsrError(SlidingWindowAsrError::StreamAlreadyExists{audioSource_});
    }
    logger_.info("Starting sliding-window ASR engine for source: " + std::string(caseName(source)) + "...");
    // Built without the lock so that other calls are not held up by the allocation.
    auto state = std::make_shared<TdtDecoderState>(TdtDecoderState::make(manager->decoderLayerCount()));
    {
        std::lock_guard lock(mutex_);
        // Tested again because another caller may have started the stream while the lock was
        // released.
        if (started_) throw SlidingWindowAsrError(SlidingWindowAsrError::StreamAlreadyExists{audioSource_});
        started_ = true;
        audioSource_ = source;
        decoderState_ = std::move(state);
        accumulatedTokens_.clear();
        accumulatedTokenTimestamps_.clear();
        lastWindowRenderedLastWord_.reset();
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        // Started last, so the worker finds the fields above already set.
        recognizerTask_ = std::jthread([this](std::stop_token stop) { recognitionLoop(stop); });
    }
    logger_.info("Sliding-window ASR engine started successfully");
}

// Returns false when the buffer was not taken, either because the stream is closed or because the
// queue is full. A full queue drops the new buffer and keeps the older ones; it does not wait.
bool SlidingWindowAsrManager::streamAudio(PcmBuffer buffer) {
    if (input_.isClosed()) return false;
    if (input_.size() >= maxQueuedBuffers_) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            ++droppedBuffers_;
            // exchange returns the old flag, so one warning is written per spell of a full queue.
            // The next buffer that finds room clears the flag, while each drop is still counted.
            first = !std::exchange(queueFullLogged_, true);
        }
        if (first) logger_.warning("Audio queue full (" + std::to_string(maxQueuedBuffers_) + " buffers): decoding falls behind, buffers are dropped");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        queueFullLogged_ = false;
    }
    return input_.push(std::move(buffer));
}

// There is one update stream at a time: a new call replaces the earlier stream and closes it, so
// its reader does not wait for updates that go elsewhere.
std::shared_ptr<SlidingWindowAsrManager::UpdateStream> SlidingWindowAsrManager::transcriptionUpdates() {
    auto stream = std::make_shared<UpdateStream>();
    std::shared_ptr<UpdateStream> earlier;
    {
        std::lock_guard lock(mutex_);
        earlier = std::exchange(updates_, stream);
    }
    // Closed after the lock is released, so a reader woken by it can call back into the manager.
    if (earlier) earlier->close();
    return stream;
}

// Closes the input, waits until the worker has decoded the tail, and builds the final text. A
// later call finds no thread to join and builds the text from the same state.
std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    input_.close();
    std::jthread task;
    {
        std::lock_guard lock(mutex_);
        // Moved out so that the join below runs without mutex_; the worker takes that lock for
        // each window and would otherwise never end.
        task = std::move(recognizerTask_);
    }
    if (task.joinable()) task.join();

    std::shared_ptr<AsrManager> manager;
    std::vector<std::int64_t> tokens;
    std::string transcript;
    {
        std::lock_guard lock(mutex_);
        // Only a stream without a single decoded window throws. With one success among several
        // failures the text is returned and the failures are logged.
        if (processedChunks_ == 0 && lastWindowError_) {
            logger_.error("All " + std::to_string(failedWindowCount_) +
                          " window(s) failed to process; throwing last error instead of returning an empty transcript");
            throw *lastWindowError_;
        }
        if (failedWindowCount_ > 0)
            logger_.warning(std::to_string(failedWindowCount_) + " window(s) failed during streaming; transcript may be missing segments");
        manager = asrManager_;
        // Rescored text lives only in the transcripts.
        if (!vocabularyBoosting_) tokens = accumulatedTokens_;
        // The fallback when there are no tokens to convert, and the result itself when boosting is
        // configured.
        transcript = appendingVolatile(confirmedTranscript_, volatileTranscript_);
    }
    // Converting the whole token list at once avoids the spaces that joining the texts of separate
    // windows puts between them.
    if (manager && !tokens.empty()) transcript = manager->convertTokensToText(tokens);
    logger_.info("Final transcription: " + std::to_string(transcript.size()) + " characters");
    return transcript;
}

// Begins a new utterance on a running stream. The worker, the queued buffers and the update stream
// stay as they are; text, positions, counters and decoder state start again.
void SlidingWindowAsrManager::reset() {
    std::shared_ptr<AsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        manager = asrManager_;
    }
    // Made before the lock: allocation may be slow and never needs the fields.
    std::shared_ptr<TdtDecoderState> fresh;
    if (manager) fresh = std::make_shared<TdtDecoderState>(TdtDecoderState::make(manager->decoderLayerCount()));
    AudioSource source;
    {
        std::lock_guard lock(mutex_);
        // A decode already under way compares its saved number with this one and discards its
        // result, so old text cannot enter the cleared transcripts.
        ++generation_;
        volatileTranscript_.clear();
        confirmedTranscript_.clear();
        processedChunks_ = 0;
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        sampleBuffer_.clear();
        bufferStartIndex_ = 0;
        nextWindowCenterStart_ = 0;
        // Without a loaded recogniser no new state can be made, and the present one is kept.
        if (fresh) decoderState_ = std::move(fresh);
        accumulatedTokens_.clear();
        accumulatedTokenTimestamps_.clear();
        lastWindowRenderedLastWord_.reset();
        source = audioSource_;
    }
    logger_.info("SlidingWindowAsrManager reset for source: " + std::string(caseName(source)));
}

// Asks the worker to stop but does not wait for it; cleanup() and the destructor do the joining.
// Audio not yet decoded is given up, since a stopped worker skips the final flush.
void SlidingWindowAsrManager::cancel() {
    input_.close();
    std::shared_ptr<UpdateStream> updates;
    {
        std::lock_guard lock(mutex_);
        // Has no effect when the thread was never started or has been moved out.
        recognizerTask_.request_stop();
        updates = updates_;
    }
    if (updates) updates->close();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::jthread task;
    std::shared_ptr<AsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        task = std::move(recognizerTask_);
        // Taking the recogniser away makes a later window return early and a later
        // startStreaming() throw NotInitialized.
        manager = std::move(asrManager_);
    }
    // The task may be inside a decode: it ends at the next cancellation check.
    if (task.joinable()) task.join();
    // Runs after the join, because the worker holds its own pointer to this recogniser and may be
    // using it until then.
    if (manager) manager->cleanup();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

// Body of the worker thread. It runs until the queue gives no more buffers or a stop is requested;
// only the first of these leads to the final flush.
void SlidingWindowAsrManager::recognitionLoop(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    while (auto buffer = input_.pop(stop)) {
        std::vector<float> samples;
        try {
            samples = audioConverter_.resampleBuffer(*buffer);
        } catch (const orvanta::platform::CancellationError&) {
            return;
        } catch (const std::exception& failure) {
            if (stop.stop_requested()) return;
            const SlidingWindowAsrError wrapped(SlidingWindowAsrError::AudioBufferProcessingFailed{failure.what()});
            logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
            attemptErrorRecovery(wrapped);
            // Only the failed buffer is lost. Its samples are never counted, so later stream
            // positions are earlier than in the real recording by its length.
            continue;
        }
        if (stop.stop_requested()) return;
        appendSamplesAndProcess(std::move(samples), stop);
    }
    if (stop.stop_requested()) return;
    flushRemaining(stop);
    logger_.info("Recognition task completed");
}

// Drops audio that no later window can need; the caller holds mutex_.
void SlidingWindowAsrManager::trimLocked() {
    const auto left = slidingSamples(config_.leftContextSeconds);
    const auto centre = slidingSamples(config_.chunkSeconds);
    // One centre more than the left context is kept, because the last window of a flush reaches
    // back that far. With the default sizes and the next centre at 352000, the target is 352000 -
    // 32000 - 176000 = 144000.
    const auto target = std::max<std::int64_t>(0, nextWindowCenterStart_ - left - centre);
    const auto drop = target - bufferStartIndex_;
    if (drop >= 1 && static_cast<std::int64_t>(sampleBuffer_.size()) >= drop) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        // Must move together with the erase: bufferStartIndex_ is the stream position of the first
        // sample in the buffer.
        bufferStartIndex_ += drop;
    }
}

// The position advances even when the window failed to decode; otherwise the loops in the callers
// would cut the same window again without end.
void SlidingWindowAsrManager::decodeAndAdvance(std::vector<float> window, std::int64_t windowStart, bool isLastChunk, std::uint64_t generation,
                                               std::int64_t advance, std::stop_token stop) {
    processWindow(std::move(window), windowStart, isLastChunk, stop);
    std::lock_guard lock(mutex_);
    // After a reset the positions start again at 0 for the new utterance.
    if (generation != generation_) return;
    nextWindowCenterStart_ += advance;
    trimLocked();
}

// Adds the samples and decodes each window that is now complete. One large buffer can complete
// several windows and a small one none.
void SlidingWindowAsrManager::appendSamplesAndProcess(std::vector<float> samples, std::stop_token stop) {
    const auto centre = slidingSamples(config_.chunkSeconds);
    const auto left = slidingSamples(config_.leftContextSeconds);
    const auto right = slidingSamples(config_.rightContextSeconds);
    {
        std::lock_guard lock(mutex_);
        sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    }
    while (!stop.stop_requested()) {
        std::vector<float> window;
        std::int64_t windowStart = 0;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            const auto bufferEnd = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
            const auto centreStart = nextWindowCenterStart_;
            // Decoding waits for the right context. With the defaults the first window needs
            // 176000 + 32000 = 208000 samples (13 s), and each further one needs 11 s more.
            const auto windowEnd = centreStart + centre + right;
            if (bufferEnd < windowEnd) return;
            // At the start of a stream there is no left context yet, so the first window is
            // shorter: 208000 samples instead of 240000.
            windowStart = std::max<std::int64_t>(0, centreStart - left);
            // Window positions count from the start of the stream; subtracting bufferStartIndex_
            // turns them into offsets in the buffer.
            const auto from = windowStart - bufferStartIndex_;
            const auto to = windowEnd - bufferStartIndex_;
            if (static_cast<std::int64_t>(sampleBuffer_.size()) < to || to <= std::max<std::int64_t>(0, from)) return;
            // Copied, so the decode can run without the lock while reset() is free to clear the
            // buffer.
            window.assign(sampleBuffer_.begin() + std::max<std::int64_t>(0, from), sampleBuffer_.begin() + to);
            generation = generation_;
        }
        decodeAndAdvance(std::move(window), windowStart, false, generation, centre, stop);
    }
}

// Decodes what is left once the input has ended. Windows here have no right context, and the step
// is the audio really taken, not a full centre.
void SlidingWindowAsrManager::flushRemaining(std::stop_token stop) {
    const auto centre = slidingSamples(config_.chunkSeconds);
    const auto left = slidingSamples(config_.leftContextSeconds);
    while (!stop.stop_requested()) {
        std::vector<float> window;
        std::int64_t windowStart = 0;
        std::int64_t take = 0;
        bool isLast = false;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            const auto bufferEnd = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
            const auto centreStart = nextWindowCenterStart_;
            if (centreStart >= bufferEnd) return;
            // With more than one centre left, a full centre is taken and the loop runs again; the
            // rest then forms the last window.
            take = std::min(bufferEnd - centreStart, centre);
            const auto centreEnd = centreStart + take;
            isLast = centreEnd >= bufferEnd;
            windowStart = std::max<std::int64_t>(0, centreStart - left);
            // A short tail is given more earlier audio to fill the window. For 240000 samples with
            // the defaults, the centre from 176000 holds only 64000, so the start moves from
            // 144000 back to 240000 - 176000 - 32000 = 32000.
            if (isLast) windowStart = std::min(windowStart, std::max<std::int64_t>(0, centreEnd - centre - left));
            const auto from = windowStart - bufferStartIndex_;
            const auto to = centreEnd - bufferStartIndex_;
            if (std::max<std::int64_t>(0, from) >= to || static_cast<std::int64_t>(sampleBuffer_.size()) < to) return;
            window.assign(sampleBuffer_.begin() + std::max<std::int64_t>(0, from), sampleBuffer_.begin() + to);
            generation = generation_;
        }
        decodeAndAdvance(std::move(window), windowStart, isLast, generation, take, stop);
    }
}

// Decodes one window and merges it into the transcripts. The lock is taken in short stretches
// around the slow steps, and generation is compared again after each of them before shared state
// is written.
void SlidingWindowAsrManager::processWindow(std::vector<float> window, std::int64_t windowStartSample, bool isLastChunk,
                                            std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<AsrManager> manager;
    std::optional<TdtDecoderState> working;
    std::vector<std::int64_t> previousTokens;
    std::vector<std::int64_t> previousTimestamps;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!decoderState_) {
            logger_.error("Decoder state not initialized");
            return;
        }
        if (!asrManager_) return;
        manager = asrManager_;
        // Decoding changes a copy, so a failed or outdated window leaves the shared decoder state
        // as it was.
        working.emplace(TdtDecoderState::copying(*decoderState_));
        previousTokens = accumulatedTokens_;
        previousTimestamps = accumulatedTokenTimestamps_;
        generation = generation_;
    }

    // A failed window is decoded once more from a fresh decoder state before
    // its audio is given up, so one bad state does not cost a window of text.
    std::optional<AsrManager::ChunkTranscription> decoded;
    for (int attempt = 0; attempt < 2 && !decoded; ++attempt) {
        try {
            decoded = manager->transcribeChunk(window, *working, previousTokens, previousTimestamps, windowStartSample / kSlidingFrameSamples,
                                               isLastChunk, config_.language, stop);
        } catch (const orvanta::platform::CancellationError&) {
            return;
        } catch (const std::exception& failure) {
            // A failure after a stop request is treated as cancellation: it is neither counted nor
            // reported.
            if (stop.stop_requested()) return;
            const SlidingWindowAsrError wrapped(SlidingWindowAsrError::ModelProcessingFailed{failure.what()});
            if (attempt == 0) {
                logger_.warning(std::string("Window decode failed, retrying from a fresh decoder state: ") + wrapped.what());
                try {
                    working.emplace(TdtDecoderState::make(manager->decoderLayerCount()));
                    // Starts the second attempt. If the fresh state cannot be made, the empty
                    // handler lets control fall through to the failure path below.
                    continue;
                } catch (const std::exception&) {
                }
            }
            std::int64_t failures = 0;
            {
                std::lock_guard lock(mutex_);
                if (generation != generation_) return;
                failures = ++failedWindowCount_;
                lastWindowError_ = wrapped;
            }
            logger_.error("Model processing error (window failure #" + std::to_string(failures) + "): " + wrapped.what());
            // Called without the lock, which the recovery takes itself. It replaces the decoder
            // state, so the next window does not start from the one that failed.
            attemptErrorRecovery(wrapped);
            // Callers learn which stretch of audio has no text.
            SlidingWindowTranscriptionUpdate gap;
            gap.timestamp = std::chrono::system_clock::now();
            // The range is the whole window with its context, so it can overlap neighbouring
            // windows: for the second default window it is 144000 to 384000.
            gap.missingAudio = SlidingWindowTranscriptionUpdate::MissingAudio{windowStartSample,
                                                                              windowStartSample + static_cast<std::int64_t>(window.size())};
            std::lock_guard lock(mutex_);
            if (generation == generation_) emitLocked(std::move(gap));
            return;
        }
    }

    auto& result = *decoded;
    // Text of the window, made outside the lock (the recogniser has its own).
    const auto globalFrames = applyGlobalFrameOffset(result.timestamps, windowStartSample);
    const auto rawText = manager->convertTokensToText(result.tokens);
    const auto timings = manager->createTokenTimings(result.tokens, globalFrames, result.confidences, {});
    std::string trimmed = rawText;
    // Text of whitespace alone must count as empty for the confidence below; rawText itself keeps
    // its spaces.
    std::erase_if(trimmed, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    const float confidence = manager->calculateConfidence(result.tokens.size(), trimmed.empty(), result.confidences);

    std::string droppedText;
    std::vector<std::int64_t> droppedTokens;
    {
        std::lock_guard lock(mutex_);
        const auto d = result.droppedPreviousTokens;
        // A drop count that would remove all earlier tokens, or more than exist, is ignored here
        // and in the matching test below.
        if (d > 0 && d < static_cast<std::int64_t>(accumulatedTokens_.size()))
            droppedTokens.assign(accumulatedTokens_.end() - d, accumulatedTokens_.end());
    }
    // The text of the dropped tokens is needed to cut it from the transcripts, and it is converted
    // here while the lock is free.
    if (!droppedTokens.empty()) droppedText = manager->convertTokensToText(droppedTokens);

    std::unique_lock lock(mutex_);
    // reset() ran during the decode: this window belongs to the old utterance.
    if (generation != generation_) return;
    // The new state becomes the shared one only now, after the decode succeeded and the utterance
    // is known to be the same.
    decoderState_ = std::make_shared<TdtDecoderState>(std::move(*working));
    const auto d = result.droppedPreviousTokens;
    if (d > 0 && d < static_cast<std::int64_t>(accumulatedTokens_.size())) {
        accumulatedTokens_.resize(accumulatedTokens_.size() - static_cast<std::size_t>(d));
        // The smaller of the two sizes is subtracted because an unsigned result below zero would
        // wrap to a huge length.
        accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() - std::min(accumulatedTokenTimestamps_.size(), static_cast<std::size_t>(d)));
        if (!droppedText.empty()) {
            std::vector<std::string> candidates{droppedText};
            // Rescoring may have put another word in the transcript than the tokens spell, so the
            // word shown last is tried when the decoded text is not found.
            if (lastWindowRenderedLastWord_) candidates.push_back(*lastWindowRenderedLastWord_);
            // Stops at the first cut. The volatile text is tried before the confirmed one because
            // it holds the newest words.
            for (const auto& candidate : candidates)
                if (cutTrailing(volatileTranscript_, candidate) || cutTrailing(confirmedTranscript_, candidate)) break;
        }
    }
    // cleanup() may have taken the recogniser away during the decode.
    if (!asrManager_) return;

    ASRResult windowResult;
    windowResult.text = rawText;
    windowResult.confidence = confidence;
    windowResult.duration = static_cast<double>(window.size()) / static_cast<double>(manager->config().sampleRate);
    windowResult.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    windowResult.tokenTimings = timings;

    accumulatedTokens_.insert(accumulatedTokens_.end(), result.tokens.begin(), result.tokens.end());
    // A token without a frame gets -1, which keeps the timestamps in step with the tokens.
    for (std::size_t i = 0; i < result.tokens.size(); ++i) accumulatedTokenTimestamps_.push_back(i < globalFrames.size() ? globalFrames[i] : -1);
    ++processedChunks_;
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + rawText + "', time: " +
                  slidingDecimal(windowResult.processingTime, "%.3f") + "s)");

    // Measures all audio received since the last reset, including samples beyond this window.
    const double receivedSeconds =
        static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / static_cast<double>(kSlidingSampleRate);

    std::vector<VocabularyRescoringResult> accepted;
    if (auto boosting = vocabularyBoosting_; boosting && asrManager_) {
        // Rescoring may take a while: other calls run meanwhile.
        lock.unlock();
        // Uses local data and the local session pointer only, as the fields may change while the
        // lock is released.
        const auto output = boosting->rescore(rawText, timings, window);
        lock.lock();
        // A reset during the rescoring has already cleared the transcripts, so this window must
        // not be added to them.
        if (generation != generation_) return;
        std::vector<std::string> applied;
        if (output) {
            for (const auto& replacement : output->replacements) {
                if (!replacement.shouldReplace) continue;
                accepted.push_back(replacement);
                if (replacement.replacementWord) applied.push_back(*replacement.replacementWord);
            }
        }
        // Without a rescoring output the decoded text stays and the detected terms are empty.
        // Applied terms are absent, not an empty list, when nothing was replaced.
        windowResult = windowResult.withRescoring(output ? output->text : rawText, output ? output->detectedTerms : std::vector<std::string>{},
                                                  applied.empty() ? std::nullopt : std::optional(std::move(applied)));
    }

    // NaN on either side compares false: not confirmed.
    const bool confirm = receivedSeconds >= config_.minContextForConfirmation && static_cast<double>(confidence) >= config_.confirmationThreshold;
    updateTranscriptionStateLocked(windowResult, confirm);
    // Remembered for the next window, which may drop tokens at the end of this one and has to find
    // the word as it was displayed.
    lastWindowRenderedLastWord_ = renderedLastWord(rawText, windowResult.text, accepted);

    SlidingWindowTranscriptionUpdate update;
    update.text = windowResult.text;
    update.ctcDetectedTerms = windowResult.ctcDetectedTerms;
    update.ctcAppliedTerms = windowResult.ctcAppliedTerms;
    update.isConfirmed = confirm;
    update.confidence = confidence;
    update.timestamp = std::chrono::system_clock::now();
    update.tokenIds = result.tokens;
    update.tokenTimings = timings;
    emitLocked(std::move(update));
}

// Confirms one window late: a confident window promotes the earlier volatile text and itself
// becomes the new volatile text. With volatile "a b" and a confident "c d", the confirmed text
// gains "a b" and the volatile text is "c d". Without confirmation the result would be volatile "a
// b c d". The caller holds mutex_.
void SlidingWindowAsrManager::updateTranscriptionStateLocked(const ASRResult& result, bool shouldConfirm) {
    const double received =
        static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / static_cast<double>(kSlidingSampleRate);
    std::ostringstream confidence;
    confidence << result.confidence;
    if (shouldConfirm) {
        if (!volatileTranscript_.empty()) confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_);
        volatileTranscript_ = result.text;
        logger_.debug("CONFIRMED (" + confidence.str() + ", " + slidingDecimal(received, "%.1f") +
                      "s context): promoted to confirmed; new volatile '" + result.text + "'");
        return;
    }
    volatileTranscript_ = appendingVolatile(volatileTranscript_, result.text);
    const std::string reason = received >= config_.minContextForConfirmation
                                   ? std::string("low confidence")
                                   : "insufficient context (" + slidingDecimal(received, "%.1f") + "s)";
    logger_.debug("VOLATILE (" + confidence.str() + "): " + reason + " - updated volatile '" + result.text + "'");
}

// The caller holds mutex_. Without a stream the update is discarded; with a full one the newest
// update is dropped and those already waiting stay.
void SlidingWindowAsrManager::emitLocked(SlidingWindowTranscriptionUpdate update) {
    if (!updates_) return;
    // A consumer that stopped reading must not make memory grow without end.
    if (updates_->size() >= maxPendingUpdates) {
        logger_.warning("Update stream not read: update dropped");
        return;
    }
    updates_->push(std::move(update));
}

// Only a model failure changes state here; the other cases are just logged. It must be called
// without mutex_, which resetDecoderForRecovery() takes.
void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowAsrError& error) {
    logger_.warning(std::string("Attempting error recovery for: ") + error.what());
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, SlidingWindowAsrError::StreamAlreadyExists>)
                logger_.error("Stream already exists - cannot recover automatically");
            else if constexpr (std::is_same_v<K, SlidingWindowAsrError::AudioBufferProcessingFailed>)
                logger_.info("Recovering from audio buffer error");
            else if constexpr (std::is_same_v<K, SlidingWindowAsrError::AudioConversionFailed>)
                logger_.info("Recovering from audio conversion error");
            else if constexpr (std::is_same_v<K, SlidingWindowAsrError::ModelProcessingFailed>) {
                logger_.info("Recovering from model processing error - resetting decoder state");
                resetDecoderForRecovery();
            } else if constexpr (std::is_same_v<K, SlidingWindowAsrError::InvalidConfiguration>)
                logger_.error("Configuration error cannot be recovered automatically");
            else if constexpr (std::is_same_v<K, SlidingWindowAsrError::ModelsNotLoaded>)
                logger_.error("Models not loaded - cannot recover automatically");
            else
                logger_.info("Buffer overflow handled automatically");
        },
        error.kind());
}

// Replaces the decoder state alone. Tokens and transcripts stay, so text from earlier windows
// survives a failure.
void SlidingWindowAsrManager::resetDecoderForRecovery() {
    std::shared_ptr<AsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        manager = asrManager_;
    }
    if (!manager) return;
    auto fresh = std::make_shared<TdtDecoderState>(TdtDecoderState::make(manager->decoderLayerCount()));
    {
        std::lock_guard lock(mutex_);
        decoderState_ = std::move(fresh);
    }
    logger_.info("Successfully reset decoder state during error recovery");
}

std::vector<std::int64_t> SlidingWindowAsrManager::applyGlobalFrameOffset(std::vector<std::int64_t> frames, std::int64_t windowStartSample) {
    // Whole frames only: a window starting at sample 144000 gives 144000 / 1280 = 112, so its
    // frame 10 becomes 122. The same division supplies the frame offset passed to
    // transcribeChunk(), and the two must stay alike.
    const auto offset = windowStartSample / kSlidingFrameSamples;
    if (offset != 0)
        for (auto& frame : frames) frame += offset;
    return frames;
}

// Puts a space only between two non-empty parts, so silent windows leave no stray spaces in the
// transcript.
std::string SlidingWindowAsrManager::appendingVolatile(const std::string& current, const std::string& addition) {
    if (current.empty()) return addition;
    if (addition.empty()) return current;
    return current + " " + addition;
}

std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(const std::string& rawText, const std::string& renderedText) {
    return renderedLastWord(rawText, renderedText, {});
}

// Finds the text that stands for the last decoded word after rescoring. With raw text "open the
// Doc" and an accepted replacement of "doc" by "docket", the result is "docket". Without a
// matching replacement it is the last word of the rendered text, or nothing when there are no
// words.
std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                                     const std::vector<VocabularyRescoringResult>& replacements) {
    const auto raw = slidingWords(rawText);
    if (raw.empty()) return std::nullopt;
    const auto normalised = [](const std::string& word) { return punctuationTrimmedScalars(orvanta::platform::text::lowercased(word)); };
    const auto lastRaw = normalised(raw.back());
    // Searched from the back so that the latest replacement wins when the same word was replaced
    // more than once.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace || normalised(it->originalWord) != lastRaw) continue;
        // Returned whole, so a replacement of several words can later be cut from the transcript
        // in one piece.
        if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
        // A match without replacement text ends the search; earlier entries for the same word are
        // not tried, and the rendered text decides.
        break;
    }
    const auto rendered = slidingWords(renderedText);
    if (rendered.empty()) return std::nullopt;
    return rendered.back();
}

}  // namespace nimbrel
