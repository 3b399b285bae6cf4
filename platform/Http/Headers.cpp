/*
 * Holds header fields in one vector in insertion order and answers look-ups by scanning it with a
 * comparison that ignores ASCII case. Names are stored as given and folded only while comparing,
 * so changing a field leaves no index to update. Adding keeps duplicates, while setting collapses
 * them into the first match.
 */
#include "platform/Http/Headers.hpp"

#include <algorithm>

namespace orvanta::platform::http {

namespace {
// Folds A to Z without consulting the locale; other bytes, UTF-8 included, pass unchanged.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    // Equal lengths are what keep `b[i]` in range in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> fields) {
    fields_.reserve(fields.size());
    for (const auto& [name, value] : fields) fields_.push_back({name, value});
}

void Headers::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

void Headers::set(std::string name, std::string value) {
    auto first = std::find_if(fields_.begin(), fields_.end(),
                              [&](const Field& f) { return equalsIgnoringCase(f.name, name); });
    if (first == fields_.end()) {
        fields_.push_back({std::move(name), std::move(value)});
        return;
    }
    *first = {std::move(name), std::move(value)};
    // `name` has been moved from by now, so duplicates are matched against the stored copy.
    // Starting after `first` spares the new field: setting "a" on A, B, a leaves a, B.
    fields_.erase(std::remove_if(std::next(first), fields_.end(),
                                 [&](const Field& f) { return equalsIgnoringCase(f.name, first->name); }),
                  fields_.end());
}

std::size_t Headers::remove(std::string_view name) {
    auto before = fields_.size();
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return equalsIgnoringCase(f.name, name); }),
                  fields_.end());
    // Zero means that no name matched.
    return before - fields_.size();
}

std::optional<std::string> Headers::find(std::string_view name) const {
    for (const auto& f : fields_)
        if (equalsIgnoringCase(f.name, name)) return f.value;
    return std::nullopt;
}

std::vector<std::string> Headers::all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : fields_)
        if (equalsIgnoringCase(f.name, name)) out.push_back(f.value);
    return out;
}

bool Headers::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoringCase(f.name, name); });
}

}  // namespace orvanta::platform::http
