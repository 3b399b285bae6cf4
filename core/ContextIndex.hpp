#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The user's documents about the client or the meeting, read once per call
// session from the settings' context folder: their text up to a fixed budget
// for the prompt, and their distinctive words to tell how strongly a sentence
// echoes them.
class ContextIndex {
public:
    struct Document {
        std::string name;  // the file's name
        std::string text;  // extracted, trimmed, possibly cut by the budget

        bool operator==(const Document&) const = default;
    };

    static constexpr std::uintmax_t maxFileBytes = 5'242'880;  // larger files are skipped, not cut
    static constexpr std::size_t maxChars = 24'000;            // over all documents
    static constexpr std::size_t maxEntries = 2'000;           // of the folder tree examined
    // Lower-case file extensions that are read.
    static const std::set<std::string, std::less<>>& supported();

    ContextIndex() = default;

    // Reads the folder tree (a leading "~" is the home folder) in name order,
    // skipping hidden entries, symbolic links, other extensions and files
    // over maxFileBytes. Never fails: whatever cannot be read contributes
    // nothing. An empty path gives an empty index without touching the disk.
    static ContextIndex load(std::string_view folder);

    bool isEmpty() const noexcept { return documents_.empty(); }
    // How many distinct words of five characters or more of `text` occur in the documents.
    int overlap(std::string_view text) const;
    // The documents as one tagged block for the prompt; empty without documents.
    std::string promptBlock() const;

    const std::vector<Document>& documents() const noexcept { return documents_; }
    // The budget cut a document or stopped the reading.
    bool truncated() const noexcept { return truncated_; }

private:
    std::vector<Document> documents_;
    std::set<std::string, std::less<>> vocabulary_;
    bool truncated_ = false;
};

}  // namespace orvanta
