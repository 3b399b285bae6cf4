/*
 * Turns line-based Markdown into styled paragraphs and writes them as a PDF. savePDF asks the
 * panel for a destination first and calls attributed only once there is one, then reports the
 * result as an Outcome. The style functions above attributed decide how each kind of line looks.
 */
#include "app/Account/AdvisoryExport.hpp"

#include "core/DebugLog.hpp"
#include "platform/Printing/PdfWriter.hpp"

namespace orvanta::AdvisoryExport {

namespace printing = platform::printing;

namespace {

constexpr printing::Color kBlack{0, 0, 0};
constexpr printing::Color kSectionBlue{0.15, 0.26, 0.79};
constexpr printing::Color kDarkGrey{1.0 / 3, 1.0 / 3, 1.0 / 3};

printing::TextStyle body() { return {std::nullopt, 11, false, false, kBlack}; }
printing::TextStyle title() { return {std::string("NewYorkMedium-Semibold"), 22, true, false, kBlack}; }
printing::TextStyle heading() { return {std::nullopt, 12, true, false, kSectionBlue}; }
printing::TextStyle note() { return {std::nullopt, 9.5, false, true, kDarkGrey}; }

}  // namespace

printing::StyledText attributed(std::string_view markdown) {
    printing::StyledText out;
    out.lineSpacing = 3;
    out.paragraphSpacing = 4;
    // Ends each run with a line break, which makes it a paragraph of its own, even when the text
    // is empty.
    auto add = [&](std::string_view text, printing::TextStyle style) {
        out.runs.push_back({std::string(text) + "\n", std::move(style)});
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = markdown.find('\n', start);
        // With no further line break, npos as the length takes the rest of the text. "a\n" gives
        // two paragraphs, "a" and an empty one.
        const std::string_view line = markdown.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.starts_with("# ")) {
            add(line.substr(2), title());
        } else if (line.starts_with("## ")) {
            add("", body());
            add(line.substr(3), heading());
        } else if (line.starts_with("- ")) {
            add("\u2022  " + std::string(line.substr(2)), body());
        } else if (line.starts_with("---")) {
            add("", body());
        } else if (line.size() >= 3 && line.front() == '*' && line.back() == '*') {
            // Strips one asterisk at each end: "*Source*" becomes "Source". The minimum of three
            // characters keeps a bare "**" as body text.
            add(line.substr(1, line.size() - 2), note());
        } else {
            add(line, body());
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

Outcome savePDF(std::string_view markdown, std::string_view suggestedName, printing::SavePanel& panel,
                printing::PdfWriter& writer) {
    const auto destination = panel.choosePdfDestination(std::string(suggestedName) + ".pdf");
    // A default Outcome has the kind cancelled.
    if (!destination) return {};
    try {
        // A PdfError becomes a failed outcome; exceptions of other types pass to the caller.
        writer.write(attributed(markdown), printing::PageSetup{}, *destination);
    } catch (const printing::PdfError& e) {
        DebugLog::shared().log("export", std::string("PDF non écrit : ") + e.what());
        return {Outcome::Kind::failed, *destination, "✗ Le PDF n'a pas pu être enregistré à cet emplacement."};
    }
    return {Outcome::Kind::saved, *destination, {}};
}

}  // namespace orvanta::AdvisoryExport
