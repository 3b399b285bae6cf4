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

// A model whose one call yields many values (at least heavyOutputElements in
// an output: a front end's features, an encoder's frames) does much work per
// call and gets every available core. One that yields a few (a detector's
// probability, an enhancer's block, a decoder's next-token logits) runs on
// the caller's thread alone: waking helpers for each of its many small
// operations costs more than they save, and such models run side by side.
inline constexpr std::int64_t heavyOutputElements = 1 << 16;
bool isHeavyModel(const MLModelDescription& description);

// The intra-op thread count a model runs with: `setting` when positive, else
// 1 for a light model and `cores` for a heavy one.
int threadsForModel(int setting, bool heavy, int cores);

}  // namespace orvanta::platform::ml
