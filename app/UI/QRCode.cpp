/*
 * Turns text into a black and white image. The generator gives a grid of modules, and each output
 * pixel looks up the module under its centre; pixels that fall outside the grid become the white
 * margin.
 */
#include "app/UI/QRCode.hpp"

#include <QImage>

#include <cmath>
#include <cstdint>
#include <span>

#include "app/Platform/QR/QRGenerator.hpp"

namespace orvanta::ui {

std::optional<QImage> QRCode::image(std::string_view text, double size) {
    static const auto generator = platform::qr::makeQREncodeGenerator();
    return image(text, size, *generator);
}

std::optional<QImage> QRCode::image(std::string_view text, double size, const platform::qr::QRGenerator& generator) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto matrix = generator.generate(bytes, platform::qr::ErrorCorrection::medium);
    if (!matrix || matrix->width <= 0) return std::nullopt;
    const int side = static_cast<int>(std::lround(size));
    if (side <= 0) return std::nullopt;
    const int extent = matrix->width + 2 * quietZone;
    // One scale factor for both axes: the symbol's extent to the wanted side.
    const double scale = static_cast<double>(side) / extent;
    QImage out(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        // With 21 modules the extent is 25, so a side of 100 gives scale 4: row 8 maps to
        // floor(8.5 / 4) - 2 = 0, the first module, and row 7 to -1, still margin.
        const int my = static_cast<int>(std::floor((y + 0.5) / scale)) - quietZone;
        for (int x = 0; x < side; ++x) {
            const int mx = static_cast<int>(std::floor((x + 0.5) / scale)) - quietZone;
            // The range tests come first so that dark is not asked about positions in the margin.
            const bool dark =
                mx >= 0 && my >= 0 && mx < matrix->width && my < matrix->width && matrix->dark(mx, my);
            row[x] = dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        }
    }
    return out;
}

}  // namespace orvanta::ui
