// Reads arbitrary bytes as the files of a compiled Japanese dictionary and
// loads them as the Japanese front end does. The input holds, each behind a
// 16-bit little-endian length: sys.dic, unk.dic, matrix.bin, the head of
// char.bin (category count and names), the character table of char.bin as a
// default entry then (first, last, entry) ranges, and ja_words.txt; the rest
// is text to tokenize. The character table always has its 65535 entries, so
// that the fuzzer need not write 256 KiB to reach it (one per scalar below
// U+FFFF); the head decides whether the file's size agrees with its count.
//
// Loading and the asset check refuse only with the Kokoro error or the file
// system's; a dictionary that loads tokenizes and phonemizes any text, its
// words cover the text's bytes in order, and every lookup stays in its files.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;

struct Reader {
    std::string_view rest;
    std::string_view next() {
        if (rest.size() < 2) {
            rest = {};
            return {};
        }
        const std::size_t length = static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[1]) << 8;
        rest.remove_prefix(2);
        const std::string_view piece = rest.substr(0, length);
        rest.remove_prefix(piece.size());
        return piece;
    }
};

std::uint32_t u32At(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// char.bin: the head, then the table with at most 16 ranges filled by the
// library. Its 256 KiB are written again only when the input's pieces of it
// changed: written whole every run, they would take most of the run.
void writeCharacterFile(const fs::path& path, std::string_view head, std::string_view spec) {
    static_assert(std::endian::native == std::endian::little);
    static std::vector<std::uint32_t> table(0xFFFF);
    static std::string lastHead, lastSpec;
    static bool written = false;
    if (written && head == lastHead && spec == lastSpec) return;
    std::fill(table.begin(), table.end(), spec.size() >= 4 ? u32At(spec, 0) : 0);
    for (std::size_t at = 4, ranges = 0; at + 8 <= spec.size() && ranges < 16; at += 8, ++ranges) {
        const std::uint32_t first = u32At(spec, at) & 0xFFFF, last = std::min(u32At(spec, at) >> 16, 0xFFFEu);
        if (first <= last) std::fill(table.begin() + first, table.begin() + last + 1, u32At(spec, at + 4));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(4 * table.size()));
    lastHead = head;
    lastSpec = spec;
    written = true;
}

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    Reader input{std::string_view(reinterpret_cast<const char*>(data), size)};
    const std::string_view sys = input.next(), unk = input.next(), matrix = input.next(), head = input.next(),
                           table = input.next(), words = input.next();
    const std::string_view text = input.rest;
    write(scratch / "sys.dic", sys);
    write(scratch / "unk.dic", unk);
    write(scratch / "matrix.bin", matrix);
    writeCharacterFile(scratch / "char.bin", head, table);
    write(scratch / "ja_words.txt", words);

    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        try {
            nimbrel::JapaneseMecabDictionary::validateAsset(name, scratch / name);
        } catch (const nimbrel::KokoroAneError&) {
        } catch (const fs::filesystem_error&) {
        }
    }

    std::unique_ptr<nimbrel::JapaneseG2P> g2p;
    try {
        g2p = std::make_unique<nimbrel::JapaneseG2P>(scratch.path());
    } catch (const nimbrel::KokoroAneError&) {
        return 0;
    } catch (const fs::filesystem_error&) {
        return 0;
    }

    const auto& dictionary = *g2p->tokenizer().dictionary;
    for (const auto& lexicon : {&dictionary.system(), &dictionary.unknown()}) {
        for (const auto& entry : lexicon->entries(text, 0)) {
            check(entry.byteLength >= 0 && static_cast<std::size_t>(entry.byteLength) <= text.size());
            (void)lexicon->feature(entry.featureOffset);
            (void)dictionary.connectionCost(entry.rightID, entry.leftID);
        }
        (void)lexicon->entries(text);
    }
    std::size_t covered = 0;
    for (const auto& word : g2p->tokenizer().tokenize(text)) {
        const std::size_t at = text.find(word.surface, covered);
        check(at != std::string_view::npos);
        covered = at + word.surface.size();
    }
    try {
        (void)g2p->phonemize(text);
    } catch (const nimbrel::KokoroAneError&) {
    }
    return 0;
}
