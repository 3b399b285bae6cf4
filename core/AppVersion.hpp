#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

struct AppVersion {
    static constexpr std::string_view fallbackString = "1.0.0";
    static constexpr std::int64_t fallbackBuild = 2610211149;

    // The version this build was made from; "1.0.0" when the build gave none.
    static std::string string();
    // The build number; 2610211149 when the build gave none or an invalid one.
    static std::int64_t build();
    // The build-number rule: an optional "+" or "-" then ASCII digits only,
    // within the signed 64-bit range; anything else gives 2610211149.
    static std::int64_t parseBuild(std::optional<std::string_view> text);

    // The mandatory-update notification: posted (with nothing attached) when
    // the server demands a newer application; the update checks observe it.
    static constexpr std::string_view orvaMandatoryUpdateRequired = "orvaMandatoryUpdateRequired";
    static platform::Signal<>& mandatoryUpdateRequired();
};

}  // namespace orvanta
