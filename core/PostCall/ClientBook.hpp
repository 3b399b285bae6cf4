#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/FollowUp.hpp"

// One card per client, recomputed from the stored calls every time: there is
// no client database. Calls are grouped by the contact's e-mail address, or,
// without one, by the contact name and company the summaries report. Pure
// functions; any thread.
namespace orvanta {

struct ClientCard {
    std::string id;       // "e:" and the e-mail key, or "n:" and "name|company" in match form
    std::string name;     // newest named contact, trimmed; may be empty
    std::string company;  // newest named company, trimmed; may be empty
    std::string email;    // newest non-empty contact e-mail, as stored
    std::vector<CallRecord> calls;  // newest first; never empty
    std::chrono::system_clock::time_point lastContact;
    std::vector<BoardItem> openActions;
    std::vector<std::string> decisions;   // at most 6, newest calls first
    std::vector<std::string> objections;  // at most 6, newest calls first
    std::string nextStep;                 // newest agreed next step, trimmed

    // The name, else the company, else the e-mail.
    std::string title() const;
    // The company and the e-mail that are not empty and not the title, joined by " · ".
    std::string subtitle() const;

    bool operator==(const ClientCard&) const = default;
};

namespace ClientBook {

// The cards of these calls: cards with open actions first, then the most
// recently contacted. Calls with neither an e-mail nor a named contact or
// company belong to no card. `now` is handed to the task board.
std::vector<ClientCard> cards(const std::vector<CallRecord>& from, std::chrono::system_clock::time_point now);

// The cards whose name, company and e-mail hold the query, compared without
// case, accents or punctuation; every card for a query with nothing to match.
std::vector<ClientCard> search(std::string_view query, const std::vector<ClientCard>& in);
// The same cards, pointing into `in` instead of copied.
std::vector<const ClientCard*> searchInPlace(std::string_view query, const std::vector<ClientCard>& in);

}  // namespace ClientBook

}  // namespace orvanta
