#pragma once

#include <optional>
#include <string>

#include "core/PostCall/CallRecord.hpp"

// One stored call as text for the outside world: notes the user copies, the
// note body CRM connectors push, and the follow-up mail. Pure functions with
// fixed French headings; any thread.
namespace orvanta::CallExporter {

// Markdown notes: the title, the French start date and the length in whole
// minutes, then the contacts, summary points, decisions, actions, objections
// and next step that are present; "(Résumé indisponible)" without a summary.
std::string markdown(const CallRecord& record);

// A one-line HTML fragment: the title in bold and one list per non-empty
// section (points, decisions, actions, objections), then the next step. Every
// text from the record is HTML-escaped.
std::string crmNoteHTML(const CallRecord& record);

// "Objet : <subject>", a blank line and the body (the body alone without a
// subject); nothing without a follow-up mail or with an empty body.
std::optional<std::string> followUpText(const CallRecord& record);

}  // namespace orvanta::CallExporter
