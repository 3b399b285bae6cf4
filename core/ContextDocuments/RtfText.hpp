#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::documents {

// The plain text of an RTF document, as UTF-8: paragraphs and line breaks
// become line feeds, tabs and table cells tabs; font tables, pictures,
// fields' instructions, headers, footers and other non-text groups are left
// out; "\'hh" bytes are read in the document's (or the current font's) code
// page and "\uN" characters as Unicode. Nothing when the bytes do not start
// an RTF document. Never throws and never recurses, whatever the nesting.
std::optional<std::string> rtfPlainText(std::string_view bytes);

}  // namespace orvanta::documents
