#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvanta::platform::qr {

enum class ErrorCorrection { low, medium, quartile, high };

// The modules of a QR symbol, row by row, true for dark; `width` modules a
// side, quiet zone not included.
struct QRMatrix {
    int width = 0;
    std::vector<bool> modules;
    bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y) * width + x]; }
};

// Encodes bytes as a QR symbol of the smallest version that holds them.
class QRGenerator {
public:
    virtual ~QRGenerator() = default;
    // Nothing when the bytes cannot be encoded (too long for any version).
    virtual std::optional<QRMatrix> generate(std::span<const std::uint8_t> bytes, ErrorCorrection level) const = 0;
};

// libqrencode, in 8-bit mode.
std::unique_ptr<QRGenerator> makeQREncodeGenerator();

// A generator that gives no symbol, or the one it is handed.
class FakeQRGenerator final : public QRGenerator {
public:
    std::optional<QRMatrix> result;
    std::optional<QRMatrix> generate(std::span<const std::uint8_t>, ErrorCorrection) const override { return result; }
};

}  // namespace orvanta::platform::qr
