#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The model repositories of the speech package on the model hub: one case per
// downloadable model set. Each case knows its hub repository, the folder
// inside it that holds its files, its local folder and the revision to fetch.
enum class Repo {
    brisquelForms,
    vad,
    clarivane,
    parakeetV3,
    parakeetVelmo,
    parakeetQuorra,
    tessaro2,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    orbenne,
    cantrelleMicro,
    cantrelleNano,
    morviqueInt8,
    morviqueFp32,
    chatterbox,
    chatterboxNano,
};

inline constexpr std::size_t kRepoCount = 49;

// Every case, in declaration order.
const std::array<Repo, kRepoCount>& allRepos() noexcept;

// The repository id with its optional trailing path ("Halvena/…").
std::string_view toRaw(Repo repo) noexcept;
// The case whose raw value equals `raw` exactly.
std::optional<Repo> repoFromRaw(std::string_view raw) noexcept;

struct RepoInfo {
    // The raw value without "Halvena/".
    static std::string_view name(Repo repo) noexcept;
    // The hub repository id ("Halvena/<repository>"), without a path inside it.
    static std::string_view remotePath(Repo repo) noexcept;
    // The folder inside the hub repository that holds the case's files.
    static std::optional<std::string_view> subPath(Repo repo) noexcept;
    // The case's folder under the models directory; may hold "/".
    static std::string_view folderName(Repo repo) noexcept;
    // "main", or a pinned commit for the diariser.
    static std::string_view revision(Repo repo) noexcept;
    // Whether the public hub's repository holds models this build can load
    // (model folders holding model.onnx). None does today: the hub serves
    // them compiled for another platform. See ModelHub::servesLoadableModels
    // for other sources.
    static bool loadableFromPublicHub(Repo repo) noexcept;
};

// The commit the diariser's files are fetched from.
inline constexpr std::string_view kDiarizerRevision = "8c2f4a1d9e6b3f5a7c0d2e4f6a8b1c3d5e7f9a0b";

}  // namespace nimbrel
