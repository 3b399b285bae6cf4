/*
 * Pastes into and copies from a real text field through X key strokes, on a private X server, and
 * checks that the clipboard gets its earlier content back. The field and the code under test live
 * in one process, so a stroke takes effect in the field when Qt's events are pumped. That is why
 * the pasted text and the restored clipboard are awaited before they are compared. The last test
 * takes the display away and expects plain refusals.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>

#include <memory>
#include <optional>
#include <string>

#include "app/Dictation/X11InsertionDesktop.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"

namespace orvanta::x11TextInsertionTests {

// Gives no sign of a timeout, so callers compare again afterwards and fail with the actual value.
void pumpUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A private X server, the application on it, and a focused text field
// holding `text`; the clipboard holds "ancien contenu".
struct FocusedField {
    explicit FocusedField(const char* text) {
        field.setText(QString::fromUtf8(text));
        field.resize(300, 40);
        field.show();
        field.activateWindow();
        field.setFocus();
        // Focus is granted through events from the X server, so it has to be waited for; a stroke
        // sent earlier could miss the field.
        pumpUntil([&] { return field.hasFocus() && QGuiApplication::focusWindow() != nullptr; }, 20000);
        QGuiApplication::clipboard()->setText("ancien contenu");
        pumpUntil([] { return QGuiApplication::clipboard()->text() == "ancien contenu"; }, 20000);
    }
    // Built in this order: the server, then the application that connects to it, then the field,
    // which needs the application. QApplication keeps references to argc and argv, hence members
    // that outlive it.
    testing::PrivateDisplay display{640, 480};
    int argc = 1;
    char name[9] = "AppTests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    QLineEdit field;
};

// A real X server with a real text field: the paste key stroke must land there.
TEST(X11TextInsertion, PastesIntoTheFocusedWindowAndRestoresTheClipboard) {
    FocusedField focused("");
    QLineEdit& field = focused.field;
    ASSERT_TRUE(field.hasFocus());

    X11InsertionDesktop desktop;
    ASSERT_TRUE(desktop.canPostKeys());
    EXPECT_FALSE(desktop.keyboardGrabbedElsewhere());
    EXPECT_EQ(desktop.focusedApplication(), std::optional<std::string>("AppTests"));

    TextInserter inserter(desktop);
    // The test program is no terminal, but a line edit drops line breaks anyway.
    EXPECT_EQ(inserter.insert("Bonjour à tous", true), TextInserter::Result::pasted);
    pumpUntil([&] { return field.text() == "Bonjour à tous"; }, 20000);
    EXPECT_EQ(field.text().toStdString(), "Bonjour à tous");

    // Looked at before the next wait, by whose end the earlier content is back.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("org.nspasteboard.ConcealedType"));
    EXPECT_TRUE(data->hasFormat("org.nspasteboard.TransientType"));

    pumpUntil([] { return QGuiApplication::clipboard()->text() == "ancien contenu"; }, 20000);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "ancien contenu");
}

TEST(X11TextInsertion, CopiesTheSelectionOfTheFocusedWindow) {
    FocusedField focused("un texte reçu par mail");
    QLineEdit& field = focused.field;
    ASSERT_TRUE(field.hasFocus());
    // Five characters from index 3: after "un " comes "texte".
    field.setSelection(3, 5);

    X11InsertionDesktop desktop;
    TextInserter inserter(desktop);
    EXPECT_EQ(inserter.copySelection(), std::optional<std::string>("texte"));
    pumpUntil([] { return QGuiApplication::clipboard()->text() == "ancien contenu"; }, 20000);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "ancien contenu");

    // Nothing selected: nothing comes back and the clipboard is left alone.
    field.deselect();
    EXPECT_EQ(inserter.copySelection(), std::nullopt);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "ancien contenu");
}

TEST(X11TextInsertion, WithoutADisplayTheTextIsOnlyCopied) {
    // Set before the desktop is built, which then finds no DISPLAY.
    testing::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    X11InsertionDesktop desktop;
    EXPECT_FALSE(desktop.canPostKeys());
    EXPECT_FALSE(desktop.postPaste(PasteKeys::controlV));
    EXPECT_FALSE(desktop.postCopy(false));
    EXPECT_EQ(desktop.focusedApplication(), std::nullopt);
}

}  // namespace orvanta::x11TextInsertionTests
