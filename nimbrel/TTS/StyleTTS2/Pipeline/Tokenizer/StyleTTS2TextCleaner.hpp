#pragma once

#include <string>

namespace nimbrel {

// The symbol table of the StyleTTS2 models. Only the punctuation set is here
// so far: the English phonemiser passes words made of it through unchanged.
struct StyleTTS2TextCleaner {
    // ; : , . ! ? ¡ ¿ — … " « » “ ” and the space, in table order (UTF-8).
    static const std::string& punctuation();
};

}  // namespace nimbrel
