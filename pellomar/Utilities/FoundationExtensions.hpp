#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Small helpers on basic types: glob filtering, trimming, rounding, paths,
// batching, natural text boundaries and the machine's processor description.
namespace pellomar {

// The names that the glob matches (POSIX fnmatch, no flags: "*" also
// matches "/" and leading dots; case-sensitive), in input order.
std::vector<std::string> matching(const std::vector<std::string>& names, std::string_view glob);

// `text` without at most `upto` copies of `character` (one user-perceived
// character) at its end / at its start. upto <= 0 changes nothing.
std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto);
std::string trimmingFromStart(std::string_view text, std::string_view character, int upto);

// `value` rounded to `places` decimal places, ties away from zero; negative
// places round to tens, hundreds…
float rounded(float value, int places);

// A leading "~" or "~user" expanded; an absolute path returned as it is;
// otherwise the path appended to the current directory (no "." or ".."
// resolution, no symbolic link followed).
std::string resolveAbsolutePath(std::string_view path);

// Consecutive batches of `size` elements, the last one holding the rest.
// An empty list or a size below 1 gives no batch.
template <typename T>
std::vector<std::vector<T>> batched(const std::vector<T>& items, int size) {
    std::vector<std::vector<T>> batches;
    if (size < 1) {
        return batches;
    }
    const auto step = static_cast<std::size_t>(size);
    for (std::size_t start = 0; start < items.size(); start += step) {
        const std::size_t end = std::min(items.size(), start + step);
        batches.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                             items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

// Each element once, at its first position.
template <typename T, typename Hash = std::hash<T>>
std::vector<T> orderedSet(const std::vector<T>& items) {
    std::unordered_set<T, Hash> seen;
    std::vector<T> out;
    for (const auto& item : items) {
        if (seen.insert(item).second) {
            out.push_back(item);
        }
    }
    return out;
}

using TokenEncoder = std::function<std::vector<int>(std::string_view)>;

// The longest prefix of `text` that ends at a natural boundary and holds at
// least `minTokenCount` tokens (measured on the prefix trimmed of white
// space), preferring a sentence end, then a clause end, then a word end.
std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount, const TokenEncoder& encode);

// The machine's processor and model, read once per process. Where the kernel
// does not report a value the text is empty.
struct ProcessInfo {
    // A kernel setting by its dotted name (/proc/sys on Linux); empty when
    // there is none.
    static std::string stringFromSysctl(std::string_view name);
    static const std::string& processor();
    static const std::string& cores();
    static const std::string& threads();
    static const std::string& vendor();
    static const std::string& family();
    static const std::string& hwModel();
};

}  // namespace pellomar
