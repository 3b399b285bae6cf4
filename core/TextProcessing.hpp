#pragma once

// The text utilities of the live pipeline in one include: word forms and
// overlap, sentence splitting, and the hallucination and echo filters.
#include "core/EchoFilter.hpp"
#include "core/HallucinationFilter.hpp"
#include "core/SentenceSegmenter.hpp"
#include "core/TextUtil.hpp"
