/*
 * Turns one stored call into Markdown notes, an HTML fragment or the text of a mail. Both note
 * forms work alike: each section of the summary becomes a vector of strings, with actionText and
 * objectionText flattening the structured entries, and a section writer then appends heading and
 * lines to the one output string, or nothing when the vector is empty. Escaping belongs to the
 * HTML path alone and happens as text is appended, so the shared helpers must return plain text. A
 * record without a summary takes an early exit before the summary is dereferenced.
 */
#include "core/PostCall/Exporter.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "platform/Foundation/Calendar.hpp"

namespace orvanta::CallExporter {
namespace {

// The start in French, long date and short time, in the machine's time zone.
std::string longDateShortTime(std::chrono::system_clock::time_point date) {
    std::string pattern;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, icu::Locale("fr_FR")));
    // ICU serves only to supply the French pattern; the calendar below does the formatting. The
    // cast gives null when no format was created or it is of another class, and the empty pattern
    // then selects the fixed one.
    if (const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format.get())) {
        icu::UnicodeString text;
        simple->toPattern(text);
        text.toUTF8String(pattern);
    }
    if (pattern.empty()) pattern = "d MMMM y HH:mm";
    return platform::Calendar::current().format(date, pattern, "fr_FR");
}

// Seconds to whole minutes, halves away from zero (30 s shows 1, 29 s shows 0).
std::string minutes(double seconds) {
    const double rounded = std::round(seconds / 60);
    // This test must stay ahead of the cast, since converting NaN, infinity or a value beyond long
    // long to an integer is undefined. The bound lies just under 2^53, up to which a double holds
    // whole numbers exactly.
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9.0e15) return "0";
    return std::to_string(static_cast<long long>(rounded));
}

// Task "Envoyer le devis", owner "Léa" and due "vendredi" give "Envoyer le devis (Léa) —
// vendredi". The deadline shown is the text in due, not the time in dueDate.
std::string actionText(const ActionItem& item) {
    std::string out = item.task;
    if (!item.owner.empty()) out += " (" + item.owner + ")";
    if (item.due) out += " — " + *item.due;
    return out;
}

std::string objectionText(const ObjectionNote& note) {
    std::string out = note.objection;
    if (!note.response.empty()) out += " → " + note.response;
    return out;
}

// Expects out to end with a newline: the one added before the heading then makes a blank line. It
// leaves out ending the same way, so sections can follow each other in any number.
void markdownSection(std::string& out, std::string_view heading, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    out += "\n## ";
    out += heading;
    out += '\n';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    out += '\n';
}

// Takes the vector by value, so a list passed straight from the summary is copied and the record
// stays unchanged, while a result of mapped moves in.
std::vector<std::string> bulleted(std::vector<std::string> lines, std::string_view bullet) {
    for (std::string& line : lines) {
        std::string marked(bullet);
        marked += line;
        line = std::move(marked);
    }
    return lines;
}

// Ampersand first, so that an entity in the text shows as typed.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Going byte by byte is sound for UTF-8, because the bytes of a multi-byte character are never
    // ASCII. The single pass reads only the source, so an entity just written is not escaped
    // again.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Items must arrive unescaped, or their entities would be escaped twice. The heading is written as
// it stands and so has to be valid HTML already.
void htmlList(std::string& out, std::string_view heading, const std::vector<std::string>& items) {
    if (items.empty()) return;
    out += "<p><strong>";
    out += heading;
    out += "</strong></p><ul>";
    for (const std::string& item : items) out += "<li>" + escaped(item) + "</li>";
    out += "</ul>";
}

template <class T, class F>
std::vector<std::string> mapped(const std::vector<T>& values, F&& text) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const T& value : values) out.push_back(text(value));
    return out;
}

}  // namespace

std::string markdown(const CallRecord& record) {
    std::string out = "# " + record.title() + "\n\n*" + longDateShortTime(record.startedAt) + " · " +
                      minutes(record.duration) + " min*\n";
    if (!record.summary) {
        out += "\n(Résumé indisponible)\n";
        return out;
    }
    const CallSummary& summary = *record.summary;

    std::string contacts;
    for (std::size_t i = 0; i < summary.contactNames.size(); ++i) {
        if (i > 0) contacts += ", ";
        contacts += summary.contactNames[i];
    }
    // Names "Anna" and "Marc" with company "Acme" give "Anna, Marc — Acme"; the dash appears only
    // when both sides have text.
    if (!summary.contactNames.empty() || !summary.company.empty()) {
        std::string who = contacts;
        if (!who.empty() && !summary.company.empty()) who += " — ";
        who += summary.company;
        out += "\n**Interlocuteur :** " + who + "\n";
    }

    markdownSection(out, "Résumé", bulleted(summary.summary, "- "));
    markdownSection(out, "Décisions", bulleted(summary.decisions, "- "));
    markdownSection(out, "Actions", bulleted(mapped(summary.actionItems, actionText), "- [ ] "));
    markdownSection(out, "Objections", bulleted(mapped(summary.objections, objectionText), "- "));
    if (!summary.nextStep.empty()) out += "\n## Prochaine étape\n" + summary.nextStep + "\n";
    return out;
}

std::string crmNoteHTML(const CallRecord& record) {
    if (!record.summary) return "<p>" + escaped(record.title()) + "</p>";
    const CallSummary& summary = *record.summary;

    std::string out = "<p><strong>" + escaped(record.title()) + "</strong></p>";
    htmlList(out, "Résumé", summary.summary);
    htmlList(out, "Décisions", summary.decisions);
    htmlList(out, "Actions", mapped(summary.actionItems, actionText));
    htmlList(out, "Objections", mapped(summary.objections, objectionText));
    // The next step is a single string that bypasses htmlList, so it needs its own escaping here.
    if (!summary.nextStep.empty())
        out += "<p><strong>Prochaine étape :</strong> " + escaped(summary.nextStep) + "</p>";
    return out;
}

std::optional<std::string> followUpText(const CallRecord& record) {
    // The order of the tests matters: each one guards the dereference in the next. Only a
    // zero-length body counts as empty here, whereas PendingFollowUps::items trims the body first.
    if (!record.summary || !record.summary->followUp || record.summary->followUp->body.empty()) return std::nullopt;
    const FollowUpEmail& mail = *record.summary->followUp;
    if (mail.subject.empty()) return mail.body;
    return "Objet : " + mail.subject + "\n\n" + mail.body;
}

}  // namespace orvanta::CallExporter
