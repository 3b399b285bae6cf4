/*
 * Forces the blank id of a given configuration to 1024 and carries the other listed settings over.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"

namespace nimbrel {

namespace {

ASRConfig withBlank1024(const ASRConfig& given) {
    if (given.tdtConfig.blankId == 1024) return given;
    TdtConfig tdt = given.tdtConfig;
    tdt.blankId = 1024;
    // Settings go by position here, so their order must match the ASRConfig constructor.
    return ASRConfig(given.sampleRate, tdt, given.encoderHiddenSize, given.parallelChunkConcurrency, given.streamingEnabled,
                     given.streamingThreshold, given.melChunkContextOverride, given.dualDecodeArbitration);
}

}  // namespace

TdtDecoderV2::TdtDecoderV2(const ASRConfig& given) : config(withBlank1024(given)) {}

}  // namespace nimbrel
