// textnorm_tn_fst against its recorded outputs on real text in every
// language: a digest of the outputs for the whole corpus (DebianCorpus.hpp),
// one per block of sentences, and a few hundred sentences in the clear. Any
// change of the grammar engine must keep every output byte for byte.
//
// The recorded files are textnorm/tests/data/tn_fst_golden/<language>.txt. To
// record them again (only when an output is meant to change), run
//   TEXTNORM_GOLDEN_WRITE=1 ORVANTA_SOURCE_DIR=<checkout> TextNormTests --gtest_filter='TnFstGolden*'
// When the installed corpus differs from the recorded one (another package
// version), the digests cannot be compared; the sentences in the clear still
// are.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DebianCorpus.hpp"
#include "textnorm.h"

namespace textnorm::tnFstGoldenTests {
namespace {

// Sentences per block digest. Changing it moves the block borders, so the recorded files must then
// be written again.
constexpr std::size_t BLOCK = 250;
// Upper bounds per language on the sentences recorded in the clear, at most 160 + 40 = 200 cases
// in one file.
constexpr std::size_t CHANGED_CASES = 160;
constexpr std::size_t UNCHANGED_CASES = 40;
// Limit on the input's length in bytes, not characters; the output may be longer.
constexpr std::size_t CASE_BYTES = 160;

// The copy of language supplies the terminating null that a string_view does not promise. The
// returned buffer is copied before it is released, and a null result becomes visible text that can
// be compared and recorded like any other output.
std::string tn(const std::string& text, std::string_view language) {
    char* out = textnorm_tn_fst(text.c_str(), std::string(language).c_str());
    if (out == nullptr) return "<null>";
    std::string result(out);
    textnorm_free_string(out);
    return result;
}

// Running 64-bit FNV-1a hash: xor a byte in, then multiply, with unsigned wrap-around. The order
// of the bytes therefore matters, and pieces can be added one at a time.
struct Digest {
    std::uint64_t value = 0xcbf29ce484222325ULL;
    // The end byte marks where a piece stops, so "ab" then "c" hashes a different byte sequence
    // from "a" then "bc". Callers use 0 after inputs and 1 after outputs.
    void add(std::string_view bytes, char end) {
        for (unsigned char c : bytes) value = (value ^ c) * 0x100000001b3ULL;
        value = (value ^ static_cast<unsigned char>(end)) * 0x100000001b3ULL;
    }
    std::string hex() const {
        // Sixteen digits and the terminating null need 17 bytes. Zero padding keeps the width
        // fixed, so digests can be compared as strings.
        char buffer[20];
        std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
        return buffer;
    }
};

// Keeps a case on one line with one raw tab between input and output. The backslash is escaped as
// well, otherwise a literal backslash followed by "t" would be read back as a tab.
std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is copied as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        // A character without a special meaning stands for itself, which is also how a doubled
        // backslash becomes a single one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

struct Case {
    std::string input;
    std::string output;
};

struct Golden {
    std::size_t sentences = 0;
    std::string inputs;
    std::string outputs;
    std::vector<std::string> blocks;
    std::vector<Case> cases;
};

// Without the environment variable the path is relative to the working directory, which must then
// be the root of the checkout.
std::filesystem::path goldenPath(std::string_view language) {
    const char* root = std::getenv("ORVANTA_SOURCE_DIR");
    return std::filesystem::path(root != nullptr ? root : ".") / "textnorm/tests/data/tn_fst_golden" /
           (std::string(language) + ".txt");
}

// A file that cannot be opened yields an empty Golden, not an error here; the callers' minimum
// case counts turn that into a failure.
Golden readGolden(std::string_view language) {
    Golden golden;
    std::ifstream in(goldenPath(language), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "sentences") golden.sentences = std::stoul(rest);
        else if (key == "inputs") golden.inputs = rest;
        else if (key == "outputs") golden.outputs = rest;
        else if (key == "block") golden.blocks.push_back(rest.substr(rest.find(' ') + 1));
        else if (key == "case") {
            // Split before unescaping: tabs inside the text are still written as a backslash and
            // "t", so the first raw tab is the separator.
            const std::size_t tab = rest.find('\t');
            golden.cases.push_back(Case{unescape(rest.substr(0, tab)), unescape(rest.substr(tab + 1))});
        }
    }
    return golden;
}

// One pass over the corpus. inputs and outputs run in parallel by index, and blocks[b] covers the
// sentences from b * BLOCK on.
struct CorpusRun {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    Digest input_digest;
    Digest output_digest;
    std::vector<Digest> blocks;
};

CorpusRun runCorpus(std::string_view language) {
    CorpusRun run;
    run.inputs = testing::debianSentences(language);
    for (std::size_t i = 0; i < run.inputs.size(); ++i) {
        // Opens a block at sentences 0, 250, 500 and so on, so back() below is valid from the
        // first sentence. The last block may be shorter: 251 sentences make two blocks.
        if (i % BLOCK == 0) run.blocks.emplace_back();
        run.outputs.push_back(tn(run.inputs[i], language));
        run.input_digest.add(run.inputs[i], '\0');
        // The input is hashed along with its output, which ties each output to its sentence.
        run.output_digest.add(run.inputs[i], '\0');
        run.output_digest.add(run.outputs[i], '\1');
        run.blocks.back().add(run.inputs[i], '\0');
        run.blocks.back().add(run.outputs[i], '\1');
    }
    return run;
}

void writeGolden(std::string_view language, const CorpusRun& run) {
    std::vector<std::size_t> changed, unchanged;
    for (std::size_t i = 0; i < run.inputs.size(); ++i) {
        // Long sentences are left out of the clear cases only; the digests still cover them.
        if (run.inputs[i].size() > CASE_BYTES) continue;
        (run.outputs[i] != run.inputs[i] ? changed : unchanged).push_back(i);
    }
    std::vector<std::size_t> picked(changed.begin(), changed.begin() + std::min(changed.size(), CHANGED_CASES));
    // Spreads the unchanged picks over the corpus. With 130 candidates the step is 3 and the picks
    // are 0, 3, up to 117, which makes 40; with fewer than 40 the step is 1 and all are taken.
    const std::size_t step = std::max<std::size_t>(1, unchanged.size() / UNCHANGED_CASES);
    for (std::size_t k = 0; k < unchanged.size() && k / step < UNCHANGED_CASES; k += step) picked.push_back(unchanged[k]);
    // Merges the two groups back into corpus order.
    std::sort(picked.begin(), picked.end());

    std::filesystem::create_directories(goldenPath(language).parent_path());
    std::ofstream out(goldenPath(language), std::ios::binary | std::ios::trunc);
    out << "# textnorm_tn_fst(text, \"" << language << "\") on the corpus of tests/DebianCorpus.hpp.\n";
    out << "# Recorded by TnFstGoldenTests with TEXTNORM_GOLDEN_WRITE=1; see there.\n";
    out << "sentences " << run.inputs.size() << "\n";
    out << "inputs " << run.input_digest.hex() << "\n";
    out << "outputs " << run.output_digest.hex() << "\n";
    for (std::size_t b = 0; b < run.blocks.size(); ++b) out << "block " << b << " " << run.blocks[b].hex() << "\n";
    for (std::size_t i : picked) out << "case " << escape(run.inputs[i]) << "\t" << escape(run.outputs[i]) << "\n";
}

class TnFstGolden : public ::testing::TestWithParam<std::string_view> {};

TEST_P(TnFstGolden, OutputsAreTheRecordedOnes) {
    const std::string_view language = GetParam();
    const CorpusRun run = runCorpus(language);
    // Being set is enough, whatever the value. Recording ends in a skip, so it cannot be mistaken
    // for a passed comparison.
    if (std::getenv("TEXTNORM_GOLDEN_WRITE") != nullptr) {
        writeGolden(language, run);
        GTEST_SKIP() << "recorded " << goldenPath(language);
    }
    const Golden golden = readGolden(language);
    ASSERT_GE(golden.cases.size(), 100u) << goldenPath(language);
    // Runs before the corpus check because these inputs come from the recorded file and do not
    // depend on the installed corpus.
    for (const Case& c : golden.cases) EXPECT_EQ(tn(c.input, language), c.output) << language << ": " << c.input;

    if (run.inputs.size() != golden.sentences || run.input_digest.hex() != golden.inputs) {
        GTEST_SKIP() << "the installed corpus is not the recorded one (" << run.inputs.size() << " sentences, "
                     << golden.sentences << " recorded); only the sentences in the clear were compared";
    }
    // Must stop the test on a mismatch, since the loop indexes both lists with the same b.
    ASSERT_EQ(run.blocks.size(), golden.blocks.size());
    for (std::size_t b = 0; b < run.blocks.size(); ++b) {
        // The message narrows a change to a range of sentences: block 2 is reported as 500 to 749,
        // and the last block is cut at the corpus size.
        EXPECT_EQ(run.blocks[b].hex(), golden.blocks[b])
            << language << ": sentences " << b * BLOCK << " to " << std::min(run.inputs.size(), (b + 1) * BLOCK) - 1;
    }
    EXPECT_EQ(run.output_digest.hex(), golden.outputs) << language;
}

INSTANTIATE_TEST_SUITE_P(Languages, TnFstGolden, ::testing::ValuesIn(testing::CORPUS_LANGUAGES),
                         [](const auto& param_info) { return std::string(param_info.param); });

// Threads on every language at once, each in its own order, must get the
// recorded outputs: nothing the engine keeps between calls may leak from
// one call or language into another.
TEST(TnFstGoldenThreads, ConcurrentCallsGiveTheRecordedOutputs) {
    struct Item {
        std::string_view language;
        Case c;
    };
    std::vector<Item> items;
    for (std::string_view language : testing::CORPUS_LANGUAGES) {
        // Binding the loop to the member keeps the whole temporary Golden alive until the loop
        // ends, so its cases can be moved out.
        for (Case& c : readGolden(language).cases) items.push_back(Item{language, std::move(c)});
    }
    // Also guarantees that the modulo by items.size() below does not divide by zero.
    ASSERT_GE(items.size(), 700u);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 6; ++t) {
        // items and wrong are shared by reference and must outlive the threads; items is only read
        // from here on. t is copied because the loop goes on changing it.
        threads.emplace_back([&items, &wrong, t] {
            for (int round = 0; round < 2; ++round) {
                for (std::size_t k = 0; k < items.size(); ++k) {
                    // Thread 0 walks the list in order, while thread 1 starts at 97 and takes
                    // every third item: 97, 100, 103. Different languages thus overlap in time.
                    const Item& item = items[(k * (2 * t + 1) + t * 97) % items.size()];
                    if (tn(item.c.input, item.language) != item.c.output) wrong.fetch_add(1);
                }
            }
        });
    }
    // All threads must finish before the counter is read and the shared locals go out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace textnorm::tnFstGoldenTests
