/*
 * Checks how an advisory note in Markdown becomes styled text and then a PDF. The first tests use
 * fakes for the save panel and the writer, so styles, outcomes and messages are compared without a
 * real document. The fixture tests use the real writer on a temporary folder and read the result
 * back with poppler. In both, savePDF asks the panel for a destination, styles the Markdown and
 * hands it to the writer, then reports cancelled, saved or failed.
 */
#include "app/Account/AdvisoryExport.hpp"

#include "core/PostCall/Advisory.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Printing/PdfWriter.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace advisoryExportTests {

using orvanta::platform::printing::Color;
using orvanta::platform::printing::FakePdfWriter;
using orvanta::platform::printing::FakeSavePanel;
using orvanta::platform::printing::PdfError;
using orvanta::platform::printing::StyledText;
using orvanta::platform::printing::TextRun;
using orvanta::platform::printing::TextStyle;
using orvanta::testing::TempDir;
namespace AdvisoryExport = orvanta::AdvisoryExport;
namespace fs = std::filesystem;

namespace {

const TextStyle kBody{std::nullopt, 11, false, false, Color{0, 0, 0}};
const TextStyle kTitle{std::string("NewYorkMedium-Semibold"), 22, true, false, Color{0, 0, 0}};
const TextStyle kHeading{std::nullopt, 12, true, false, Color{0.15, 0.26, 0.79}};
// The expected runs are compared as whole values, so the grey is written as a division here and
// not as a rounded decimal.
const TextStyle kNote{std::nullopt, 9.5, false, true, Color{1.0 / 3, 1.0 / 3, 1.0 / 3}};

TEST(AdvisoryExportStyleTest, EachWholeLineKindGetsItsStyle) {
    struct Case {
        std::string line;
        std::vector<TextRun> runs;
    };
    // A marker counts only with its space, and only for the levels # and ##, so "#Titre" and "###
    // Sous-partie" stay body text with their marks. A second-level heading is preceded by an empty
    // body line. A note loses exactly one star at each end, which turns "**gras**" into "*gras*";
    // "**" has nothing between its stars and stays body text.
    const std::vector<Case> cases = {
        {"# Fiche d'entretien", {{"Fiche d'entretien\n", kTitle}}},
        {"#Titre", {{"#Titre\n", kBody}}},
        {"### Sous-partie", {{"### Sous-partie\n", kBody}}},
        {"## 1. Objet", {{"\n", kBody}, {"1. Objet\n", kHeading}}},
        {"- Date : 4 mars", {{"\u2022  Date : 4 mars\n", kBody}}},
        {"---", {{"\n", kBody}}},
        {"-----", {{"\n", kBody}}},
        {"*Brouillon à relire*", {{"Brouillon à relire\n", kNote}}},
        {"**", {{"**\n", kBody}}},
        {"*a*", {{"a\n", kNote}}},
        {"**gras**", {{"*gras*\n", kNote}}},
        {"Texte avec *étoiles* et `code`", {{"Texte avec *étoiles* et `code`\n", kBody}}},
        {"1. liste", {{"1. liste\n", kBody}}},
    };
    // Spacing belongs to the whole text, not to a run, so it is the same for each kind of line.
    for (const auto& c : cases) {
        const StyledText text = AdvisoryExport::attributed(c.line);
        EXPECT_EQ(text.runs, c.runs) << c.line;
        EXPECT_EQ(text.lineSpacing, 3);
        EXPECT_EQ(text.paragraphSpacing, 4);
    }
    // A closing newline opens one more, empty line: "ligne\n" splits into "ligne" and "", and each
    // gets its own newline.
    const StyledText ending = AdvisoryExport::attributed("ligne\n");
    ASSERT_EQ(ending.runs.size(), 2u);
    EXPECT_EQ(ending.runs[1], (TextRun{"\n", kBody}));
}

TEST(AdvisoryExportSaveTest, PanelDecidesWhetherAndWhereToWrite) {
    TempDir dir;
    FakePdfWriter writer;
    // A panel built without a path answers like a user who cancels, so the writer must not be
    // reached at all.
    FakeSavePanel cancelled;
    const auto none = AdvisoryExport::savePDF("# T", "Fiche d'entretien Acme 4 mars", cancelled, writer);
    EXPECT_EQ(none.kind, AdvisoryExport::Outcome::Kind::cancelled);
    // The suggested name is the title with the extension added by savePDF; callers pass it without
    // ".pdf".
    EXPECT_EQ(cancelled.suggestions(), std::vector<std::string>{"Fiche d'entretien Acme 4 mars.pdf"});
    EXPECT_TRUE(writer.writes().empty());

    FakeSavePanel chosen(dir / "fiche.pdf");
    const auto saved = AdvisoryExport::savePDF("# T\ncorps", "Fiche", chosen, writer);
    EXPECT_EQ(saved.kind, AdvisoryExport::Outcome::Kind::saved);
    ASSERT_EQ(writer.writes().size(), 1u);
    EXPECT_EQ(writer.writes()[0].destination, dir / "fiche.pdf");
    // The page is A4 in points, 595 by 842, with a margin of 56.
    EXPECT_EQ(writer.writes()[0].page.width, 595);
    EXPECT_EQ(writer.writes()[0].page.height, 842);
    EXPECT_EQ(writer.writes()[0].page.margin, 56);
    // The heading mark is gone before the text reaches the writer, and the last line gains a
    // newline.
    EXPECT_EQ(writer.writes()[0].text.plainText(), "T\ncorps\n");

    // The writer's own reason, "disque plein", does not appear in the message: the user gets one
    // constant sentence.
    writer.failWith("disque plein");
    const auto failed = AdvisoryExport::savePDF("# T", "Fiche", chosen, writer);
    EXPECT_EQ(failed.kind, AdvisoryExport::Outcome::Kind::failed);
    EXPECT_EQ(failed.message, "✗ Le PDF n'a pas pu être enregistré à cet emplacement.");
}

// The Qt writer, checked through poppler's reading of the file it makes.
class PdfFileTest : public ::testing::Test {
protected:
    // No display in tests: Qt draws off screen. The one application object
    // of the test program is the widgets one the views need too.
    static void SetUpTestSuite() { orvanta::testing::uiApplication(); }

    // What a test needs from a finished PDF. Zero pages means that poppler could not load the
    // file.
    struct Read {
        int pages = 0;
        double width = 0, height = 0;
        std::string text;
    };
    static Read read(const fs::path& path) {
        Read out;
        // The loader returns a bare pointer that the caller owns, null on failure; the unique_ptr
        // takes care of both it and each page.
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
        if (!doc) return out;
        out.pages = doc->pages();
        for (int i = 0; i < out.pages; ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            const auto rect = page->page_rect();
            // Each page overwrites the size, so width and height are those of the last page.
            out.width = rect.width();
            out.height = rect.height();
            const auto bytes = page->text().to_utf8();
            out.text.append(bytes.begin(), bytes.end());
            // A form feed closes each page, so a search cannot match text that runs across a page
            // break.
            out.text += '\f';
        }
        return out;
    }

    // Each test gets a new fixture, and so its own folder and writer. The folder is declared first
    // and is therefore destroyed after the writer.
    TempDir dir;
    std::unique_ptr<orvanta::platform::printing::PdfWriter> writer = orvanta::platform::printing::makePdfWriter();
};

TEST_F(PdfFileTest, AdvisoryNoteBecomesAnA4Pdf) {
    orvanta::CallRecord record;
    record.startedAt = std::chrono::system_clock::time_point{std::chrono::seconds{1741944600}};
    record.duration = 1860;
    record.contactEmail = "client@exemple.fr";
    const std::string report =
        "## 1. Objet de l'entretien\nPréparer la retraite.\n\n## 2. Situation du client\n- Salarié, 52 ans\n";
    // The title, the date and contact lines and the draft notice come from this call; the report
    // supplies only the numbered sections.
    const std::string markdown = orvanta::AdvisoryReport::document(record, report);
    FakeSavePanel panel(dir / "Fiche d'entretien.pdf");
    const auto outcome = AdvisoryExport::savePDF(markdown, "Fiche d'entretien", panel, *writer);
    ASSERT_EQ(outcome.kind, AdvisoryExport::Outcome::Kind::saved) << outcome.message;

    const Read pdf = read(dir / "Fiche d'entretien.pdf");
    // A count other than one stops the test here, since the sizes below describe a single page.
    ASSERT_EQ(pdf.pages, 1);
    EXPECT_NEAR(pdf.width, 595, 1);
    EXPECT_NEAR(pdf.height, 842, 1);
    for (const char* expected : {"Fiche d'entretien", "\u2022", "Date :", "client@exemple.fr", "1. Objet de l'entretien",
                                 "Préparer la retraite.", "2. Situation du client", "Salarié, 52 ans", "Brouillon"})
        EXPECT_NE(pdf.text.find(expected), std::string::npos) << expected << "\n" << pdf.text;
    // The headings must arrive without their Markdown marks; the text search above would still
    // succeed if the marks were left in front.
    EXPECT_EQ(pdf.text.find("## "), std::string::npos);
    EXPECT_EQ(pdf.text.find("# Fiche"), std::string::npos);
    EXPECT_LT(pdf.text.find("1. Objet"), pdf.text.find("2. Situation"));
}

TEST_F(PdfFileTest, LongTextFlowsOverPages) {
    std::string markdown = "# Long\n";
    for (int i = 0; i < 200; ++i) markdown += "- Ligne numéro " + std::to_string(i) + "\n";
    // This goes to the writer without a panel, and the empty braces take the default page.
    writer->write(AdvisoryExport::attributed(markdown), {}, dir / "long.pdf");
    const Read pdf = read(dir / "long.pdf");
    EXPECT_GE(pdf.pages, 4);
    EXPECT_NE(pdf.text.find("Ligne numéro 0"), std::string::npos);
    EXPECT_NE(pdf.text.find("Ligne numéro 199"), std::string::npos);
}

TEST_F(PdfFileTest, FailedWriteIsReportedAndReplacesNothing) {
    // A folder where the file should go, and a path through a plain file: no
    // rights needed to make either fail.
    const fs::path folder = dir / "fiche.pdf";
    fs::create_directory(folder);
    // The file inside makes the folder non-empty, so reading it back shows whether the attempt
    // removed or replaced the folder.
    orvanta::testing::writeFile(folder / "dedans.txt", "gardé");
    orvanta::testing::writeFile(dir / "plain", "x");
    // The first destination is a folder itself; the second has a plain file where its parent
    // folder should be.
    for (const fs::path& destination : {folder, dir / "plain" / "x.pdf"}) {
        FakeSavePanel panel(destination);
        const auto outcome = AdvisoryExport::savePDF("# T", "fiche", panel, *writer);
        EXPECT_EQ(outcome.kind, AdvisoryExport::Outcome::Kind::failed) << destination;
        EXPECT_EQ(outcome.message, "✗ Le PDF n'a pas pu être enregistré à cet emplacement.");
    }
    EXPECT_EQ(orvanta::platform::files::readFile(folder / "dedans.txt"), "gardé");
    EXPECT_EQ(orvanta::platform::files::readFile(dir / "plain"), "x");
}

}  // namespace

}  // namespace advisoryExportTests
