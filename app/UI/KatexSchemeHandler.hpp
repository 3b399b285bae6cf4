#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/Platform/Web/WebPage.hpp"

namespace orvanta::ui {

// Serves the math page and the typesetter's files on the private scheme:
// the page itself at "/", files only below the typesetter's root and only
// when the asset policy accepts their path.
class KatexSchemeHandler {
public:
    // The typesetter's folder among the application's resources
    // ("share/orvanta/katex" beside the running program's folder).
    static std::filesystem::path defaultRoot();

    explicit KatexSchemeHandler(std::filesystem::path root = defaultRoot());

    // The file a request path names, when the policy accepts the path and
    // the file exists below the root.
    std::optional<std::filesystem::path> fileURL(std::string_view path) const;
    static std::string mimeType(const std::filesystem::path& file);

    // The whole answer for a path; nothing fails the request.
    std::optional<platform::web::SchemeReply> serve(std::string_view path) const;

private:
    std::filesystem::path root_;
};

}  // namespace orvanta::ui
