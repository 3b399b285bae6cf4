#include "core/ContextDocuments/PdfText.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <exception>
#include <memory>

namespace orvanta::documents {
namespace {

// Damaged files make the library chatty on standard error; their problems
// are ours to absorb, not to print.
void ignoreLibraryMessage(const std::string&, void*) {}

void silenceLibraryOnce() {
    static const bool silenced = [] {
        poppler::set_debug_error_function(ignoreLibraryMessage, nullptr);
        return true;
    }();
    (void)silenced;
}

}  // namespace

std::optional<std::string> pdfPlainText(std::string_view data,
                                        const std::function<bool(std::string_view page)>& wantMore) {
    if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    silenceLibraryOnce();
    try {
        // The document reads from `data` in place; it lives no longer than this call.
        std::unique_ptr<poppler::document> document(
            poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
        if (!document || document->is_locked()) return std::nullopt;

        std::string text;
        const int pages = document->pages();
        for (int i = 0; i < pages; ++i) {
            std::unique_ptr<poppler::page> page(document->create_page(i));
            if (!page) continue;
            const poppler::byte_array utf8 =
                page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
            const std::string_view pageText(utf8.data(), utf8.size());
            if (i > 0) text += '\n';
            text.append(pageText);
            if (wantMore && !wantMore(pageText)) break;
        }
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace orvanta::documents
