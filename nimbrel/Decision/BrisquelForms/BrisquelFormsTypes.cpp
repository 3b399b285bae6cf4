/*
 * Checks and converts what goes into and comes out of an option-choosing model, and words the
 * errors. The input constructor packs a context and its options into fixed, zero-padded integer
 * arrays and records which texts were cut; the output constructor validates two 32-slot result
 * vectors, then derives probabilities and the winning index from the live logits. Both report a
 * broken rule by throwing a BrisquelFormsError, whose text comes from describe.
 */
#include "nimbrel/Decision/BrisquelForms/BrisquelFormsTypes.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

struct DescribeBrisquelError {
    std::string operator()(const BrisquelFormsError::InvalidOptionCount& c) const {
        return "BRISQUEL-FORMS requires 2\u201332 options; received " + std::to_string(c.count) + ".";
    }
    // The index is zero-based, so an empty second option is reported as option 1.
    std::string operator()(const BrisquelFormsError::EmptyOption& c) const {
        return "BRISQUEL-FORMS option " + std::to_string(c.index) + " is empty.";
    }
    std::string operator()(const BrisquelFormsError::InvalidModel& c) const { return "Invalid BRISQUEL-FORMS model: " + c.message; }
    std::string operator()(const BrisquelFormsError::InvalidOutput& c) const { return "Invalid BRISQUEL-FORMS output: " + c.message; }
    std::string operator()(const BrisquelFormsError::EmptyContext&) const { return "BRISQUEL-FORMS requires a nonempty context."; }
};

BrisquelFormsError brisquelOutputError(std::string message) {
    return BrisquelFormsError(BrisquelFormsError::InvalidOutput{std::move(message)});
}

// Writes byte + 1 of at most `limit` bytes; true when the text is longer.
bool feedBytes(const std::string& text, std::size_t limit, std::int32_t* out) {
    const auto n = std::min(text.size(), limit);
    // Going through unsigned char keeps bytes from 0x80 up positive: 0xC3 becomes 196, not -60.
    // The added one leaves 0 free to mean padding.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

}  // namespace

std::string BrisquelFormsError::describe(const Case& c) { return std::visit(DescribeBrisquelError{}, c); }

BrisquelFormsInput::BrisquelFormsInput(const std::string& context, const std::vector<std::string>& options) {
    if (context.empty()) throw BrisquelFormsError(BrisquelFormsError::EmptyContext{});
    const auto count = static_cast<std::int64_t>(options.size());
    if (count < 2 || count > static_cast<std::int64_t>(maximumOptions))
        throw BrisquelFormsError(BrisquelFormsError::InvalidOptionCount{count});
    contextWasTruncated = feedBytes(context, contextByteLimit, contextIds.data());
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].empty()) throw BrisquelFormsError(BrisquelFormsError::EmptyOption{static_cast<std::int64_t>(i)});
        // Each option owns a fixed run of 96 slots, so option 2 starts at slot 192 however short
        // the ones before it are.
        if (feedBytes(options[i], optionByteLimit, optionIds.data() + i * optionByteLimit))
            truncatedOptionIndices.push_back(static_cast<std::int64_t>(i));
        optionMask[i] = 1;
    }
}

BrisquelFormsOutput::BrisquelFormsOutput(const std::vector<float>& allLogits, const std::vector<float>& raw, std::int64_t optionCount) {
    if (optionCount < 2 || optionCount > 32 || allLogits.size() != 32 || raw.size() != 32)
        throw brisquelOutputError("Unexpected output size");
    // Must come before the range test: a NaN compares false with both bounds and would pass it.
    const auto finite = [](float v) { return std::isfinite(v); };
    if (!std::all_of(allLogits.begin(), allLogits.end(), finite) || !std::all_of(raw.begin(), raw.end(), finite))
        throw brisquelOutputError("Model outputs contain a nonfinite value");
    if (std::any_of(raw.begin(), raw.end(), [](float p) { return p < 0.0f || p > 1.0f; }))
        throw brisquelOutputError("Probabilities must be between zero and one");
    const auto live = static_cast<std::size_t>(optionCount);
    if (std::any_of(raw.begin() + static_cast<std::ptrdiff_t>(live), raw.end(), [](float p) { return p != 0.0f; }))
        throw brisquelOutputError("Padded options received probability mass");
    logits.assign(allLogits.begin(), allLogits.begin() + static_cast<std::ptrdiff_t>(live));
    if (logits.empty()) throw brisquelOutputError("No live logits");
    // Subtracting the largest logit makes the top term exp(0) = 1, so nothing overflows and the
    // sum is at least 1. Logits 1000 and 999 give terms 1 and 0.368, hence about 0.731 and 0.269.
    const double m = *std::max_element(logits.begin(), logits.end());
    std::vector<double> e(live);
    double sum = 0;
    for (std::size_t i = 0; i < live; ++i) {
        e[i] = std::exp(static_cast<double>(logits[i]) - m);
        sum += e[i];
    }
    probabilities.resize(live);
    for (std::size_t i = 0; i < live; ++i) probabilities[i] = static_cast<float>(e[i] / sum);
    // On a tie the lowest index wins, because max_element returns the first maximum.
    selectedIndex = std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin();
    rawProbabilities.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(live));
}

}  // namespace nimbrel
