#pragma once

// The accelerator memory helpers of the base throw it too, so it lives there.
#include "nimbrel/Shared/DiarizerError.hpp"
