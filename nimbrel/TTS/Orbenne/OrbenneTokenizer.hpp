#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// Phoneme text to the text encoder's token ids, from the model bundle's
// tokens.txt ("token<TAB>id" per line, one Unicode scalar per phoneme token,
// "_" the pad). Immutable after loading.
class OrbenneTokenizer {
public:
    using TokenMap = std::map<std::string, std::int64_t, std::less<>>;

    // Reads and checks the file; throws OrbenneError (tokenizerFailed).
    explicit OrbenneTokenizer(const std::filesystem::path& tokensFile);

    // One id per Unicode scalar found in the vocabulary; scalars outside it
    // are dropped with one warning per call. No pad, bos or eos is added.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // The ids of the token strings found in the vocabulary, in order; others
    // are dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const TokenMap& tokenToId() const noexcept { return tokenToId_; }
    std::int64_t padId() const noexcept { return padId_; }
    std::size_t vocabSize() const noexcept { return tokenToId_.size(); }

private:
    TokenMap tokenToId_;
    std::int64_t padId_ = 0;
};

}  // namespace nimbrel
