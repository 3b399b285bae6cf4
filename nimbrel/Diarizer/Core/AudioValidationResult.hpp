#pragma once

#include <string>
#include <vector>

namespace nimbrel {

// Outcome of checking audio before diarisation; issues is empty when valid.
struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;
};

}  // namespace nimbrel
