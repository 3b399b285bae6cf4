// Heap a say-as reading holds on a long run of digits. A reading walks the
// run's characters as views into it: it holds at most a list of boundaries
// and a repaired copy of the text (16 bytes for each byte read) and its words
// as they grow (4 bytes for each byte given back). A string or a vector entry
// per character would hold 32 bytes or more for each digit.
//
// Live bytes are counted through a replaced operator new, only on the thread
// that asked and only while it asks, so the other tests of the executable
// are untouched.

#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

namespace {

thread_local bool counting = false;
thread_local long long liveBytes = 0;
thread_local long long peakBytes = 0;

}  // namespace

// AddressSanitizer brings its own operator new; the count is taken only
// without it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBREL_COUNTED_NEW 0
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NIMBREL_COUNTED_NEW 0
#endif
#ifndef NIMBREL_COUNTED_NEW
#define NIMBREL_COUNTED_NEW 1

// The array, nothrow and aligned forms keep their defaults, which also end in
// malloc and free.
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (counting) {
        liveBytes += static_cast<long long>(malloc_usable_size(p));
        peakBytes = std::max(peakBytes, liveBytes);
    }
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr && counting) liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace sayAsInterpreterAllocationTests {

using nimbrel::SayAsInterpreter::interpret;

// `unit` repeated to at least `size` bytes.
std::string run(const std::string& unit, std::size_t size) {
    std::string out;
    while (out.size() < size) out += unit;
    return out;
}

TEST(SayAsInterpreterAllocation, LongRunHoldsAFewTimesItsTextAndWords) {
    if (!NIMBREL_COUNTED_NEW) GTEST_SKIP() << "operator new is the sanitizer's";
    const struct {
        const char* name;
        std::string unit;  // the run is this, repeated
    } runs[] = {
        {"ASCII digits", "1234567890"},
        {"leading zero", "0123456789"},
        {"digits and a line break", "12345\r\n6789"},
        {"Arabic-Indic digits", "\xD9\xA1\xD9\xA2\xD9\xA3"},
        {"an ill-formed byte", "123\xFF" "456"},
    };
    for (const auto& r : runs) {
        const std::string content = run(r.unit, 100'000);
        for (const char* kind : {"digits", "cardinal", "ordinal", "year", "telephone", "characters"}) {
            liveBytes = 0;
            peakBytes = 0;
            counting = true;
            const std::string words = interpret(content, kind);
            counting = false;
            const auto allowed = static_cast<long long>(16 * content.size() + 4 * words.size() + 4096);
            EXPECT_LE(peakBytes, allowed) << r.name << " read as " << kind << " (" << words.size() << " bytes of words)";
        }
    }
}

}  // namespace sayAsInterpreterAllocationTests
