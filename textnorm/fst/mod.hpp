#pragma once

// The embedded grammars and their loading. Each grammar is a gzip member
// holding a transducer in the OpenFst binary format; it is decompressed and
// parsed the first time it is used, once per process, and then shared
// read-only by every thread.
//
// This header is also compiled by the translation units that use the
// transducer library (built as C++17), so it sticks to C++17.

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

namespace textnorm::fst {

// A loaded transducer. Its definition lives with the code that uses the
// transducer library, so nothing else pulls in that library's headers.
struct Grammar;

struct GrammarDeleter {
    void operator()(const Grammar* grammar) const noexcept;
};
using GrammarPtr = std::unique_ptr<const Grammar, GrammarDeleter>;

// Decompresses one whole gzip member and parses it as a vector transducer
// with standard arcs. A fault here is a fault of the build: the process
// stops with "bundled grammar is valid gzip" or "bundled grammar is valid
// OpenFST binary".
GrammarPtr load_gz(std::string_view member);

// The bytes of an embedded member by its name ("en_classify.fst"); empty
// when there is no such member.
std::string_view embedded_grammar(std::string_view name);

// One embedded grammar, loaded on first access under a once-guard and kept
// until the process ends.
class LazyGrammar {
public:
    constexpr explicit LazyGrammar(std::string_view member_name) noexcept : name_(member_name) {}
    LazyGrammar(const LazyGrammar&) = delete;
    LazyGrammar& operator=(const LazyGrammar&) = delete;

    const Grammar& get() const;
    bool loaded() const noexcept { return grammar_.load(std::memory_order_acquire) != nullptr; }
    std::string_view name() const noexcept { return name_; }

private:
    std::string_view name_;
    mutable std::once_flag once_;
    mutable std::atomic<const Grammar*> grammar_{nullptr};
};

}  // namespace textnorm::fst
