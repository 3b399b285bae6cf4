#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct BrisquelFormsErrorCases {
    struct InvalidOptionCount {
        std::int64_t count = 0;
        bool operator==(const InvalidOptionCount&) const = default;
    };
    struct EmptyOption {
        std::int64_t index = 0;
        bool operator==(const EmptyOption&) const = default;
    };
    struct InvalidModel {
        std::string message;
        bool operator==(const InvalidModel&) const = default;
    };
    struct InvalidOutput {
        std::string message;
        bool operator==(const InvalidOutput&) const = default;
    };
    struct EmptyContext {
        bool operator==(const EmptyContext&) const = default;
    };
    using Case = std::variant<InvalidOptionCount, EmptyOption, InvalidModel, InvalidOutput, EmptyContext>;
};

class BrisquelFormsError : public orvanta::platform::TypedError<BrisquelFormsError, BrisquelFormsErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
    bool operator==(const BrisquelFormsError& other) const { return kind() == other.kind(); }
};

struct BrisquelFormsResult {
    std::int64_t selectedIndex = 0;
    std::string selectedOption;
    // Softmax of the logits over the given options only; sums to 1.
    std::vector<float> probabilities;
    // The model's own probabilities for the given options.
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;
    bool operator==(const BrisquelFormsResult&) const = default;
};

// A request as the model reads it: UTF-8 bytes fed as byte + 1, 0 after them.
struct BrisquelFormsInput {
    static constexpr std::size_t contextByteLimit = 224;
    static constexpr std::size_t optionByteLimit = 96;
    static constexpr std::size_t maximumOptions = 32;

    std::array<std::int32_t, contextByteLimit> contextIds{};
    std::array<std::int32_t, maximumOptions * optionByteLimit> optionIds{};
    std::array<std::int32_t, maximumOptions> optionMask{};
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;

    // Throws emptyContext, invalidOptionCount, emptyOption.
    BrisquelFormsInput(const std::string& context, const std::vector<std::string>& options);
};

// The model's two outputs, checked, with probabilities recomputed over the
// live options.
struct BrisquelFormsOutput {
    std::int64_t selectedIndex = 0;
    std::vector<float> logits;
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;

    // Throws invalidOutput.
    BrisquelFormsOutput(const std::vector<float>& logits, const std::vector<float>& rawProbabilities, std::int64_t optionCount);
};

}  // namespace nimbrel
