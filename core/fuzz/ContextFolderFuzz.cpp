// Reads arbitrary bytes as a document of the user's context folder: the first
// byte picks the file's extension (text, Markdown, JSON, CSV, RTF, PDF…),
// the rest is the file. The index keeps only valid UTF-8 within its budget,
// and its prompt block holds exactly one pair of its own tags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/ContextIndex.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const char* const extensions[] = {"txt", "md", "markdown", "text", "json", "CSV", "csv", "rtf", "pdf"};
    if (size == 0) return 0;
    const char* extension = extensions[data[0] % std::size(extensions)];
    scratch.clear();
    std::ofstream(scratch / (std::string("Notes client.") + extension), std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    const auto index = orvanta::ContextIndex::load(scratch.path().string());
    std::size_t total = 0;
    for (const auto& document : index.documents()) {
        if (document.text.empty() || !orvanta::Utf8::isValid(document.text)) std::abort();
        total += orvanta::Graphemes::count(document.text);
    }
    if (total > orvanta::ContextIndex::maxChars) std::abort();

    const std::string block = index.promptBlock();
    if (index.isEmpty() != block.empty()) std::abort();
    if (!block.empty() && (occurrences(block, "<contexte_utilisateur>") != 1 ||
                           occurrences(block, "</contexte_utilisateur>") != 1 || !orvanta::Utf8::isValid(block)))
        std::abort();
    for (const auto& document : index.documents()) (void)index.overlap(document.text);
    (void)index.overlap(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
