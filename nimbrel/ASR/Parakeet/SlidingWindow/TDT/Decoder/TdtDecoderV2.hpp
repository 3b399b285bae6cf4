#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

namespace nimbrel {

// The settings of models whose blank token is 1024; they decode with TdtDecoderV3.
struct TdtDecoderV2 {
    ASRConfig config;
    explicit TdtDecoderV2(const ASRConfig& given);
};

}  // namespace nimbrel
