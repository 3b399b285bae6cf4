/*
 * Checks how speech models on disk are found, named, measured and deleted through the static
 * functions of ModelStorage. Each test first builds a StorageRoots, which points the XDG data and
 * cache variables into a temporary directory, and then fakes an install by writing a small file at
 * the path ModelStorage reports. The roots must therefore exist before the first ModelStorage
 * call, or the paths would come from the real user environment.
 */
#include <gtest/gtest.h>

#include "app/Transcription/ModelStorage.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::modelStorageTests {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// dir comes first because both variables are built from its path. Destruction runs the other way,
// so the variables go before the directory they point into.
struct StorageRoots {
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
};

TEST(ModelStorage, NothingInstalledListsNothing) {
    StorageRoots roots;
    EXPECT_TRUE(ModelStorage::items().empty());
    EXPECT_EQ(ModelStorage::size(ModelStorage::compileCacheFolder()), 0);
    EXPECT_FALSE(ModelStorage::parakeetInstalled());
    // Clearing is stricter than measuring: a missing cache folder has size 0 but makes
    // clearCompileCache throw.
    EXPECT_THROW(ModelStorage::clearCompileCache(), std::filesystem::filesystem_error);
}

// The settings' variant when it is installed, else the shipped model (nothing
// to download), else the variant, to fetch.
TEST(ModelStorage, WhisperChoiceFallsBackOnTheShippedModel) {
    StorageRoots roots;
    const auto shipped = roots.dir.path() / "share" / "openai_whisper-tiny.en";
    writeFile(shipped / "TextDecoder.mlmodelc" / "model.onnx", "x");
    const std::string wanted = "openai_whisper-large-v3-v20240930_turbo_632MB";

    auto choice = ModelStorage::whisperChoice(wanted, shipped);
    // The name is the last component of the shipped folder, and both flags are set, matching the
    // two remarks in the label below.
    EXPECT_EQ(choice, (ModelStorage::WhisperChoice{"openai_whisper-tiny.en", shipped, true, true}));
    EXPECT_EQ(ModelStorage::whisperLabel(choice), "Whisper tiny.en (anglais seulement, fourni avec Orva)");

    choice = ModelStorage::whisperChoice(wanted, roots.dir.path() / "nothing-here");
    // With neither folder present, the wanted name is kept and the empty path says there is
    // nothing to load yet.
    EXPECT_EQ(choice, (ModelStorage::WhisperChoice{wanted, {}, false, false})) << "to be downloaded";
    EXPECT_EQ(ModelStorage::whisperLabel(choice), "Whisper large-v3-v20240930_turbo_632MB");

    writeFile(ModelStorage::whisperRepositoryFolder() / wanted / "TextDecoder.mlmodelc" / "model.onnx", "x");
    choice = ModelStorage::whisperChoice(wanted, shipped);
    EXPECT_EQ(choice, (ModelStorage::WhisperChoice{wanted, ModelStorage::whisperRepositoryFolder() / wanted, false, false}))
        << "an installed variant wins";

    const std::pair<std::string, std::string> sizes[] = {
        {"openai_whisper-base.en", "base.en"}, {"openai_whisper-small", "small"}, {"my-model", "my-model"}, {"", ""}};
    // Only the "openai_whisper-" prefix is cut off; a name without it, even an empty one, comes
    // back unchanged.
    for (const auto& [variant, size] : sizes) EXPECT_EQ(ModelStorage::whisperSize(variant), size);
    writeFile(ModelStorage::whisperRepositoryFolder() / "openai_whisper-base.en" / "x", "x");
    EXPECT_TRUE(ModelStorage::whisperChoice("openai_whisper-base.en", {}).englishOnly);
    EXPECT_FALSE(ModelStorage::whisperChoice("openai_whisper-base", {}).englishOnly);
}

TEST(ModelStorage, FindsModelsWhereTheSpeechPackageCachesThem) {
    StorageRoots roots;
    const auto models = roots.dir.path() / "data" / "Nimbrel" / "Models";
    EXPECT_EQ(ModelStorage::parakeetFolder(), models / "parakeet-tdt-0.6b-v3-coreml");
    EXPECT_EQ(ModelStorage::sileroFolder(), models / "silero-vad-coreml");
    // The 10000 bytes give the size check below something to measure; that check is a lower bound,
    // so a size counted in whole disk blocks passes too.
    writeFile(models / "parakeet-tdt-0.6b-v3-coreml" / "Encoder.mlmodelc" / "model.onnx", std::string(10000, 'x'));
    writeFile(models / "silero-vad-coreml" / "vad.mlmodelc" / "model.onnx", "x");
    const auto whisper = ModelStorage::whisperRepositoryFolder();
    writeFile(whisper / "variant-a" / "AudioEncoder.mlmodelc" / "model.onnx", "x");
    writeFile(whisper / "stray.txt", "not a model");

    EXPECT_TRUE(ModelStorage::parakeetInstalled());
    EXPECT_FALSE(ModelStorage::parakeetQuorraInstalled());
    auto items = ModelStorage::items();
    // The stray file next to the variant folder must not become a fourth item. This is an ASSERT
    // since the lines below index the list.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "parakeet");
    EXPECT_EQ(items[0].name, "Parakeet TDT v3");
    EXPECT_GE(items[0].bytes, 10000);
    EXPECT_EQ(items[1].id, "silero");
    EXPECT_EQ(items[2].id, "whisper-variant-a");
    EXPECT_EQ(items[2].name, "Whisper — variant-a");

    ModelStorage::remove(items[0]);
    EXPECT_FALSE(ModelStorage::parakeetInstalled());
    // items is a snapshot taken before the removal, so its first entry now names a folder that is
    // gone, and removing it again throws.
    EXPECT_THROW(ModelStorage::remove(items[0]), std::filesystem::filesystem_error);
}

TEST(ModelStorage, WhisperVariantNamesStayInsideTheRepositoryFolder) {
    StorageRoots roots;
    writeFile(ModelStorage::whisperRepositoryFolder() / "plain-file", "x");
    // This folder really exists, so "../outside" is refused for its form and not because nothing
    // is there.
    writeFile(ModelStorage::whisperRepositoryFolder().parent_path() / "outside" / "x", "x");
    EXPECT_TRUE(ModelStorage::whisperInstalled("plain-file")) << "a plain file counts";
    // Joined to the repository path, "" and "." would mean the repository itself, ".." its parent,
    // and "/etc" would replace the path altogether.
    for (const char* name : {"../outside", "", ".", "..", "/etc"}) EXPECT_FALSE(ModelStorage::whisperInstalled(name)) << name;
}

TEST(ModelStorage, ClearsTheCompileCache) {
    StorageRoots roots;
    writeFile(ModelStorage::compileCacheFolder() / "a" / "b.bin", std::string(5000, 'y'));
    EXPECT_GT(ModelStorage::size(ModelStorage::compileCacheFolder()), 0);
    ModelStorage::clearCompileCache();
    EXPECT_FALSE(std::filesystem::exists(ModelStorage::compileCacheFolder()));
}

}  // namespace
}  // namespace orvanta::modelStorageTests
