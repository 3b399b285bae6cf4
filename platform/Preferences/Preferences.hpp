#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

// The user's preferences: a flat key/value store kept as one JSON object in a
// file, rewritten atomically on every change. Reads come from memory and are
// safe from any thread; writes are serialised.
//
// A file that is not a JSON object is moved aside (".corrupt") and reading
// starts empty. A value nested more than 64 levels deep (counting the file's
// object) is left out: the file is copied aside and written again without it,
// keeping every other value.
//
// The default file is $ORVANTA_CONFIG_DIR/preferences.json when that variable is
// set (tests), else $XDG_CONFIG_HOME/Orvanta/preferences.json, else
// ~/.config/Orvanta/preferences.json (the home from the password database
// when HOME is unset).
//
// The settings choose where transcripts go: a file or folder another user
// owns or may write is not read (the defaults hold), a folder of another
// user is never written, and anything but a regular file of at most 8 MiB
// is not read. Our own folder and our own file in it, left open to others,
// are made owner-only and believed. A file of another user in our folder is
// moved aside (".refused") by the first save rather than overwritten.
// Temporary files a crash left beside the file are removed.
class Preferences {
public:
    explicit Preferences(std::filesystem::path file);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // The process-wide store at the default location.
    static Preferences& standard();
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const noexcept;

    bool contains(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    // Arbitrary JSON stored under the key, as text.
    std::optional<std::string> jsonValue(std::string_view key) const;

    // Each setter persists before it returns; a write failure (a full disk, no
    // descriptor left) throws files::FileError and leaves the stored value
    // unchanged. Every caller handles it: a setter called from a destructor
    // or a window's event would otherwise end the program.
    void setString(std::string_view key, std::string_view value);
    void setBool(std::string_view key, bool value);
    void setNumber(std::string_view key, double value);
    void setInteger(std::string_view key, std::int64_t value);
    void setStringList(std::string_view key, const std::vector<std::string>& value);
    // `jsonText` must be valid JSON nested at most 63 levels deep; throws
    // std::invalid_argument otherwise.
    void setJson(std::string_view key, std::string_view jsonText);
    void remove(std::string_view key);

    // Reloads from the file (another process may have written it).
    void reload();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::platform
