/*
 * Holds the helpers around audio input: a JSON form for channel modes, a blocking queue that
 * carries sample buffers from producer to consumer, and the conversion of samples into
 * fixed-length model windows or raw image pixels. The queue's state is guarded by one mutex, and
 * it ends once, by finish() or cancel(). Windows borrow memory from a small shared pool and return
 * it when their array is released.
 */
#include "tarrowind/Core/Audio/AudioProcessing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellomar/Utilities/Logging.hpp"

namespace tarrowind {

// Channel 2 becomes {"specificChannel":{"_0":2}}. A sum over channels 0 and 1 becomes
// {"sumChannels":{"_0":[0,1]}}; without a list the inner object is empty, which decodeChannelMode
// reads back as no list.
std::string encodeChannelMode(const ChannelMode& mode) {
    nlohmann::json json = nlohmann::json::object();
    if (const auto* specific = std::get_if<SpecificChannel>(&mode)) {
        json["specificChannel"] = {{"_0", specific->channel}};
    } else {
        const auto& sum = std::get<SumChannels>(mode);
        nlohmann::json inner = nlohmann::json::object();
        if (sum.channels) inner["_0"] = *sum.channels;
        json["sumChannels"] = inner;
    }
    return json.dump();
}

namespace {

// An integer JSON value that fits an int (an unsigned one past the signed
// range would otherwise wrap to a negative channel).
bool isInt(const nlohmann::json& value) {
    // Unsigned values go first because the library also reports them as integers, and reading a
    // huge one as signed would wrap.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    }
    return value.is_number_integer() && value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
           value.get<std::int64_t>() <= std::numeric_limits<int>::max();
}

}  // namespace

ChannelMode decodeChannelMode(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which fails the object
    // check below.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) throw ChannelModeDecodingError("The data is not a keyed object.");
    const bool specific = json.contains("specificChannel");
    const bool sum = json.contains("sumChannels");
    // Equal flags mean that both keys or neither are present. Other keys are ignored.
    if (specific == sum) throw ChannelModeDecodingError("Invalid number of keys found, expected one.");
    if (specific) {
        const auto& inner = json.at("specificChannel");
        if (!inner.is_object() || !inner.contains("_0")) {
            throw ChannelModeDecodingError("No value associated with key \"_0\".");
        }
        const auto& value = inner.at("_0");
        if (!isInt(value)) {
            throw ChannelModeDecodingError("Expected to decode Int for key \"_0\".");
        }
        return SpecificChannel{value.get<int>()};
    }
    const auto& inner = json.at("sumChannels");
    if (!inner.is_object()) throw ChannelModeDecodingError("Expected a keyed object for \"sumChannels\".");
    // A missing or null list means no list was given, which stays distinct from an empty array.
    if (!inner.contains("_0") || inner.at("_0").is_null()) return SumChannels{std::nullopt};
    const auto& list = inner.at("_0");
    if (!list.is_array()) throw ChannelModeDecodingError("Expected to decode Array<Int> for key \"_0\".");
    std::vector<int> channels;
    for (const auto& entry : list) {
        if (!isInt(entry)) {
            throw ChannelModeDecodingError("Expected to decode Int in \"_0\".");
        }
        channels.push_back(entry.get<int>());
    }
    return SumChannels{std::move(channels)};
}

// Has to be set before the stream ends, since terminate() is what calls it.
void AudioSampleStream::setTerminationHandler(TerminationHandler handler) {
    std::lock_guard lock(mutex_);
    onTermination_ = std::move(handler);
}

// Samples that arrive after the end are dropped.
void AudioSampleStream::yield(std::vector<float> samples) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    items_.push_back(std::move(samples));
    ready_.notify_one();
}

// Expects the lock to be held and returns with it released. The handler runs unlocked, so it can
// call back into the stream without a deadlock, and it is moved out first, so it runs at most
// once.
void AudioSampleStream::terminate(std::unique_lock<std::mutex>& lock) {
    ended_ = true;
    // Wakes every waiting reader, since each of them has to see the end.
    ready_.notify_all();
    auto handler = std::move(onTermination_);
    onTermination_ = nullptr;
    lock.unlock();
    if (handler) handler();
}

// Only the first end counts, so a later error is discarded. Buffers already queued stay available
// to next().
void AudioSampleStream::finish(std::exception_ptr error) {
    std::unique_lock lock(mutex_);
    if (ended_) return;
    error_ = std::move(error);
    terminate(lock);
}

void AudioSampleStream::cancel() {
    std::unique_lock lock(mutex_);
    // Comes before the ended_ check, so cancelling after finish() still discards what was queued.
    items_.clear();
    if (ended_) return;
    terminate(lock);
}

// Blocks until there is a buffer or the stream has ended. Queued buffers are handed out before the
// end is reported as nullopt; error() then tells a failure from a normal finish.
std::optional<std::vector<float>> AudioSampleStream::next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || ended_; });
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
}

std::exception_ptr AudioSampleStream::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

namespace {

// Window buffers kept for the next window once every array on them is gone:
// a fresh 30 s window is almost 2 MB, and fresh memory costs a page fault per
// page on first touch, every window. A few buffers at most are kept.
class WindowBuffers {
public:
    // Array deleters hold their own reference, so the pool outlives this static for as long as an
    // array still needs it.
    static std::shared_ptr<WindowBuffers> shared() {
        static const auto pool = std::make_shared<WindowBuffers>();
        return pool;
    }

    void* take(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                // Only an exact size match is reused. The memory still holds its old contents, so
                // the caller must overwrite all of it.
                if (it->bytes != bytes) continue;
                void* memory = it->memory;
                kept_.erase(it);
                return memory;
            }
        }
        // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128,
        // and 0 becomes 64.
        void* memory = std::aligned_alloc(64, std::max<std::size_t>(64, (bytes + 63) / 64 * 64));
        if (memory == nullptr) throw std::bad_alloc();
        return memory;
    }

    // The size must be the one passed to take(), as later matches rely on it. When the pool is
    // full, the buffer returned longest ago is freed.
    void give(void* memory, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        if (kept_.size() == kKept) {
            std::free(kept_.front().memory);
            kept_.erase(kept_.begin());
        }
        kept_.push_back({memory, bytes});
    }

    ~WindowBuffers() {
        for (const auto& buffer : kept_) std::free(buffer.memory);
    }

private:
    struct Buffer {
        void* memory;
        std::size_t bytes;
    };
    static constexpr std::size_t kKept = 4;
    std::mutex mutex_;
    std::vector<Buffer> kept_;
};

}  // namespace

// A recorder that only knows whole snapshots; AudioProcessor copies no more than asked.
std::size_t AudioProcessing::audioSampleCount() const {
    return audioSamples().size();
}

// The range is half-open and clamped: with 100 samples, 90 to 200 returns the last 10, and a start
// at or past the end returns none.
std::vector<float> AudioProcessing::audioSamples(std::size_t from, std::size_t to) const {
    auto samples = audioSamples();
    to = std::min(to, samples.size());
    if (from >= to) return {};
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::optional<MLMultiArray> padOrTrimAudio(std::span<const float> samples, std::int64_t startAt,
                                           std::int64_t toLength, bool /*saveSegment*/) {
    const auto count = static_cast<std::int64_t>(samples.size());
    // Empty input is rejected here too, since no start index is below a count of zero.
    if (startAt < 0 || startAt >= count) {
        pellomar::Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    if (toLength < 1) {
        pellomar::Logging::error("Length must be at least 1");
        return std::nullopt;
    }
    // Comparing against the remaining count avoids overflow in startAt + toLength. With 500
    // samples, start 400 and length 200, end is 500: 100 samples are copied and 100 zeros follow.
    const std::int64_t end = toLength > count - startAt ? count : startAt + toLength;
    const auto copied = static_cast<std::size_t>(end - startAt);
    const auto length = static_cast<std::size_t>(toLength);
    auto* data = static_cast<float*>(WindowBuffers::shared()->take(length * sizeof(float)));
    MLMultiArray array(data, {toLength}, orvanta::platform::ml::MLMultiArrayDataType::float32, {1},
                       [pool = WindowBuffers::shared(), bytes = length * sizeof(float)](void* p) { pool->give(p, bytes); });
    std::memcpy(data, samples.data() + startAt, copied * sizeof(float));
    // A recycled buffer still contains an earlier window, so the padding must be cleared
    // explicitly.
    std::memset(data + copied, 0, (length - copied) * sizeof(float));
    return array;
}

std::optional<WaveformImage> createWaveformImage(std::span<const float> samples, double width, double height) {
    // The negated comparisons also reject NaN. The upper bound keeps the casts and the size
    // arithmetic below in range.
    if (!(width >= 1) || !(height >= 1) || width > 1 << 20 || height > 1 << 20) return std::nullopt;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    // One float supplies the four bytes of one pixel, so w * h samples are needed; extra ones are
    // ignored.
    if (samples.size() < w * h) return std::nullopt;
    WaveformImage image;
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.bytesPerRow = static_cast<int>(w * 4);
    image.pixels.resize(static_cast<std::size_t>(w * h * 4));
    // Copies the floats' bytes unchanged, without scaling them to colour values.
    std::memcpy(image.pixels.data(), samples.data(), image.pixels.size());
    return image;
}

}  // namespace tarrowind
