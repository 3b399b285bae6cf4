/*
 * Ties each chunk duration to its raw milliseconds, model folder name and repository.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace nimbrel {

std::optional<NemotronChunkSize> nemotronChunkSizeFromRaw(std::int64_t raw) noexcept {
    // Comparing with the listed sizes, instead of casting, keeps a raw value such as 1000 from
    // becoming an enumerator without a name.
    for (const auto size : allNemotronChunkSizes)
        if (toRaw(size) == raw) return size;
    return std::nullopt;
}

std::string subdirectory(NemotronChunkSize size) {
    return "nemotron_coreml_" + std::to_string(toRaw(size)) + "ms";
}

Repo repo(NemotronChunkSize size) noexcept {
    switch (size) {
        case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    // Reached only by a value cast from outside the three enumerators.
    return Repo::nemotronStreaming2240;
}

}  // namespace nimbrel
