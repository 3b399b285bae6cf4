#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Uuid.hpp"

namespace orvanta {

// An answer the user validated, kept so later suggestions can reuse it word for word.
struct AnswerItem {
    platform::Uuid id;
    std::string question;  // the situation it answers; may be empty
    std::string answer;    // never empty when made by LibraryStore::add
    std::chrono::system_clock::time_point createdAt;

    bool operator==(const AnswerItem&) const = default;
};

// The library could not be written; what() is the French sentence for the user.
// The library in memory is left as it was before the change.
class LibraryError : public std::runtime_error {
public:
    explicit LibraryError(std::string detail);
    // What went wrong, for the debug log.
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// The answer library file: a JSON array of items, newest first, owner-only.
// The file is read once, on first use; from then on the list in memory is the
// truth and every change is written through. Safe from any thread.
//
// Entries that cannot be read are left out one by one, never taking the rest
// with them; before a file that was not read whole is replaced, it is kept
// beside it under a ".bak" name.
class LibraryStore {
public:
    static constexpr std::size_t maxItems = 300;
    static constexpr std::size_t maxQuestionCharacters = 300;
    static constexpr std::size_t maxAnswerCharacters = 1500;

    // Makes sure the file's folder exists, owner-only; does not read the file.
    explicit LibraryStore(std::filesystem::path fileURL);
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // "library.json" directly under the data root.
    static std::filesystem::path defaultURL();

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }

    // Every item, newest first.
    std::vector<AnswerItem> list();

    // Saves an answer (both texts trimmed, the question cut to 300 and the
    // answer to 1500 characters) at the front, dropping the oldest beyond 300.
    // Nothing when the answer is blank; the existing item when the same
    // question and answer are already saved. Throws LibraryError when the file
    // cannot be written.
    std::optional<AnswerItem> add(std::string_view question, std::string_view answer);

    // Removes the item with this id, if any, and writes the file. Throws
    // LibraryError when the file cannot be written.
    void remove(const platform::Uuid& id);

private:
    void loadIfNeeded();
    void save(std::vector<AnswerItem> items);
    void keepUnreadFile();

    std::filesystem::path fileURL_;
    std::mutex lock_;  // guards the cache and every read or write of the file
    std::optional<std::vector<AnswerItem>> cache_;
    // The file holds something that was not read; keep it before replacing it.
    bool keepOriginal_ = false;
};

// Picks the saved answers that fit what was just said. Pure; any thread.
namespace LibraryMatcher {

// The items sharing search tokens with `utterance`, best first: at least two
// query tokens found, or one when the query has at most two; tokens of five
// characters or more also match by prefix. Ties go to the newer item.
std::vector<AnswerItem> relevant(std::string_view utterance, const std::vector<AnswerItem>& items,
                                 std::size_t limit);

// The items as the tagged prompt block; empty for no items.
std::string promptBlock(const std::vector<AnswerItem>& items);

}  // namespace LibraryMatcher

}  // namespace orvanta
