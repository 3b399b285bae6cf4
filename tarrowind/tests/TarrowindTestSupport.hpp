/*
 * Gives tests a scope that collects log lines, conversions between float vectors and
 * half-precision arrays, and a tokenizer driven by a map from ids to text. A captured log takes
 * over the shared logger while it lives, so the tested code needs no extra hook and the test reads
 * the lines afterwards. The tokenizer builds both its text and its word groups from the same map
 * lookup.
 */
#pragma once

// Shared helpers of the Whisper package's tests: captured log lines,
// half-precision logits, and a tokenizer whose decoding is a fixed table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pellomar/Utilities/Logging.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/Signal/Float16.hpp"
#include "tarrowind/Core/WhisperTokenizer.hpp"

namespace tarrowind::testing {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;
using orvanta::platform::signal::Float16;

// Captures the package's log lines (every level) for the scope.
class CapturedLog {
public:
    // The callback holds a pointer to this object, so the object must stay at one address; its
    // mutex already rules out copying and moving.
    CapturedLog() {
        pellomar::Logging::shared().setLogLevel(pellomar::Logging::LogLevel::debug);
        pellomar::Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    // Takes the callback away before the members it writes to are destroyed. The logger ends with
    // no callback and level none, whatever was set before, so two captures must not overlap.
    ~CapturedLog() {
        pellomar::Logging::shared().setLoggingCallback(nullptr);
        pellomar::Logging::shared().setLogLevel(pellomar::Logging::LogLevel::none);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string& line) const {
        // Works on a copy, so the lock is held only while copying. An entry counts only when it
        // equals the argument in full.
        const auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    bool containsPrefix(const std::string& prefix) const {
        for (const auto& line : lines()) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Half-precision logits [1, 1, V] from single-precision values.
inline MLMultiArray halfLogits(const std::vector<float>& values) {
    MLMultiArray array({1, 1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::float16);
    auto* data = array.data<Float16>();
    for (std::size_t i = 0; i < values.size(); ++i) data[i] = Float16(values[i]);
    return array;
}

// Reads the elements as one flat list, whatever the shape; the array must hold float16 values.
inline std::vector<float> readLogits(const MLMultiArray& array) {
    std::vector<float> out(static_cast<std::size_t>(array.count()));
    const auto* data = array.data<Float16>();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(data[i]);
    return out;
}

// NaN and plus infinity give false.
inline bool isForbidden(float logit) {
    return std::isinf(logit) && logit < 0;
}

// A tokenizer with small special ids whose decoding joins fixed strings.
// Words start at pieces that begin with a space, at special ids and at lone
// punctuation.
class TableTokenizer : public WhisperTokenizer {
public:
    explicit TableTokenizer(std::map<int, std::string> pieces, SpecialTokens special = {})
        : pieces_(std::move(pieces)), special_(special) {}

    std::vector<int> encode(std::string_view) const override { return {}; }
    // Ids missing from the table add nothing.
    std::string decode(const std::vector<int>& tokens) const override {
        std::string text;
        for (int token : tokens) {
            auto found = pieces_.find(token);
            if (found != pieces_.end()) text += found->second;
        }
        return text;
    }
    std::optional<int> convertTokenToId(std::string_view) const override { return std::nullopt; }
    std::optional<std::string> convertIdToToken(int) const override { return std::nullopt; }
    SpecialTokens specialTokens() const override { return special_; }
    std::set<int> allLanguageTokens() const override { return {}; }
    WordTokens splitToWordTokens(const std::vector<int>& tokenIds) const override {
        WordTokens out;
        for (int token : tokenIds) {
            // Pieces " he", "llo" and "," with ordinary ids give the words " hello" and ",": the
            // first two ids share one group and the comma opens its own.
            const std::string piece = decode({token});
            // The check for an empty list also keeps back() below from running on an empty vector.
            const bool starts = token >= special_.specialTokenBegin || out.words.empty() ||
                                (!piece.empty() && piece.front() == ' ') ||
                                (piece.size() == 1 && std::ispunct(static_cast<unsigned char>(piece[0])));
            if (starts) {
                out.words.push_back(piece);
                out.wordTokens.push_back({token});
            } else {
                out.words.back() += piece;
                out.wordTokens.back().push_back(token);
            }
        }
        return out;
    }

private:
    std::map<int, std::string> pieces_;
    SpecialTokens special_;
};

}  // namespace tarrowind::testing
