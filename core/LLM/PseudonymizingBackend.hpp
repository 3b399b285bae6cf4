#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/LLM/LLMBackend.hpp"
#include "core/Pseudonymizer.hpp"

namespace orvanta {

// Restores the tokens of one request in the model's streamed answer. The last
// 28 characters are always kept back while the stream runs, and the cut never
// falls inside a token that may still be arriving (after an unclosed square
// bracket, ASCII or full-width, or inside a run of letters, digits,
// underscores and backslashes), so no token is ever emitted in pieces.
// push() and finish() may be called from any thread; `emit` is never called
// with the lock held.
class StreamingUnmasker {
public:
    static constexpr std::size_t holdBack = 28;

    // `pseudonymizer`: the request's pseudonymiser once masking is done.
    explicit StreamingUnmasker(Pseudonymizer pseudonymizer);

    // Takes a piece of the answer; may call `emit` once with restored text.
    void push(std::string_view piece, const LLMBackend::TextCallback& emit);
    // Calls `emit` once with the rest of the restored text, when there is any.
    void finish(const LLMBackend::TextCallback& emit);

private:
    const Pseudonymizer pseudonymizer_;
    std::mutex mutex_;
    std::string pending_;
};

// Wraps another backend for confidential mode: each request is masked with a
// fresh pseudonymiser (known person and company names registered) before it
// reaches the wrapped backend, and the answer is unmasked while it streams.
// System blocks the request marks as trusted (the application's own fixed
// text) pass unchanged; every other block and the user text are masked, with
// one numbering across all of them. Holds no per-request state.
class PseudonymizingBackend final : public LLMBackend {
public:
    PseudonymizingBackend(std::shared_ptr<LLMBackend> inner, std::vector<std::string> knownNames,
                          std::vector<std::string> knownCompanies, PseudonymizerServices services = {});

    // Returns the wrapped backend's usage. Throws LLMError, sending nothing,
    // when the request cannot be masked safely; errors of the wrapped backend
    // pass unchanged, and the answer text still held back is then dropped.
    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop = {}) override;
    void prewarm() noexcept override;
    bool billed() const noexcept override { return inner_->billed(); }

    // The message (inside the LLM error's text) when masking is refused.
    static constexpr std::string_view maskingRefusedMessage =
        "mode confidentiel, masquage impossible : la requête n'a pas été envoyée";

private:
    std::shared_ptr<LLMBackend> inner_;
    std::vector<std::string> names_;
    std::vector<std::string> companies_;
    PseudonymizerServices services_;
};

}  // namespace orvanta
