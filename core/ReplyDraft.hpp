#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/Dictation/Glossary.hpp"
#include "core/LLM/LLMRequest.hpp"

// A drafted reply to an e-mail the user received: the request, the clean-up
// of the model's answer and the reply's subject line. Pure functions.
namespace orvanta::ReplyDraft {

// How much of the received mail the request keeps, in characters.
inline constexpr std::size_t maxReceivedCharacters = 8000;

// The drafting request: the reply rules (with the glossary's spellings) and
// the writing-style block as system blocks; the received mail, then the
// user's instruction and context when not blank, each escaped between its
// tags; 700 output tokens.
LLMRequest buildRequest(std::string_view received, std::string_view instruction, std::string_view context,
                        const std::vector<GlossaryPair>& glossary, std::string_view model);

// The answer tidied, without a leading "Objet"/"Subject" line. Empty when
// the answer held nothing else, which the caller treats as a failed draft.
std::string tidy(std::string_view answer);

// Whether the selected text has enough words (more than three) to answer.
bool isUsable(std::string_view text);

// "Re : " and the subject found in the first twelve non-empty lines of the
// received mail; the subject as is when it already starts with "Re:"; "Re : "
// alone when there is none.
std::string replySubject(std::string_view from);

}  // namespace orvanta::ReplyDraft
