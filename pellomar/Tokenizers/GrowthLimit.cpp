/*
 * Works out a ceiling for the output of a tokenizer stage from the size of its input, and reports
 * sizes beyond it as a TokenizerError.
 */
#include "pellomar/Tokenizers/GrowthLimit.hpp"

#include <limits>

namespace pellomar::tokenizers {

GrowthLimit GrowthLimit::forInput(std::size_t size) noexcept {
    constexpr std::size_t floor = 4096;
    constexpr std::size_t factor = 16;
    // Dividing the headroom keeps floor + factor * size from wrapping; larger sizes saturate. An
    // input of 100 gives 4096 + 1600 = 5696.
    if (size > (std::numeric_limits<std::size_t>::max() - floor) / factor) {
        return GrowthLimit(std::numeric_limits<std::size_t>::max());
    }
    return GrowthLimit(floor + factor * size);
}

void GrowthLimit::check(std::size_t size) const {
    if (size > maximum_) {
        exceeded();
    }
}

void GrowthLimit::exceeded() const {
    throw TokenizerError(
        TokenizerError::TooLong{"the tokenizer files make it grow past " + std::to_string(maximum_) + " bytes or tokens"});
}

void GrowthLimit::check(const std::vector<std::string>& pieces) const {
    std::size_t total = 0;
    for (const auto& piece : pieces) {
        total += piece.size();
    }
    check(total);
}

TokenizerError tooLong(const RegexLimitError& error) {
    return TokenizerError(TokenizerError::TooLong{error.what()});
}

}  // namespace pellomar::tokenizers
