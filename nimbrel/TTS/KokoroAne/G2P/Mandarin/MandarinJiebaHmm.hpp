#pragma once

// Four-state HMM word segmentation (begin, middle, end, single) of runs of Han
// characters, with a Viterbi search whose ties are settled by fixed rules.

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

inline constexpr int toRaw(JiebaHmmState state) { return static_cast<int>(state); }
std::optional<JiebaHmmState> jiebaHmmStateFromRaw(int raw);

class MandarinJiebaHmmTables {
public:
    struct LoadErrorCases {
        struct Truncated {
            std::string name;
        };
        struct WrongSize {
            std::string name;
            std::int64_t expected = 0;
            std::int64_t actual = 0;
        };
        using Case = std::variant<Truncated, WrongSize>;
    };

    class LoadError : public orvanta::platform::TypedError<LoadError, LoadErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    using Row = std::array<double, 4>;
    // Keyed by the character's one Unicode scalar.
    using Emissions = std::unordered_map<char32_t, Row>;

    struct Encoded {
        std::string start;
        std::string trans;
        std::string emit;
    };

    static constexpr double unknownCharLogProb = -3.14e38;

    MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emissions emit);
    // From the bytes of jieba_hmm_start.bin, jieba_hmm_trans.bin and jieba_hmm_emit.bin.
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    const Row& start() const { return start_; }
    const std::array<Row, 4>& trans() const { return trans_; }
    const Emissions& emit() const { return emit_; }

    Encoded encoded() const;

    bool operator==(const MandarinJiebaHmmTables&) const = default;

private:
    Row start_{};
    std::array<Row, 4> trans_{};
    Emissions emit_;
};

class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

    const MandarinJiebaHmmTables& tables() const { return tables_; }
    // The words of one run, in order; joined they give back the text.
    std::vector<std::string> segment(std::string_view text) const;

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace nimbrel
