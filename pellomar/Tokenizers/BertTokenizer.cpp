/*
 * Turns text into WordPiece tokens and maps tokens to ids and back. Text goes through three steps
 * in a fixed order: CJK ideographs are set apart with spaces, BasicTokenizer cuts at blanks and
 * split points, and WordpieceTokenizer cuts each resulting word into vocabulary pieces or the
 * unknown token. The constructor merges one vocabulary first, then derives the id-to-token table
 * and the special token ids from it. Later calls only read this state.
 */
#include "pellomar/Tokenizers/BertTokenizer.hpp"

#include "pellomar/Utilities/Unicode.hpp"

#include <algorithm>

namespace pellomar::tokenizers {

namespace {

// Later sources overwrite earlier ones for the same token: first `model.vocab`, then the data's
// `addedTokens` list, then the `addedTokens` argument. Entries without a usable id are skipped.
std::shared_ptr<const Vocabulary> mergedVocabulary(const Config& tokenizerData, const AddedTokens& addedTokens) {
    const auto* source = tokenizerData["model"]["vocab"].dictionaryValue();
    if (source == nullptr) {
        throw TokenizerError(TokenizerError::MissingVocab{});
    }
    auto vocab = std::make_shared<Vocabulary>();
    vocab->reserve(source->size() + addedTokens.size());
    for (const auto& [key, value] : *source) {
        if (const auto id = tokenIdFrom(value)) {
            vocab->insert_or_assign(key.string(), *id);
        }
    }
    if (const auto* added = tokenizerData["addedTokens"].arrayValue()) {
        for (const Config& element : *added) {
            if (element.dictionaryValue() == nullptr) {
                continue;
            }
            const auto id = tokenIdFrom(element["id"]);
            const auto content = element["content"].string();
            if (id && content) {
                vocab->insert_or_assign(*content, *id);
            }
        }
    }
    for (const auto& [content, id] : addedTokens) {
        vocab->insert_or_assign(content, id);
    }
    return vocab;
}

// The ASCII ranges are needed besides isPunctuation because Unicode classes characters such as
// '$', '+', '<' and '~' as symbols, not punctuation.
bool isSplitPoint(char32_t c) {
    return unicode::isPunctuation(c) || (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126);
}

}  // namespace

// With lower-casing on, "Hi, [SEP]" gives "hi", "," and "[SEP]".
std::vector<std::string> BasicTokenizer::tokenize(std::string_view text) const {
    const std::string folded = doLowerCase_ ? unicode::foldingDiacritics(text) : std::string(text);
    std::vector<std::string> out;
    // Takes the text between two blanks. Adjacent blanks give empty pieces, which are dropped
    // here.
    const auto emitPiece = [&](std::string_view piece) {
        if (piece.empty()) {
            return;
        }
        // This must come before lower-casing, since the list is matched by exact case. Only a
        // whole piece matches: "[SEP]." is cut at its brackets and full stop like other text.
        if (std::find(neverSplit_.begin(), neverSplit_.end(), piece) != neverSplit_.end()) {
            out.emplace_back(piece);
            return;
        }
        const std::string word = doLowerCase_ ? unicode::lowercased(piece) : std::string(piece);
        std::string current;
        // Going by grapheme clusters keeps a combining mark with its base character; the cluster's
        // first scalar decides whether it splits.
        for (std::string_view character : unicode::graphemes(word)) {
            if (isSplitPoint(unicode::firstScalar(character))) {
                if (!current.empty()) {
                    out.push_back(std::move(current));
                    // A moved-from string has an unspecified value, so it is emptied before the
                    // next word is collected.
                    current.clear();
                }
                out.emplace_back(character);
            } else {
                current.append(character);
            }
        }
        if (!current.empty()) {
            out.push_back(std::move(current));
        }
    };
    // Space separators and tabs split words; line breaks stay inside them.
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < folded.size()) {
        const std::size_t at = i;
        const char32_t c = unicode::nextScalar(folded, i);
        if (unicode::isBlank(c)) {
            emitPiece(std::string_view(folded).substr(start, at - start));
            // `i` is already past the blank, so the blank belongs to no piece.
            start = i;
        }
    }
    emitPiece(std::string_view(folded).substr(start));
    return out;
}

// Example: with "un", "##aff" and "##able" as the only matching entries, "unaffable" tries ends 9
// down to 2 and takes "un", then restarts at 2 for "##aff" and at 5 for "##able".
std::vector<std::string> WordpieceTokenizer::tokenize(std::string_view word) const {
    const auto bounds = unicode::graphemeBoundaries(word);
    // n characters have n + 1 boundaries, so the byte range of characters [start, end) is
    // bounds[start] to bounds[end].
    const std::size_t n = bounds.size() - 1;
    if (n == 0) {
        return {};
    }
    if (n > static_cast<std::size_t>(maxInputCharsPerWord_)) {
        return {unkToken_};
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::string candidate;
    while (start < n) {
        bool found = false;
        // The longest candidate comes first, so the first hit is the one to keep. `start` moves
        // forward on each hit, which ends the outer loop.
        for (std::size_t end = n; end > start; --end) {
            candidate = start > 0 ? "##" : "";
            candidate.append(word.substr(bounds[start], bounds[end] - bounds[start]));
            if (vocab_->count(candidate) != 0) {
                pieces.push_back(candidate);
                start = end;
                found = true;
                break;
            }
        }
        if (!found) {
            // One stretch without a match makes the whole word unknown; pieces already found are
            // discarded.
            return {unkToken_};
        }
    }
    return pieces;
}

BertTokenizer::BertTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokens& addedTokens)
    : vocab_(mergedVocabulary(tokenizerData, addedTokens)),
      basicTokenizer_(tokenizerConfig["doLowerCase"].boolean().value_or(true)),
      wordpieceTokenizer_(vocab_),
      tokenizeChineseChars_(tokenizerConfig["handleChineseChars"].boolean().value_or(true)),
      bosToken_(tokenizerConfig["bosToken"].string()),
      eosToken_(tokenizerConfig["eosToken"].string()),
      fuseUnknownTokens_(tokenizerConfig["fuseUnk"].boolean().value_or(false)) {
    idsToTokens_.reserve(vocab_->size());
    // The reverse table holds one token per id, even if several tokens share it.
    for (const auto& [token, id] : *vocab_) {
        idsToTokens_.insert_or_assign(id, token);
    }
    // Unlike convertTokenToId, this has no fallback to the unknown id: a token outside the
    // vocabulary leaves its id empty.
    const auto idOf = [&](const std::optional<std::string>& token) -> std::optional<int> {
        if (!token) {
            return std::nullopt;
        }
        const auto found = vocab_->find(*token);
        return found == vocab_->end() ? std::nullopt : std::optional<int>(found->second);
    };
    bosTokenId_ = idOf(bosToken_);
    eosTokenId_ = idOf(eosToken_);
}

std::vector<std::string> BertTokenizer::tokenize(std::string_view text) const {
    std::string spaced;
    if (tokenizeChineseChars_) {
        spaced.reserve(text.size());
        for (std::string_view character : unicode::graphemes(text)) {
            // "ab中c" becomes "ab 中 c", so the ideograph reaches the WordPiece step as its own
            // word. Doubled spaces between neighbouring ideographs do no harm, as empty pieces are
            // dropped.
            if (unicode::isCjkIdeograph(unicode::firstScalar(character))) {
                spaced.push_back(' ');
                spaced.append(character);
                spaced.push_back(' ');
            } else {
                spaced.append(character);
            }
        }
    } else {
        spaced = std::string(text);
    }
    std::vector<std::string> out;
    for (const auto& word : basicTokenizer_.tokenize(spaced)) {
        auto pieces = wordpieceTokenizer_.tokenize(word);
        out.insert(out.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    }
    return out;
}

// The result is empty only when neither the token nor the unknown token is in the vocabulary.
std::optional<int> BertTokenizer::convertTokenToId(std::string_view token) const {
    if (const auto found = vocab_->find(std::string(token)); found != vocab_->end()) {
        return found->second;
    }
    return unknownTokenId();
}

// An id without a token gives nothing, not the unknown token.
std::optional<std::string> BertTokenizer::convertIdToToken(int id) const {
    if (const auto found = idsToTokens_.find(id); found != idsToTokens_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<int> BertTokenizer::unknownTokenId() const {
    if (const auto found = vocab_->find(wordpieceTokenizer_.unkToken()); found != vocab_->end()) {
        return found->second;
    }
    return std::nullopt;
}

}  // namespace pellomar::tokenizers
