#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"

namespace nimbrel {

ASRResult AsrManager::transcribeLong(std::span<const float> samples, std::optional<Language> language, std::chrono::steady_clock::time_point start,
                                     std::stop_token stop) {
    auto source = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(samples.begin(), samples.end()));
    const ChunkProcessor processor(source, static_cast<std::int64_t>(samples.size()));
    return processor.process(*this, start, {}, language, std::move(stop));
}

}  // namespace nimbrel
