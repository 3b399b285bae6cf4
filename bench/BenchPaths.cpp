/*
 * Serves a path fixed at build time.
 */
#include "bench/BenchPaths.hpp"

namespace orvanta::bench {

const std::string& sourceDir() {
    // Static, so the returned reference outlives the call.
    static const std::string dir = ORVANTA_BENCH_SOURCE_DIR;
    return dir;
}

}  // namespace orvanta::bench
