#pragma once

#include "core/LLM/LLMBackend.hpp"

namespace orvanta {

// A backend that answers from a fixed table without any model service, word
// by word like a real stream: "ANSWER: Canberra (pas Sydney)." when the
// trigger of the request names australie, "ANSWER: Ottawa." for canada,
// "NONE" otherwise. Stateless; serves concurrent requests.
class MockBackend final : public LLMBackend {
public:
    static constexpr LLMUsage fixedUsage{100, 10, 0, 0};

    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop = {}) override;
    void prewarm() noexcept override {}
    bool billed() const noexcept override { return false; }

    // The answer the table gives for a request's user text.
    static std::string_view answer(std::string_view user);
};

}  // namespace orvanta
