// Reads arbitrary bytes as a PDF context document: whole, then stopped after
// its first page as the context index does when the budget is spent. Pages
// come in order, so the short reading is the start of the whole one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ContextDocuments/PdfText.hpp"
#include "core/SecurityKit/Utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    int pages = 0;
    const auto whole = orvanta::documents::pdfPlainText(bytes, [&](std::string_view) {
        ++pages;
        return true;
    });
    const auto first = orvanta::documents::pdfPlainText(bytes, [](std::string_view) { return false; });
    if (whole.has_value() != first.has_value()) std::abort();
    if (!whole) return 0;
    if (!whole->starts_with(*first)) std::abort();
    if (pages <= 1 && *whole != *first) std::abort();
    // The text goes into JSON requests, which refuse broken UTF-8.
    if (!orvanta::Utf8::isValid(*whole)) std::abort();
    return 0;
}
