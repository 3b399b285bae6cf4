#pragma once

#include <string>

namespace orvanta::bench {

// The checkout the benchmarks were built from. Kept out of the benchmark
// sources so their objects are the same in every checkout and the compiler
// cache shares them; only BenchPaths.cpp carries the path.
const std::string& sourceDir();

}  // namespace orvanta::bench
