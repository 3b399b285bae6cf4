#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::platform::http {

// ASCII case-insensitive comparison, as header names and URL schemes compare.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

// An ordered list of header fields. Names keep the spelling they were given or
// received with; look-ups ignore case. A name may appear more than once.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
        bool operator==(const Field&) const = default;
    };

    Headers() = default;
    Headers(std::initializer_list<std::pair<std::string, std::string>> fields);

    // Appends a field, keeping any earlier one of the same name.
    void add(std::string name, std::string value);
    // Replaces every field of that name with one field, placed where the first was.
    void set(std::string name, std::string value);
    // Removes every field of that name; returns how many went.
    std::size_t remove(std::string_view name);

    // The first value for `name`, if any.
    std::optional<std::string> find(std::string_view name) const;
    // Every value for `name`, in order.
    std::vector<std::string> all(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<Field>& fields() const noexcept { return fields_; }
    std::vector<Field>::const_iterator begin() const noexcept { return fields_.begin(); }
    std::vector<Field>::const_iterator end() const noexcept { return fields_.end(); }
    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }

    bool operator==(const Headers&) const = default;

private:
    std::vector<Field> fields_;
};

}  // namespace orvanta::platform::http
