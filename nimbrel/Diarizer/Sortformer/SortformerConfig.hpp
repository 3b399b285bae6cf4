#pragma once

// The model catalogue hands out the Sortformer presets, so the settings record
// lives in the base.
#include "nimbrel/Shared/SortformerConfig.hpp"
