#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::testing {

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A path inside the source tree, e.g. sourcePath("core/tests/fixtures/llm").
// The root comes from ORVANTA_SOURCE_DIR, which CTest sets for every test:
// file names compiled into the tests are relative to the build folder (the
// compiler cache is shared between checkouts), so they cannot locate it.
std::filesystem::path sourcePath(const std::filesystem::path& relative);

// Writes a file with the given content, creating parent folders.
void writeFile(const std::filesystem::path& path, const std::string& content);
// Unix permission bits of a path (for owner-only checks).
unsigned permissionBits(const std::filesystem::path& path);

}  // namespace orvanta::testing
