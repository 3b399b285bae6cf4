#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta {

// One single-turn request to a language model.
struct LLMRequest {
    // Passed to the backend unchanged (a cloud model name or a local model tag).
    std::string model;
    // The system prompt as separate blocks: stable text first, changing text after.
    std::vector<std::string> systemBlocks;
    // The one user message; history and context are assembled into it by the caller.
    std::string user;
    // Upper bound on the number of output tokens.
    std::int64_t maxTokens = 0;
    // One flag per system block, set by the builder: true marks the
    // application's own fixed text, which may leave unmasked in confidential
    // mode. Marking travels with the block, so dropping an empty block never
    // lets another slide into a trusted position; any mismatch in length
    // means nothing is trusted.
    std::vector<bool> trustedBlocks;

    bool isTrustedBlock(std::size_t index) const {
        return trustedBlocks.size() == systemBlocks.size() && index < trustedBlocks.size() && trustedBlocks[index];
    }
};

}  // namespace orvanta
