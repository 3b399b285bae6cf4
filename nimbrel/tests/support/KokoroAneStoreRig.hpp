#pragma once

// A Kokoro model store over a temporary repository folder: the seven stage
// folders (their models registered with the fake model backend), a
// vocabulary and a few voices, and a backend that counts what the store asks.

#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using Clock = std::chrono::steady_clock;

inline void writeBytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A raw voice file whose every value is `value`.
inline std::string voiceBytes(float value) {
    std::string bytes(KokoroAneVoicePack::rawByteCount, '\0');
    for (std::size_t i = 0; i < KokoroAneVoicePack::elementCount; ++i) std::memcpy(bytes.data() + i * 4, &value, 4);
    return bytes;
}

// A repository folder with the seven stage folders, a vocabulary and voices,
// and a backend that counts what the store asks of it. The models themselves
// are registered with the fake model backend.
struct KokoroAneStoreRig {
    TempDir root;
    fs::path repo = root / "repo";
    std::vector<ml::FakeModelBackend::Registration> registrations;
    std::mutex mutex;
    int ensureModelsCalls = 0;
    std::vector<std::string> voicesFetched;
    std::map<std::string, ml::MLModelConfiguration> configurations;
    std::function<void()> duringEnsureModels = [] {};
    Clock::time_point now = Clock::now();

    KokoroAneStoreRig() {
        for (const KokoroAneStage stage : allKokoroAneStages) {
            fs::create_directories(repo / bundleName(stage));
            registrations.push_back(
                ml::FakeModelBackend::registerModel(std::string(bundleName(stage)), ml::FakeModel{{}, {}}));
        }
        writeBytes(repo / "vocab.json", R"({"a": 1, "b": 2, ".": 3, " ": 4, "ɾ": 5, "T": 6, "ˈ": 7, "ʌ": 8, "ə": 9, "ɹ": 10, "t": 11, ",": 12})");
        for (const char* voice : {"af_heart", "af_bella", "ff_siwis", "jf_alpha", "ef_dora"})
            writeBytes(repo / (std::string(voice) + ".bin"), voiceBytes(voice[3] == 'b' ? 2.0f : 1.0f));
    }

    KokoroAneModelStore::Backend backend() {
        KokoroAneModelStore::Backend b;
        b.ensureModels = [this](KokoroAneVariant, const std::optional<fs::path>&) {
            {
                std::lock_guard lock(mutex);
                ++ensureModelsCalls;
            }
            duringEnsureModels();
            return repo;
        };
        b.ensureVoicePack = [this](const std::string& voice, const fs::path& from, KokoroAneVariant) {
            std::lock_guard lock(mutex);
            voicesFetched.push_back(voice);
            return from / (voice + ".bin");
        };
        b.loadModel = [this](const fs::path& file, const ml::MLModelConfiguration& configuration) {
            {
                std::lock_guard lock(mutex);
                configurations[file.filename().string()] = configuration;
            }
            return ml::MLModel::load(file, configuration);
        };
        b.repositoryDirectory = [this](KokoroAneVariant, const std::optional<fs::path>&) { return repo; };
        b.now = [this] { return now; };
        return b;
    }

    std::unique_ptr<KokoroAneModelStore> store(KokoroAneVariant variant = KokoroAneVariant::english) {
        return std::make_unique<KokoroAneModelStore>(root.path(), KokoroAneComputeUnits::aneTailGpu(), variant, KokoroAneVersion::legacy, backend());
    }
};

}  // namespace nimbrel::testsupport
