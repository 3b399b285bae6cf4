/*
 * Checks QRCode::image from two sides. With the real generator, the pictures are held to their
 * exact side and to two tones, and the larger ones are decoded again by the external zbarimg tool.
 * With a fake generator, a tiny known symbol fixes the pixel geometry, and an empty result must
 * give no picture.
 */
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/Platform/QR/QRGenerator.hpp"
#include "app/UI/QRCode.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace ui = orvanta::ui;
namespace qr = orvanta::platform::qr;

namespace {

// What a phone's reader would see: the picture decoded by zbar.
std::string decodedByReader(const QImage& image, const std::filesystem::path& folder) {
    const auto file = folder / "code.png";
    // The texts in parentheses equal none of the tested links, so a failed comparison shows which
    // step broke down.
    if (!image.save(QString::fromStdString(file.string()))) return "(not saved)";
    // --raw drops the symbology prefix and -Sbinary keeps the bytes unconverted, so the UTF-8
    // letters of the long link can be compared byte for byte. The quotes keep the path one word
    // for the shell.
    const std::string command = "zbarimg --quiet --raw -Sbinary '" + file.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "(no reader)";
    std::string out;
    // fgets takes at most 255 characters at a time, so the long link arrives in pieces that are
    // joined.
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
    // Removes the one newline the reader prints after the symbol.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(QRCodeTest, ExactSideWhateverTheTextAndReadableBack) {
    orvanta::testing::uiApplication();
    orvanta::testing::TempDir dir;
    const std::string shortLink = "http://192.168.1.20:8765/?t=abc";
    const std::string longLink = "http://192.168.1.20:8765/?t=" + std::string(300, 'x') + "&mode=compagnon&é=ü";
    for (const std::string& text : {shortLink, longLink}) {
        for (double size : {220.0, 97.0}) {
            const auto image = ui::QRCode::image(text, size);
            ASSERT_TRUE(image.has_value()) << text;
            EXPECT_EQ(image->width(), static_cast<int>(size));
            EXPECT_EQ(image->height(), static_cast<int>(size));
            // Sharp modules: only black and white, no smoothing.
            bool twoTone = true;
            // Both conditions test twoTone, so the scan stops at the first grey or coloured pixel.
            for (int y = 0; y < image->height() && twoTone; ++y)
                for (int x = 0; x < image->width() && twoTone; ++x) {
                    const QRgb p = image->pixel(x, y);
                    twoTone = p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255);
                }
            EXPECT_TRUE(twoTone);
            // Reading back is asked of the larger picture; at 97 only the side and the two tones
            // are checked.
            if (size == 220.0) {
                EXPECT_EQ(decodedByReader(*image, dir.path()), text);
            }
        }
    }
}

TEST(QRCodeTest, ScalesTheSymbolWithItsQuietZone) {
    orvanta::testing::uiApplication();
    // A 2 × 2 symbol with one dark module at the top left: with two modules
    // of quiet zone the extent is 6, so at 60 points a module is 10 points.
    qr::FakeQRGenerator generator;
    generator.result = qr::QRMatrix{2, {true, false, false, false}};
    const auto image = ui::QRCode::image("x", 60, generator);
    ASSERT_TRUE(image.has_value());
    // The margin is 2 × 10 points, so pixel 19 is its last; the dark module covers 20 to 29, and
    // 30 begins the light one beside it.
    EXPECT_EQ(image->pixel(19, 25), qRgb(255, 255, 255));  // quiet zone
    EXPECT_EQ(image->pixel(20, 20), qRgb(0, 0, 0));
    EXPECT_EQ(image->pixel(29, 29), qRgb(0, 0, 0));
    EXPECT_EQ(image->pixel(30, 25), qRgb(255, 255, 255));
}

TEST(QRCodeTest, NoSymbolGivesNoPicture) {
    orvanta::testing::uiApplication();
    // No result is set on this fake, which stands for a generator that finds no symbol.
    qr::FakeQRGenerator nothing;
    EXPECT_FALSE(ui::QRCode::image("http://x", 220, nothing).has_value());
    // Real cases the library refuses: nothing to encode, far too much.
    EXPECT_FALSE(ui::QRCode::image("", 220).has_value());
    // Lower-case text needs byte mode, where the largest QR code holds 2953 bytes, far below 8000.
    EXPECT_FALSE(ui::QRCode::image(std::string(8000, 'a'), 220).has_value());
}

}  // namespace
