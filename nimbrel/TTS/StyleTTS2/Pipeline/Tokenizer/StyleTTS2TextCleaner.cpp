#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

namespace nimbrel {

const std::string& StyleTTS2TextCleaner::punctuation() {
    static const std::string text = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
    return text;
}

}  // namespace nimbrel
