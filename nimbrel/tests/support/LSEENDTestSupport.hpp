#pragma once

// Helpers of the LS-EEND tests: the fixture model's metadata, generated
// ONNX models (lseend_fixtures.py) and reference features.
#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// The geometry lseend_fixtures.py uses by default: 8 kHz, 0.1 s frames,
// 10-frame chunks, 4 frames of delay.
inline LSEENDMetadata fixtureMetadata() {
    LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 2;
    m.sampleRate = 8000;
    m.maxNspks = 2;
    m.hopLength = 80;
    m.winLength = 200;
    m.nMels = 23;
    m.contextSize = 10;
    m.subsampling = 10;
    m.convDelay = 4;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 1;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

inline std::filesystem::path lseendFixtureScript() {
    return orvanta::testing::sourcePath("nimbrel/tests/support/lseend_fixtures.py");
}

// Writes the model folder `folder` (e.g. ".../ls_eend_ch_300ms.mlmodelc").
inline std::filesystem::path makeLSEENDModel(const std::filesystem::path& folder, const std::vector<std::string>& options = {}) {
    return runFixtureScript("lseend_fixtures.py", "model", folder, options);
}

}  // namespace nimbrel::testsupport

#include "platform/ML/FakeModelBackend.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>

namespace nimbrel::testsupport {

// An LS-EEND model written in C++: call k (from 1) writes probs[t][s] =
// k x 100 + t x 10 + s through whatever strides the probability tensor has,
// and every state output = state input + 1. It notes whether any state
// output shared memory with a state input, and can fail its n-th call.
struct FakeLSEEND {
    LSEENDMetadata metadata = fixtureMetadata();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> aliased = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> failOnCall = std::make_shared<std::atomic<int>>(0);

    orvanta::platform::ml::FakeModel model() const {
        namespace ml = orvanta::platform::ml;
        ml::FakeModel fake;
        nlohmann::json config = metadata;
        fake.description.creatorDefinedMetadata["config"] = config.dump();
        for (const char* name : {"probs", "enc_kv_new", "enc_scale_new", "enc_conv_cache_new", "cnn_window_new", "dec_kv_new", "dec_scale_new"}) {
            ml::MLFeatureDescription d;
            d.name = name;
            d.type = ml::MLFeatureType::multiArray;
            fake.description.outputDescriptionsByName[name] = d;
        }
        fake.predictWithOptions = [calls = calls, aliased = aliased, failOnCall = failOnCall](
                                      const ml::MLFeatureProvider& input, ml::MLState*, const ml::MLPredictionOptions& options) {
            const int k = ++*calls;
            if (*failOnCall == k) throw ml::MLModelError(ml::MLModelError::Code::generic, "the fake model fails this call");
            ml::MLDictionaryFeatureProvider out;
            const auto& probs = options.outputBackings.at("probs");
            const auto& shape = probs.shape();
            for (std::int64_t t = 0; t < shape[1]; ++t)
                for (std::int64_t s = 0; s < shape[2]; ++s) {
                    const std::int64_t index[] = {0, t, s};
                    probs.setValue(index, k * 100.0 + t * 10.0 + s);
                }
            out.set("probs", ml::MLFeatureValue(probs));
            for (const char* name : {"enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale"}) {
                const auto in = input.featureValue(name)->multiArrayValue();
                const auto& next = options.outputBackings.at(std::string(name) + "_new");
                for (const auto& [other, backing] : options.outputBackings) {
                    (void)other;
                    if (backing.dataPointer() == in->dataPointer()) *aliased = true;
                }
                for (std::int64_t i = 0; i < in->count(); ++i) next.setValue(i, in->value(i) + 1.0);
                out.set(std::string(name) + "_new", ml::MLFeatureValue(next));
            }
            return out;
        };
        return fake;
    }
};

}  // namespace nimbrel::testsupport
