/*
 * Splits a recording into overlapping chunks that fit the model's fixed input length, decodes them
 * on one or more workers and joins the tokens into a single result. process plans the chunk
 * starts, either evenly spaced or moved to quiet spots, and hands out one task per chunk; results
 * come back through a channel and are stored by chunk index, so the order of completion does not
 * matter. Merging, timestamp levelling, duplicate removal and gap repair then run in that order on
 * the calling thread. The energy helpers rest on two sum-of-squares routines, and chunk starts are
 * planned on 1280-sample frames so that frame numbers stay exact.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "nimbrel/Shared/MLArrayCache.hpp"
#include "platform/Concurrency/Channel.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <thread>
#include <variant>

namespace nimbrel {

namespace {

constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kModelSamples = 240000;

// Rounds down for positive input: 3000 becomes 2560. Division truncates toward zero, so a small
// negative value becomes 0.
std::int64_t floorToFrame(std::int64_t samples) { return (samples / kFrame) * kFrame; }

}  // namespace

// The upper limit on the overlap keeps its later conversion to a 64-bit sample count in range.
ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples, double overlapSeconds,
                               std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)),
      totalSamples_(totalSamples),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {
    // A non-finite or negative overlap would make strides meaningless; such a processor decodes without overlap.
    if (!std::isfinite(overlapSeconds_) || overlapSeconds_ < 0 || overlapSeconds_ * 16000 > 1e15) overlapSeconds_ = 0;
}

// A zero or negative count returns an empty vector without asking the source for anything.
std::vector<float> ChunkProcessor::read(std::int64_t offset, std::int64_t count) const {
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    if (count > 0) sampleSource_->copySamples(samples.data(), offset, count);
    return samples;
}

// The borrowed array goes back to the shared cache here, so the input must outlive every use of
// its samples.
ChunkProcessor::ChunkInput::~ChunkInput() {
    if (array) sharedMLArrayCache().returnArray(*array);
}

// The span points into the array or the copy and is valid only as long as this object holds them.
std::span<const float> ChunkProcessor::ChunkInput::samples() const {
    if (array) return {array->data<float>(), static_cast<std::size_t>(array->count())};
    return copy;
}

// Returns count samples followed by zeros up to minimumSize. A count above minimumSize is not cut;
// the buffer grows to fit it.
ChunkProcessor::ChunkInput ChunkProcessor::readPadded(std::int64_t offset, std::int64_t count, std::int64_t minimumSize) const {
    using orvanta::platform::ml::MLMultiArrayDataType;
    const std::int64_t n = std::max<std::int64_t>(count, 0);
    const std::int64_t size = std::max(n, std::max<std::int64_t>(minimumSize, 0));
    ChunkInput input;
    // The samples are written once, straight into the pre-processor's input.
    MLMultiArray array = sharedMLArrayCache().getArray({1, size}, MLMultiArrayDataType::float32);
    // The code below writes through one plain pointer, which needs contiguous storage. Otherwise
    // the array is handed back and the samples travel in the vector, leaving input.array unset.
    if (!array.isContiguous()) {
        sharedMLArrayCache().returnArray(array);
        input.copy = read(offset, n);
        input.copy.resize(static_cast<std::size_t>(size), 0.0f);
        return input;
    }
    float* data = array.data<float>();
    if (n > 0) sampleSource_->copySamples(data, offset, n);
    // A cached array holds what its last user left.
    std::fill(data + n, data + size, 0.0f);
    input.array = std::move(array);
    return input;
}

// Uses the source's memory directly when the range lies fully inside it, and otherwise copies
// pieces of 4096 samples through a stack buffer. Both paths add in sample order.
float ChunkProcessor::sumOfSquares(std::int64_t offset, std::int64_t count) const {
    const std::span<const float> memory = sampleSource_->contiguousSamples();
    if (offset >= 0 && count >= 0 && offset + count <= static_cast<std::int64_t>(memory.size())) {
        float sum = 0;
        for (const float x : memory.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count))) sum += x * x;
        return sum;
    }
    constexpr std::int64_t kPiece = 4096;
    std::array<float, kPiece> buffer;
    float sum = 0;
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min(kPiece, count - done);
        sampleSource_->copySamples(buffer.data(), offset + done, n);
        for (std::int64_t i = 0; i < n; ++i) sum += buffer[static_cast<std::size_t>(i)] * buffer[static_cast<std::size_t>(i)];
        done += n;
    }
    return sum;
}

// Window k starts at from + k * step and its sum goes to sums[k], so sums needs room for count
// values. Windows overlap when step is smaller than length.
void ChunkProcessor::windowSumsOfSquares(std::int64_t from, std::int64_t step, std::int64_t length, std::int64_t count, float* sums) const {
    // Eight windows side by side: each sum keeps its own sample order (the same
    // result as one window at a time), and the eight chains of additions overlap.
    constexpr std::int64_t kLanes = 8;
    // Samples held in memory are read where they are; others through a block copy.
    const std::span<const float> memory = sampleSource_->contiguousSamples();
    // The distance from the first window's start to the last one's end: 3 windows of 2560 samples
    // at a step of 1280 span 5120.
    const std::int64_t spanned = count > 0 ? (count - 1) * step + length : 0;
    const bool inPlace = from >= 0 && from + spanned <= static_cast<std::int64_t>(memory.size());
    const std::int64_t blockSamples = (kLanes - 1) * step + length;
    std::vector<float> block(inPlace ? 0 : static_cast<std::size_t>(blockSamples));
    for (std::int64_t done = 0; done < count; done += kLanes) {
        // Fewer than eight windows remain, so they are summed singly. Of 19 windows, 16 go through
        // the lanes and 3 through here.
        if (count - done < kLanes) {
            for (std::int64_t k = done; k < count; ++k) sums[k] = sumOfSquares(from + k * step, length);
            break;
        }
        const float* samples = block.data();
        if (inPlace) samples = memory.data() + from + done * step;
        else sampleSource_->copySamples(block.data(), from + done * step, blockSamples);
        float lane[kLanes] = {};
        for (std::int64_t i = 0; i < length; ++i) {
            for (std::int64_t k = 0; k < kLanes; ++k) {
                const float x = samples[k * step + i];
                lane[k] += x * x;
            }
        }
        std::copy(lane, lane + kLanes, sums + done);
    }
}

// Mean square over the part of the range that lies inside the recording. Dividing by the clipped
// length keeps values near the edges comparable with the others; an empty range gives 0.
float ChunkProcessor::energy(std::int64_t from, std::int64_t to) const {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, totalSamples_);
    if (to <= from) return 0;
    return sumOfSquares(from, to - from) / static_cast<float>(to - from);
}

// The cap at half a chunk keeps the stride positive however large the requested overlap is. A
// request of 2 seconds gives 32000 samples, which is exactly 25 frames.
std::int64_t ChunkProcessor::overlapSamples(std::int64_t chunkSamples) const {
    const auto requested = static_cast<std::int64_t>(overlapSeconds_ * 16000);
    return floorToFrame(std::min(chunkSamples / 2, requested));
}

// Without mel context a chunk is 240000 - 160 rounded down to 187 frames, or 239360 samples. An
// overlap of 32000 then leaves a stride of 207360. Context is taken out of the chunk length, so
// both still fit the model input together.
ChunkProcessor::Layout ChunkProcessor::chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const {
    Layout layout;
    const std::int64_t context = melChunkContext ? melContextSamples_ : 0;
    layout.chunkSamples = floorToFrame(std::max<std::int64_t>(kModelSamples - context - 160, kFrame));
    const std::int64_t stride = layout.chunkSamples - overlapSamples(layout.chunkSamples);
    // A stride of at least one frame guarantees that the chunk starts advance.
    layout.strideSamples = stride <= kFrame ? kFrame : floorToFrame(stride);
    layout.melContextSamples = context;
    layout.warmupPrefixSamples = (!melChunkContext && modelVersion && isV3Family(*modelVersion)) ? noMelWarmupPrefixFrames_ * kFrame : 0;
    return layout;
}

// The list holds start 0 even for an empty recording, so process can take its front. With 500000
// samples and a stride of 207360 the starts are 0, 207360 and 414720.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples < 1) return starts;
    for (std::int64_t s = strideSamples; s < totalSamples_; s += strideSamples) starts.push_back({s, false});
    return starts;
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const {
    std::int64_t looked = 0;
    for (std::int64_t position = at; looked < 3200; position += 320) {
        if (position >= totalSamples_) return true;
        const std::int64_t count = std::min<std::int64_t>(320, totalSamples_ - position);
        const float rms = std::sqrt(energy(position, position + count));
        if (rms >= 0.003f) return true;
        looked += count;
    }
    return false;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    return energy(centeredAt - halfWindowSamples, centeredAt + halfWindowSamples);
}

// Steps back from the end one frame at a time and returns the end of the last frame with an RMS of
// at least 0.0005. A recording that is quiet throughout keeps its full length instead of shrinking
// to nothing.
std::int64_t ChunkProcessor::speechEndSamples() const {
    if (totalSamples_ < 1) return totalSamples_;
    for (std::int64_t end = totalSamples_; end > 0; end -= kFrame) {
        const std::int64_t begin = std::max<std::int64_t>(0, end - kFrame);
        if (std::sqrt(energy(begin, end)) >= 0.0005f) return end;
    }
    return totalSamples_;
}

// For each multiple of the stride, looks for a much quieter spot within 50 frames, then for a
// moderately quieter one within 6, and otherwise stays close to the multiple. The starts come out
// in rising order, beginning with 0.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                                                          bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    const std::int64_t total = totalSamples_;
    if (total <= strideSamples || strideSamples < 1) return starts;
    const std::int64_t lastFrame = (total - 1) / kFrame;
    std::int64_t previous = 0;
    struct Search {
        std::optional<std::int64_t> quietest;
        float quietestEnergy = 0;
        float median = 0;
    };
    std::vector<float> energies;
    const auto search = [&](std::int64_t n, std::int64_t halfWidth, std::int64_t latest) {
        Search result;
        // Candidates k * kFrame in (previous, latest], each scored by the two frames around it.
        const std::int64_t first = std::max({n - halfWidth, std::int64_t{1}, previous / kFrame + 1});
        const std::int64_t last = std::min({n + halfWidth, lastFrame, latest / kFrame});
        energies.assign(static_cast<std::size_t>(std::max<std::int64_t>(last - first + 1, 0)), 0.0f);
        // Windows inside the recording are summed side by side; one reaching its end is cut there.
        const std::int64_t whole = std::clamp<std::int64_t>((total - kFrame) / kFrame - first + 1, 0, static_cast<std::int64_t>(energies.size()));
        windowSumsOfSquares(first * kFrame - kFrame, kFrame, 2 * kFrame, whole, energies.data());
        // Turns the sums into means, the scale that energy() returns for the clipped windows.
        for (std::int64_t i = 0; i < whole; ++i) energies[static_cast<std::size_t>(i)] /= static_cast<float>(2 * kFrame);
        for (auto i = static_cast<std::size_t>(whole); i < energies.size(); ++i) {
            const std::int64_t p = (first + static_cast<std::int64_t>(i)) * kFrame;
            energies[i] = energy(p - kFrame, p + kFrame);
        }
        for (std::size_t i = 0; i < energies.size(); ++i) {
            const float e = energies[i];
            // On equal energy the earliest candidate stays.
            if (!result.quietest || e < result.quietestEnergy) {
                result.quietest = (first + static_cast<std::int64_t>(i)) * kFrame;
                result.quietestEnergy = e;
            }
        }
        if (!energies.empty()) {
            // Sorting destroys the link between index and position, so the quietest spot must be
            // recorded first. For an even count the upper of the two middle values serves as the
            // median.
            std::sort(energies.begin(), energies.end());
            result.median = energies[energies.size() / 2];
        }
        return result;
    };
    // Quiet is judged against the surroundings: with a share of 0.05 and a median of 0.01, the
    // spot may have at most 0.0005. If the median is zero, the quietest value has to be zero too.
    const auto quietEnough = [](const Search& s, float share) {
        return s.quietest && ((s.median > 0 && s.quietestEnergy <= share * s.median) || (s.median <= 0 && s.quietestEnergy <= 0));
    };
    // Nominal positions are plain multiples of the stride, so moving one start does not shift the
    // targets of the later ones.
    for (std::int64_t nominal = strideSamples; nominal < total; nominal += strideSamples) {
        const std::int64_t earliest = previous + kFrame;
        // Stops 6 frames short of a full chunk length after the previous start, so a full-length
        // previous chunk still overlaps this one by 7680 samples.
        const std::int64_t latest = previous + chunkSamples - 7680;
        const std::int64_t n = nominal / kFrame;
        // The nominal position limited to the allowed range; the upper limit is applied last and
        // therefore wins.
        const std::int64_t fallback = std::min(std::max(earliest, n * kFrame), latest);
        ChunkStartDecision decision{fallback, false};
        const Search wide = search(n, 50, latest);
        if (quietEnough(wide, 0.05f)) {
            decision = {*wide.quietest, false};
            if (canUseWarmupPrefix) {
                bool use = shouldUseWarmupPrefix(*wide.quietest);
                const std::int64_t far = *wide.quietest + chunkSamples - 7680;
                // An early quiet start that would need a warm-up prefix is given up if both the
                // fallback and the spot one chunk further on are loud, above 0.8 of the median.
                // The chunk then starts at the fallback without a prefix.
                if (wide.median > 0 && use && *wide.quietest < fallback && far < total) {
                    const float threshold = 0.8f * wide.median;
                    if (boundaryEnergyScore(fallback, kFrame) > threshold && boundaryEnergyScore(far, kFrame) > threshold) {
                        decision.start = fallback;
                        use = false;
                    }
                }
                decision.useWarmupPrefix = use;
            }
        } else {
            // The closer search accepts a weaker dip, up to 0.35 of its own median, and does not
            // request a warm-up prefix.
            const Search narrow = search(n, 6, latest);
            decision = {quietEnough(narrow, 0.35f) ? *narrow.quietest : fallback, false};
        }
        // Keeps the starts moving forward. A start equal to total ends the loop in process.
        if (decision.start <= previous) decision.start = std::min(previous + strideSamples, total);
        starts.push_back(decision);
        previous = decision.start;
    }
    return starts;
}

// Runs the whole job and returns one result. A failure in any chunk, or a stop request noticed
// between chunks, leaves as an exception after the worker threads have been joined.
ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime, const ProgressHandler& progressHandler,
                                  std::optional<Language> language, std::stop_token stop) const {
    const ASRConfig& config = manager.config();
    // Worker copies share the loaded models; nothing is loaded again.
    std::vector<AsrManager*> pool{&manager};
    std::vector<std::unique_ptr<AsrManager>> copies;
    const std::int64_t count = std::max<std::int64_t>(config.parallelChunkConcurrency, 1);
    // If the manager has no models to share, the pool keeps its single entry and the chunks run
    // one after another.
    if (count > 1) {
        if (const auto models = manager.asrModels()) {
            for (std::int64_t i = 1; i < count; ++i) {
                copies.push_back(std::make_unique<AsrManager>(config, models));
                pool.push_back(copies.back().get());
            }
            logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.size()));
        }
    }
    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const bool melContext = manager.melChunkContext();
    const bool v3Family = version && isV3Family(*version);
    const bool trims = version && (v3Family || *version == AsrModelVersion::tdtJa);
    const std::int64_t layers = version ? decoderLayers(*version) : 2;

    if (config.dualDecodeArbitration && !melContext && version &&
        (*version == AsrModelVersion::v3 || *version == AsrModelVersion::velmo || *version == AsrModelVersion::quorra ||
         *version == AsrModelVersion::tessaro2))
        return processWithDualDecodeArbitration(manager, pool, 2, 240000, version, startTime, progressHandler, language, stop);

    const Layout layout = chunkLayout(melContext, version);
    const bool silenceAligned = (!melContext && v3Family) || layout.warmupPrefixSamples >= 1;
    const auto starts = silenceAligned ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, layout.warmupPrefixSamples > 0)
                                       : regularChunkStarts(layout.strideSamples);
    // Trailing silence is cut only for the versions selected by trims; for the others the speech
    // end is the end of the recording.
    const std::int64_t speechEnd = trims ? speechEndSamples() : totalSamples_;
    const std::int64_t total = totalSamples_;

    struct TaskResult {
        std::size_t index = 0;
        std::vector<ChunkToken> tokens;
        std::size_t workerIndex = 0;
        std::exception_ptr error;
    };
    // Declared before the threads, so it is destroyed after them; the tasks push into it by
    // reference.
    orvanta::platform::Channel<TaskResult> finished;
    std::stop_source stopTasks;
    // Passes the caller's stop on to the tasks, which listen to a source of their own so that a
    // failed chunk can stop the others as well.
    std::stop_callback forward(stop, [&] { stopTasks.request_stop(); });
    std::vector<std::jthread> tasks;
    std::vector<std::size_t> freeWorkers;
    for (std::size_t i = 0; i < pool.size(); ++i) freeWorkers.push_back(i);
    std::vector<std::optional<std::vector<ChunkToken>>> slots;
    std::size_t inFlight = 0;

    // Takes whichever chunk finishes first and files it under its own index. The worker is freed
    // before a stored error is rethrown on the calling thread.
    const auto collectNextResult = [&] {
        if (inFlight < 1) return;
        std::optional<TaskResult> result = finished.pop();
        if (!result) return;
        inFlight -= 1;
        freeWorkers.push_back(result->workerIndex);
        if (result->error) std::rethrow_exception(result->error);
        slots[result->index] = std::move(result->tokens);
    };
    // Tasks use the channel and the pool's managers, so both must stay alive until the threads are
    // joined.
    const auto stopAndJoin = [&] {
        stopTasks.request_stop();
        for (auto& task : tasks) {
            if (task.joinable()) task.join();
        }
    };

    try {
        std::size_t chunkIndex = 0;
        ChunkStartDecision current = starts.front();
        std::int64_t s = current.start;
        while (s < total) {
            orvanta::platform::throwIfStopped(stop);
            // The first chunk has no audio before it to use, and the limit s keeps the read from
            // starting before sample 0.
            std::int64_t prefix = (chunkIndex > 0 && current.useWarmupPrefix) ? std::min(s, layout.warmupPrefixSamples) : 0;
            // Fills the last window with earlier audio. With s = 414720, both ends at 500000 and a
            // chunk of 239360, 85280 samples remain; the fill is 154080 rounded down to 153600, so
            // reading starts at 261120.
            if (trims && s + std::max(layout.chunkSamples - prefix, kFrame) >= total && s > 0) {
                const std::int64_t remain = std::min(total, speechEnd) - s;
                if (remain > 0) {
                    const std::int64_t fill = floorToFrame(layout.chunkSamples - remain);
                    if (fill >= 1) prefix = std::max(prefix, std::min(fill, floorToFrame(s)));
                }
            }
            // The prefix uses up part of the chunk length, but at least one frame of new audio
            // remains.
            const std::int64_t nominalEnd = s + std::max(layout.chunkSamples - prefix, kFrame);
            const std::int64_t chunkEnd = std::min(nominalEnd, total);
            if (s >= chunkEnd) break;
            const std::int64_t readEnd = (trims && nominalEnd >= total) ? std::min(chunkEnd, speechEnd) : chunkEnd;
            // Only trailing silence is left from here on.
            if (s >= readEnd) break;
            const std::int64_t leftAudio = prefix > 0 ? prefix : (chunkIndex > 0 ? layout.melContextSamples : 0);
            const std::int64_t readStart = s - leftAudio;
            // A finished chunk has to give its worker back before freeWorkers.front() can be read.
            if (freeWorkers.empty()) collectNextResult();
            const std::size_t workerIndex = freeWorkers.front();
            freeWorkers.erase(freeWorkers.begin());
            // The slot has to exist before the result arrives, because collectNextResult writes to
            // it by index.
            slots.emplace_back();
            const std::int64_t n = readEnd - readStart;

            const std::int64_t contextSamples = (chunkIndex > 0 && prefix == 0) ? layout.melContextSamples : 0;
            // Frames count from the first sample read, mel context included, so
            // the context frame is frame 0 and the chunk's own first frame lands on s / 1280.
            const std::int64_t segmentStart = readStart;
            const bool reachesEnd = nominalEnd >= total;
            // A chunk that reads up to the speech end is the recording's last decoded audio even
            // when the final-chunk fill keeps its nominal end short of the recording's end: it
            // flushes, or a token on its last frame would be lost.
            const bool isLast = reachesEnd || (trims && readEnd >= std::min(total, speechEnd));
            // With a prefix, the window begins with audio the previous chunk covers as well, so
            // the decoder is told the frame where this chunk's own part starts. In the example of
            // s = 414720 that is frame 324.
            const std::optional<std::int64_t> emitAfter = prefix > 0 ? std::optional<std::int64_t>(s / kFrame) : std::nullopt;
            AsrManager* worker = pool[workerIndex];
            // The task owns its input and all values by copy or move, except the channel and the
            // worker. A busy worker is not in freeWorkers, so no two tasks use one manager at
            // once.
            auto task = [&finished, worker, layers, input = readPadded(readStart, n, kModelSamples), n, contextSamples, segmentStart,
                         isLast, language, emitAfter, prefix, chunkIndex, workerIndex, stopToken = stopTasks.get_token()]() mutable {
                TaskResult result;
                result.index = chunkIndex;
                result.workerIndex = workerIndex;
                try {
                    if (n > 0) {
                        // Each chunk starts from a new decoder state, which is what allows chunks
                        // to be decoded in any order.
                        TdtDecoderState state = TdtDecoderState::make(layers);
                        AsrManager::WindowOptions options;
                        options.originalLength = n;
                        // Context frames are not counted here but reported separately below. A
                        // partial frame counts as a whole one: 238880 samples without context give
                        // 187.
                        options.actualAudioFrames = static_cast<std::int64_t>(std::ceil(static_cast<double>(n - contextSamples) / kFrame));
                        options.contextFrameAdjustment = contextSamples / kFrame;
                        options.isLastChunk = isLast;
                        options.globalFrameOffset = segmentStart / kFrame;
                        options.language = language;
                        options.emitTokensAfterGlobalFrame = emitAfter;
                        if (prefix > 0) options.initialTimeIndexOverride = 0;
                        options.audioArray = input.array;
                        const auto window = worker->executeMLInferenceWithTimings(input.samples(), state, options, stopToken);
                        const TdtHypothesis& h = window.hypothesis;
                        if (!h.ySequence.empty() && window.encoderSequenceLength != 0) {
                            // Tokens cannot be paired with times or confidences if the lengths
                            // differ, so that fails the chunk. Missing durations are tolerated and
                            // become 0.
                            if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size())
                                throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
                            const bool durations = h.tokenDurations.size() == h.ySequence.size();
                            for (std::size_t i = 0; i < h.ySequence.size(); ++i)
                                result.tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durations ? h.tokenDurations[i] : 0});
                        }
                    }
                } catch (...) {
                    // An exception escaping a thread would end the program. Storing it also means
                    // that a result is still pushed, so the count of tasks in flight stays true.
                    result.error = std::current_exception();
                }
                finished.push(std::move(result));
            };
            // One worker gains nothing from a thread of its own: the chunk runs
            // here, without a thread start and hand-over per chunk.
            if (pool.size() == 1) {
                task();
            } else {
                tasks.emplace_back(std::move(task));
            }
            // A chunk that ran inline has already pushed its result, but it counts as in flight
            // until it is collected.
            inFlight += 1;
            chunkIndex += 1;
            if (reachesEnd) break;
            // Progress follows the chunks handed out, which with several workers may not be
            // finished yet. The chunk that reaches the end breaks out above and reports nothing
            // here.
            if (progressHandler) progressHandler(std::clamp(static_cast<double>(chunkEnd) / static_cast<double>(total), 0.0, 1.0));
            if (chunkIndex < starts.size()) {
                current = starts[chunkIndex];
            } else {
                // When the planned starts run out before the audio does, chunks continue at the
                // plain stride.
                current = {s + layout.strideSamples, false};
            }
            s = current.start;
            if (freeWorkers.empty() && inFlight > 0) collectNextResult();
        }
        while (inFlight > 0) {
            orvanta::platform::throwIfStopped(stop);
            collectNextResult();
        }
    } catch (...) {
        // Threads must be finished before the exception unwinds the objects they refer to.
        stopAndJoin();
        throw;
    }
    stopAndJoin();

    std::vector<std::vector<ChunkToken>> chunks;
    for (auto& slot : slots) {
        if (slot) chunks.push_back(std::move(*slot));
    }
    std::vector<ChunkToken> joined;
    if (chunks.size() == 1) {
        joined = enforceMonotonicTimestamps(std::move(chunks.front()));
    } else if (chunks.size() > 1) {
        const auto seams = manager.seamVocabulary();
        const Vocabulary& vocabulary = seams->vocabulary;
        const auto& safe = seams->spliceSafeTokenIds;
        const auto& variants = seams->caseVariantIds;
        joined = chunks.front();
        // Merges from left to right, so each chunk meets everything joined so far and the seams
        // are handled in time order.
        for (std::size_t i = 1; i < chunks.size(); ++i) joined = mergeChunks(joined, chunks[i], safe, variants);
        joined = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(joined)), vocabulary);
        // Runs after all workers have been joined, so the manager is free for the extra decodes.
        // Gaps exist only between two tokens, hence the size test.
        if (manager.config().seamGapRepair && joined.size() > 1) {
            joined = repairSeamGaps(joined, manager, layers, 240000, manager.config().seamGapRepairMinGapSeconds, std::nullopt,
                                    safe, vocabulary, language, stop);
        }
    }
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();

    return assembleResult(manager, joined, processingTime);
}

// Spreads the tokens over parallel arrays that share one index, the form in which the manager
// takes them.
ASRResult ChunkProcessor::assembleResult(AsrManager& manager, const std::vector<ChunkToken>& tokens, double processingTime) const {
    std::vector<std::int64_t> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const auto& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    ASRResult result;
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    // Text made up only of blanks counts as empty for the confidence.
    const bool isEmpty = result.text.find_first_not_of(" \t\r\n") == std::string::npos;
    result.confidence = manager.calculateConfidence(ids.size(), isEmpty, confidences);
    // The length of the whole recording in seconds, including trailing silence that was not
    // decoded.
    result.duration = static_cast<double>(totalSamples_) / static_cast<double>(manager.config().sampleRate);
    result.processingTime = processingTime;
    return result;
}

}  // namespace nimbrel
