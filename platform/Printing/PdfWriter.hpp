#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Printing/StyledText.hpp"

namespace orvanta::platform::printing {

// The PDF could not be written; the destination is left as it was.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prints styled text into a PDF file, replacing the file only once the whole
// document is written.
class PdfWriter {
public:
    virtual ~PdfWriter() = default;
    // Throws PdfError.
    virtual void write(const StyledText& text, const PageSetup& page, const std::filesystem::path& destination) = 0;
};

// Where the user wants a file saved.
class SavePanel {
public:
    virtual ~SavePanel() = default;
    // A modal save dialog for PDF files only, its name field set to
    // `suggestedFileName`; nothing when the user cancels.
    virtual std::optional<std::filesystem::path> choosePdfDestination(const std::string& suggestedFileName) = 0;
};

// Qt: QTextDocument laid out on QPdfWriter, written through QSaveFile. Needs
// a QGuiApplication (the program's, or a test's with the offscreen platform).
std::unique_ptr<PdfWriter> makePdfWriter();
// Qt Widgets' file dialog. Needs a QApplication.
std::unique_ptr<SavePanel> makeSavePanel();

// Test doubles.
class FakePdfWriter final : public PdfWriter {
public:
    void write(const StyledText& text, const PageSetup& page, const std::filesystem::path& destination) override {
        std::lock_guard lock(mutex_);
        if (failure_) throw PdfError(*failure_);
        writes_.push_back({text, page, destination});
    }
    void failWith(std::optional<std::string> message) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(message);
    }
    struct Write {
        StyledText text;
        PageSetup page;
        std::filesystem::path destination;
    };
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::vector<Write> writes_;
};

class FakeSavePanel final : public SavePanel {
public:
    explicit FakeSavePanel(std::optional<std::filesystem::path> answer = std::nullopt) : answer_(std::move(answer)) {}
    std::optional<std::filesystem::path> choosePdfDestination(const std::string& suggestedFileName) override {
        suggestions_.push_back(suggestedFileName);
        return answer_;
    }
    const std::vector<std::string>& suggestions() const { return suggestions_; }

private:
    std::optional<std::filesystem::path> answer_;
    std::vector<std::string> suggestions_;
};

}  // namespace orvanta::platform::printing
