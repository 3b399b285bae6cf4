#pragma once

#include "platform/Audio/PcmBuffer.hpp"
#include "platform/ML/MLModel.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrel {

// What every streaming recogniser offers; each one runs one call at a time.
class StreamingAsrManager {
public:
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager() = default;
    virtual std::string displayName() const = 0;
    virtual void loadModels() = 0;
    virtual void appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) = 0;
    virtual void processBufferedAudio() = 0;
    // The final transcript.
    virtual std::string finish() = 0;
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() const = 0;
};

enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};
inline constexpr std::array<StreamingModelVariant, 11> allStreamingModelVariants{
    StreamingModelVariant::parakeetEou160ms,      StreamingModelVariant::parakeetEou320ms,      StreamingModelVariant::parakeetEou1280ms,
    StreamingModelVariant::nemotron2240ms,        StreamingModelVariant::nemotron1120ms,        StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms, StreamingModelVariant::parakeetUnified1120ms, StreamingModelVariant::parakeetUnified320ms,
    StreamingModelVariant::parakeetUnified640ms,  StreamingModelVariant::parakeetUnifiedOffline15s};

std::string_view displayName(StreamingModelVariant variant) noexcept;

// No streaming recogniser of the variant's family is part of this build.
class StreamingRecognizerUnavailable : public std::runtime_error {
public:
    explicit StreamingRecognizerUnavailable(StreamingModelVariant variant);
    StreamingModelVariant variant() const noexcept { return variant_; }

private:
    StreamingModelVariant variant_;
};

// Makes (without loading models) the streaming recogniser of a variant.
// Throws StreamingRecognizerUnavailable while the package has none of the
// variant's family.
std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace nimbrel
