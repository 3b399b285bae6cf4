#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <stdexcept>

namespace nimbrel {

namespace {

// The caller's samples, read in place for the length of one call.
class BorrowedSampleSource final : public AudioSampleSource {
public:
    explicit BorrowedSampleSource(std::span<const float> samples) : samples_(samples) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        if (offset < 0 || count < 0 || offset + count > sampleCount()) throw std::out_of_range("sample range outside the audio");
        std::copy_n(samples_.begin() + offset, count, destination);
    }

private:
    std::span<const float> samples_;
};

}  // namespace

ASRResult AsrManager::transcribeLong(std::span<const float> samples, std::optional<Language> language, std::chrono::steady_clock::time_point start,
                                     std::stop_token stop) {
    auto source = std::make_shared<BorrowedSampleSource>(samples);
    const ChunkProcessor processor(source, static_cast<std::int64_t>(samples.size()));
    return processor.process(*this, start, {}, language, std::move(stop));
}

}  // namespace nimbrel
