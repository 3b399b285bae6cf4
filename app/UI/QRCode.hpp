#pragma once

#include <optional>
#include <string_view>

class QImage;

namespace orvanta::platform::qr {
class QRGenerator;
}

namespace orvanta::ui {

// A text as a square QR code picture.
struct QRCode {
    // Modules of white space kept around the symbol, so a reader finds its edge.
    static constexpr int quietZone = 2;

    // The UTF-8 bytes of `text` at medium error correction, as an image
    // exactly `size` points wide and high (each point takes the module under
    // it: no smoothing); nothing when the generator gives no symbol. Draw it
    // without interpolation.
    static std::optional<QImage> image(std::string_view text, double size);
    static std::optional<QImage> image(std::string_view text, double size,
                                       const platform::qr::QRGenerator& generator);
};

}  // namespace orvanta::ui
