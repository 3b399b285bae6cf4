#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace nimbrel {

// The frame decode paths and speculative blank decoding live in
// NemotronMultilingualChunkDecoder; a chunk gets one over this recogniser's
// graphs, decoder state, transcript, bias and counters.
NemotronMultilingualChunkDecoder StreamingNemotronMultilingualAsrManager::chunkDecoder() {
    return NemotronMultilingualChunkDecoder(models_, decoderState_, transcript_, vocabulary_.bias.get(), stats_);
}

}  // namespace nimbrel
