/*
 * Turns text into token ids and ids back into text by running the configured stages in a fixed
 * order. Encoding repairs the UTF-8, cuts the text at added tokens, then normalises, pre-tokenises
 * and models the sections between them before post-processing the result. A fast path works on ids
 * throughout, and a slower one keeps token strings for post-processors that need them; both must
 * give the same ids. Decoding likewise tries a table keyed by id before going through token
 * strings and the decoder. The constructor settles which paths apply, and the const methods rely
 * on what it set up. The Llama subclass rewrites the tokenizer data before the base is built and
 * adds a leading mark to the text.
 */
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"

#include "pellomar/Tokenizers/BPETokenizer.hpp"
#include "pellomar/Tokenizers/BertTokenizer.hpp"
#include "pellomar/Tokenizers/ByteLevelIdDecoder.hpp"
#include "pellomar/Tokenizers/UnigramTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>

namespace pellomar::tokenizers {

namespace {

struct AddedTokenEntry {
    std::string content;
    bool lstrip = false;
    bool rstrip = false;
    // Counted in graphemes, not bytes, and used only to order the entries.
    std::size_t characters = 0;
};

// The added tokens in the order the pattern tries them: longest contents
// first (in user-perceived characters; file order among equals).
std::vector<AddedTokenEntry> addedTokenEntries(const Config::Array& list) {
    std::vector<AddedTokenEntry> entries;
    for (const Config& element : list) {
        const auto content = element["content"].string();
        if (!content) {
            continue;
        }
        entries.push_back({*content, element["lstrip"].boolean().value_or(false),
                           element["rstrip"].boolean().value_or(false), unicode::graphemeCount(*content)});
    }
    // Alternation takes the first alternative that matches, so a longer content has to come before
    // its own prefix: with "<a>" ahead of "<a>b", the text "<a>b" would be cut after "<a>". The
    // sort is stable to keep file order among equal lengths.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AddedTokenEntry& a, const AddedTokenEntry& b) { return a.characters > b.characters; });
    return entries;
}

// The added-token pattern: each content literal, with the white space
// around it taken along where lstrip / rstrip ask for it.
std::optional<Regex> addedTokensPattern(const std::vector<AddedTokenEntry>& entries) {
    // An empty pattern would match at every place, so an empty list gives no pattern at all, and
    // forEachSection then hands over the text whole.
    if (entries.empty()) {
        return std::nullopt;
    }
    std::string pattern;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0) {
            pattern += '|';
        }
        if (entries[k].lstrip) {
            pattern += R"(\s*)";
        }
        pattern += '(';
        // Escaped because contents such as "<|end|>" hold characters with a meaning in patterns; a
        // bare | would split the content into alternatives.
        pattern += Regex::escapedPattern(entries[k].content);
        pattern += ')';
        if (entries[k].rstrip) {
            pattern += R"(\s*)";
        }
    }
    return Regex::tryCompile(pattern);
}

// Lets "LlamaTokenizerFast" and "LlamaTokenizer" select the same model.
std::string withoutFast(std::string name) {
    return unicode::replacingOccurrences(name, "Fast", "");
}

// A static object, so that the constructor can bind a reference to it when the data lists no added
// tokens.
const Config::Array& emptyArray() {
    static const Config::Array empty;
    return empty;
}

// The Llama rewrite of the tokenizer data, done before the base tokenizer
// is built from it.
Config llamaTokenizerData(const Config& tokenizerConfig, const Config& tokenizerData, bool isLegacy) {
    // Works on a copy, leaving the caller's data as it was; data that is not a dictionary starts
    // as an empty one.
    Config::Dictionary data;
    if (const auto* d = tokenizerData.dictionaryValue()) {
        data = *d;
    }
    // The non-legacy form does its marking in the Metaspace pre-tokeniser and in
    // LlamaPreTrainedTokenizer::tokenize, so the configured normaliser is removed rather than run
    // as well.
    if (!isLegacy) {
        data.erase(hub::BinaryDistinctString("normalizer"));
        data.insert_or_assign(hub::BinaryDistinctString("pre_tokenizer"),
                              Config::dictionary({{"type", "Metaspace"},
                                                  {"replacement", "\u2581"},
                                                  {"add_prefix_space", true},
                                                  {"prepend_scheme", "first"}}));
    }
    // No value means the configured post-processor is already a template, and the entry copied
    // from the data stays in place.
    if (const auto processor = maybeUpdatePostProcessor(tokenizerConfig, tokenizerData["post_processor"])) {
        const auto* d = processor->dictionaryValue();
        data.insert_or_assign(hub::BinaryDistinctString("post_processor"),
                              d != nullptr ? *processor : Config(Config::Dictionary{}));
    }
    return Config(std::move(data));
}

}  // namespace

// Accepts both spellings of a token in a configuration: the plain string "<s>", or an object whose
// "content" is "<s>". Gives nothing when neither is present.
std::optional<std::string> addedTokenAsString(const Config& value) {
    if (const auto text = value.string()) {
        return text;
    }
    return value["content"].string();
}

std::optional<std::string> addedTokenAsString(const std::optional<Config>& value) {
    if (!value) {
        return std::nullopt;
    }
    return addedTokenAsString(*value);
}

// The object form is tried first, then the plain string; nothing is returned when the entry has
// neither.
std::optional<std::string> TokenizerModel::unknownToken(const Config& tokenizerConfig) {
    const Config& unk = tokenizerConfig["unkToken"];
    if (auto content = unk["content"].string()) {
        return content;
    }
    return unk.string();
}

// Chooses the model by class name. A missing name throws whether or not strict is set; strict only
// decides whether an unlisted name throws or falls back to BPE.
std::unique_ptr<TokenizingModel> TokenizerModel::from(const Config& tokenizerConfig, const Config& tokenizerData,
                                                      const AddedTokens& addedTokens, bool strict) {
    const auto className = tokenizerConfig["tokenizerClass"].string();
    if (!className) {
        throw TokenizerError(TokenizerError::MissingTokenizerClassInConfig{});
    }
    // The lists below hold names without "Fast", so it has to go before the comparison. The error
    // and the warning show the shortened name too.
    const std::string name = withoutFast(*className);
    static const std::vector<std::string> bert = {"BertTokenizer", "DistilbertTokenizer", "DistilBertTokenizer"};
    static const std::vector<std::string> bpe = {
        "CodeGenTokenizer", "CodeLlamaTokenizer", "CohereTokenizer",     "FalconTokenizer",
        "GemmaTokenizer",   "GPT2Tokenizer",      "LlamaTokenizer",      "RobertaTokenizer",
        "TokenizersBackend", "PreTrainedTokenizer", "Qwen2Tokenizer",    "WhisperTokenizer"};
    const auto listed = [&](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (listed(bert)) {
        return std::make_unique<BertTokenizer>(tokenizerConfig, tokenizerData, addedTokens);
    }
    if (listed(bpe)) {
        return std::make_unique<BPETokenizer>(tokenizerConfig, tokenizerData, addedTokens);
    }
    if (name == "T5Tokenizer") {
        return std::make_unique<T5Tokenizer>(tokenizerConfig, tokenizerData, addedTokens);
    }
    if (name == "XLMRobertaTokenizer") {
        return std::make_unique<UnigramTokenizer>(tokenizerConfig, tokenizerData, addedTokens);
    }
    if (strict) {
        throw TokenizerError(TokenizerError::UnsupportedTokenizer{name});
    }
    std::printf("Warning: Tokenizer model class %s is not registered, falling back to a standard BPE implementation.\n",
                name.c_str());
    // Flushed so that the warning appears at once even when standard output is buffered.
    std::fflush(stdout);
    return std::make_unique<BPETokenizer>(tokenizerConfig, tokenizerData, addedTokens);
}

// Classes that need their own PreTrainedTokenizer subclass, as opposed to the choice of model made
// in TokenizerModel::from. The table is built on the first call and shared afterwards, so the
// returned reference stays valid.
const std::map<std::string, PreTrainedTokenizerClasses::Factory>& PreTrainedTokenizerClasses::tokenizerClasses() {
    static const std::map<std::string, Factory> classes = {
        {"LlamaTokenizer",
         [](const Config& tokenizerConfig, const Config& tokenizerData, bool strict) -> std::unique_ptr<PreTrainedTokenizer> {
             return std::make_unique<LlamaPreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict);
         }},
    };
    return classes;
}

// Builds a template that places the begin and end tokens according to addBosToken and addEosToken,
// both off by default. With begin token "<s>" and no end token, single is <s> A and pair is <s> A
// <s> B; with neither, they are A and A B. A template that is already configured wins, and nothing
// is returned.
std::optional<Config> maybeUpdatePostProcessor(const Config& tokenizerConfig, const Config& processorConfig) {
    const auto configured = PostProcessorFactory::fromConfig(processorConfig);
    // The cast of a null pointer is null, so a configuration without a post-processor goes on to
    // get a template.
    if (dynamic_cast<const TemplateProcessing*>(configured.get()) != nullptr) {
        return std::nullopt;
    }
    const bool addBos = tokenizerConfig["addBosToken"].boolean().value_or(false);
    const auto bos = addedTokenAsString(tokenizerConfig["bosToken"]);
    // Checked before the template is built, since bos is dereferenced below whenever addBos is
    // set.
    if (addBos && !bos) {
        throw TokenizerError(TokenizerError::MismatchedConfig{"add_bos_token is True but bos_token is nil"});
    }
    const bool addEos = tokenizerConfig["addEosToken"].boolean().value_or(false);
    const auto eos = addedTokenAsString(tokenizerConfig["eosToken"]);
    if (addEos && !eos) {
        throw TokenizerError(TokenizerError::MismatchedConfig{"add_eos_token is True but eos_token is nil"});
    }
    const auto special = [](const std::string& id, int typeId) {
        return Config::dictionary({{"SpecialToken", Config::dictionary({{"id", id}, {"type_id", typeId}})}});
    };
    const auto sequence = [](const char* id, int typeId) {
        return Config::dictionary({{"Sequence", Config::dictionary({{"id", id}, {"type_id", typeId}})}});
    };
    Config::Array single;
    if (addBos) {
        single.push_back(special(*bos, 0));
    }
    single.push_back(sequence("A", 0));
    if (addEos) {
        single.push_back(special(*eos, 0));
    }
    // The pair starts as a copy of the finished single template with type id 0; the second half,
    // its special tokens included, gets type id 1.
    Config::Array pair = single;
    if (addBos) {
        pair.push_back(special(*bos, 1));
    }
    pair.push_back(sequence("B", 1));
    if (addEos) {
        pair.push_back(special(*eos, 1));
    }
    return Config::dictionary({{"type", "TemplateProcessing"}, {"single", Config(single)}, {"pair", Config(pair)}});
}

// Reads the added tokens first, because the decoder and the model are both built from them, then
// creates the stages, and last decides whether decoding can use a table of ids.
PreTrainedTokenizer::PreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict) {
    const auto* listed = tokenizerData["addedTokens"].arrayValue();
    const Config::Array& list = listed != nullptr ? *listed : emptyArray();

    AddedTokens addedTokenIds;
    for (const Config& element : list) {
        const auto id = tokenIdFrom(element["id"]);
        const auto content = element["content"].string();
        if (!id || !content) {
            // An entry needs both an id and a content to count as an added token.
            // addedTokenEntries asks only for the content, so one without an id still cuts the
            // text, but its section then goes through the model like ordinary text.
            continue;
        }
        // When a content is listed twice, the later id replaces the earlier one.
        addedTokenIds.insert_or_assign(*content, *id);
        if (element["special"].boolean().value_or(false)) {
            specialTokens_.insert_or_assign(*content, *id);
        }
    }
    const auto entries = addedTokenEntries(list);
    addedTokensRegex_ = addedTokensPattern(entries);
    // Without white space to take along, the pattern is a list of literals
    // tried in order at each place: searched for as bytes, the same places.
    if (addedTokensRegex_ && std::none_of(entries.begin(), entries.end(), [](const AddedTokenEntry& e) {
            // One entry that fails this test sends the whole list to the regular expression. Empty
            // contents are excluded because forEachSection indexes its scan by the first byte of
            // each literal.
            return e.lstrip || e.rstrip || e.content.empty() || !unicode::isValidUtf8(e.content);
        })) {
        for (const auto& e : entries) {
            // Keeps the sorted order, so the byte scan settles on the same literal as the pattern
            // would.
            addedTokenLiterals_.push_back(e.content);
        }
    }
    for (const auto& [content, id] : addedTokenIds) {
        addedTokens_.insert(content);
        // In bytes, so that contentIds can rule out a longer section by its size alone.
        longestAddedToken_ = std::max(longestAddedToken_, content.size());
    }
    for (const auto& [content, id] : specialTokens_) {
        specialTokenIds_.insert(id);
    }

    preTokenizer_ = PreTokenizerFactory::fromConfig(tokenizerData["preTokenizer"]);
    normalizer_ = NormalizerFactory::fromConfig(tokenizerData["normalizer"]);
    postProcessor_ = PostProcessorFactory::fromConfig(tokenizerData["postProcessor"]);
    // The decoder is given the address of the set, which is why the set is filled beforehand.
    decoder_ = DecoderFactory::fromConfig(tokenizerData["decoder"], &addedTokens_);
    // Whether encoding can go from the tokens' ids straight to the result.
    postProcessesIds_ =
        !postProcessor_ ||
        postProcessor_->postProcessIds({}, true, [](std::string_view) { return std::optional<int>(); }).has_value();
    cleanUpTokenizationSpaces_ = tokenizerConfig["cleanUpTokenizationSpaces"].boolean().value_or(true);
    tokenizerConfig_ = tokenizerConfig;
    model_ = TokenizerModel::from(tokenizerConfig, tokenizerData, addedTokenIds, strict);
    // Both types are checked here because decode casts to them without a further check whenever
    // idDecoding_ is set.
    if (dynamic_cast<const ByteLevelDecoder*>(decoder_.get()) != nullptr &&
        dynamic_cast<const BPETokenizer*>(model_.get()) != nullptr) {
        idDecoding_ = std::make_unique<IdDecoding>();
    }
}

// The id table is made on the first decode, not in the constructor, so a tokenizer used only for
// encoding does not pay for it. The flag lets concurrent first calls share a single build.
struct PreTrainedTokenizer::IdDecoding {
    std::once_flag made;
    std::unique_ptr<const ByteLevelIdDecoder> table;
};

// Defined after IdDecoding is complete, which destroying a unique_ptr to it requires.
PreTrainedTokenizer::~PreTrainedTokenizer() = default;

std::optional<std::string> PreTrainedTokenizer::bosToken() const { return model_->bosToken(); }
std::optional<int> PreTrainedTokenizer::bosTokenId() const { return model_->bosTokenId(); }
std::optional<std::string> PreTrainedTokenizer::eosToken() const { return model_->eosToken(); }
std::optional<int> PreTrainedTokenizer::eosTokenId() const { return model_->eosTokenId(); }
std::optional<std::string> PreTrainedTokenizer::unknownToken() const { return model_->unknownToken(); }
std::optional<int> PreTrainedTokenizer::unknownTokenId() const { return model_->unknownTokenId(); }
bool PreTrainedTokenizer::fuseUnknownTokens() const { return model_->fuseUnknownTokens(); }

std::vector<std::string> PreTrainedTokenizer::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    if (!preTokenizer_) {
        // Without a pre-tokeniser the whole text is one piece, even when it is empty.
        return {std::string(text)};
    }
    return preTokenizer_->preTokenize(text, options);
}

std::string PreTrainedTokenizer::normalize(std::string_view text) const {
    return normalizer_ ? normalizer_->normalize(text) : std::string(text);
}

std::vector<std::string> PreTrainedTokenizer::postProcess(const std::vector<std::string>& tokens,
                                                          bool addSpecialTokens) const {
    // Without a post-processor addSpecialTokens has no effect.
    return postProcessor_ ? postProcessor_->postProcess(tokens, std::nullopt, addSpecialTokens) : tokens;
}

std::vector<std::string> PreTrainedTokenizer::decodeTokens(const std::vector<std::string>& tokens) const {
    return decoder_ ? decoder_->decode(tokens) : tokens;
}

namespace {

// Replaces each occurrence of `from` in `text`, left to right and without
// overlap, by `to`, which is never longer, in place; occurrences are found
// by their byte at `anchor`, which is far rarer in text than their leading
// space.
void replaceAll(std::string& text, std::string_view from, std::string_view to, std::size_t anchor) {
    // Compacts the text in one pass: kept stretches slide left over the bytes freed so far. For "a
    // . b" with " ." to ".", the anchor hit at 2 gives begin 1; afterwards written is 2 and copied
    // is 3, the tail " b" moves to 2, and the result is "a. b" with size 4.
    const char key = from[anchor];
    char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t copied = 0;   // text before this is settled...
    std::size_t written = 0;  // ...and ends here
    // Starting at the anchor, and later at copied + anchor, keeps begin from falling below zero or
    // into text already replaced.
    for (std::size_t at = anchor; at < size;) {
        const auto* hit = static_cast<const char*>(std::memchr(data + at, key, size - at));
        if (hit == nullptr) {
            break;
        }
        const auto position = static_cast<std::size_t>(hit - data);
        const std::size_t begin = position - anchor;
        // The length is capped at the end of the text; a view cut short there differs from the
        // pattern in size and so does not match.
        if (std::string_view(data + begin, std::min(from.size(), size - begin)) != from) {
            at = position + 1;
            continue;
        }
        // Until a replacement has shortened the text, the kept stretch is already in its place.
        // Source and target may overlap, hence memmove.
        if (written != copied) {
            std::memmove(data + written, data + copied, begin - copied);
        }
        written += begin - copied;
        std::memcpy(data + written, to.data(), to.size());
        written += to.size();
        copied = begin + from.size();
        at = copied + anchor;
    }
    // Equal positions mean that the length has not changed and the tail is where it belongs.
    if (written != copied) {
        std::memmove(data + written, data + copied, size - copied);
        text.resize(written + size - copied);
    }
}

}  // namespace

std::string PreTrainedTokenizer::cleanUp(std::string_view text) const {
    std::string out(text);
    if (!cleanUpTokenizationSpaces_) {
        return out;
    }
    // In order, each on the result of the one before. The anchor is the
    // index of each pattern's first punctuation byte.
    static const struct {
        std::string_view from;
        std::string_view to;
        std::size_t anchor;
    } replacements[] = {{" .", ".", 1},     {" ?", "?", 1},     {" !", "!", 1},   {" ,", ",", 1},
                        {" ' ", "'", 1},    {" n't", "n't", 2}, {" 'm", "'m", 1}, {" 's", "'s", 1},
                        {" 've", "'ve", 1}, {" 're", "'re", 1}};
    // For "it 's ok ." the first pattern gives "it 's ok." and a later one "it's ok.". Reordering
    // the table can change the result, because a replacement may remove a space that another
    // pattern looks for.
    for (const auto& r : replacements) {
        replaceAll(out, r.from, r.to, r.anchor);
    }
    return out;
}

// Keeps the first token of each run of unknown ones: a, X, Y, b with X and Y unknown becomes a, X,
// b. Works on token strings; contentIds applies the same rule to ids.
std::vector<std::string> PreTrainedTokenizer::fuseUnknown(const std::vector<std::string>& tokens) const {
    if (!model_->fuseUnknownTokens()) {
        return tokens;
    }
    const auto unknownId = model_->unknownTokenId();
    std::vector<std::string> out;
    out.reserve(tokens.size());
    bool previousUnknown = false;
    for (const auto& token : tokens) {
        // Both sides are optional, so if the model has no unknown id, a token without an id
        // compares equal and counts as unknown.
        const bool unknown = model_->convertTokenToId(token) == unknownId;
        if (!unknown || !previousUnknown) {
            out.push_back(token);
        }
        previousUnknown = unknown;
    }
    return out;
}

std::vector<std::string> PreTrainedTokenizer::tokenize(std::string_view input) const {
    // Text from outside may hold any bytes; it is read as UTF-8 with each
    // ill-formed sequence taken as U+FFFD.
    const std::string text = unicode::repairUtf8(input);
    std::vector<std::string> sections;
    forEachSection(text, [&](std::string_view section) { sections.emplace_back(section); });
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string& section = sections[i];
        // An added token is kept as it stands, without normalising or splitting.
        if (addedTokens_.count(section) != 0) {
            tokens.push_back(section);
            continue;
        }
        PreTokenizerOptions options;
        // Goes by the position among all sections. With "<s>" added, "<s>hi" gives the sections
        // "<s>" and "hi", and "hi" does not get the option because it is second.
        if (i == 0) {
            options.insert(PreTokenizerOption::firstSection);
        }
        std::vector<std::string> sectionTokens;
        for (const auto& piece : preTokenize(normalize(section), options)) {
            auto pieceTokens = (*model_)(piece);
            sectionTokens.insert(sectionTokens.end(), std::make_move_iterator(pieceTokens.begin()),
                                 std::make_move_iterator(pieceTokens.end()));
        }
        // Fused section by section, so a run of unknown tokens is not joined across an added
        // token.
        auto fused = fuseUnknown(sectionTokens);
        tokens.insert(tokens.end(), std::make_move_iterator(fused.begin()), std::make_move_iterator(fused.end()));
    }
    return tokens;
}

// Post-processing comes before the lookup, so the special tokens it adds are turned into ids along
// with the rest.
std::vector<int> PreTrainedTokenizer::encodeTokens(const std::vector<std::string>& content, bool addSpecialTokens) const {
    const auto tokens = postProcess(content, addSpecialTokens);
    std::vector<int> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) {
        // A token the model has no id for (no unknown id either) is left out.
        if (const auto id = model_->convertTokenToId(token)) {
            ids.push_back(*id);
        }
    }
    return ids;
}

// Cuts the text at added tokens and hands over both the tokens and the text between them, in
// order. It has three ways: no pattern gives the text whole, a pattern that needs white space or
// other special handling goes to the engine, and plain literals are found by a byte scan.
void PreTrainedTokenizer::forEachSection(std::string_view text,
                                         const std::function<void(std::string_view)>& section) const {
    if (!addedTokensRegex_) {
        section(text);
        return;
    }
    if (addedTokenLiterals_.empty()) {
        boundedSearch([&] { forEachSplit(text, *addedTokensRegex_, section); });
        return;
    }
    std::array<bool, 256> starts{};
    for (const auto& literal : addedTokenLiterals_) {
        // The cast to unsigned char keeps bytes from 0x80 up inside the table where char is
        // signed.
        starts[static_cast<unsigned char>(literal.front())] = true;
    }
    const char only = addedTokenLiterals_.front().front();
    // When all literals begin with the same byte, as "<s>" and "</s>" do, memchr can jump from one
    // candidate to the next instead of testing each byte against the table.
    const bool oneStart = std::all_of(addedTokenLiterals_.begin(), addedTokenLiterals_.end(),
                                      [&](const std::string& l) { return l.front() == only; });
    std::size_t start = 0;
    std::size_t at = 0;
    bool found = false;
    while (at < text.size()) {
        if (oneStart) {
            const void* next = std::memchr(text.data() + at, only, text.size() - at);
            if (next == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(next) - text.data());
        } else if (!starts[static_cast<unsigned char>(text[at])]) {
            ++at;
            continue;
        }
        const std::string* match = nullptr;
        // The first hit is taken, and the list is sorted longest first. Near the end of the text
        // compare sees a shorter piece, which cannot equal the literal.
        for (const auto& literal : addedTokenLiterals_) {
            if (text.compare(at, literal.size(), literal) == 0) {
                match = &literal;
                break;
            }
        }
        if (match == nullptr) {
            ++at;
            continue;
        }
        found = true;
        // No empty section is made between neighbours: "a<s><s>b" gives "a", "<s>", "<s>" and "b".
        if (at > start) {
            section(text.substr(start, at - start));
        }
        section(text.substr(at, match->size()));
        at += match->size();
        start = at;
    }
    // As the engine's split: the whole text when nothing was found.
    if (!found) {
        // Empty text also ends up here, so the callback still runs once.
        section(text);
    } else if (start < text.size()) {
        section(text.substr(start));
    }
}

std::vector<int> PreTrainedTokenizer::contentIds(std::string_view input) const {
    // The stages of tokenize, each piece's tokens turned into ids as they
    // come: no list of token strings or pieces is kept, so a very long text
    // costs its ids and little more.
    std::string repaired;
    std::string_view text = input;
    // Valid input is read in place; only ill-formed input is copied. The view then points into
    // repaired, which has to live until the end of the method.
    if (!unicode::isValidUtf8(input)) {
        repaired = unicode::repairUtf8(input);
        text = repaired;
    }
    std::vector<int> ids;
    // The order of stages, the firstSection rule and the fusing repeat those of tokenize; a change
    // to one has to be made in the other, or the two encoding paths give different ids.
    const auto unknownId = model_->unknownTokenId();
    const bool fuse = model_->fuseUnknownTokens();
    std::vector<std::optional<int>> pieceIds;
    std::size_t index = 0;
    const auto section = [&](std::string_view part) {
        const bool first = index++ == 0;
        if (first) {
            // Made here, once the search for added tokens is done with the
            // text: a token seldom covers less than three bytes. (Room for
            // one id a byte would never grow the list, but a fresh mapping
            // that large faults in every page it is written to, each time.)
            ids.reserve(text.size() / 3 + 8);
        }
        // The size test comes first because the set lookup builds a string, which would copy a
        // long section for nothing.
        if (part.size() <= longestAddedToken_ && addedTokens_.count(std::string(part)) != 0) {
            if (const auto id = model_->convertTokenToId(part)) {
                ids.push_back(*id);
            }
            return;
        }
        PreTokenizerOptions options;
        if (first) {
            options.insert(PreTokenizerOption::firstSection);
        }
        // Declared outside the piece callback so that a run of unknown ids fuses across pieces,
        // and inside the section callback so that it starts afresh after an added token, as
        // fuseUnknown does in tokenize.
        bool previousUnknown = false;
        const std::function<void(std::string_view)> piece = [&](std::string_view pretoken) {
            pieceIds.clear();
            model_->appendTokenIds(pretoken, pieceIds);
            for (const auto& id : pieceIds) {
                const bool unknown = id == unknownId;
                // With fusing on and unknown id 0, the ids 5, 0, 0, 7 become 5, 0, 7. A missing id
                // is dropped, but still updates previousUnknown below.
                if (id && !(fuse && unknown && previousUnknown)) {
                    ids.push_back(*id);
                }
                previousUnknown = unknown;
            }
        };
        if (!normalizer_ && !preTokenizer_) {
            piece(part);
            return;
        }
        // Text already in its normal form is used where it is.
        std::string normalized;
        // May come to point into normalized, which is why that string is declared outside the
        // branch that fills it.
        std::string_view view = part;
        if (normalizer_ && !normalizer_->leavesUnchanged(part)) {
            normalized = normalize(part);
            view = normalized;
        }
        if (preTokenizer_) {
            preTokenizer_->forEachPiece(view, options, piece);
        } else {
            piece(view);
        }
    };
    forEachSection(text, section);
    return ids;
}

std::vector<int> PreTrainedTokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    // Settled in the constructor by a trial call with an empty list: a post-processor that
    // returned no value there cannot work on ids and needs the token strings.
    if (!postProcessesIds_) {
        return encodeTokens(tokenize(text), addSpecialTokens);
    }
    auto ids = contentIds(text);
    if (!postProcessor_) {
        return ids;
    }
    // The lookup lets the post-processor find the ids of the special tokens it inserts.
    auto processed = postProcessor_->postProcessIds(
        std::move(ids), addSpecialTokens, [&](std::string_view token) { return model_->convertTokenToId(token); });
    return processed ? std::move(*processed) : std::vector<int>{};
}

std::vector<int> PreTrainedTokenizer::encode(std::string_view text) const {
    return encode(text, true);
}

// Both paths end in cleanUp. Special tokens are recognised by id, so skipping them happens before
// their text is looked at.
std::string PreTrainedTokenizer::decode(const std::vector<int>& ids, bool skipSpecialTokens) const {
    if (idDecoding_) {
        // Built on first use from the model, the decoder and the special ids, once even when
        // several threads decode.
        std::call_once(idDecoding_->made, [&] {
            idDecoding_->table = std::make_unique<const ByteLevelIdDecoder>(
                static_cast<const BPETokenizer&>(*model_), static_cast<const ByteLevelDecoder&>(*decoder_),
                specialTokenIds_);
        });
        std::string text;
        // On false, whatever was written to text is discarded with the block and the ids are
        // decoded again through token strings.
        if (idDecoding_->table->decode(ids, skipSpecialTokens, text)) {
            return cleanUp(text);
        }
    }
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (int id : ids) {
        if (skipSpecialTokens && specialTokenIds_.count(id) != 0) {
            continue;
        }
        // An id the model has no token for is left out of the text without an error.
        if (auto token = model_->convertIdToToken(id)) {
            tokens.push_back(std::move(*token));
        }
    }
    std::string joined;
    for (const auto& piece : decodeTokens(tokens)) {
        joined += piece;
    }
    return cleanUp(joined);
}

std::optional<int> PreTrainedTokenizer::convertTokenToId(std::string_view token) const {
    return model_->convertTokenToId(token);
}

std::optional<std::string> PreTrainedTokenizer::convertIdToToken(int id) const {
    return model_->convertIdToToken(id);
}

namespace {

bool llamaIsLegacy(const Config& tokenizerConfig) {
    // A configuration that does not say counts as legacy.
    return tokenizerConfig["legacy"].boolean().value_or(true);
}

}  // namespace

// The base class is constructed before isLegacy_ is set, so the setting is read from the
// configuration separately for each.
LlamaPreTrainedTokenizer::LlamaPreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData,
                                                   bool strict)
    : PreTrainedTokenizer(tokenizerConfig,
                          llamaTokenizerData(tokenizerConfig, tokenizerData, llamaIsLegacy(tokenizerConfig)), strict),
      isLegacy_(llamaIsLegacy(tokenizerConfig)) {}

// The base version may take the path through contentIds, which does not call the tokenize below
// and would lose the leading mark.
std::vector<int> LlamaPreTrainedTokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    // Its tokens are not only those of the stages: they go through tokenize.
    return encodeTokens(tokenize(text), addSpecialTokens);
}

std::vector<std::string> LlamaPreTrainedTokenizer::tokenize(std::string_view text) const {
    // Empty text goes straight to the base; otherwise the mark would be added to nothing.
    if (isLegacy_ || text.empty()) {
        return PreTrainedTokenizer::tokenize(text);
    }
    static const std::string mark = "\u2581";
    // Marks already in the text become spaces, then a single one is put in front: "hi there"
    // becomes the mark followed by "hi there". Repair comes first so that the replacement works on
    // valid UTF-8.
    const std::string prefixed = mark + unicode::replacingOccurrences(unicode::repairUtf8(text), mark, " ");
    auto tokens = PreTrainedTokenizer::tokenize(prefixed);
    // Text that opens with a special token leaves the added mark as a section of its own: "<s>hi"
    // gives the mark, "<s>" and then the tokens of "hi". The mark stands for no text there and is
    // removed. The size test guards the access to tokens[1].
    if (tokens.size() > 1 && tokens[0] == mark && specialTokens().count(tokens[1]) != 0) {
        tokens.erase(tokens.begin());
    }
    return tokens;
}

}  // namespace pellomar::tokenizers
