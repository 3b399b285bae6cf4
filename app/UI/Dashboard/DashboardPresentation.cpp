/*
 * Turns the dashboard model's current values into display decisions: card states, French captions,
 * filtered lists and calendar pages. The functions keep no state of their own; they read the model
 * or the arguments and return a new value, except clientOf, which returns a pointer into its
 * argument. The current time and the calendar come in as parameters, while userLocale reads the
 * environment at each call. Several functions build on others: statusTooltip extends statusText,
 * the per-day filters share sameDay, and the captions that show a call's length share callMinutes.
 */
#include "app/UI/Dashboard/DashboardPresentation.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "core/AppVersion.hpp"
#include "core/PlatformWords.hpp"
#include "core/PostCall/FollowUp.hpp"

namespace orvanta::dashboard {

namespace {

// A span of 24 hours rather than a calendar day: nowState measures it from the start of the last
// call.
constexpr auto oneDay = std::chrono::seconds(86'400);

// Puts the separator between parts only, so one part comes back unchanged and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

// The order of the tests is the priority. A call in progress hides everything else, and a known
// meeting hides the summary of the call before it, even one still being written.
NowState nowState(const DashboardModel& model, TimePoint now) {
    if (model.listening.get()) return NowState::listening;
    if (model.brief.get() || model.nextMeeting.get()) return NowState::meeting;
    if (model.summaryBusy.get()) return NowState::afterCall;
    // The age counts from the call's start, not its end, and the comparison is strict: a call
    // begun 23 hours ago still shows, one begun exactly 86,400 seconds ago does not. A failed
    // summary keeps the card too, while a call with neither summary nor error falls through to
    // empty.
    if (const auto& last = model.lastCall.get();
        last && (last->summary || last->summaryError) && now - last->startedAt < oneDay)
        return NowState::afterCall;
    return NowState::empty;
}

// The returned views point at string literals, so a TabLook can be kept for as long as needed.
TabLook tabLook(HomeTab tab) {
    switch (tab) {
        case HomeTab::today: return {"sun.max", "Aujourd'hui", "Aujourd'hui"};
        case HomeTab::calls: return {"person.2", "Appels", "Clients & Appels"};
        case HomeTab::write: return {"mic", "Dictée", "Dictée & Vocabulaire"};
        case HomeTab::mails: return {"envelope", "Mails", "Mails & Réponses"};
        case HomeTab::train: return {"figure.mind.and.body", "Simulateur", "Simulateur"};
    }
    // Reached only by a value outside the enumerators; the three views are then empty.
    return {};
}

// Zero becomes nullopt, so a caller that gets a value can draw it without testing for 0. Tabs
// other than Today and Mails keep the initial 0 and end the same way.
std::optional<std::size_t> tabBadge(HomeTab tab, const DashboardModel& model) {
    std::size_t count = 0;
    if (tab == HomeTab::today) count = model.tasks.get().size();
    if (tab == HomeTab::mails) count = model.pendingMails.get().size();
    if (count == 0) return std::nullopt;
    return count;
}

// Either flag path is enough. updateDismissed plays no part here, so dismissing the banner does
// not lift the block.
bool updateBlocks(const DashboardModel& model) {
    return model.blockingUpdateAvailable.get() || (model.updateAvailable.get() && model.updateMandatory.get());
}

bool showsUpdateBanner(const DashboardModel& model) {
    return model.updateAvailable.get() && !model.updateDismissed.get();
}

// Downloading and compiling show the spinner even while a call is listened to. In the other states
// listening wins with the brand colour, and only without it do idle, failed and the remaining
// states differ.
StatusDot statusDot(const DashboardModel& model) {
    const bool listening = model.listening.get();
    // The visitor is instantiated once per engine state, and `if constexpr` picks the branch at
    // compile time. Each branch must return a StatusDot, since the return type is deduced.
    return std::visit(
        [&](const auto& state) {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, EngineDownloading> || std::is_same_v<State, EngineCompiling>)
                return StatusDot::spinner;
            else if constexpr (std::is_same_v<State, EngineIdle>)
                return listening ? StatusDot::brand : StatusDot::spinner;
            else if constexpr (std::is_same_v<State, EngineFailed>)
                return listening ? StatusDot::brand : StatusDot::danger;
            else
                return listening ? StatusDot::brand : StatusDot::ok;
        },
        model.engineState.get());
}

// Listening is tested before the engine state, unlike in statusDot: during a download with
// listening on, the dot spins while the text says "Écoute en cours".
std::string statusText(const DashboardModel& model) {
    if (model.listening.get()) return "Écoute en cours";
    return std::visit(
        [&](const auto& state) -> std::string {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, EngineDownloading>) {
                char text[64];
                // Progress is a fraction, so 0.42 prints as "42 %"; `%%` yields the single percent
                // sign. snprintf cuts at the buffer's size, so an absurdly large number cannot
                // overrun it.
                std::snprintf(text, sizeof text, "Téléchargement du modèle %.0f %%", state.progress * 100);
                return text;
            } else if constexpr (std::is_same_v<State, EngineFailed>) {
                return "Modèle en échec";
            } else if constexpr (std::is_same_v<State, EngineIdle>) {
                return "Initialisation…";
            } else if constexpr (std::is_same_v<State, EngineCompiling>) {
                return "Chargement du modèle…";
            } else {
                // First match wins: a start that is waiting, then the engine note, then the model
                // name. With both a note and a model name the text is "Prêt · mode rapide", and
                // the note itself appears through statusTooltip.
                if (model.pendingStart.get()) return "Démarrage…";
                if (!model.engineNote.get().empty()) return "Prêt · mode rapide";
                if (!model.engineModel.get().empty()) return "Prêt · " + model.engineModel.get();
                return "Prêt";
            }
        },
        model.engineState.get());
}

std::string statusTooltip(const DashboardModel& model) {
    std::string text = statusText(model);
    // The note is added whatever the engine state, so it can also follow a failure or loading
    // text.
    if (!model.engineNote.get().empty()) text += " · " + model.engineNote.get();
    return text;
}

std::optional<std::string> trimmedQuestion(std::string_view question) {
    // Only these two characters count as blank, so a question made of a single line break is not
    // treated as empty. The loops narrow the view, and the text is copied once at the end: "
    // Budget ? \t" gives "Budget ?".
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!question.empty() && blank(question.front())) question.remove_prefix(1);
    while (!question.empty() && blank(question.back())) question.remove_suffix(1);
    if (question.empty()) return std::nullopt;
    return std::string(question);
}

// The contact is the first one named in the front history record. If that record has no summary or
// no names, the built-in name stays; later records are not searched.
std::vector<std::string> askExamples(const DashboardModel& model) {
    std::string contact = "Dozaz";
    if (const auto& history = model.history.get(); !history.empty() && history.front().summary &&
                                                    !history.front().summary->contactNames.empty())
        contact = history.front().summary->contactNames.front();
    std::vector<std::string> examples;
    if (model.nextMeeting.get()) examples.emplace_back("Prépare mon prochain rendez-vous");
    examples.push_back("Qu'a dit " + contact + " sur le budget ?");
    examples.emplace_back("Que dois-je relancer ?");
    return examples;
}

// The result is never empty, so callers can show at least one mode without a check of their own.
std::vector<CallMode> displayedModes(const std::vector<CallMode>& active) {
    if (active.empty()) return {CallMode::sales};
    return active;
}

namespace {
// Keeps the order of the modes as given.
std::string shortLabels(const std::vector<CallMode>& modes) {
    std::vector<std::string> labels;
    labels.reserve(modes.size());
    for (CallMode mode : modes) labels.emplace_back(shortLabel(mode));
    return joined(labels, " + ");
}
}  // namespace

// Passes through displayedModes, so with no mode selected the menu reads as sales;
// listeningCaption takes the list as it is, without that default.
std::string modesMenuLabel(const std::vector<CallMode>& active) { return shortLabels(displayedModes(active)); }

std::string listeningCaption(const std::vector<CallMode>& active) {
    return "À L'ÉCOUTE · " + upperCased(shortLabels(active));
}

// Attendees with neither name nor e-mail are skipped without using up the limit: with limit 2 and
// a blank entry, Ana, Luc and Zoé, the result is "Ana, Luc".
std::string attendeeLine(const std::vector<Attendee>& attendees, std::size_t limit) {
    std::vector<std::string> names;
    for (const auto& attendee : attendees) {
        // Tested before anything is added, so a limit of 0 gives an empty string.
        if (names.size() == limit) break;
        const std::string& text = attendee.name.empty() ? attendee.email : attendee.name;
        if (!text.empty()) names.push_back(text);
    }
    return joined(names, ", ");
}

// Worked values: 89 s is 1.48 and gives 1, 90 s is 1.5 and gives 2, 20 s rounds to 0 and is raised
// to 1. Negative durations end at 1 as well.
long callMinutes(double durationSeconds) {
    // NaN and infinity must leave here, because converting them to an integer is undefined.
    if (!std::isfinite(durationSeconds)) return 1;
    const double minutes = std::round(durationSeconds / 60.0);  // halves away from zero
    if (minutes < 1) return 1;
    // Caps before the cast, since a double outside the range of long makes the conversion
    // undefined. One billion fits even where long has 32 bits.
    if (minutes > 1e9) return 1'000'000'000L;
    return static_cast<long>(minutes);
}

std::vector<TranscriptLine> lastLines(const std::vector<TranscriptLine>& lines, std::size_t count) {
    // The sizes are unsigned, so subtracting without the comparison would wrap around for short
    // lists. With 10 lines and a count of 3 it starts at index 7; with 2 lines it starts at 0 and
    // returns both.
    const std::size_t from = lines.size() > count ? lines.size() - count : 0;
    return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()};
}

// The text is the kind's raw value in upper case, so it follows toRaw; the switch adds the icon
// and marks insight alone as amber.
KindBadge kindBadge(SuggestionKind kind) {
    const std::string text = upperCased(toRaw(kind));
    switch (kind) {
        case SuggestionKind::answer: return {text, "text.bubble", false};
        case SuggestionKind::insight: return {text, "exclamationmark.triangle", true};
        case SuggestionKind::recall: return {text, "clock.arrow.circlepath", false};
        case SuggestionKind::translation: return {text, "character.bubble", false};
    }
    // A value outside the enumerators still gets its text, without an icon.
    return {text, "", false};
}

bool offersSave(const Suggestion& suggestion) {
    return suggestion.isComplete &&
           (suggestion.kind == SuggestionKind::answer || suggestion.kind == SuggestionKind::insight);
}

std::string askShortcut() { return PlatformWords::chord({PlatformWords::controlKey, "K"}); }

std::string tabShortcuts() { return PlatformWords::chord({PlatformWords::controlKey, "1"}) + " à 4"; }

// Goes through QString because accented letters take several bytes in UTF-8 and cannot be mapped
// byte by byte: "écoute" becomes "ÉCOUTE". The length is passed because a string_view need not end
// in a null character.
std::string upperCased(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdString();
}

// Only white space starts a new word, so "lundi 3 MARS" becomes "Lundi 3 Mars" but "jean-pierre"
// becomes "Jean-pierre".
std::string capitalisedWords(std::string_view text) {
    const QString source = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    bool wordStart = true;
    for (qsizetype i = 0; i < source.size();) {
        // Whole code points, so letters outside the basic plane keep their pair.
        const qsizetype length = source.at(i).isHighSurrogate() && i + 1 < source.size() ? 2 : 1;
        const QString piece = source.mid(i, length);
        if (piece.at(0).isSpace()) {
            out += piece;
            wordStart = true;
        } else {
            // The first character of a word uses up the capital even if it has no case: "3MARS"
            // becomes "3mars".
            out += wordStart ? piece.toUpper() : piece.toLower();
            wordStart = false;
        }
        i += length;
    }
    return out.toStdString();
}

// Follows the usual POSIX precedence: LC_ALL overrides LC_TIME, which overrides LANG. Unset and
// empty variables are passed over.
std::string userLocale() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string locale(value);
        // Drops the encoding and modifier: "fr_FR.UTF-8" becomes "fr_FR" and "de_DE@euro" becomes
        // "de_DE".
        if (const auto cut = locale.find_first_of(".@"); cut != std::string::npos) locale.resize(cut);
        // Leaves the loop instead of trying the next name, since the first variable that is set
        // decides. LC_ALL=C with LANG=en_US therefore gives the French default, not English.
        if (locale.empty() || locale == "C" || locale == "POSIX") break;
        return locale;
    }
    return "fr_FR";
}

std::string shortTime(TimePoint date, const platform::Calendar& calendar) {
    return calendar.formatStyled(date, platform::Calendar::Style::none, platform::Calendar::Style::compact,
                                 userLocale());
}

// The welcome title needs both an empty history and no last call; the calendar's state matters
// only once there has been a call.
std::string emptyCardTitle(const DashboardModel& model) {
    if (model.history.get().empty() && !model.lastCall.get()) return "Votre copilote d'appels et d'entretiens.";
    if (model.calendarOK.get()) return "Prêt pour votre prochain échange.";
    return "Préparez et écoutez vos rendez-vous en un clic.";
}

std::string afterCallCaption(const CallRecord& record) {
    return "APPEL TERMINÉ · " + std::to_string(callMinutes(record.duration)) + " MIN";
}

std::string summaryLine(const CallSummary& summary) {
    // Clamped to the list's size, because forming an iterator past the end is undefined; an empty
    // summary gives an empty line.
    const auto count = std::min<std::size_t>(3, summary.summary.size());
    return joined({summary.summary.begin(), summary.summary.begin() + static_cast<std::ptrdiff_t>(count)}, "  ·  ");
}

// A pending start or a running call keeps the button enabled whatever the engine state, so the
// user is not locked out of it if the engine stops being ready.
bool startStopEnabled(const DashboardModel& model) {
    return std::holds_alternative<EngineReady>(model.engineState.get()) || model.pendingStart.get() ||
           model.listening.get();
}

// Compares calendar days, not elapsed time: 23:59 and 00:01 are two minutes apart yet on different
// days. The meeting, task, title and relance rules below all rely on it.
bool sameDay(TimePoint a, TimePoint b, const platform::Calendar& calendar) {
    return calendar.day(a) == calendar.day(b);
}

// Finds a starting Monday, then steps forward day by day. Calendar steps that yield no value fall
// back to the date they started from.
std::vector<TimePoint> calendarDays(CalendarViewScope scope, int pageOffset, TimePoint now,
                                    const platform::Calendar& calendar) {
    const TimePoint today = calendar.startOfDay(now).value_or(now);
    const auto mondayOnOrBefore = [&](TimePoint day) {
        // Counts the days back to Monday with weekdays numbered from Sunday as 1: Monday (2) gives
        // 7 % 7 = 0, Saturday (7) gives 5 and Sunday (1) gives 6.
        const int back = (calendar.weekday(day) + 5) % 7;
        return calendar.addingDays(day, -back).value_or(day);
    };
    TimePoint start;
    int count = 7;
    if (scope == CalendarViewScope::week) {
        // The offset is widened before the multiplication so that it cannot overflow an int. An
        // offset of -1 moves back 7 days, then to that week's Monday.
        start = mondayOnOrBefore(calendar.addingDays(today, std::int64_t{7} * pageOffset).value_or(today));
    } else {
        const auto parts = calendar.dateTime(today);
        // Months are added from the first, a day that every month has; from the 31st, the target
        // month might have no such day.
        const TimePoint first = calendar.date(parts.year, parts.month, 1).value_or(today);
        start = mondayOnOrBefore(calendar.addingMonths(first, pageOffset).value_or(first));
        // Four full weeks. If the first is a Wednesday, the page starts two days earlier and ends
        // on the 26th.
        count = 28;
    }
    std::vector<TimePoint> days;
    days.reserve(static_cast<std::size_t>(count));
    // Each day is counted from the start through the calendar rather than by adding 24 hours,
    // which would drift when the clocks change. A day the calendar cannot give is left out, so the
    // list may be shorter than count.
    for (int i = 0; i < count; ++i)
        if (auto day = calendar.addingDays(start, i)) days.push_back(*day);
    return days;
}

std::string calendarMonthLabel(const std::vector<TimePoint>& days, CalendarViewScope scope, TimePoint now,
                               const platform::Calendar& calendar) {
    // Index 3 is the week's Thursday, so a week across two months takes the month holding most of
    // its days. A month page starts 0 to 6 days before the first, which puts index 10 between the
    // 5th and the 11th, inside the month shown.
    const std::size_t index = scope == CalendarViewScope::week ? 3 : 10;
    // A list too short for the index, such as an empty one, is labelled with the current month.
    const TimePoint reference = index < days.size() ? days[index] : now;
    return capitalisedWords(calendar.format(reference, "MMMM yyyy", "fr_FR"));
}

std::string selectedDayTitle(TimePoint date, TimePoint now, const platform::Calendar& calendar) {
    const std::string text = capitalisedWords(calendar.format(date, "EEEE d MMMM", "fr_FR"));
    if (sameDay(date, now, calendar)) return "Aujourd'hui · " + text;
    // Tomorrow is one calendar day on, not 24 hours. If the calendar cannot give it, the plain
    // date is returned.
    if (const auto tomorrow = calendar.addingDays(now, 1); tomorrow && sameDay(date, *tomorrow, calendar))
        return "Demain · " + text;
    return text;
}

std::vector<UpcomingMeeting> allKnownMeetings(const DashboardModel& model) {
    std::vector<UpcomingMeeting> result = model.allMeetings.get();
    // Searches the result as it grows, so two agenda entries with the same id also collapse into
    // the first. It must capture by reference to see what was just added.
    const auto known = [&](const std::string& id) {
        return std::any_of(result.begin(), result.end(), [&](const UpcomingMeeting& m) { return m.id == id; });
    };
    for (const auto& meeting : model.agenda.get())
        if (!known(meeting.id)) result.push_back(meeting);
    if (const auto& next = model.nextMeeting.get(); next && !known(next->id)) result.push_back(*next);
    // Stable, so meetings that start at the same moment keep the order of their sources.
    std::stable_sort(result.begin(), result.end(),
                     [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.start < b.start; });
    return result;
}

// Only the start counts: a meeting running past midnight is listed on the day it begins. The input
// order is kept.
std::vector<UpcomingMeeting> meetingsOn(const std::vector<UpcomingMeeting>& meetings, TimePoint day,
                                        const platform::Calendar& calendar) {
    std::vector<UpcomingMeeting> result;
    for (const auto& meeting : meetings)
        if (sameDay(meeting.start, day, calendar)) result.push_back(meeting);
    return result;
}

// Items without a due date match no day at all.
std::vector<BoardItem> tasksOn(const std::vector<BoardItem>& tasks, TimePoint day, const platform::Calendar& calendar) {
    std::vector<BoardItem> result;
    for (const auto& item : tasks)
        if (item.dueDate && sameDay(*item.dueDate, day, calendar)) result.push_back(item);
    return result;
}

// The pointer refers into the caller's vector: it must not be used after that vector changes or is
// destroyed. Null means no card holds the call, which offersRelance accepts.
const ClientCard* clientOf(const BoardItem& item, const std::vector<ClientCard>& clients) {
    for (const auto& client : clients)
        for (const auto& call : client.calls)
            if (call.id == item.callID) return &client;
    return nullptr;
}

bool offersRelance(const BoardItem& item, const ClientCard* client, TimePoint now, const platform::Calendar& calendar) {
    if (client == nullptr) return false;
    // Being overdue needs no further test; otherwise the item must have a due date that falls
    // today.
    return TaskBoard::isOverdue(item, now, calendar) || (item.dueDate && sameDay(*item.dueDate, now, calendar));
}

std::string abbreviatedDate(TimePoint date, const platform::Calendar& calendar) {
    return calendar.formatStyled(date, platform::Calendar::Style::medium, platform::Calendar::Style::none, userLocale());
}

std::string pendingMailTitle(const CallRecord& record) {
    if (record.summary && !record.summary->contactNames.empty())
        return "Mail de suivi pour " + record.summary->contactNames.front();
    return record.title();
}

// Leads with the follow-up's subject when the summary has one, otherwise with the record's title,
// and ends with the call's date.
std::string pendingMailDetail(const CallRecord& record, const platform::Calendar& calendar) {
    const std::string lead =
        record.summary && record.summary->followUp ? record.summary->followUp->subject : record.title();
    return lead + " · " + abbreviatedDate(record.startedAt, calendar);
}

std::string recentCallMeta(const CallRecord& record, const platform::Calendar& calendar) {
    return abbreviatedDate(record.startedAt, calendar) + " · " + std::to_string(callMinutes(record.duration)) + " min";
}

// Without a follow-up the subject falls back to the record's title and the body stays empty for
// the user to write.
MailDraft initialMailDraft(const CallRecord& record) {
    MailDraft draft;
    draft.recipient = record.contactEmail;
    if (record.summary && record.summary->followUp) {
        draft.subject = record.summary->followUp->subject;
        draft.body = record.summary->followUp->body;
    } else {
        draft.subject = record.title();
    }
    return draft;
}

std::string fullMailText(const std::string& subject, const std::string& body) {
    if (subject.empty()) return body;
    return "Objet : " + subject + "\n\n" + body;
}

std::vector<GettingStartedStep> gettingStartedSteps(const DashboardModel& model, const DictationStatus& dictation) {
    // Four booleans in a row: call made, both permissions granted, dictation used, calendar
    // connected. Swapping two would still compile, so keep their order in line with
    // GettingStarted::steps.
    return GettingStarted::steps(!model.history.get().empty() || model.lastCall.get().has_value(),
                                 model.micOK.get() && model.screenOK.get(),
                                 model.dictatedOnce.get() || dictation.hasEntries, model.calendarOK.get());
}

bool gettingStartedVisible(const DashboardModel& model, const DictationStatus& dictation) {
    if (model.gettingStartedHidden.get() || model.listening.get()) return false;
    const auto steps = gettingStartedSteps(model, dictation);
    // Four is the number of conditions passed to the steps above; a fifth step would need this
    // limit raised, or the card would go while one was still open.
    return GettingStarted::progress(steps).done < 4;
}

// Recording counts only when the note is its target, but processing shows the row for any
// dictation. noteRowListening is the recording half alone.
bool showsNoteRow(const DictationStatus& dictation) {
    return (dictation.state == DictationStatus::State::recording && dictation.noteTarget) ||
           dictation.state == DictationStatus::State::processing;
}

bool noteRowListening(const DictationStatus& dictation) {
    return dictation.state == DictationStatus::State::recording && dictation.noteTarget;
}

std::string installedVersionText() {
    return AppVersion::string() + " (build " + std::to_string(AppVersion::build()) + ")";
}

// An address without a scheme is parsed as a plain path, so its host comes back empty.
std::string downloadHost(const std::string& url) {
    return QUrl(QString::fromStdString(url)).host().toStdString();
}

}  // namespace orvanta::dashboard
