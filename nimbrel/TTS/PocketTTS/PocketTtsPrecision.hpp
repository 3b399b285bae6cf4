#pragma once

// The catalogue picks the PocketTTS files by precision and placement, so both
// types live in the base.
#include "nimbrel/Shared/ModelOptions.hpp"
