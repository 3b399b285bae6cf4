#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// The label space of the g2pW model: the polyphonic characters, every reading
// they take (bopomofo with tone marks) sorted by scalar values, and each
// character's candidate label indexes. Characters and readings compare by
// canonical equivalence.
class MandarinPolyphoneCatalog {
public:
    struct LoadErrorCases {
        struct Malformed {
            std::string detail;
        };
        using Case = std::variant<Malformed>;
    };

    class LoadError : public orvanta::platform::TypedError<LoadError, LoadErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    // Reads "POLYPHONIC_CHARS.txt" as UTF-8 (orvanta::platform::files::FileError
    // passes through, also for text that is not UTF-8).
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);
    // Builds from the file's text; the first malformed line throws LoadError.
    explicit MandarinPolyphoneCatalog(std::string_view text);

    const std::vector<std::string>& chars() const noexcept { return chars_; }
    const std::vector<std::string>& labels() const noexcept { return labels_; }
    const std::unordered_map<std::string, std::vector<std::int64_t>>& candidatesByChar() const noexcept {
        return candidatesByChar_;
    }
    const std::unordered_map<std::string, std::int64_t>& charIndex() const noexcept { return charIndex_; }

    // The character's candidate label indexes, or null when it is not polyphonic.
    const std::vector<std::int64_t>* candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(std::int64_t forLabel) const;
    std::optional<std::string> bopomofoDigitForm(std::int64_t forLabel) const;

    // A final tone mark ˊ ˇ ˋ ˙ becomes the digit 2, 3, 4, 5; a reading without
    // one gets 1 appended; the empty reading stays empty.
    static std::string toneDigitForm(std::string_view reading);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::unordered_map<std::string, std::vector<std::int64_t>> candidatesByChar_;
    std::unordered_map<std::string, std::int64_t> charIndex_;
};

}  // namespace nimbrel
