/*
 * Turns the dashboard model's values into display strings, lists of rows and new glossary texts;
 * it neither draws nor writes to the model. Row functions hand back pointers to records that the
 * model holds, so their results are for immediate layout and must not outlive a change to it.
 * Glossary edits take the whole text, split it into lines, compare these with letter case folded,
 * and return a whole new text for the caller to store. The one piece of changing state is the
 * formatter kept by relativeDate, which ties that function to a single thread.
 */
#include "app/UI/Dashboard/DashboardPanels.hpp"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "app/UI/Dashboard/DashboardPresentation.hpp"
#include "core/Dictation/DictationText.hpp"
#include "core/PostCall/Exporter.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::dashboard {

namespace {

// Trimming in trimmedText counts line breaks as blank too, so a text made of line feeds alone
// comes out empty.
bool isSpaceOrBreak(char32_t scalar) noexcept {
    return DictationText::isWhiteSpace(scalar) || DictationText::isLineBreak(scalar);
}

// The glossary's lines at every kind of line break, empty ones skipped.
std::vector<std::string_view> glossaryLines(std::string_view text) {
    // The views point into `text`, so the caller's string must outlive them.
    std::vector<std::string_view> lines;
    std::size_t lineStart = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t scalarStart = pos;
        // Utf8::next moves `pos` past the scalar it decodes, so `scalarStart` is where the break
        // begins and `pos` where the next line starts.
        if (!DictationText::isLineBreak(Utf8::next(text, pos))) continue;
        // Two breaks in a row leave nothing between them: in a CR LF pair the LF starts exactly at
        // `lineStart` and adds no line.
        if (scalarStart > lineStart) lines.push_back(text.substr(lineStart, scalarStart - lineStart));
        lineStart = pos;
    }
    // The last line usually has no break after it, so the loop alone would lose it.
    if (text.size() > lineStart) lines.push_back(text.substr(lineStart));
    return lines;
}

// Lines trimmed of white space, the empty ones dropped; comments stay.
std::vector<std::string> normalisedLines(std::string_view text) {
    std::vector<std::string> lines;
    for (const auto line : glossaryLines(text)) {
        // Lines of spaces pass through glossaryLines, which skips only zero-length ones, and are
        // dropped here after trimming.
        const auto trimmed = DictationText::trimWhiteSpace(line);
        if (!trimmed.empty()) lines.emplace_back(trimmed);
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        // The separator goes in only once there is text, so the result has no line feed at either
        // end. This relies on the lines not being empty, which both line splitters ensure.
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) { return platform::text::foldCase(a) == platform::text::foldCase(b); }

bool containsIgnoringCase(const std::vector<std::string>& lines, std::string_view line) {
    // The sought line is folded once, outside the scan, and each stored line is folded as it is
    // compared.
    const auto folded = platform::text::foldCase(line);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return platform::text::foldCase(l) == folded; });
}

// Whole minutes, halves upwards; nothing for a duration no count can show.
std::optional<long long> roundedMinutes(double seconds) {
    // The upper bound, 10^12 minutes in seconds, keeps the cast below within range; converting
    // NaN, infinity or a huge double to an integer would be undefined.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 60.0 * 1e12) return std::nullopt;
    // 89 s gives 1.98 before the floor, hence 1 minute; 90 s gives 2.0, hence 2.
    return static_cast<long long>(std::floor(seconds / 60.0 + 0.5));
}

bool hasFollowUpBody(const CallRecord& record) {
    // The summary and its follow-up are both optional, so each is tested before the body is read.
    // A body of blanks counts as none.
    return record.summary && record.summary->followUp && !trimmedText(record.summary->followUp->body).empty();
}

}  // namespace

std::string countLabel(std::size_t count, std::string_view word) {
    std::string out = std::to_string(count) + " " + std::string(word);
    if (count >= 2) out += 's';
    return out;
}

std::string relativeDate(TimePoint date, TimePoint now) {
    using namespace std::chrono;
    // Negative means the past. The sign stays in `seconds` for the formatter, while `magnitude`
    // serves only to choose the unit.
    const auto seconds = duration_cast<std::chrono::seconds>(date - now).count();
    const auto magnitude = seconds < 0 ? -seconds : seconds;
    // The largest unit the distance fills at least once, counted toward zero.
    struct Step {
        long long size;
        URelativeDateTimeUnit unit;
    };
    // The order from largest to smallest matters, since the loop stops at the first unit that
    // fits. Months count as 30 days and years as 365, so this measures elapsed time, not calendar
    // dates.
    static constexpr Step steps[] = {
        {365LL * 86400, UDAT_REL_UNIT_YEAR}, {30LL * 86400, UDAT_REL_UNIT_MONTH}, {7LL * 86400, UDAT_REL_UNIT_WEEK},
        {86400, UDAT_REL_UNIT_DAY},          {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE},
    };
    // Distances under a minute match no step and stay in seconds.
    double offset = static_cast<double>(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& step : steps) {
        if (magnitude >= step.size) {
            // Integer division drops the fraction toward zero: 47 hours ago is -169200 s, and
            // divided by 86400 gives -1 day, which French words as "hier".
            offset = static_cast<double>(seconds / step.size);
            unit = step.unit;
            break;
        }
    }
    // Making a formatter costs far more than using one: keep the last one (main thread).
    static std::string formatterLocale;
    static std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
    const std::string locale = userLocale();
    UErrorCode status = U_ZERO_ERROR;
    // A change of the user's locale while the program runs rebuilds the formatter; otherwise the
    // kept one serves again.
    if (!formatter || formatterLocale != locale) {
        formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale(locale.c_str()), nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        formatterLocale = locale;
        if (U_FAILURE(status)) {
            // A formatter whose creation failed is not kept, so the next call tries again instead
            // of using it.
            formatter.reset();
            return {};
        }
    }
    icu::UnicodeString text;
    formatter->format(offset, unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string cardMinutes(double durationSeconds) {
    const auto minutes = roundedMinutes(durationSeconds);
    if (!minutes) return "—";
    // A 20 s call rounds to 0 and is raised to "1 min" here, while historyMinutes shows "0 min".
    return std::to_string(std::max<long long>(1, *minutes)) + " min";
}

std::string historyMinutes(double durationSeconds) {
    const auto minutes = roundedMinutes(durationSeconds);
    if (!minutes) return "—";
    return std::to_string(*minutes) + " min";
}

const ClientCard* selectedClient(const std::vector<ClientCard>& clients, const std::optional<std::string>& selected) {
    if (!selected) return nullptr;
    // An id that is no longer in the list gives null, just as no selection does. The pointer
    // returned is into `clients` and holds only while that vector is unchanged.
    const auto found = std::find_if(clients.begin(), clients.end(), [&](const ClientCard& c) { return c.id == *selected; });
    return found == clients.end() ? nullptr : &*found;
}

std::string clientRowMeta(const ClientCard& card, TimePoint now) {
    return countLabel(card.calls.size(), "appel") + " · " + relativeDate(card.lastContact, now);
}

std::string clientCardMeta(const ClientCard& card, TimePoint now) {
    return countLabel(card.calls.size(), "appel") + " · dernier contact " + relativeDate(card.lastContact, now);
}

std::string clientMeetingName(const ClientCard& card) { return card.name.empty() ? card.company : card.name; }

const std::string* relanceDraft(const DashboardModel& model, const std::string& clientID) {
    const auto& drafts = model.relanceDrafts.get();
    const auto found = drafts.find(clientID);
    // An empty stored draft is treated as absent, so a caller that gets a pointer can count on
    // some text.
    if (found == drafts.end() || found->second.empty()) return nullptr;
    return &found->second;
}

std::vector<const CallRecord*> historyRows(const DashboardModel& model, std::string_view query) {
    std::vector<const CallRecord*> rows;
    // Blanks alone count as no query, so typing a space keeps the browsing list on screen.
    if (!platform::trimmedBlanks(query).empty()) {
        // Hits are listed in the order the model gives them and without the browsing limit. The
        // query only chooses the source here; the matching has already been done.
        for (const auto& hit : model.searchResults.get()) rows.push_back(&hit.record);
        return rows;
    }
    const auto& history = model.history.get();
    const std::size_t count = std::min(history.size(), historyBrowseLimit);
    for (std::size_t i = 0; i < count; ++i) rows.push_back(&history[i]);
    return rows;
}

std::string historyEmptyText(std::string_view query) {
    return query.empty() ? "Vos appels apparaîtront ici, avec leur compte rendu et leurs actions." : "Aucun résultat.";
}

namespace {

// Thousands set apart by a narrow no-break space, as French writes them.
std::string groupedCount(std::size_t count) {
    const std::string digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come: in 50000 the test holds at i = 2, with three left,
        // giving 50 and 000. Excluding i = 0 avoids a leading separator for lengths such as 6.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u202F";
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string historyIndexingText(const HistoryIndexing& indexing) {
    // Also covers an empty history, where 0 of 0 counts as complete.
    if (indexing.indexed >= indexing.total) return {};
    // French keeps the singular for 0 and 1, hence the test from 2 on.
    return "Indexation de l'historique : " + groupedCount(indexing.indexed) + (indexing.indexed >= 2 ? " appels" : " appel") +
           " sur " + groupedCount(indexing.total) + "…";
}

std::string historySearchNotice(std::string_view query, const HistoryIndexing& indexing) {
    // The completion test matches historyIndexingText, so this notice and the progress text
    // disappear together.
    if (platform::trimmedBlanks(query).empty() || indexing.indexed >= indexing.total) return {};
    return "Résultats partiels : l'historique est encore en cours d'indexation.";
}

std::string historyRowMeta(const CallRecord& record, const platform::Calendar& calendar) {
    return dateAndTime(record.startedAt, calendar) + " · " + historyMinutes(record.duration);
}

std::string actionItemText(const ActionItem& item) {
    std::string text = item.task;
    if (!item.owner.empty()) text += " — " + item.owner;
    if (item.due) text += " (" + *item.due + ")";
    return text;
}

std::string transcriptText(const CallRecord& record) {
    std::string out;
    for (std::size_t i = 0; i < record.lines.size(); ++i) {
        if (i > 0) out += '\n';
        // Every speaker other than `me` gets the same label, so several remote voices are not told
        // apart.
        out += record.lines[i].speaker == Speaker::me ? "Moi" : "Interlocuteur";
        out += " : " + record.lines[i].text;
    }
    return out;
}

bool crmStatusIsSuccess(std::string_view status) { return status.starts_with("✓"); }

bool anyCrmReady(const DashboardModel& model) {
    return model.hubspotReady.get() || model.pipedriveReady.get() || model.webhookReady.get();
}

// The amber colour depends on this exact opening, capital and accent included, so the wording of
// the section bodies and this prefix must change together.
bool advisoryBodyNotCovered(std::string_view body) { return body.starts_with("Non abordé"); }

// Works forward in two passes, because scalars may take several bytes and cannot simply be stepped
// over from the end. The result is a view into `text`, not a copy.
std::string_view trimmedText(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (!isSpaceOrBreak(Utf8::next(text, pos))) {
            begin = at;
            break;
        }
        // With nothing but blanks, `begin` reaches the end of the text, the second loop does not
        // run, and the result is empty.
        begin = pos;
    }
    std::size_t end = begin;
    pos = begin;
    while (pos < text.size()) {
        // `end` moves past each scalar that is not blank, so inner blanks stay and trailing ones
        // fall off: two spaces, "a b" and a space give begin 2, end 5.
        if (!isSpaceOrBreak(Utf8::next(text, pos))) end = pos;
    }
    return text.substr(begin, end - begin);
}

const std::vector<GlossaryPack>& glossaryPacks() {
    // Built on the first call and kept for the whole run, so references to the packs stay valid.
    // Lines use the glossary's own "heard = written" syntax, because addGlossaryPack parses them
    // and copies them in unchanged.
    static const std::vector<GlossaryPack> packs{
        {"+ Pack Quant & Finance", "Quant & Finance",
         {"black sholes = Black-Scholes", "dupire = Dupire", "heston = Heston", "sabr = SABR", "ito = Itô",
          "girsanov = Girsanov", "autocall = Autocall", "worst of = Worst-Of", "vanna = Vanna", "volga = Volga",
          "vega = Vega", "gamma = Gamma", "monte carlo = Monte Carlo", "martingale = Martingale", "sofr = SOFR",
          "ebitda = EBITDA", "sharpe = Sharpe"}},
        {"+ Pack Tech & Code", "Tech & Code",
         {"kubernetes = Kubernetes", "postgres = PostgreSQL", "graphql = GraphQL", "typescript = TypeScript",
          "swift ui = SwiftUI", "fastapi = FastAPI", "redis = Redis", "kafka = Kafka", "terraform = Terraform",
          "grpc = gRPC", "websocket = WebSocket"}},
        {"+ Pack Vente & CRM", "Vente & CRM",
         {"arr = ARR", "mrr = MRR", "churn = Churn", "roi = ROI", "dpo = DPO", "rgpd = RGPD", "soc 2 = SOC 2", "nda = NDA",
          "poc = POC"}},
    };
    return packs;
}

std::size_t activeTermCount(std::string_view glossary) {
    return Glossary::parse(glossary).size() + Glossary::builtIn().size();
}

bool chipShowsHeard(const GlossaryPair& pair) { return !equalIgnoringCase(pair.heard, pair.written); }

std::optional<GlossaryEdit> addGlossaryEntry(std::string_view glossary, std::string_view written,
                                               std::string_view heard) {
    const std::string writtenForm(trimmedText(written));
    const std::string heardForm(trimmedText(heard));
    if (writtenForm.empty()) return std::nullopt;
    // "black sholes" heard for "Black-Scholes" becomes "black sholes = Black-Scholes"; without a
    // heard form the written one stands alone on its line.
    const std::string line = heardForm.empty() ? writtenForm : heardForm + " = " + writtenForm;
    auto lines = normalisedLines(glossary);
    GlossaryEdit edit;
    // The whole line is compared, so the same written term with another heard form is a new entry.
    // `appended` stays 0 when the line was already there.
    if (!containsIgnoringCase(lines, line)) {
        lines.push_back(line);
        edit.appended = 1;
    }
    edit.text = joinLines(lines);
    edit.feedback = "✓ « " + writtenForm + " » ajouté à votre vocabulaire";
    return edit;
}

GlossaryEdit removeGlossaryEntry(std::string_view glossary, std::string_view heard, std::string_view written) {
    const auto heardKey = platform::text::foldCase(heard);
    const auto writtenKey = platform::text::foldCase(written);
    std::vector<std::string> kept;
    for (const auto line : glossaryLines(glossary)) {
        // Each line is parsed by itself, so a match can be traced to the line to drop. One that
        // yields no pair, such as a comment, can't match and is kept.
        const auto pairs = Glossary::parse(line);
        // Both forms must match, so other heard forms of the same written term survive. Repeated
        // lines giving the same pair all go.
        const bool removed = !pairs.empty() && platform::text::foldCase(pairs.front().heard) == heardKey &&
                             platform::text::foldCase(pairs.front().written) == writtenKey;
        if (!removed) kept.emplace_back(line);
    }
    // The empty feedback leaves the earlier confirmation showing.
    return {joinLines(kept), {}, 0};
}

GlossaryEdit addGlossaryPack(std::string_view glossary, std::string_view name, const std::vector<std::string>& packLines) {
    auto lines = normalisedLines(glossary);
    std::set<std::string> existing;
    // Keyed by the written form: a glossary with "k8s = Kubernetes" already covers the pack's
    // "kubernetes = Kubernetes", which is then skipped.
    for (const auto& pair : Glossary::parse(glossary)) existing.insert(platform::text::foldCase(pair.written));
    GlossaryEdit edit;
    for (const auto& line : packLines) {
        const auto pairs = Glossary::parse(line);
        // A pack line that parses to no pair is compared by its own full text.
        const std::string key = pairs.empty() ? line : pairs.front().written;
        if (existing.contains(platform::text::foldCase(key))) continue;
        // `existing` is not extended in this loop, but `lines` is, so this test also stops a line
        // repeated within the pack.
        if (containsIgnoringCase(lines, line)) continue;
        lines.push_back(line);
        ++edit.appended;
    }
    edit.text = joinLines(lines);
    edit.feedback = edit.appended == 0
                        ? "✓ Le pack " + std::string(name) + " est déjà dans votre vocabulaire"
                        : "✓ Pack " + std::string(name) + " ajouté (" + std::to_string(edit.appended) + " termes)";
    return edit;
}

std::vector<MailRow> mailRows(const DashboardModel& model) {
    std::vector<MailRow> rows;
    const auto& pending = model.pendingMails.get();
    // The two sources are never mixed: a single pending mail hides the suggestions from the
    // history.
    if (!pending.empty()) {
        for (const auto& record : pending) rows.push_back({&record, true});
        return rows;
    }
    for (const auto& record : model.history.get()) {
        // Checked before each record, so the scan stops as soon as three rows are found rather
        // than reading the whole history.
        if (rows.size() == 3) break;
        if (hasFollowUpBody(record)) rows.push_back({&record, false});
    }
    return rows;
}

std::string mailRowTitle(const CallRecord& record) {
    if (record.summary && !record.summary->contactNames.empty()) return "Pour " + record.summary->contactNames.front();
    return record.title();
}

std::string dateAndTime(TimePoint date, const platform::Calendar& calendar) {
    return calendar.formatStyled(date, platform::Calendar::Style::medium, platform::Calendar::Style::compact, userLocale());
}

bool canDraftReply(const DashboardModel& model) {
    // The busy flag blocks a second request while one is running, and a received message of blanks
    // or line breaks alone doesn't count.
    return !model.replyBusy.get() && !trimmedText(model.replyReceived.get()).empty();
}

bool canAddToLibrary(std::string_view answer) { return !platform::trimmedBlanks(answer).empty(); }

std::string quotedQuestion(std::string_view question) { return "« " + std::string(question) + " »"; }

}  // namespace orvanta::dashboard
