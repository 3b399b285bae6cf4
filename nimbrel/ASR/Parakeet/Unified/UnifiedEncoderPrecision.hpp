#pragma once

#include <string>
#include <string_view>

// The catalogue picks the unified encoder files by precision, so the type lives in the base.
#include "nimbrel/Shared/ModelOptions.hpp"

namespace nimbrel {

// What both unified recognisers log when an int8 encoder fails to load.
inline std::string unifiedInt8LoadFailureMessage(std::string_view underlyingError) {
    return "int8 unified encoder failed to load. On some devices it cannot build an execution plan on any compute unit "
           "even from an intact download \u2014 retry with encoderPrecision: .fp16. Underlying error: " +
           std::string(underlyingError);
}

}  // namespace nimbrel
