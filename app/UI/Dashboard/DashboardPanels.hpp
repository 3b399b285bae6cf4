#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/UI/Dashboard/DashboardModel.hpp"
#include "core/Dictation/Glossary.hpp"

// What the Calls, Write and Mails tabs decide from the model, as plain
// functions: counts and their words, which rows show, the texts of rows and
// buttons, and the glossary edits of the glossary card. The widgets only
// lay these out. Main thread, like the model.
namespace orvanta::dashboard {

using TimePoint = std::chrono::system_clock::time_point;

// "<count> <word>", the word taking an "s" from 2 on ("0 client", "2 appels").
std::string countLabel(std::size_t count, std::string_view word);

// `date` relative to `now` in the user's locale, with named forms where the
// locale has them ("hier", "il y a 3 jours", "dans 2 heures").
std::string relativeDate(TimePoint date, TimePoint now);

// Whole minutes of a call, halves upwards. The client card shows at least 1,
// the history list may show 0. A duration that is negative, not a number or
// too large to count (a damaged record) gives "—".
std::string cardMinutes(double durationSeconds);
std::string historyMinutes(double durationSeconds);

// Client book.
// The card `selected` names among `clients`, or null (the list shows).
const ClientCard* selectedClient(const std::vector<ClientCard>& clients, const std::optional<std::string>& selected);
std::string clientRowMeta(const ClientCard& card, TimePoint now);
std::string clientCardMeta(const ClientCard& card, TimePoint now);
// The name for "Préparer le prochain rendez-vous": the name, else the company.
std::string clientMeetingName(const ClientCard& card);
// The stored follow-up draft of a client, null when none or empty.
const std::string* relanceDraft(const DashboardModel& model, const std::string& clientID);

// History panel.
inline constexpr std::size_t historyBrowseLimit = 30;
// The calls the panel lists for `query`: the hits while it holds more than
// spaces, else the first 30 of the history.
std::vector<const CallRecord*> historyRows(const DashboardModel& model, std::string_view query);
std::string historyEmptyText(std::string_view query);
// "Indexation de l'historique : 1 200 appels sur 50 000…" while the index is
// being built; empty once it is complete.
std::string historyIndexingText(const HistoryIndexing& indexing);
// Above the hits of a search made while the index is being built: they come
// from the calls read so far. Empty without a query or once it is complete.
std::string historySearchNotice(std::string_view query, const HistoryIndexing& indexing);
std::string historyRowMeta(const CallRecord& record, const platform::Calendar& calendar);

// Post-call panel.
// "task — owner (due)", each addition only when present.
std::string actionItemText(const ActionItem& item);
// "Moi : …" and "Interlocuteur : …" lines joined by line feeds.
std::string transcriptText(const CallRecord& record);
// A CRM status reads as a success only when it starts with "✓".
bool crmStatusIsSuccess(std::string_view status);
bool anyCrmReady(const DashboardModel& model);
// Advisory note: a section body drawn in amber.
bool advisoryBodyNotCovered(std::string_view body);

// Text trimmed of white space and line breaks at both ends.
std::string_view trimmedText(std::string_view text) noexcept;

// Dictation glossary card.
struct GlossaryPack {
    const char* button;
    const char* name;
    std::vector<std::string> lines;
};
const std::vector<GlossaryPack>& glossaryPacks();
// The glossary's entries plus the built-in pairs.
std::size_t activeTermCount(std::string_view glossary);
// A chip shows its heard form when it differs from the written one other than in letter case.
bool chipShowsHeard(const GlossaryPair& pair);

struct GlossaryEdit {
    std::string text;      // the new glossary text
    std::string feedback;  // the confirmation; empty leaves the previous one
    std::size_t appended = 0;
};
// The glossary with the pair typed in the two fields; nothing when `written`
// is blank.
std::optional<GlossaryEdit> addGlossaryEntry(std::string_view glossary, std::string_view written,
                                               std::string_view heard);
// The glossary without the lines giving this pair (letter case aside). Every
// other line stays as written, comments and half-written lines included.
GlossaryEdit removeGlossaryEntry(std::string_view glossary, std::string_view heard, std::string_view written);
// The glossary with the pack's missing lines appended.
GlossaryEdit addGlossaryPack(std::string_view glossary, std::string_view name, const std::vector<std::string>& lines);

// Pending mails card.
struct MailRow {
    const CallRecord* record = nullptr;
    bool pending = false;
};
// The pending mails, or else the first three history calls whose follow-up
// has a body that is not blank.
std::vector<MailRow> mailRows(const DashboardModel& model);
// "Pour <first contact>", else the call's title.
std::string mailRowTitle(const CallRecord& record);
std::string dateAndTime(TimePoint date, const platform::Calendar& calendar);

// Reply card: a draft may be asked for.
bool canDraftReply(const DashboardModel& model);

// Answer library.
inline constexpr std::size_t libraryVisibleRows = 12;
bool canAddToLibrary(std::string_view answer);
std::string quotedQuestion(std::string_view question);

}  // namespace orvanta::dashboard
