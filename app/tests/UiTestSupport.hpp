#pragma once

// Shared by the application's widget tests: one QApplication for the process,
// drawing off screen, and small helpers to look at what a widget draws.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/UI/MathWebView.hpp"
#include "app/UI/Theme.hpp"

namespace orvanta::testing {

// Ends the test process once its results are written, without the exit-time
// teardown: the process-wide application below is never destroyed, and the
// web engine's own teardown without it has corrupted the heap at exit (an
// abort after every case had passed).
class EndAfterResults final : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        // End events reach the listeners added last first: the summary is
        // printed here, and the printer is taken out so it is not printed twice.
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        if (::testing::TestEventListener* printer = listeners.default_result_printer()) {
            printer->OnTestProgramEnd(unit);
            delete listeners.Release(printer);
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(unit.Passed() ? 0 : 1);
    }
};

// Creates the application object once (off screen, unless the test asked for
// a display of its own first).
inline QApplication& uiApplication() {
    static QApplication* app = [] {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr || std::getenv("ORVANTA_TEST_DISPLAY") == nullptr)
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The web engine's helper refuses to run as root inside its sandbox.
        if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
        orvanta::ui::MathWebView::registerScheme();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "AppTests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new EndAfterResults);
        orvanta::ui::Theme::applyPalette();
        return created;
    }();
    return *app;
}

// Lays the widget out at its preferred size and shows it (off screen), so
// that child geometries are final.
inline void settle(QWidget& widget) {
    widget.adjustSize();
    widget.show();
    QCoreApplication::processEvents();
}

// The widget as drawn, at one device pixel per point.
inline QImage render(QWidget& widget,
                     QWidget::RenderFlags flags = QWidget::DrawWindowBackground | QWidget::DrawChildren) {
    widget.ensurePolished();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), flags);
    return image;
}

// Colours equal to within `tolerance` on each channel (antialiasing, rounding).
inline bool nearColor(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QColor toColor(ui::Rgb c) { return QColor(c.r, c.g, c.b); }

// Puts the theme back to light when a test ends.
struct LightTheme {
    LightTheme() { ui::Theme::setAppearance(ui::Appearance::light); }
    ~LightTheme() { ui::Theme::setAppearance(ui::Appearance::light); }
};

}  // namespace orvanta::testing
