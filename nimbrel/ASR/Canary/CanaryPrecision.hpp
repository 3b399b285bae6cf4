#pragma once

// The catalogue picks Canary's files by precision, so the type lives in the base.
#include "nimbrel/Shared/ModelOptions.hpp"
