#include "fst/mod.hpp"

#include <fst/properties.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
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

void flatten(Grammar& grammar) {
    const ::fst::StdVectorFst& fst = grammar.fst;
    const auto states = static_cast<std::size_t>(fst.NumStates());
    grammar.start = fst.Start();
    grammar.first.assign(states + 1, 0);
    grammar.epsilon_end.assign(states, 0);
    grammar.finals.assign(states, 0.0f);
    std::size_t total = 0;
    for (std::size_t s = 0; s < states; ++s) total += fst.NumArcs(static_cast<int>(s));
    grammar.arcs.clear();
    grammar.arcs.reserve(total);
    bool usable = true;
    bool nonnegative = true;
    for (std::size_t s = 0; s < states; ++s) {
        const int state = static_cast<int>(s);
        grammar.first[s] = static_cast<std::uint32_t>(grammar.arcs.size());
        grammar.epsilon_end[s] = grammar.first[s];
        for (::fst::ArcIterator<::fst::StdVectorFst> it(fst, state); !it.Done(); it.Next()) {
            const ::fst::StdArc& arc = it.Value();
            grammar.arcs.push_back(FlatArc{static_cast<std::int32_t>(arc.ilabel),
                                           static_cast<std::int32_t>(arc.olabel), arc.weight.Value(),
                                           static_cast<std::int32_t>(arc.nextstate)});
            usable = usable && std::isfinite(arc.weight.Value());
            nonnegative = nonnegative && arc.weight.Value() >= 0.0f;
            if (arc.ilabel == 0) grammar.epsilon_end[s] = static_cast<std::uint32_t>(grammar.arcs.size());
        }
        const float final_weight = fst.Final(state).Value();
        grammar.finals[s] = final_weight;
        nonnegative = nonnegative && final_weight >= 0.0f;
        usable = usable && !std::isnan(final_weight) && final_weight != -std::numeric_limits<float>::infinity();
    }
    grammar.first[states] = static_cast<std::uint32_t>(grammar.arcs.size());
    // Arcs that read nothing must come first for the search's split; they
    // do when the arcs are sorted by input label, which seal() ensures.
    for (std::size_t s = 0; s < states && usable; ++s) {
        for (std::uint32_t a = grammar.first[s]; a < grammar.first[s + 1]; ++a) {
            if ((a < grammar.epsilon_end[s]) != (grammar.arcs[a].ilabel == 0)) usable = false;
            if (grammar.arcs[a].ilabel < 0 || grammar.arcs[a].olabel < 0) usable = false;
            if (grammar.arcs[a].next < 0 || static_cast<std::size_t>(grammar.arcs[a].next) >= states) usable = false;
        }
    }
    grammar.finite_weights = usable;
    grammar.nonnegative_weights = usable && nonnegative;
}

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
    auto* grammar = new Grammar{};
    grammar->fst = std::move(fst);
    flatten(*grammar);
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
