// Tokenizer files as they come from the hub: the bytes after the first one
// are a tokenizer.json, a NUL, then a text. The first byte picks the
// tokenizer class (and so the model), whether the Llama variant is built,
// and the special-token flags. A tokenizer that builds then encodes and
// decodes the text; configuration and size errors are expected answers,
// anything else (a crash, a hang, memory running out) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pellomar/Hub/Config.hpp"
#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"

namespace {

using pellomar::hub::Config;
namespace tk = pellomar::tokenizers;

const char* const kClasses[] = {"WhisperTokenizer", "BertTokenizer", "XLMRobertaTokenizer", "T5Tokenizer"};

void exercise(const tk::PreTrainedTokenizer& tokenizer, std::string_view text, std::uint8_t selector) {
    try {
        const auto ids = tokenizer.encode(text, (selector & 0x10) != 0);
        (void)tokenizer.decode(ids, (selector & 0x20) != 0);
        (void)tokenizer.tokenize(text);
        // Ids straight from the text's bytes, known or not.
        std::vector<int> raw;
        for (std::size_t k = 0; k + 1 < text.size() && raw.size() < 64; k += 2) {
            raw.push_back(static_cast<int>(static_cast<unsigned char>(text[k])) * 256 +
                          static_cast<unsigned char>(text[k + 1]) - 1000);
        }
        (void)tokenizer.decode(raw);
        for (int id : raw) {
            if (auto token = tokenizer.convertIdToToken(id)) (void)tokenizer.convertTokenToId(*token);
        }
    } catch (const tk::TokenizerError&) {
        // Text grown past its bounds, or a pattern out of its budget.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = rest.find('\0');
    const std::string_view file = rest.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    Config data_;
    try {
        data_ = pellomar::hub::bomPreservingJsonObject(file);
    } catch (const pellomar::hub::JsonReadError&) {
        return 0;
    }
    const Config config = Config::dictionary({{"tokenizer_class", kClasses[selector % 4]},
                                              {"unk_token", "<unk>"},
                                              {"eos_token", "</s>"},
                                              {"bos_token", "<s>"},
                                              {"legacy", (selector & 0x08) != 0},
                                              {"add_bos_token", (selector & 0x40) != 0},
                                              {"add_eos_token", (selector & 0x80) != 0}});
    try {
        if ((selector & 0x04) != 0) {
            const tk::LlamaPreTrainedTokenizer tokenizer(config, data_, true);
            exercise(tokenizer, text, selector);
        } else {
            const tk::PreTrainedTokenizer tokenizer(config, data_, true);
            exercise(tokenizer, text, selector);
        }
    } catch (const tk::TokenizerError&) {
    } catch (const pellomar::PellomarCoreError&) {
    }
    return 0;
}
