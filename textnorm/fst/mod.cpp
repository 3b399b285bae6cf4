#include "fst/mod.hpp"

#include <fst/properties.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "fst/grammar.hpp"

namespace textnorm::fst {

namespace {

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// Inflates one whole gzip member, or nothing when it is not one.
bool gunzip(std::string_view member, std::string& out) {
    if (member.empty()) return false;
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper only, no raw or zlib streams.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    out.clear();
    std::size_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (produced == out.size()) out.resize(std::max<std::size_t>(out.size() * 2, member.size() * 4 + 1024));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // truncated member
        if (status == Z_BUF_ERROR) status = Z_OK;                  // only the output was full
    }
    inflateEnd(&stream);
    out.resize(produced);
    return status == Z_STREAM_END;
}

// A read-only stream over bytes already in memory, so the parse does not
// copy the decompressed file once more.
class MemoryBuffer : public std::streambuf {
public:
    explicit MemoryBuffer(std::string& bytes) {
        char* begin = bytes.data();
        setg(begin, begin, begin + bytes.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        char* target = nullptr;
        if (dir == std::ios_base::beg)
            target = eback() + off;
        else if (dir == std::ios_base::cur)
            target = gptr() + off;
        else
            target = egptr() + off;
        if (target < eback() || target > egptr()) return pos_type(off_type(-1));
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

}  // namespace

void GrammarDeleter::operator()(const Grammar* grammar) const noexcept { delete grammar; }

GrammarPtr seal(::fst::StdVectorFst fst) {
    using Arc = ::fst::StdArc;
    if (fst.Properties(::fst::kILabelSorted, true) == 0) {
        // A stable sort: arcs with the same input label keep their order,
        // which decides ties in the search.
        for (int s = 0; s < fst.NumStates(); ++s) {
            std::vector<Arc> arcs;
            for (::fst::ArcIterator<::fst::StdVectorFst> it(fst, s); !it.Done(); it.Next()) arcs.push_back(it.Value());
            std::stable_sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) { return a.ilabel < b.ilabel; });
            fst.DeleteArcs(s);
            for (const Arc& arc : arcs) fst.AddArc(s, arc);
        }
    }
    fst.Properties(::fst::kFstProperties, true);
    auto* grammar = new Grammar{std::move(fst)};
    return GrammarPtr(grammar);
}

GrammarPtr load_gz(std::string_view member) {
    std::string bytes;
    if (!gunzip(member, bytes)) fatal("bundled grammar is valid gzip");
    MemoryBuffer buffer(bytes);
    std::istream stream(&buffer);
    std::unique_ptr<::fst::StdVectorFst> fst(
        ::fst::StdVectorFst::Read(stream, ::fst::FstReadOptions("embedded grammar")));
    if (!fst || fst->Properties(::fst::kError, false) != 0) fatal("bundled grammar is valid OpenFST binary");
    return seal(std::move(*fst));
}

const Grammar& LazyGrammar::get() const {
    std::call_once(once_, [this] {
        // Kept until the process ends: other threads may be using it while
        // static destructors run.
        grammar_.store(load_gz(embedded_grammar(name_)).release(), std::memory_order_release);
    });
    return *grammar_.load(std::memory_order_acquire);
}

}  // namespace textnorm::fst
