#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/LLM/LLMBackend.hpp"

namespace orvanta {

// Prices in US dollars per million tokens.
struct ModelPrice {
    double input = 0;
    double output = 0;

    // Prompt tokens read from the provider's prompt cache.
    double cacheRead() const noexcept { return input * 0.1; }
    // Prompt tokens written into the provider's prompt cache.
    double cacheWrite() const noexcept { return input * 1.25; }

    bool operator==(const ModelPrice&) const = default;
};

namespace Pricing {

// Exact model name to price. Local model tags are absent: they cost nothing.
const std::unordered_map<std::string, ModelPrice>& table();

// Any other "claude-" model, dated variants of the listed names included.
inline constexpr ModelPrice unknownClaudePrice{5, 25};

// What one call cost, in US dollars; 0 for models that are not billed.
double cost(std::string_view model, const LLMUsage& usage);

}  // namespace Pricing

// Totals of one tracker taken together.
struct CostSnapshot {
    LLMUsage usage;
    double cost = 0;
    std::int64_t calls = 0;
};

// Running totals of the completed LLM calls of the process and the spending
// cap test. Shared by every LLM feature; every member is safe from any thread.
class CostTracker {
public:
    explicit CostTracker(double capUSD);
    CostTracker(const CostTracker&) = delete;
    CostTracker& operator=(const CostTracker&) = delete;

    // Counts one completed call, even one that takes the total past the cap.
    void record(std::string_view model, const LLMUsage& usage);
    // The same, for an answer of `backend`: one that is not billed (the
    // offline stand-in) is not a call to count.
    void record(const LLMBackend& backend, std::string_view model, const LLMUsage& usage);

    CostSnapshot snapshot() const;
    // True when a cap is set (> 0) and the cost so far has reached it.
    bool capReached() const;
    // Zeroes the totals; the cap is kept.
    void reset();

    // "<calls> appel(s) · <tokens> tok · ≈ $<cost>", e.g. "3 appels · 12.3k tok · ≈ $0.0042".
    std::string summary() const;

    // Spending cap in US dollars; 0 or less means no cap. Settable at any time
    // from any thread; takes effect at the next capReached.
    double capUSD() const noexcept { return capUSD_.load(std::memory_order_relaxed); }
    void setCapUSD(double value) noexcept { capUSD_.store(value, std::memory_order_relaxed); }

private:
    mutable std::mutex lock_;
    LLMUsage usage_;
    double cost_ = 0;
    std::int64_t calls_ = 0;
    std::atomic<double> capUSD_;
};

}  // namespace orvanta
