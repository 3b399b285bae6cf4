#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::NemoTextNormalizer {

// The grammar normaliser's languages; the raw value is the engine's code.
enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

std::string_view toRaw(Language language);
// Exact, case-sensitive match of a code ("en", "zh", "ja", "fr", "es", "de", "hi").
std::optional<Language> languageFromRaw(std::string_view raw);

// Written to spoken form by the text normalisation engine's grammars for
// `language`. When the engine has no result (unusable text, no grammar), the
// text comes back unchanged. Bytes that are not UTF-8 are read as U+FFFD,
// so the result is always UTF-8. Never fails; any thread may call it.
std::string normalize(std::string_view text, Language language);

// The engine is part of the program.
inline constexpr bool isAvailable = true;

}  // namespace nimbrel::NemoTextNormalizer
