/*
 * Turns an ordered list of possible files into one prompt by taking the first whose text passes
 * the checks, together with its path. A file that is missing, unreadable, badly encoded or blank
 * is passed over in the same way, and the built-in text ends the search, so a bad file does not
 * leave the caller without a prompt.
 */
#include "core/Prompts.hpp"

#include "core/AppPaths.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Paths/StandardPaths.hpp"

#include <system_error>

namespace fs = std::filesystem;

namespace orvanta::PromptStore {

namespace {

// This is Unicode's white space set, so a file of no-break spaces (0xA0) is blank. The zero-width
// space 0x200B is not in it and counts as content.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Utf8::next moves pos forward, and empty text is blank. usableText checks the encoding first, so
// decoding here works on valid UTF-8.
bool isBlank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!isWhiteSpace(Utf8::next(text, pos))) return false;
    return true;
}

std::optional<std::string> usableText(const fs::path& file) {
    std::optional<std::string> text;
    try {
        text = platform::files::readFileIfExists(file);
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable: try the next one
    }
    if (!text || !Utf8::isValid(*text) || isBlank(*text)) return std::nullopt;
    return text;
}

}  // namespace

fs::path userOverrideURL() { return platform::StandardPaths::dataHome() / "Orvanta" / "system_prompt.md"; }

std::optional<fs::path> applicationResourceURL() {
    const fs::path root = AppPaths::resourcesRoot();
    if (root.empty()) return std::nullopt;
    const fs::path resource = root / "system_prompt.md";
    // With an error code, a failed lookup makes is_regular_file return false instead of throwing
    // out of the search.
    std::error_code error;
    if (!fs::is_regular_file(resource, error)) return std::nullopt;
    return resource;
}

std::vector<fs::path> candidates() {
    // The override is listed without checking that it exists; a missing file is passed over when
    // it is read.
    std::vector<fs::path> files{userOverrideURL()};
    if (auto resource = applicationResourceURL()) files.push_back(*resource);
    // A file in whatever folder the program starts from must not steer a
    // shipped build's prompts; developers keep the shortcut.
    if (TestHooks::enabled()) {
        std::error_code error;
        const fs::path cwd = fs::current_path(error);
        if (!error) files.push_back(cwd / "Prompts" / "system_prompt.md");
    }
    return files;
}

SystemPrompt systemPrompt() { return systemPrompt(candidates()); }

SystemPrompt systemPrompt(const std::vector<fs::path>& files) {
    for (const auto& file : files)
        if (auto text = usableText(file)) return {std::move(*text), file.string()};
    return {std::string(builtInText), std::string(builtInSource)};
}

}  // namespace orvanta::PromptStore
