// Decodes arbitrary bytes as the stored settings record; whatever decodes
// must encode and decode again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Settings/SettingsData.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    orvanta::SettingsData decoded;
    try {
        decoded = orvanta::decodeSettings(text);
    } catch (const orvanta::SettingsCodingError&) {
        return 0;
    }
    (void)decoded.effectiveCallModes();
    (void)decoded.effectiveLanguages();
    (void)decoded.userProfilePromptBlock();
    if (orvanta::decodeSettings(orvanta::encodeSettings(decoded)) != decoded) std::abort();
    return 0;
}
