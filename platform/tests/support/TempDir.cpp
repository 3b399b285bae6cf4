/*
 * Gives tests a temporary folder and an environment override that are undone by their destructors,
 * plus helpers for writing files, reading mode bits and locating source files. The helpers and the
 * folder's constructor report failure by throwing; the destructors ignore errors.
 */
#include "platform/tests/support/TempDir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orvanta::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvanta-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away the owner's rights on the folder, which would keep remove_all
    // from listing or emptying it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Stays empty when the variable was unset, so the destructor unsets it again instead of
    // leaving an empty value.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void writeFile(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

unsigned permissionBits(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    // Drops the file type and keeps the permission and special bits: 0100600 becomes 0600.
    return st.st_mode & 07777;
}

}  // namespace orvanta::testing

namespace orvanta::testing {

std::filesystem::path sourcePath(const std::filesystem::path& relative) {
    const char* root = std::getenv("ORVANTA_SOURCE_DIR");
    if (!root || !*root) throw std::runtime_error("ORVANTA_SOURCE_DIR is not set: run the tests through ctest");
    return std::filesystem::path(root) / relative;
}

}  // namespace orvanta::testing
