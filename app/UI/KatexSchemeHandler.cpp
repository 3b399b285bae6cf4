/*
 * Answers requests on the math page's private scheme. serve returns the built-in page for "/" and
 * otherwise lets fileURL check the path and locate a file, which it reads whole into memory and
 * labels with a type taken from the extension. A refused path, a missing file and a failed read
 * all end as an empty optional.
 */
#include "app/UI/KatexSchemeHandler.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/UI/MathWebView.hpp"
#include "core/AppPaths.hpp"
#include "core/SecurityKit/WebSafety.hpp"
#include "platform/Foundation/Ascii.hpp"

namespace orvanta::ui {

namespace fs = std::filesystem;

fs::path KatexSchemeHandler::defaultRoot() {
    const fs::path resources = AppPaths::resourcesRoot();
    return resources.empty() ? resources : resources / "katex";
}

KatexSchemeHandler::KatexSchemeHandler(fs::path root) : root_(std::move(root)) {}

std::optional<fs::path> KatexSchemeHandler::fileURL(std::string_view path) const {
    if (!WebSafety::isAllowedAssetPath(path)) return std::nullopt;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // An empty root would make the path relative to the working directory, so nothing is served
    // then.
    if (root_.empty()) return std::nullopt;
    // The leading slashes had to go first, because joining an absolute path replaces the root:
    // root_ / "/a.js" is just "/a.js".
    const fs::path file = root_ / fs::path(std::string(path));
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::string KatexSchemeHandler::mimeType(const fs::path& file) {
    const std::string extension = platform::asciiLowercased(file.extension().string());
    if (extension == ".js") return "application/javascript";
    if (extension == ".css") return "text/css";
    if (extension == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

std::optional<platform::web::SchemeReply> KatexSchemeHandler::serve(std::string_view path) const {
    if (path == "/") return platform::web::SchemeReply{"text/html", MathWebView::page()};
    const auto file = fileURL(path);
    if (!file) return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file doesn't set bad, so a complete body passes.
    if (in.bad()) return std::nullopt;
    return platform::web::SchemeReply{mimeType(*file), std::move(body)};
}

}  // namespace orvanta::ui
