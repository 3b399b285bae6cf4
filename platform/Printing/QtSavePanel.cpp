/*
 * Runs Qt's modal file dialog on the calling thread and turns the accepted choice into a path,
 * with the Qt class hidden behind the factory at the end. Without an application object it returns
 * nothing, just as for a cancel, so a caller cannot tell the two apart.
 */
#include "platform/Printing/PdfWriter.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

namespace orvanta::platform::printing {

namespace {

class QtSavePanel final : public SavePanel {
public:
    std::optional<std::filesystem::path> choosePdfDestination(const std::string& suggestedFileName) override {
        if (QApplication::instance() == nullptr) return std::nullopt;
        QFileDialog dialog;
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("PDF (*.pdf)"));
        // Added when the typed name has no suffix: "report" comes back as "report.pdf".
        dialog.setDefaultSuffix(QStringLiteral("pdf"));
        dialog.setDirectory(QDir::home());
        dialog.selectFile(QString::fromStdString(suggestedFileName));
        dialog.raise();
        dialog.activateWindow();
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    }
};

}  // namespace

std::unique_ptr<SavePanel> makeSavePanel() { return std::make_unique<QtSavePanel>(); }

}  // namespace orvanta::platform::printing
