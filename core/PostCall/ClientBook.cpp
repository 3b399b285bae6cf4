/*
 * Turns call records into client cards, and filters those cards by a text query. Each call gets an
 * address key and a name-and-company key; calls are grouped by these, each group is merged into
 * one card, and the cards are sorted for display. Grouping takes two passes, since a call without
 * an address can be placed only once the addresses of all the calls are known. Nothing is kept
 * between calls, so cards reflect just the records passed in.
 */
#include "core/PostCall/ClientBook.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/PostCall/DueDateParser.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

namespace {

constexpr std::string_view kSeparator = " · ";
constexpr std::size_t kMaxOpenItems = 500;
// Applies to decisions and objections separately, per card.
constexpr std::size_t kMaxListed = 6;

// Deadlines, searches and client matching read text the same way.
std::string matchForm(std::string_view text) { return DueDateParser::normalize(text); }

// Ignores letter case and surrounding blanks; an empty result means the call has no usable
// address.
std::string emailKey(const CallRecord& record) {
    return platform::text::lowercased(platform::trimmedBlanks(record.contactEmail));
}

// "name|company" in match form; nothing when the summary names neither.
std::optional<std::string> identityKey(const CallRecord& record) {
    if (!record.summary) return std::nullopt;
    const CallSummary& summary = *record.summary;
    // Only the first contact name counts. A missing half stays empty but keeps its side of the
    // "|", so a call with a name alone does not share a key with one that has the same name and a
    // company.
    std::string name = summary.contactNames.empty() ? std::string() : matchForm(summary.contactNames.front());
    std::string company = matchForm(summary.company);
    if (name.empty() && company.empty()) return std::nullopt;
    return name + "|" + company;
}

// Appends the strings not already there, up to the cap.
void addDistinct(std::vector<std::string>& list, const std::string& value) {
    if (list.size() >= kMaxListed) return;
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// `calls` must not be empty, as the newest one is read unconditionally.
ClientCard makeCard(std::string id, std::vector<CallRecord> calls, const std::vector<BoardItem>& open) {
    ClientCard card;
    card.id = std::move(id);
    // Newest first, so below the first non-empty value wins: name, company and next step may each
    // come from a different call, and the capped lists favour recent entries.
    std::stable_sort(calls.begin(), calls.end(),
                     [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
    card.lastContact = calls.front().startedAt;

    std::unordered_set<platform::Uuid> ids;
    for (const CallRecord& call : calls) {
        ids.insert(call.id);
        if (card.email.empty() && !call.contactEmail.empty()) card.email = call.contactEmail;
        if (!call.summary) continue;
        const CallSummary& summary = *call.summary;
        if (card.name.empty() && !summary.contactNames.empty())
            card.name = std::string(platform::trimmedBlanks(summary.contactNames.front()));
        if (card.company.empty()) card.company = std::string(platform::trimmedBlanks(summary.company));
        if (card.nextStep.empty()) card.nextStep = std::string(platform::trimmedBlanks(summary.nextStep));
        for (const std::string& decision : summary.decisions) addDistinct(card.decisions, decision);
        for (const ObjectionNote& note : summary.objections) addDistinct(card.objections, note.objection);
    }
    for (const BoardItem& item : open)
        if (ids.contains(item.callID)) card.openActions.push_back(item);
    card.calls = std::move(calls);
    return card;
}

}  // namespace

std::string ClientCard::title() const {
    if (!name.empty()) return name;
    if (!company.empty()) return company;
    return email;
}

// Joins what the title does not already show: with a name, company and address both appear;
// without a name, the company is the title and only the address is left.
std::string ClientCard::subtitle() const {
    const std::string shown = title();
    std::string out;
    for (const std::string* part : {&company, &email}) {
        if (part->empty() || *part == shown) continue;
        if (!out.empty()) out += kSeparator;
        out += *part;
    }
    return out;
}

namespace ClientBook {

std::vector<ClientCard> cards(const std::vector<CallRecord>& from, std::chrono::system_clock::time_point now) {
    struct Keys {
        std::string email;
        std::optional<std::string> identity;
    };
    std::vector<Keys> keys;
    keys.reserve(from.size());
    for (const CallRecord& record : from) keys.push_back({emailKey(record), identityKey(record)});

    // The addresses each person and company were seen with.
    std::map<std::string, std::set<std::string>> addressesOf;
    for (const Keys& key : keys)
        if (!key.email.empty() && key.identity) addressesOf[*key.identity].insert(key.email);

    // Groups stay in order of first appearance; the map holds positions, which remain valid when
    // the vector grows.
    std::vector<std::pair<std::string, std::vector<CallRecord>>> groups;
    std::unordered_map<std::string, std::size_t> groupIndex;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const Keys& key = keys[i];
        std::string group;
        if (!key.email.empty()) {
            // The prefixes keep address and identity groups apart, and the group key becomes the
            // card's id.
            group = "e:" + key.email;
        } else if (key.identity) {
            // With two known addresses the choice would be a guess, so the call goes to a separate
            // "n:" card.
            const auto seen = addressesOf.find(*key.identity);
            // Joins the card of the only address this contact was ever seen with.
            if (seen != addressesOf.end() && seen->second.size() == 1)
                group = "e:" + *seen->second.begin();
            else
                group = "n:" + *key.identity;
        } else {
            continue;  // nobody to attribute the call to
        }
        const auto [it, added] = groupIndex.try_emplace(group, groups.size());
        if (added) groups.emplace_back(group, std::vector<CallRecord>{});
        groups[it->second].second.push_back(from[i]);
    }

    // Fetched once over all records, so the limit is shared by all cards; makeCard picks out its
    // own items by call id.
    const std::vector<BoardItem> open = TaskBoard::openItems(from, now, kMaxOpenItems);
    std::vector<ClientCard> result;
    result.reserve(groups.size());
    for (auto& [id, calls] : groups) result.push_back(makeCard(id, std::move(calls), open));

    // Cards with open actions come first, then the latest contact; ties keep group order.
    std::stable_sort(result.begin(), result.end(), [](const ClientCard& a, const ClientCard& b) {
        const bool aOpen = !a.openActions.empty();
        const bool bOpen = !b.openActions.empty();
        if (aOpen != bOpen) return aOpen;
        return a.lastContact > b.lastContact;
    });
    return result;
}

// The pointers refer into `in` and are valid only while that vector is unchanged. An empty query
// matches every card, and since the fields are joined by spaces, a query can span the name and the
// company.
std::vector<const ClientCard*> searchInPlace(std::string_view query, const std::vector<ClientCard>& in) {
    const std::string needle = matchForm(query);
    std::vector<const ClientCard*> found;
    for (const ClientCard& card : in)
        if (needle.empty() ||
            matchForm(card.name + " " + card.company + " " + card.email).find(needle) != std::string::npos)
            found.push_back(&card);
    return found;
}

// Returns copies, which may outlive `in`.
std::vector<ClientCard> search(std::string_view query, const std::vector<ClientCard>& in) {
    std::vector<ClientCard> found;
    for (const ClientCard* card : searchInPlace(query, in)) found.push_back(*card);
    return found;
}

}  // namespace ClientBook

}  // namespace orvanta
