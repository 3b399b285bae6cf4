#include "pellomar/Tokenizers/ByteLevelIdDecoder.hpp"

#include "pellomar/Tokenizers/BPETokenizer.hpp"
#include "pellomar/Tokenizers/Decoder.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <algorithm>
#include <string_view>
#include <cstring>

namespace pellomar::tokenizers {

ByteLevelIdDecoder::ByteLevelIdDecoder(const BPETokenizer& model, const ByteLevelDecoder& decoder,
                                       const std::unordered_set<int>& specialTokenIds) {
    const int largest = model.largestId().value_or(-1);
    // Ids spread far beyond the vocabulary's size are left to the general road.
    if (static_cast<std::size_t>(largest) >= 2 * model.vocabCount() + 65536) {
        return;
    }
    entries_.resize(static_cast<std::size_t>(largest + 1));
    for (int id = 0; id <= largest; ++id) {
        Entry& entry = entries_[static_cast<std::size_t>(id)];
        entry.special = specialTokenIds.count(id) != 0;
        const auto token = model.convertIdToToken(id);
        if (!token) {
            continue;
        }
        const std::size_t offset = bytes_.size();
        if (decoder.addedTokens().count(*token) != 0) {
            entry.kind = Kind::added;
            bytes_ += *token;
        } else if (unicode::isValidUtf8(*token)) {
            entry.kind = Kind::bytes;
            for (std::size_t i = 0; i < token->size();) {
                const auto byte = byteForScalar(unicode::nextScalar(*token, i));
                if (!byte) {
                    entry.kind = Kind::other;
                    break;
                }
                bytes_.push_back(static_cast<char>(*byte));
            }
        } else {
            entry.kind = Kind::other;
        }
        if (entry.kind == Kind::other) {
            bytes_.resize(offset);
            continue;
        }
        entry.offset = static_cast<std::uint32_t>(offset);
        entry.length = static_cast<std::uint32_t>(bytes_.size() - offset);
        entry.whole = unicode::isValidUtf8(std::string_view(bytes_).substr(offset));
    }
    bytes_.append(slack, '\0');
}

bool ByteLevelIdDecoder::decode(const std::vector<int>& ids, bool skipSpecialTokens, std::string& out) const {
    // Tokens are copied into room made ahead, a short one as a block of
    // `slack` bytes (bytes_ ends with that many spare), which is one move
    // instead of a call per token.
    std::size_t size = 0;
    out.resize(ids.size() * 6 + 2 * slack);  // a token seldom stands for more bytes
    std::size_t run = 0;  // where the bytes since the last added token start
    // Whether each of their tokens is well-formed UTF-8 on its own, which
    // makes the run well-formed.
    bool whole = true;
    // Ill-formed UTF-8 in a run reads as U+FFFD, as the decoder makes it.
    const auto closeRun = [&] {
        if (whole) {
            return;
        }
        whole = true;
        const std::string_view bytes(out.data() + run, size - run);
        if (unicode::isValidUtf8(bytes)) {
            return;
        }
        const std::string repaired = unicode::repairUtf8(bytes);
        out.resize(size);
        out.replace(run, std::string::npos, repaired);
        size = out.size();
        out.resize(size + slack);
    };
    const auto append = [&](const Entry& entry) {
        if (out.size() - size < entry.length + slack) {
            out.resize(std::max(2 * out.size(), size + entry.length + slack));
        }
        const char* from = bytes_.data() + entry.offset;
        if (entry.length <= slack) {
            std::memcpy(out.data() + size, from, slack);
        } else {
            std::memcpy(out.data() + size, from, entry.length);
        }
        size += entry.length;
    };
    for (const int id : ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= entries_.size()) {
            return false;
        }
        const Entry& entry = entries_[static_cast<std::size_t>(id)];
        if (skipSpecialTokens && entry.special) {
            continue;
        }
        switch (entry.kind) {
            case Kind::none: break;
            case Kind::bytes:
                append(entry);
                whole = whole && entry.whole;
                break;
            case Kind::added:
                closeRun();
                append(entry);
                run = size;
                break;
            case Kind::other: return false;
        }
    }
    closeRun();
    out.resize(size);
    return true;
}

}  // namespace pellomar::tokenizers
