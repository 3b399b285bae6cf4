/*
 * Checks how recorded calls are gathered into client cards, and how those cards are ordered,
 * titled and searched. Small builders turn a number and a day of March 2025 into calls with
 * predictable ids and times, which go to ClientBook::cards together with a fixed present. The
 * resulting cards are then looked up by their id and compared field by field, with call numbers
 * recovered from the ids. The title, subtitle and search tests skip that step and fill in cards by
 * hand.
 */
#include "core/PostCall/ClientBook.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace clientBookTests {

using namespace std::chrono;
using orvanta::ActionItem;
using orvanta::CallRecord;
using orvanta::CallSummary;
using orvanta::ClientCard;
using orvanta::ObjectionNote;
using orvanta::platform::Uuid;
namespace ClientBook = orvanta::ClientBook;

namespace {

// Built from sys_days, so the time is UTC and the machine's time zone plays no part: onDay(5) is 5
// March 2025 at 09:00. Calls made for the same day start at exactly the same instant unless an
// hour is given.
system_clock::time_point onDay(int d, int hour = 9) {
    return sys_days{year{2025} / March / d} + hours{hour};
}

// Only the last byte carries the number, so ids stay distinct for 0 to 255 and idFor(256) would
// equal idFor(0). callNumbers reads the same byte back.
Uuid idFor(int n) {
    Uuid::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

// Leaves the record without any summary. The longer overload builds on this one and always
// attaches a summary, which is why tests can write through record.summary only after using that
// one.
CallRecord call(int n, int d, std::string email) {
    CallRecord record;
    record.id = idFor(n);
    record.startedAt = onDay(d);
    record.contactEmail = std::move(email);
    return record;
}

CallRecord call(int n, int d, std::string email, std::vector<std::string> names, std::string company) {
    CallRecord record = call(n, d, std::move(email));
    CallSummary summary;
    summary.contactNames = std::move(names);
    summary.company = std::move(company);
    record.summary = summary;
    return record;
}

// Keeps the order of the card's calls, so a comparison with the result checks both which calls
// were grouped and how they were sorted.
std::vector<int> callNumbers(const ClientCard& card) {
    std::vector<int> out;
    for (const auto& c : card.calls) out.push_back(c.id.bytes()[15]);
    return out;
}

// The pointer leads into the caller's vector. The tests therefore keep the cards in a local
// variable and never search a temporary.
const ClientCard* cardWithId(const std::vector<ClientCard>& cards, const std::string& id) {
    for (const auto& card : cards)
        if (card.id == id) return &card;
    return nullptr;
}

const auto kNow = onDay(20);

}  // namespace

TEST(ClientBook, GroupsByAddressThenByContactAndCompany) {
    const std::vector<CallRecord> records = {
        call(1, 1, "Alice@Acme.fr", {"Alice Martin"}, "Acme"),
        call(2, 3, "  alice@acme.fr\t", {}, ""),
        call(3, 5, "", {"alice martin"}, "ACME"),  // only ever seen with one address: joins it
        call(4, 2, "bob@nordel.fr", {"Bob"}, "Nordel"),
        call(5, 4, "bob.perso@mail.fr", {"Bob"}, "Nordel"),
        call(6, 6, "", {"Bob"}, "Nordel"),  // two addresses: a card of its own
        call(7, 7, "", {"Jean-Pierre Zirara"}, "Société Générale"),
        call(8, 8, "", {"jean pierre zirara"}, "SOCIETE GENERALE"),
        call(9, 9, "", {"Jean Pierre Zirara"}, ""),  // a different identity
        call(10, 9, ""),                             // nobody: dropped
        call(11, 9, "", {}, ""),                     // summary names nobody: dropped
    };
    const auto cards = ClientBook::cards(records, kNow);
    // Six cards remain: Alice, one for each of Bob's two addresses, Bob without an address, Zirara
    // with the company and Zirara without it. Calls 10 and 11 produce none.
    ASSERT_EQ(cards.size(), 6u);

    const ClientCard* alice = cardWithId(cards, "e:alice@acme.fr");
    ASSERT_NE(alice, nullptr);
    // Newest first: call 3 is from day 5, call 2 from day 3 and call 1 from day 1. Call 3 gets
    // here by its contact and company, since both match call 1 once case is ignored.
    EXPECT_EQ(callNumbers(*alice), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(alice->email, "  alice@acme.fr\t");  // the newest address, as stored
    EXPECT_EQ(alice->name, "alice martin");
    EXPECT_EQ(alice->company, "ACME");
    EXPECT_EQ(alice->lastContact, onDay(5));

    ASSERT_NE(cardWithId(cards, "e:bob@nordel.fr"), nullptr);
    ASSERT_NE(cardWithId(cards, "e:bob.perso@mail.fr"), nullptr);
    const ClientCard* bob = cardWithId(cards, "n:bob|nordel");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(callNumbers(*bob), (std::vector<int>{6}));

    // The id of a card without an address is the folded name, a bar and the folded company.
    // Folding drops case and accents and turns the hyphen into a space, so "Jean-Pierre Zirara"
    // and "jean pierre zirara" give one key.
    const ClientCard* zirara = cardWithId(cards, "n:jean pierre zirara|societe generale");
    ASSERT_NE(zirara, nullptr);
    EXPECT_EQ(callNumbers(*zirara), (std::vector<int>{8, 7}));
    ASSERT_NE(cardWithId(cards, "n:jean pierre zirara|"), nullptr);

    EXPECT_TRUE(ClientBook::cards({}, kNow).empty());
}

TEST(ClientBook, CardCollectsTheNewestFacts) {
    CallRecord oldest = call(1, 1, "c@x.fr", {"  Léa Roux "}, " Nordel ");
    oldest.summary->decisions = {"d1", "d2", "d3"};
    oldest.summary->objections = {{"Prix", "remise"}, {"Délai", ""}};
    oldest.summary->nextStep = "Démo";
    oldest.summary->actionItems = {{"Moi", "Envoyer le devis", "demain", onDay(2), false}};
    CallRecord middle = call(2, 2, "C@X.fr ", {"\t"}, "");
    middle.summary->decisions = {"d4", "d3", "d5"};
    middle.summary->objections = {{"Prix", "autre réponse"}};
    middle.summary->nextStep = "  Signature  ";
    middle.summary->actionItems = {{"Léa", "pas à moi", std::nullopt, std::nullopt, false}};
    CallRecord newest = call(3, 3, "");  // no summary at all
    CallRecord sameStart = call(4, 3, "c@x.fr", {}, "");
    sameStart.summary->decisions = {"d6", "d7", "d1"};
    sameStart.summary->nextStep = " ";
    CallRecord stranger = call(5, 4, "z@y.fr", {"Zoé"}, "");
    stranger.summary->actionItems = {{"", "Rappeler Zoé", std::nullopt, std::nullopt, false}};

    const auto cards = ClientBook::cards({oldest, middle, newest, sameStart, stranger}, kNow);
    const ClientCard* card = cardWithId(cards, "e:c@x.fr");
    ASSERT_NE(card, nullptr);
    // Call 4 is from day 3, call 2 from day 2 and call 1 from day 1. Call 3 shares its start time
    // with call 4, but that alone does not attach it to the card.
    EXPECT_EQ(callNumbers(*card), (std::vector<int>{4, 2, 1}));  // call 3 has no one to belong to
    EXPECT_EQ(card->name, "Léa Roux");  // the newest summaries name nobody
    EXPECT_EQ(card->company, "Nordel");
    EXPECT_EQ(card->nextStep, "Signature");
    // Decisions are taken from the newest call backwards, each kept once: d6, d7, d1 from call 4,
    // then d4, d3, d5 from call 2. Call 1 repeats d1 and d3, and its d2 would be a seventh entry,
    // which the expected list does not have.
    EXPECT_EQ(card->decisions, (std::vector<std::string>{"d6", "d7", "d1", "d4", "d3", "d5"}));
    // Only the first part of each objection is kept. "Prix" occurs in calls 2 and 1 with different
    // answers and still appears once, ahead of the older "Délai".
    EXPECT_EQ(card->objections, (std::vector<std::string>{"Prix", "Délai"}));
    // The action assigned to "Moi" counts and the one assigned to "Léa" does not. Its date, day 2,
    // lies well before kNow, yet it stays listed, and it keeps the id of the call it came from.
    ASSERT_EQ(card->openActions.size(), 1u);
    EXPECT_EQ(card->openActions[0].task, "Envoyer le devis");
    EXPECT_EQ(card->openActions[0].callID, idFor(1));
}

TEST(ClientBook, CardsWithOpenActionsComeFirstThenMostRecent) {
    CallRecord old = call(1, 1, "old@x.fr", {"Ancien"}, "");
    old.summary->actionItems = {{"moi", "À faire", std::nullopt, std::nullopt, false}};
    CallRecord oldDone = call(2, 2, "done@x.fr", {"Fait"}, "");
    oldDone.summary->actionItems = {{"moi", "Fait", std::nullopt, std::nullopt, true}};
    const CallRecord today = call(3, 20, "today@x.fr", {"Récent"}, "");
    const CallRecord yesterday = call(4, 19, "yesterday@x.fr", {"Hier"}, "");

    std::vector<std::string> order;
    for (const auto& card : ClientBook::cards({yesterday, oldDone, today, old}, kNow)) order.push_back(card.id);
    // The oldest call leads because its action is still open. The action flagged true does not
    // count as open, so that card falls back to its date: day 20, day 19, then day 2.
    EXPECT_EQ(order, (std::vector<std::string>{"e:old@x.fr", "e:today@x.fr", "e:yesterday@x.fr", "e:done@x.fr"}));
}

TEST(ClientCard, TitleAndSubtitleFallBack) {
    struct Case {
        std::string name, company, email, title, subtitle;
    };
    // The subtitle joins with " · " what the title has not already shown. In the first row the
    // name is the title and leaves company and address; in the fourth, name and company are equal,
    // so the company is not repeated.
    const std::vector<Case> cases = {
        {"Léa", "Nordel", "lea@nordel.fr", "Léa", "Nordel · lea@nordel.fr"},
        {"", "Nordel", "lea@nordel.fr", "Nordel", "lea@nordel.fr"},
        {"", "", "lea@nordel.fr", "lea@nordel.fr", ""},
        {"Nordel", "Nordel", "", "Nordel", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        ClientCard card;
        card.name = c.name;
        card.company = c.company;
        card.email = c.email;
        EXPECT_EQ(card.title(), c.title);
        EXPECT_EQ(card.subtitle(), c.subtitle);
    }
}

TEST(ClientBook, SearchMatchesWithoutCaseAccentsOrPunctuation) {
    auto card = [](std::string name, std::string company, std::string email) {
        ClientCard c;
        // Copies the address before the last assignment moves it away. With the two swapped, the
        // id would be taken from a moved-from string.
        c.id = email;
        c.name = std::move(name);
        c.company = std::move(company);
        c.email = std::move(email);
        return c;
    };
    const std::vector<ClientCard> cards = {
        card("Jean Dupont", "Société Générale", "jd@sg.fr"),
        card("Alice Martin", "L'Oréal", "alice@acme.fr"),
    };
    auto ids = [](const std::vector<ClientCard>& found) {
        std::vector<std::string> out;
        for (const auto& c : found) out.push_back(c.id);
        return out;
    };
    EXPECT_EQ(ids(ClientBook::search("", cards)), ids(cards));
    EXPECT_EQ(ids(ClientBook::search("  ", cards)), ids(cards));
    // A query of punctuation alone leaves no word to look for and therefore returns all cards in
    // their given order, rather than none.
    EXPECT_EQ(ids(ClientBook::search("?!'.", cards)), ids(cards));
    EXPECT_EQ(ids(ClientBook::search("GENERALE", cards)), (std::vector<std::string>{"jd@sg.fr"}));
    // The query has a typographic apostrophe and the card a straight one; both are folded alike,
    // so the spelling of the name does not matter.
    EXPECT_EQ(ids(ClientBook::search("l’oréal", cards)), (std::vector<std::string>{"alice@acme.fr"}));
    // Words are matched separately and may come from different fields: "martin" from the name,
    // "l'oreal" from the company, and "alice@acme" as only the beginning of the address.
    EXPECT_EQ(ids(ClientBook::search("martin l'oreal alice@acme", cards)), (std::vector<std::string>{"alice@acme.fr"}));
    EXPECT_TRUE(ClientBook::search("nordel", cards).empty());
}

}  // namespace clientBookTests
