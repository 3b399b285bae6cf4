/*
 * Describes the model repositories from one constexpr table. entry() uses the numeric value of a
 * Repo as the row index, and most RepoInfo functions read a column of that row, with a fallback
 * where an empty column stands for a default. allRepos() and repoFromRaw() walk the rows instead
 * and hand out the Repo stored in each. Views taken from the table point at string literals, so
 * they stay valid for the whole run and need no lock.
 */
#include "nimbrel/Repo.hpp"

namespace nimbrel {

namespace {

struct Entry {
    // Has to equal the row's own index: allRepos() and repoFromRaw() hand this value out while
    // entry() goes by position, so a misplaced row would answer for the wrong repository.
    Repo repo;
    // Must be unique, since repoFromRaw() returns the first match, and must begin with "Halvena/",
    // since name() cuts that many characters without looking.
    std::string_view raw;
    std::string_view folder;      // empty: the name
    // Fill this whenever subPath is set: left empty, remotePath() would return raw with the
    // subfolder still on it, such as "Halvena/kokoro-82m-coreml/ANE".
    std::string_view remote;      // empty: "Halvena/" + name
    std::string_view subPath;     // empty: none
    // The public hub's repository holds models this build loads (model
    // folders with model.onnx). None does yet: theirs are compiled for
    // another platform. Set it for a repository once it publishes them.
    bool loadableHere = false;
};

// A new enumerator needs its row at the matching position. Too many rows fail to compile, but too
// few leave blank ones at the end, whose empty raw would make name() throw inside noexcept and end
// the program. For kokoroAne the blank folder yields "kokoro-82m-coreml/ANE", the remote is
// "Halvena/kokoro-82m-coreml" and the subfolder "ANE".
constexpr std::array<Entry, kRepoCount> kEntries{{
    {Repo::brisquelForms, "Halvena/brisquel-forms-coreml", "", "", ""},
    {Repo::vad, "Halvena/silero-vad-coreml", "", "", ""},
    {Repo::clarivane, "Halvena/clarivane-coreml", "", "", ""},
    {Repo::parakeetV3, "Halvena/parakeet-tdt-0.6b-v3-coreml", "", "", ""},
    {Repo::parakeetVelmo, "Halvena/parakeet-velmo-coreml", "", "", ""},
    {Repo::parakeetQuorra, "Halvena/parakeet-quorra-coreml", "", "", ""},
    {Repo::tessaro2, "Halvena/tessaro-2-coreml", "", "", ""},
    {Repo::parakeetV2, "Halvena/parakeet-tdt-0.6b-v2-coreml", "", "", ""},
    {Repo::parakeetCtc110m, "Halvena/parakeet-ctc-110m-coreml", "", "", ""},
    {Repo::parakeetCtc06b, "Halvena/parakeet-ctc-0.6b-coreml", "", "", ""},
    {Repo::senseVoiceSmall, "Halvena/sensevoice-small-coreml", "sensevoice-small", "", ""},
    {Repo::campPlus, "Halvena/campplus-coreml", "", "", ""},
    {Repo::fsmnVad, "Halvena/fsmn-vad-coreml", "", "", ""},
    {Repo::paraformerLargeZh, "Halvena/paraformer-large-zh-coreml", "", "", ""},
    {Repo::parakeetJa, "Halvena/parakeet-0.6b-ja-coreml", "parakeet-ja", "", ""},
    {Repo::parakeetEou160, "Halvena/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms",
     "Halvena/parakeet-realtime-eou-120m-coreml", "160ms"},
    {Repo::parakeetEou320, "Halvena/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms",
     "Halvena/parakeet-realtime-eou-120m-coreml", "320ms"},
    {Repo::parakeetEou1280, "Halvena/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms",
     "Halvena/parakeet-realtime-eou-120m-coreml", "1280ms"},
    {Repo::nemotronStreaming2240, "Halvena/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron-streaming/2240ms", "Halvena/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms"},
    {Repo::nemotronStreaming1120, "Halvena/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-streaming/1120ms", "Halvena/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms"},
    {Repo::nemotronStreaming560, "Halvena/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms",
     "Halvena/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms"},
    {Repo::parakeetUnified, "Halvena/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b", "", ""},
    {Repo::nemotronMultilingual, "Halvena/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual",
     "", ""},
    {Repo::diarizer, "Halvena/speaker-diarization-coreml", "", "", ""},
    {Repo::kokoro, "Halvena/kokoro-82m-coreml", "kokoro", "", ""},
    {Repo::kokoroAne, "Halvena/kokoro-82m-coreml/ANE", "", "Halvena/kokoro-82m-coreml", "ANE"},
    {Repo::kokoroAneZh, "Halvena/kokoro-82m-coreml/ANE-zh", "", "Halvena/kokoro-82m-coreml", "ANE-zh"},
    {Repo::kokoroAneJa, "Halvena/kokoro-82m-coreml/ANE-ja", "", "Halvena/kokoro-82m-coreml", "ANE-ja"},
    {Repo::sortformer, "Halvena/diar-streaming-sortformer-coreml", "sortformer", "", ""},
    {Repo::nemotron3Diarization, "Halvena/nemotron-3-diarization-coreml", "", "", ""},
    {Repo::lseendAmi, "Halvena/ls-eend-coreml/optimized/ami", "ls-eend/ami", "Halvena/ls-eend-coreml", "optimized/ami"},
    {Repo::lseendCallHome, "Halvena/ls-eend-coreml/optimized/ch", "ls-eend/ch", "Halvena/ls-eend-coreml", "optimized/ch"},
    {Repo::lseendDihard2, "Halvena/ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "Halvena/ls-eend-coreml",
     "optimized/dih2"},
    {Repo::lseendDihard3, "Halvena/ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "Halvena/ls-eend-coreml",
     "optimized/dih3"},
    {Repo::pocketTts, "Halvena/pocket-tts-coreml", "", "", ""},
    {Repo::multilingualG2p, "Halvena/charsiu-g2p-byt5-coreml", "", "", ""},
    {Repo::parakeetTdtCtc110m, "Halvena/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", "", ""},
    {Repo::cohereTranscribeCoreml, "Halvena/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8",
     "Halvena/cohere-transcribe-03-2026-coreml", "q8"},
    {Repo::canary1bV2, "Halvena/canary-1b-v2-coreml", "canary-1b-v2", "", ""},
    {Repo::styletts2, "Halvena/StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "Halvena/StyleTTS-2-coreml",
     "iteration_3/compiled"},
    {Repo::supertonic3, "Halvena/supertonic-3-coreml", "supertonic-3", "", ""},
    {Repo::neuTts, "Halvena/neutts-2e-coreml", "neutts-2e", "", ""},
    {Repo::orbenne, "Halvena/orbenne-coreml", "orbenne", "", ""},
    {Repo::cantrelleMicro, "Halvena/cantrelle-v2-coreml/micro", "", "Halvena/cantrelle-v2-coreml", "micro"},
    {Repo::cantrelleNano, "Halvena/cantrelle-v2-coreml/nano", "", "Halvena/cantrelle-v2-coreml", "nano"},
    {Repo::morviqueInt8, "Halvena/morvique-8m-coreml/int8", "", "Halvena/morvique-8m-coreml", "int8"},
    {Repo::morviqueFp32, "Halvena/morvique-8m-coreml/fp32", "", "Halvena/morvique-8m-coreml", "fp32"},
    {Repo::chatterbox, "Halvena/chatterbox-multilingual-coreml", "chatterbox-multilingual", "", ""},
    {Repo::chatterboxNano, "Halvena/chatterbox-nano-coreml", "chatterbox-nano", "", ""},
}};

constexpr std::string_view kOrganisationPrefix = "Halvena/";

// The index is not checked, so repo must be a declared value below kRepoCount.
const Entry& entry(Repo repo) noexcept { return kEntries[static_cast<std::size_t>(repo)]; }

}  // namespace

const std::array<Repo, kRepoCount>& allRepos() noexcept {
    // Filled by the first call, which C++ guards against concurrent callers, and shared by later
    // ones. The order is that of the table.
    static const std::array<Repo, kRepoCount> all = [] {
        std::array<Repo, kRepoCount> out{};
        for (std::size_t i = 0; i < kRepoCount; ++i) out[i] = kEntries[i].repo;
        return out;
    }();
    return all;
}

std::string_view toRaw(Repo repo) noexcept { return entry(repo).raw; }

// Exact, case-sensitive match on the full text: "Halvena/kokoro-82m-coreml" gives kokoro, the same
// with "/ANE" gives kokoroAne, and a name without the prefix gives nothing.
std::optional<Repo> repoFromRaw(std::string_view raw) noexcept {
    for (const Entry& e : kEntries)
        if (e.raw == raw) return e.repo;
    return std::nullopt;
}

// Skips the prefix's 8 characters: "Halvena/silero-vad-coreml" gives "silero-vad-coreml". The
// result is a view into the same literal, not a copy.
std::string_view RepoInfo::name(Repo repo) noexcept { return entry(repo).raw.substr(kOrganisationPrefix.size()); }

// Not a unique key: kokoro and kokoroAne both yield "Halvena/kokoro-82m-coreml" and differ in
// subPath().
std::string_view RepoInfo::remotePath(Repo repo) noexcept {
    const Entry& e = entry(repo);
    return e.remote.empty() ? e.raw : e.remote;
}

std::optional<std::string_view> RepoInfo::subPath(Repo repo) noexcept {
    const Entry& e = entry(repo);
    if (e.subPath.empty()) return std::nullopt;
    return e.subPath;
}

std::string_view RepoInfo::folderName(Repo repo) noexcept {
    const Entry& e = entry(repo);
    // Either form may hold a slash and so name nested folders, as "parakeet-eou-streaming/160ms"
    // does.
    return e.folder.empty() ? name(repo) : e.folder;
}

// Only diarizer departs from "main". Revision overrides are not consulted here;
// ModelRegistry::mapRevision() applies them to the default it is given.
std::string_view RepoInfo::revision(Repo repo) noexcept { return repo == Repo::diarizer ? kDiarizerRevision : "main"; }

// False for every repository as long as the rows stop at subPath; a sixth value in a row turns it
// on.
bool RepoInfo::loadableFromPublicHub(Repo repo) noexcept { return entry(repo).loadableHere; }

}  // namespace nimbrel
