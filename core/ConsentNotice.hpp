#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvanta::ConsentNotice {

// The sentence the user can say to ask the other party's consent to the
// transcription: English when the call's first language is exactly "en",
// French otherwise.
std::string_view phrase(std::span<const std::string> languages);

// The overlay banner around that sentence.
std::string banner(std::span<const std::string> languages);

}  // namespace orvanta::ConsentNotice
