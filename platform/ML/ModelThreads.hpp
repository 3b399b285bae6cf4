#pragma once

#include "platform/ML/MLModelDescription.hpp"

#include <cstdint>

namespace orvanta::platform::ml {

// How many threads one prediction of a model may use, for the models loaded
// from then on. 0, the default, lets each load choose (see
// threadsForModel); a positive count applies to every model. Negative
// counts read as 0.
void setModelThreadCount(int count);
int modelThreadCount();

// The physical cores among the processors this process may run on (its
// affinity: one under `taskset -c 2`); at least 1.
int availableCores();

// Small streaming models (a voice-activity chunk, an enhancer block) run on
// the caller's thread alone: waking helpers costs more than they save, and
// several such models run side by side. A heavy model (weights of at least
// heavyModelBytes, or an input of at least heavyInputElements values, like
// the Whisper front end and encoder) gets every available core.
inline constexpr std::uintmax_t heavyModelBytes = 16u << 20;
inline constexpr std::int64_t heavyInputElements = 1 << 16;
bool isHeavyModel(std::uintmax_t modelFileBytes, const MLModelDescription& description);

// The intra-op thread count a model runs with: `setting` when positive, else
// 1 for a light model and `cores` for a heavy one.
int threadsForModel(int setting, bool heavy, int cores);

}  // namespace orvanta::platform::ml
