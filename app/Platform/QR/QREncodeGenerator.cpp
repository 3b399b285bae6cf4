#include <qrencode.h>

#include "app/Platform/QR/QRGenerator.hpp"

namespace orvanta::platform::qr {

namespace {

QRecLevel levelOf(ErrorCorrection level) {
    switch (level) {
    case ErrorCorrection::low: return QR_ECLEVEL_L;
    case ErrorCorrection::medium: return QR_ECLEVEL_M;
    case ErrorCorrection::quartile: return QR_ECLEVEL_Q;
    case ErrorCorrection::high: return QR_ECLEVEL_H;
    }
    return QR_ECLEVEL_M;
}

class QREncodeGenerator final : public QRGenerator {
public:
    std::optional<QRMatrix> generate(std::span<const std::uint8_t> bytes, ErrorCorrection level) const override {
        if (bytes.empty()) return std::nullopt;  // the library refuses empty data
        QRcode* code = QRcode_encodeData(static_cast<int>(bytes.size()), bytes.data(), 0, levelOf(level));
        if (code == nullptr) return std::nullopt;
        QRMatrix matrix;
        matrix.width = code->width;
        matrix.modules.resize(static_cast<std::size_t>(code->width) * code->width);
        for (std::size_t i = 0; i < matrix.modules.size(); ++i) matrix.modules[i] = (code->data[i] & 1) != 0;
        QRcode_free(code);
        return matrix;
    }
};

}  // namespace

std::unique_ptr<QRGenerator> makeQREncodeGenerator() { return std::make_unique<QREncodeGenerator>(); }

}  // namespace orvanta::platform::qr
