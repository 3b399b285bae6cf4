/*
 * Measures whether a window shows up in an X11 screen capture. A magenta probe window is put on
 * the screen, the screen is grabbed three times and the magenta pixels of each grab are counted;
 * the last count is the control, showing that the marker can be detected at all. This is done once
 * under the overlay's label and once under the main window's, and the two verdicts are merged.
 * runAll works inside an existing QApplication and returns the report, while runInvisibilityTest
 * creates its own, keeps a record on disk and turns the merged verdict into an exit code.
 */
#include "app/SelfTest/InvisibilityTest.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "app/SelfTest/ToolSupport.hpp"
#include "core/DebugLog.hpp"

namespace orvanta::tools {

namespace {

// In Qt's logical pixels: at a scale factor of 1 the probe covers 340 × 220 = 74,800 screen
// pixels.
constexpr int probeWidth = 340;
constexpr int probeHeight = 220;

// Expects the bytes in the order red, green, blue. The margins accept near misses of pure magenta:
// 226, 39, 226 passes, while 225, 0, 255 does not.
bool isMagenta(const std::uint8_t* pixel) { return pixel[0] > 225 && pixel[1] <= 39 && pixel[2] > 225; }

// Showing and painting a window happen through events, and no event loop runs during the
// measurement. A plain sleep would leave the probe unpainted, so the wait keeps delivering events
// until the time is up.
void waitWithEvents(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One capture of the whole screen, as any X client may take it.
std::int64_t capturedMagenta(QScreen& screen) {
    // The conversion fixes the byte order that isMagenta reads, whatever format the grab came in.
    // A grab that yields no image counts as 0, which in the control capture leads to an
    // inconclusive verdict.
    const QImage image = screen.grabWindow(0).toImage().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return 0;
    // Rows are copied one at a time into a buffer without gaps, since countMagenta takes width × 4
    // bytes per row and knows nothing of a row stride. The cast comes first so that the product is
    // computed in size_t rather than int.
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(packed.data() + static_cast<std::size_t>(y) * image.width() * 4, image.constScanLine(y),
                    static_cast<std::size_t>(image.width()) * 4);
    return countMagenta(packed, image.width(), image.height());
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Broken down as UTC, which is what makes the fixed +0000 in the format true.
    gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

// A magenta window where the overlay stands (bottom right of the screen's
// available area), measured the way the overlay would be.
InvisibilityReport measureProbe(QScreen& screen, bool overlay) {
    // The flag only selects the wording of the report; the window, its place and the waits are the
    // same for both values. As a local object the probe is gone before the caller can destroy the
    // application.
    QWidget probe(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    probe.setAttribute(Qt::WA_ShowWithoutActivating);
    probe.setStyleSheet("background-color: #ff00ff;");
    probe.setAutoFillBackground(true);
    QPalette palette = probe.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    probe.setPalette(palette);
    const QRect area = screen.availableGeometry();
    // QRect::right() is the last column inside the area, not one past it. For an area of 1920 ×
    // 1040 at the origin, x is 1919 − 20 − 340 = 1559 and y is 1039 − 20 − 220 = 799.
    probe.setGeometry(area.right() - 20 - probeWidth, area.bottom() - 20 - probeHeight, probeWidth, probeHeight);
    probe.show();
    probe.raise();
    // Gives the window system time to map the probe and Qt time to paint it before the first grab.
    waitWithEvents(900);
    const std::int64_t a = capturedMagenta(screen);
    // X11 has one capture path: "every application" is the same screen image.
    const std::int64_t b = capturedMagenta(screen);
    // The control: X11 knows no read-only sharing type, so the probe stays as
    // it is and the control is one more capture of the same screen.
    waitWithEvents(700);
    const std::int64_t c = capturedMagenta(screen);
    probe.hide();

    const std::string what = overlay ? "overlay" : "fenêtre principale";
    const std::string detail = "X11 (" + QGuiApplication::platformName().toStdString() + ") — pixels magenta capturés : " +
                               what + " → " + std::to_string(a) + " (écran entier) / " + std::to_string(b) +
                               " (écran + toutes les apps) ; témoin → " + std::to_string(c);
    InvisibilityReport report;
    report.verdict = invisibilityVerdict(a, b, c);
    switch (report.verdict) {
    case InvisibilityReport::Verdict::inconclusive:
        report.message = "Test invalide (" + what + ") : le marqueur n'est pas détecté même avec le témoin (" + detail +
                         "). Vérifie l'écran cible.";
        break;
    case InvisibilityReport::Verdict::visible:
        report.message = (overlay ? "VISIBLE pour la capture d'écran : " : "FENÊTRE PRINCIPALE VISIBLE : ") +
                         std::string("X11 ne permet pas de cacher une fenêtre d'une capture d'écran.\n") + detail +
                         (overlay ? "\n\nUtilise le mode « 2ᵉ écran » ou « Appareil compagnon » (Réglages → Affichage)."
                                  : "");
        break;
    case InvisibilityReport::Verdict::invisible:
        report.message = (overlay ? "INVISIBLE pour la capture d'écran.\n" : "FENÊTRE PRINCIPALE INVISIBLE : ") + detail;
        break;
    }
    return report;
}

}  // namespace

// An estimate from every second pixel: the offset moves 8 bytes, two pixels, and the count is
// doubled. Four magenta pixels in one row are sampled at offsets 0 and 8, giving 2 × 2 = 4. Empty
// dimensions, or a buffer shorter than they require, give 0 instead of a read past the end.
std::int64_t countMagenta(std::span<const std::uint8_t> rgba, int width, int height) {
    if (width < 1 || height < 1) return 0;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (rgba.size() < bytes) return 0;
    std::int64_t count = 0;
    for (std::size_t offset = 0; offset + 4 <= bytes; offset += 8)
        if (isMagenta(rgba.data() + offset)) ++count;
    return count * 2;
}

InvisibilityReport::Verdict invisibilityVerdict(std::int64_t a, std::int64_t b, std::int64_t control) {
    // The control is judged first, because low counts prove nothing if the marker cannot be seen
    // at all: 0, 0, 0 is inconclusive, not invisible. This holds even when a or b reached the
    // threshold.
    if (control < magentaThreshold) return InvisibilityReport::Verdict::inconclusive;
    if (a >= magentaThreshold || b >= magentaThreshold) return InvisibilityReport::Verdict::visible;
    return InvisibilityReport::Verdict::invisible;
}

// One visible window settles the result, even beside an inconclusive one. Invisible needs both to
// be invisible, so a mix of invisible and inconclusive stays inconclusive.
InvisibilityReport::Verdict combinedVerdict(InvisibilityReport::Verdict overlay, InvisibilityReport::Verdict window) {
    using V = InvisibilityReport::Verdict;
    if (overlay == V::visible || window == V::visible) return V::visible;
    if (overlay == V::invisible && window == V::invisible) return V::invisible;
    return V::inconclusive;
}

bool appendInvisibilityReport(const std::filesystem::path& file, const std::string& message) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    if (!out) return false;
    out << utcNow() << " — " << message << "\n\n";
    // Stream output is buffered, so a write error may surface only here; the flush is what lets
    // the result speak for the whole entry.
    return static_cast<bool>(out.flush());
}

InvisibilityReport runAll(const std::optional<std::string>& screenName) {
    InvisibilityReport report;
    QScreen* screen = nullptr;
    // Widgets need a QApplication; a missing instance or a plainer application type leaves the
    // screen null and ends in the message below. A screen name that matches nothing falls back to
    // the primary screen.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        screen = QGuiApplication::primaryScreen();
        for (QScreen* candidate : QGuiApplication::screens())
            if (screenName && candidate->name().toStdString() == *screenName) screen = candidate;
    }
    if (screen == nullptr) {
        report.message = "Test impossible : aucun écran à capturer.";
        return report;
    }
    const InvisibilityReport overlay = measureProbe(*screen, true);
    const InvisibilityReport window = measureProbe(*screen, false);
    report.message = overlay.message + "\n\n" + window.message;
    report.verdict = combinedVerdict(overlay.verdict, window.verdict);
    return report;
}

// Returns 0 for invisible, 2 for visible and 3 when nothing could be concluded, including when
// there is no display or screen.
int runInvisibilityTest(int argc, char** argv) {
    const Printer print = standardOutput();
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        print("\n=== Test d'invisibilité ===\nTest impossible : aucun écran X11 (DISPLAY) à capturer.\n");
        return 3;
    }
    // Screen capture is an X11 matter: the xcb platform even under a Wayland session.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt picks its platform plugin while this object is constructed, so the variable above must be
    // set first.
    QApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        print("\n=== Test d'invisibilité ===\nTest impossible : aucun écran.\n");
        return 3;
    }
    const InvisibilityReport overlay = measureProbe(*screen, true);
    const InvisibilityReport window = measureProbe(*screen, false);

    auto& log = DebugLog::shared();
    std::string flat = overlay.message;
    // Puts the message on one log line: "a\nb" becomes "a | b". The search resumes at the
    // replacement, which contains no line break, so the loop ends.
    for (std::size_t at = flat.find('\n'); at != std::string::npos; at = flat.find('\n', at)) flat.replace(at, 1, " | ");
    log.log("invisibilité", flat);
    // The log and the report file receive the overlay's message alone; the main window's goes to
    // standard output and into the merged verdict. A failed write is reported on stderr and leaves
    // the exit code unchanged.
    if (!appendInvisibilityReport(log.fileURL().parent_path() / "invisibility-tests.txt", overlay.message))
        std::fprintf(stderr, "invisibility-tests.txt : écriture impossible, rapport non conservé.\n");

    const auto verdict = combinedVerdict(overlay.verdict, window.verdict);
    print("\n=== Test d'invisibilité ===\n" + overlay.message + "\n\n" + window.message + "\n");
    switch (verdict) {
    case InvisibilityReport::Verdict::invisible:
        return 0;
    case InvisibilityReport::Verdict::visible:
        return 2;
    case InvisibilityReport::Verdict::inconclusive:
        break;
    }
    return 3;
}

}  // namespace orvanta::tools
