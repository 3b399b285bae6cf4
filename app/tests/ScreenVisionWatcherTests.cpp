/*
 * Checks what ScreenVisionWatcher keeps, reports and logs from a screen picture, and the two real
 * parts beside it, the Tesseract reader and the X11 grabber. The watcher tests build a WatcherRig,
 * whose grabber and reader are scripted and shared with the test, so a test changes the picture,
 * the lines or the settings between two captures of the same watcher. Results are seen in four
 * places: the returned text, the update handler, currentText and the log. The last two tests leave
 * the rig aside, one reading text drawn by Qt, the other grabbing a private display.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <future>

#include "app/Vision/ScreenVisionWatcher.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Desktop/WindowList.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"

namespace orvanta::screenVisionWatcherTests {
namespace {

using platform::text::RecognizedLine;

// Hands out the same picture at each grab, or none when image is empty. With hold set, a grab
// first fulfils entered and then blocks, so a test knows that a capture is under way on another
// thread.
class StillScreen final : public platform::desktop::ScreenGrabber {
public:
    std::optional<platform::desktop::ScreenImage> image;
    std::vector<std::int32_t> lastHidden;
    std::shared_future<void> hold;  // when valid, grabs wait for it
    std::promise<void> entered;
    bool signalled = false;
    std::optional<platform::desktop::ScreenImage> grab(const std::vector<std::int32_t>& hidden, int, int) override {
        lastHidden = hidden;
        if (hold.valid()) {
            // A promise can be fulfilled only once and a second set_value throws, so the flag
            // keeps later held grabs from signalling again.
            if (!signalled) {
                signalled = true;
                entered.set_value();
            }
            hold.wait();
        }
        return image;
    }
};

// Returns the scripted lines whatever the pixels are; with fails set it throws the recogniser's
// own error type, whose message the log check looks for.
class ScriptedReader final : public platform::text::TextRecognizer {
public:
    std::vector<RecognizedLine> lines;
    bool fails = false;
    std::vector<RecognizedLine> recognize(int, int, std::span<const std::uint8_t>) override {
        if (fails) throw platform::text::TextRecognitionError("moteur absent");
        return lines;
    }
};

platform::desktop::ScreenImage blankScreen() {
    platform::desktop::ScreenImage image;
    image.width = 4;
    image.height = 4;
    // One byte per pixel, 4 x 4 = 16, all white.
    image.gray.assign(16, 255);
    return image;
}

// The callbacks capture this, so a rig must stay where it was built. The watcher is declared last
// and is therefore destroyed first, while the log and settings it uses still exist.
struct WatcherRig {
    testing::ReadableLog log;
    std::shared_ptr<StillScreen> screen = std::make_shared<StillScreen>();
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    SettingsData settings;
    std::unique_ptr<ScreenVisionWatcher> watcher;
    WatcherRig() {
        screen->image = blankScreen();
        ScreenVisionWatcher::Parts parts;
        parts.grabber = screen;
        parts.recognizer = [this] {
            // The factory must give away a unique_ptr, but the test has to keep changing the
            // reader afterwards; this wrapper is given away and forwards to the shared one.
            struct Shared final : platform::text::TextRecognizer {
                std::shared_ptr<ScriptedReader> inner;
                std::vector<RecognizedLine> recognize(int w, int h, std::span<const std::uint8_t> g) override {
                    return inner->recognize(w, h, g);
                }
            };
            auto r = std::make_unique<Shared>();
            r->inner = reader;
            return r;
        };
        // Read through a call, so a change to rig.settings reaches a watcher that already exists.
        parts.settings = [this] { return settings; };
        parts.log = &log.log();
        parts.selfPid = 777;
        watcher = std::make_unique<ScreenVisionWatcher>(parts);
    }
};

TEST(ScreenVisionWatcher, KeepsConfidentDistinctLinesWithinTheLimits) {
    // The confidence limit lies between 0.35, dropped, and 0.36, kept. The second Bonjour counts
    // as a repeat because the first is compared without its surrounding spaces.
    EXPECT_EQ(ScreenVisionWatcher::joinRecognized({{"  Bonjour ", 0.9}, {"flou", 0.35}, {"Bonjour", 0.8}, {"   ", 0.9}, {"Fin", 0.36}}),
              "Bonjour\nFin");
    std::vector<RecognizedLine> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back({"ligne " + std::to_string(i), 0.9});
    auto joined = ScreenVisionWatcher::joinRecognized(sixty);
    // Fifty of the sixty lines stay, hence 49 line breaks, and counting from 0 the last is number
    // 49.
    EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 49);
    EXPECT_EQ(joined.substr(joined.rfind('\n') + 1), "ligne 49");
    auto cut = ScreenVisionWatcher::joinRecognized({{std::string(3000, 'a'), 0.9}});
    EXPECT_EQ(cut, std::string(2500, 'a') + "\n[...]");
    // The two accented letters take bytes 2498 to 2501 but are characters 2499 and 2500, the last
    // two allowed. A cut after 2500 bytes would lose the second one.
    auto accents = ScreenVisionWatcher::joinRecognized({{std::string(2600, 'x').replace(2498, 4, "éé"), 0.9}});
    EXPECT_EQ(accents.substr(2496, 6), "xxéé") << "cut on characters, not bytes";
}

TEST(ScreenVisionWatcher, ReportsReadableTextWithoutOwnWindowsAndLogsOnlyItsLength) {
    WatcherRig rig;
    std::string handed;
    rig.watcher->setUpdateHandler([&](const std::string& t) { handed = t; });
    rig.reader->lines = {{"Mot de passe : hunter2", 0.9}};
    auto text = rig.watcher->captureImmediate();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Mot de passe : hunter2");
    EXPECT_EQ(handed, *text);
    EXPECT_EQ(rig.watcher->currentText(), *text);
    EXPECT_EQ(rig.screen->lastHidden, std::vector<std::int32_t>{777}) << "our own windows are always left out";
    EXPECT_FALSE(rig.log.contains("hunter2")) << "screen text stays out of the log by default";
    EXPECT_TRUE(rig.log.contains("OCR écran réussi : 22 octets"));

    rig.settings.debugLogIncludesText = true;
    rig.watcher->captureImmediate();
    EXPECT_TRUE(rig.log.contains("OCR écran réussi : Mot de passe : hunter2…"));
}

// Goes through a line below the confidence limit, a reader that throws and a missing picture. Each
// gives no text, and the first is also checked to leave currentText as it was.
TEST(ScreenVisionWatcher, NothingUsableLeavesTheLastTextAlone) {
    WatcherRig rig;
    rig.reader->lines = {{"premier", 0.9}};
    ASSERT_TRUE(rig.watcher->captureImmediate());
    rig.reader->lines = {{"illisible", 0.2}};
    EXPECT_FALSE(rig.watcher->captureImmediate());
    EXPECT_EQ(rig.watcher->currentText(), "premier");
    rig.reader->fails = true;
    EXPECT_FALSE(rig.watcher->captureImmediate());
    EXPECT_TRUE(rig.log.contains("Erreur OCR : moteur absent"));
    rig.screen->image.reset();
    EXPECT_FALSE(rig.watcher->captureImmediate()) << "no picture, no text";
    rig.watcher->start(5);
    rig.watcher->stop();
}

TEST(ScreenVisionWatcher, ASecondRequestDuringACaptureGetsNothing) {
    WatcherRig rig;
    rig.reader->lines = {{"texte", 0.9}};
    std::promise<void> release;
    rig.screen->hold = release.get_future().share();
    auto entered = rig.screen->entered.get_future();
    auto first = std::async(std::launch::async, [&] { return rig.watcher->captureImmediate(); });
    // Without this wait the second request could run before the first has reached the grabber. It
    // must be refused before grabbing: a second grab would block on hold, which is released only
    // afterwards.
    entered.wait();
    EXPECT_FALSE(rig.watcher->captureImmediate());
    release.set_value();
    EXPECT_EQ(first.get(), "texte");
}

// Tesseract with Debian's French and English data on rendered text.
TEST(ScreenVisionWatcher, TesseractReadsFrenchAndEnglishText) {
    // QGuiApplication keeps references to argc and argv, so they are static to outlive it.
    static int argc = 1;
    static char name[] = "AppTests";
    static char* argv[] = {name, nullptr};
    // Set before the application is built, since Qt picks its platform plugin then; offscreen
    // needs no display.
    testing::ScopedEnv platformName("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QGuiApplication> app;
    if (!QGuiApplication::instance()) app = std::make_unique<QGuiApplication>(argc, argv);
    QImage image(900, 220, QImage::Format_Grayscale8);
    image.fill(255);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        QFont font("DejaVu Sans");
        font.setPixelSize(34);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(30, 80, QString::fromUtf8("Réunion budgétaire du trimestre"));
        painter.drawText(30, 160, QString::fromUtf8("Quarterly revenue forecast"));
    }
    auto reader = platform::text::makeTesseractRecognizer({"fr-FR", "en-US"});
    // The reader gets rows packed without gaps, while QImage may pad its scan lines, so each row
    // is copied by itself.
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(gray.data() + static_cast<std::size_t>(y) * image.width(), image.constScanLine(y), image.width());
    auto text = ScreenVisionWatcher::joinRecognized(reader->recognize(image.width(), image.height(), gray));
    EXPECT_NE(text.find("Réunion budgétaire"), std::string::npos) << text;
    EXPECT_NE(text.find("Quarterly revenue"), std::string::npos) << text;
}

// The X11 picture paints the hidden processes' windows over.
TEST(ScreenVisionWatcher, ScreenPictureLeavesTheGivenProcessesWindowsOut) {
    testing::PrivateDisplay display(640, 480);
    testing::DesktopWindow window("Overlay", 100, 100, 200, 100);
    auto grabber = platform::desktop::makeX11ScreenGrabber();
    auto shown = grabber->grab({}, 1920, 1080);
    auto hidden = grabber->grab({window.pid()}, 1920, 1080);
    ASSERT_TRUE(shown && hidden);
    ASSERT_EQ(shown->width, 640);
    // Pixels lie row by row: the index is y * width + x. The point 150, 150 is inside the window,
    // which starts at 100, 100 and measures 200 x 100.
    const auto at = [](const platform::desktop::ScreenImage& img, int x, int y) { return img.gray[static_cast<std::size_t>(y) * img.width + x]; };
    EXPECT_EQ(at(*shown, 150, 150), 255) << "the window is white";
    EXPECT_EQ(at(*hidden, 150, 150), 0) << "and painted over when hidden";
    // Width is the tighter limit: 320 / 640 halves the picture, so 480 becomes 240, far below the
    // 1000 allowed.
    auto small = grabber->grab({}, 320, 1000);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 320);
    EXPECT_EQ(small->height, 240) << "scaled to fit, shape kept";
}

}  // namespace
}  // namespace orvanta::screenVisionWatcherTests
