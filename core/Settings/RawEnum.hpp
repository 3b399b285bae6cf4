#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace orvanta {

// Every stored choice is an enum class whose raw value is its French label and
// its stored form. Each enum header specialises these two templates and adds
// `std::string_view toRaw(E)`.
//
//   fromRaw<E>(text): the case whose raw value equals `text` byte for byte.
//   allCases<E>():    the cases in declaration order.
template <class E>
std::optional<E> fromRaw(std::string_view raw);

template <class E>
std::span<const E> allCases();

namespace detail {
// Shared body of the fromRaw specialisations: exact byte comparison.
template <class E>
std::optional<E> findByRaw(std::string_view raw) {
    for (E e : allCases<E>())
        if (toRaw(e) == raw) return e;
    return std::nullopt;
}
}  // namespace detail

}  // namespace orvanta
