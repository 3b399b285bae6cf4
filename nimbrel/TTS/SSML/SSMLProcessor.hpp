#pragma once

#include "nimbrel/TTS/SSML/TtsPhoneticOverride.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct SSMLProcessingResult {
    std::string text;
    // Sorted by word index.
    std::vector<TtsPhoneticOverride> phoneticOverrides;
    bool operator==(const SSMLProcessingResult&) const = default;
};

struct SSMLProcessor {
    // Plain text for the front end from text with a small SSML subset: a
    // phoneme element leaves its content and records its pronunciation, a sub
    // element becomes its alias, a say-as element the interpreter's words.
    // Other markup and entities pass through as written. Never fails; any
    // thread may call it.
    static SSMLProcessingResult process(std::string_view text);
};

}  // namespace nimbrel
