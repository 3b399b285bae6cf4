#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "nimbrel/Diarizer/Offline/Core/TimedEmbedding.hpp"

namespace nimbrel {

// Writes every embedding of a run, with its place in the recording and its
// cluster (assignment i, or -1 past the end of `assignments`), to `path` as
// one compact JSON array, for debugging. The file is replaced atomically, so
// a failure leaves any earlier file whole. Throws nlohmann::json::type_error
// for a non-finite number (nothing is written) and
// orvanta::platform::files::FileError when writing fails (a missing folder
// included).
void exportEmbeddings(std::span<const TimedEmbedding> embeddings, std::span<const std::int64_t> assignments,
                      const std::string& path);

}  // namespace nimbrel
