#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Printing/StyledText.hpp"

namespace orvanta::platform::printing {
class PdfWriter;
class SavePanel;
}  // namespace orvanta::platform::printing

// The advisory interview note as an A4 PDF: whole-line Markdown ("# " title,
// "## " sections, "- " bullets, "---" rules, a note between single
// asterisks) styled for print, saved where the user chooses.
namespace orvanta::AdvisoryExport {

// One paragraph per line of the text (a heading gets an empty line before it).
platform::printing::StyledText attributed(std::string_view markdown);

struct Outcome {
    enum class Kind { cancelled, saved, failed };
    Kind kind = Kind::cancelled;
    std::filesystem::path path;  // saved
    std::string message;         // failed: "✗ …", for the user
};

// Asks for a place (the panel's name field holds `suggestedName` + ".pdf")
// and writes the PDF there. A cancelled panel writes nothing; a failed write
// leaves any earlier file in place and says so.
Outcome savePDF(std::string_view markdown, std::string_view suggestedName, platform::printing::SavePanel& panel,
                platform::printing::PdfWriter& writer);

}  // namespace orvanta::AdvisoryExport
