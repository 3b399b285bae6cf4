#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::documents {

// The text of a PDF document, page after page in reading order, pages joined
// by line feeds. Nothing when the data is not a PDF that can be opened
// (damaged beyond repair, or locked by a password). `wantMore`, when given,
// is asked after each page with that page's text; returning false ends the
// reading there. Never throws.
std::optional<std::string> pdfPlainText(std::string_view data,
                                        const std::function<bool(std::string_view page)>& wantMore = {});

}  // namespace orvanta::documents
