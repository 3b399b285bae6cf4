#pragma once

namespace nimbrel {

// Versions of the speech-enhancement model.
enum class ClarivaneVariant { v13, v12 };
// Chunk sizes the enhancement model is built for.
enum class ClarivaneChunk { realtime16ms, batch256ms };

}  // namespace nimbrel
