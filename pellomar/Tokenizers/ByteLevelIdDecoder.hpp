#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace pellomar::tokenizers {

class BPETokenizer;
class ByteLevelDecoder;

// Ids straight to text for a byte-level pipeline: the bytes each token
// stands for are worked out once, so decoding appends them and checks the
// UTF-8 of each run between added tokens, as ByteLevelDecoder does on the
// joined token strings. Immutable once built.
class ByteLevelIdDecoder {
public:
    ByteLevelIdDecoder(const BPETokenizer& model, const ByteLevelDecoder& decoder,
                       const std::unordered_set<int>& specialTokenIds);

    // The decoded text of `ids` (special ids left out when `skipSpecialTokens`)
    // in `out`, before the pipeline's clean-up; false, with `out` undefined,
    // when an id needs the general road: its token holds characters outside
    // the byte-level alphabet (their grapheme clusters may reach over into a
    // neighbour's), or it lies outside the ids known here.
    bool decode(const std::vector<int>& ids, bool skipSpecialTokens, std::string& out) const;

private:
    enum class Kind : std::uint8_t { none, bytes, added, other };
    struct Entry {
        std::uint32_t offset = 0;  // into bytes_
        std::uint32_t length = 0;
        Kind kind = Kind::none;
        bool special = false;
        bool whole = false;  // its bytes are well-formed UTF-8 on their own
    };
    static constexpr std::size_t slack = 16;

    std::vector<Entry> entries_;  // by id, from 0
    std::string bytes_;  // with `slack` spare bytes at its end
};

}  // namespace pellomar::tokenizers
