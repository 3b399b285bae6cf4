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

// The multiplier of the output hash (any odd number mixes well enough:
// equal hashes are only a hint, outputs are compared byte for byte).
constexpr std::uint64_t HASH_BASE = 0x100000001b3ULL;

void flatten(Grammar& grammar) {
    using Fst = ::fst::StdVectorFst;
    const Fst& fst = grammar.fst;
    const auto states = static_cast<std::size_t>(fst.NumStates());
    grammar.start = fst.Start();
    grammar.first.assign(states + 1, 0);
    grammar.epsilon_end.assign(states, 0);
    grammar.finals.assign(states, 0.0f);
    grammar.arcs.clear();
    grammar.input_labels.clear();
    grammar.outputs.clear();

    bool usable = true;
    bool nonnegative = true;
    std::vector<std::uint32_t> ways_in(states, 0);
    for (std::size_t s = 0; s < states; ++s) {
        for (::fst::ArcIterator<Fst> it(fst, static_cast<int>(s)); !it.Done(); it.Next()) {
            const ::fst::StdArc& arc = it.Value();
            usable = usable && std::isfinite(arc.weight.Value()) && arc.ilabel >= 0 && arc.olabel >= 0 &&
                     arc.nextstate >= 0 && static_cast<std::size_t>(arc.nextstate) < states;
            nonnegative = nonnegative && arc.weight.Value() >= 0.0f;
            if (usable) ++ways_in[static_cast<std::size_t>(arc.nextstate)];
        }
        const float final_weight = fst.Final(static_cast<int>(s)).Value();
        grammar.finals[s] = final_weight;
        usable = usable && !std::isnan(final_weight) && final_weight != -std::numeric_limits<float>::infinity();
        nonnegative = nonnegative && final_weight >= 0.0f;
    }
    grammar.finite_weights = usable;
    grammar.nonnegative_weights = usable && nonnegative;
    if (!usable) return;

    // A state a run passes through: one way in, one arc out that reads
    // nothing, not final, not the start.
    auto passes_on = [&](std::size_t s) {
        return ways_in[s] == 1 && fst.NumArcs(static_cast<int>(s)) == 1 &&
               ::fst::ArcIterator<Fst>(fst, static_cast<int>(s)).Value().ilabel == 0 &&
               grammar.finals[s] == std::numeric_limits<float>::infinity() &&
               static_cast<int>(s) != grammar.start;
    };
    for (std::size_t s = 0; s < states; ++s) {
        grammar.first[s] = static_cast<std::uint32_t>(grammar.arcs.size());
        grammar.epsilon_end[s] = grammar.first[s];
        // The search never stands in a state that passes on: the one arc
        // into it is followed through it. (A cycle of such states has no
        // way in from outside, so no run from a reachable state ends in one.)
        if (passes_on(s)) continue;
        for (::fst::ArcIterator<Fst> it(fst, static_cast<int>(s)); !it.Done(); it.Next()) {
            ::fst::StdArc arc = it.Value();
            SearchArc out{static_cast<std::int32_t>(arc.ilabel), 0, 0.0, static_cast<std::uint32_t>(grammar.outputs.size()),
                          0, 1, 0, 0, 0, 0, 0.0};
            // Runs end: a cycle of states that pass on cannot be entered from
            // here (see above); the step count guards anyway.
            for (std::size_t steps = 0;; ++steps) {
                const float w = arc.weight.Value();
                out.weight += w;
                out.magnitude += std::fabs(static_cast<double>(w));
                out.weighted += w != 0.0f ? 1 : 0;
                out.closures += arc.ilabel == 0 && arc.olabel == 0 ? 1 : 0;
                ++out.steps;
                if (arc.olabel != 0) {
                    grammar.outputs.push_back(static_cast<unsigned char>(arc.olabel));
                    ++out.output_length;
                    out.hash_factor *= HASH_BASE;
                    out.hash_term = out.hash_term * HASH_BASE + static_cast<unsigned char>(arc.olabel);
                }
                const auto next = static_cast<std::size_t>(arc.nextstate);
                if (!passes_on(next) || steps > states) break;
                arc = ::fst::ArcIterator<Fst>(fst, static_cast<int>(next)).Value();
            }
            out.next = static_cast<std::int32_t>(arc.nextstate);
            grammar.arcs.push_back(out);
            grammar.input_labels.push_back(static_cast<std::uint16_t>(std::min(out.ilabel, 256)));
            if (out.ilabel == 0) grammar.epsilon_end[s] = static_cast<std::uint32_t>(grammar.arcs.size());
        }
        // Arcs that read nothing come first: the arcs are sorted by input label.
        for (std::uint32_t a = grammar.first[s]; a < grammar.arcs.size(); ++a) {
            if ((a < grammar.epsilon_end[s]) != (grammar.arcs[a].ilabel == 0)) grammar.finite_weights = false;
        }
    }
    grammar.first[states] = static_cast<std::uint32_t>(grammar.arcs.size());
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
