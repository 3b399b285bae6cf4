#pragma once

#include <string_view>

namespace nimbrel {

struct TtsConstants {
    // The voice used when a caller names none.
    static constexpr std::string_view recommendedVoice = "af_heart";
};

}  // namespace nimbrel
