// The PDF side of printing over Qt 6 Gui. Qt stays inside this file and its
// sibling: nothing of it reaches the core library.
#include "platform/Printing/PdfWriter.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace orvanta::platform::printing {

namespace {

QString qt(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont fontFor(const TextStyle& style) {
    QFont font;
    // A named font is used only when it is installed. The semibold flag is read only for the
    // system font used otherwise; size and slant apply to both.
    if (style.fontName && QFontDatabase::families().contains(qt(*style.fontName))) {
        font = QFont(qt(*style.fontName));
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setWeight(style.semibold ? QFont::DemiBold : QFont::Normal);
    }
    font.setPointSizeF(style.pointSize);
    font.setItalic(style.italic);
    return font;
}

class QtPdfWriter final : public PdfWriter {
public:
    // Lays the runs out as one tall document, then paints it slice by slice, one per page.
    // Everything goes to QSaveFile's temporary file, and a throw before commit() discards it,
    // which keeps the old destination intact.
    void write(const StyledText& text, const PageSetup& page, const std::filesystem::path& destination) override {
        if (QGuiApplication::instance() == nullptr) throw PdfError("no Qt GUI application is running");

        QSaveFile file(qt(destination.string()));
        if (!file.open(QIODevice::WriteOnly)) throw PdfError(file.errorString().toStdString());

        QPdfWriter writer(&file);
        writer.setCreator(QStringLiteral("Orvanta"));
        const QPageLayout layout(QPageSize(QSizeF(page.width, page.height), QPageSize::Point),
                                 QPageLayout::Portrait,
                                 QMarginsF(page.margin, page.margin, page.margin, page.margin), QPageLayout::Point);
        if (!writer.setPageLayout(layout)) throw PdfError("page layout refused");

        QTextDocument document;
        // Set before the text goes in, so that fonts are measured at the writer's resolution, the
        // same units as the page size given below.
        document.documentLayout()->setPaintDevice(&writer);
        // The writer's page layout already holds the margins; the document's own would add to
        // them.
        document.setDocumentMargin(0);
        QTextCursor cursor(&document);
        for (const auto& run : text.runs) {
            QTextCharFormat format;
            format.setFont(fontFor(run.style));
            format.setForeground(QColor::fromRgbF(static_cast<float>(run.style.color.red),
                                                  static_cast<float>(run.style.color.green),
                                                  static_cast<float>(run.style.color.blue)));
            // A line feed in a run starts a new block, so block formats wait until all the runs
            // are in.
            cursor.insertText(qt(run.text), format);
        }
        // Block distances are read as logical pixels of the screen's DPI and
        // scaled to the writer by the layout; fonts and the page are not.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double logicalDpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
        // At 96 DPI this is 96 / 72 = 1.333, so a spacing of 6 points is passed as 8 logical
        // pixels.
        const double unitsPerPoint = logicalDpi / 72.0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            QTextBlockFormat format = block.blockFormat();
            format.setLineHeight(text.lineSpacing * unitsPerPoint, QTextBlockFormat::LineDistanceHeight);
            format.setBottomMargin(text.paragraphSpacing * unitsPerPoint);
            QTextCursor(block).setBlockFormat(format);
        }

        // The area inside the margins, in device units: at 1200 dots per inch a width of 468
        // points gives 7800. It sets where the document breaks into pages.
        const QRect area = writer.pageLayout().paintRectPixels(writer.resolution());
        document.setPageSize(QSizeF(area.width(), area.height()));
        QPainter painter;
        if (!painter.begin(&writer)) throw PdfError("cannot start the PDF");
        const int pages = document.pageCount();
        for (int i = 0; i < pages; ++i) {
            // Starting the painter has already opened the first page, so a new one is needed only
            // from the second on.
            if (i > 0) writer.newPage();
            painter.save();
            // With an area 1000 units high, page index 2 covers 2000 to 3000 of the document;
            // moving the painter up by 2000 brings that slice to the top of the page.
            const QRectF slice(0, i * area.height(), area.width(), area.height());
            painter.translate(0, -slice.top());
            document.drawContents(&painter, slice);
            painter.restore();
        }
        // Ending the painter completes the PDF's data in the temporary file, so it must come
        // before commit() puts that file in the destination's place.
        if (!painter.end()) throw PdfError("the PDF could not be finished");
        if (!file.commit()) throw PdfError(file.errorString().toStdString());
    }
};

}  // namespace

std::unique_ptr<PdfWriter> makePdfWriter() { return std::make_unique<QtPdfWriter>(); }

}  // namespace orvanta::platform::printing
