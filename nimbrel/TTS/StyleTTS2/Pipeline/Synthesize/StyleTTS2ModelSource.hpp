#pragma once

#include "platform/ML/MLModel.hpp"

namespace nimbrel {

// Where the synthesiser takes its models from: the model store implements it
// (and tests hand in their own). Accessors return loaded models (copies share
// them) or throw StyleTTS2Error::notInitialized when absent. Implementations
// are safe to call from several threads.
class StyleTTS2ModelSource {
public:
    virtual ~StyleTTS2ModelSource() = default;

    virtual orvanta::platform::ml::MLModel textEncoder() = 0;
    virtual orvanta::platform::ml::MLModel refEncoder() = 0;
    virtual orvanta::platform::ml::MLModel durationPredictor() = 0;
    virtual orvanta::platform::ml::MLModel fusedF0nHarSource() = 0;
    virtual orvanta::platform::ml::MLModel decoderPre() = 0;
    virtual orvanta::platform::ml::MLModel decoderUpsample() = 0;

    // The BERT model / fused diffusion sampler whose token axis fits
    // `tokenCount`: the default-length model up to defaultBertTokens, else
    // the bucket model (fetched and loaded on first demand). Above the
    // largest bucket: StyleTTS2Error::noBucketAvailable.
    virtual orvanta::platform::ml::MLModel bertModel(int tokenCount) = 0;
    virtual orvanta::platform::ml::MLModel samplerModel(int tokenCount) = 0;

    // The smallest bucket size not below `tokenCount`, or noBucketAvailable.
    virtual int resolveBucket(int tokenCount) = 0;
};

}  // namespace nimbrel
