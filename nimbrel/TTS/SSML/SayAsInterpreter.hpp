#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::SayAsInterpreter {

// Expands a short piece of written content into English words by an SSML
// say-as interpretation: "characters" / "spell-out", "cardinal" / "number",
// "ordinal", "year", "digits", "date" (with `format`: mdy, dmy, ymd, md, dm,
// y, m, d), "time", "telephone", "fraction". The key ignores case and
// surrounding blanks or tabs. Never fails: content it cannot read comes back
// as written; an unknown interpretation returns `content` untouched.
// Stateless apart from read-only shared tables: any thread may call.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      std::optional<std::string_view> format = std::nullopt);

}  // namespace nimbrel::SayAsInterpreter
