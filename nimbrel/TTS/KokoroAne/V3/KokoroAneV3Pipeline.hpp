#pragma once

#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace nimbrel {

// The runtime of the version 3 Kokoro checkpoint: every model of the chain,
// the static (bucketed) Albert and decoder sizes, and the native source, all
// loaded at construction and unchanged afterwards. One synthesis runs at a
// time. Shared by reference, never copied.
class KokoroAneV3Pipeline {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using MLComputeUnits = orvanta::platform::ml::MLComputeUnits;

    struct Result {
        std::vector<float> samples;  // 24 kHz, 600 per frame
        std::int64_t acousticFrames = 0;
        std::vector<std::int32_t> predictedDurations;
        std::map<std::string, double> timings;  // milliseconds by model key, plus "NativeSource"
        bool usedFastVocoder = false;
    };

    // Loads the three installation folders (root + "base", "fast",
    // "decoder"). A model present only as "<Name>.mlpackage" is copied once
    // into "<Name>.mlmodelc" beside it. Throws the native source's errors,
    // folder listing errors, KokoroAneV3Error missingModel ("Static buckets"
    // or a bundle name) and the model layer's errors.
    KokoroAneV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory);
    KokoroAneV3Pipeline(const KokoroAneV3Pipeline&) = delete;
    KokoroAneV3Pipeline& operator=(const KokoroAneV3Pipeline&) = delete;

    // 2 to 512 ids of 0 to 177, 256 finite style values (timbre, then
    // prosody), a speed that travels as a half-precision number. Throws
    // KokoroAneV3Error, the model layer's errors, and CancellationError when
    // `stop` is requested before a prediction.
    Result synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed, std::stop_token stop = {});

    const std::map<std::string, MLModel>& models() const noexcept { return models_; }
    const std::vector<std::int64_t>& albertBuckets() const noexcept { return albertBuckets_; }
    const std::vector<std::int64_t>& decoderBuckets() const noexcept { return decoderBuckets_; }
    const KokoroAneV3NativeSource& source() const noexcept { return source_; }

    // Bucket sizes of the "<prefix><n>.mlmodelc" / ".mlpackage" entries of a
    // folder, ascending and distinct. A folder that cannot be listed throws.
    static std::vector<std::int64_t> buckets(const std::filesystem::path& folder, const std::string& prefix);
    // Loads "<name>.mlmodelc", first copying "<name>.mlpackage" there when
    // only the package exists (checked, then moved into place in one step).
    static MLModel open(const std::filesystem::path& folder, const std::string& name, MLComputeUnits computeUnits, bool lowPrecision);

    // An fp16 [1, T] or [1, C, T] array cut or zero-padded to `length` along
    // its last axis. Anything else: KokoroAneV3Error invalidInput.
    static MLMultiArray resizeTime(const MLMultiArray& array, std::int64_t length);

private:
    Result run(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed, const std::stop_token& stop);

    static KokoroAneV3NativeSource loadSource(const std::filesystem::path& fastDirectory);

    KokoroAneV3NativeSource source_;
    std::vector<std::int64_t> albertBuckets_;
    std::vector<std::int64_t> decoderBuckets_;
    std::map<std::string, MLModel> models_;
    std::mutex lock_;
};

}  // namespace nimbrel
