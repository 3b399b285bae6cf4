#pragma once

// The catalogue names the enhancement model's files by variant and chunk, so
// both types live in the base.
#include "nimbrel/Shared/ModelOptions.hpp"
