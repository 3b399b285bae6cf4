/*
 * Puts the encoder's caches at the start of a stream and drops whatever was computed ahead for an
 * earlier position.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualEncoderCaches.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

namespace nimbrel {

void NemotronMultilingualEncoderCaches::reset(const NemotronMultilingualStreamingConfig& config,
                                              const std::optional<orvanta::platform::ml::MLModel>& encoder) {
    auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
    cacheChannel = std::move(caches.channel);
    cacheTime = std::move(caches.time);
    cacheLen = std::move(caches.len);
    // Made only for an encoder that declares state; the chunk pipeline takes the presence of
    // encoderState as the sign to run the stateful call.
    if (encoder && !encoder->modelDescription().stateDescriptionsByName.empty()) encoderState = encoder->makeState();
    if (cacheLen) cacheLen->setValue(std::int64_t{0}, 1.0);
    melCache.reset();
    prefetchedMel.reset();
    clearPrefetchSlots();
}

bool NemotronMultilingualEncoderCaches::ready() const { return (cacheChannel && cacheTime && cacheLen) || encoderState; }

// The tag is left in place: the pipeline reads it only after finding prefetchedEncoded set.
void NemotronMultilingualEncoderCaches::clearPrefetchSlots() {
    prefetchedEncoded.reset();
    prefetchedEncoderProj.reset();
    prefetchedCacheChannel.reset();
    prefetchedCacheTime.reset();
    prefetchedCacheLen.reset();
}

}  // namespace nimbrel
