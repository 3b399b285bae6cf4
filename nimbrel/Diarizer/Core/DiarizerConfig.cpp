#include "nimbrel/Diarizer/Core/DiarizerConfig.hpp"

namespace nimbrel {

const DiarizerConfig& DiarizerConfig::defaultConfig() {
    static const DiarizerConfig defaults{};
    return defaults;
}

}  // namespace nimbrel
