#pragma once

namespace tarrowind {

// Package-wide facts of the Whisper package.
struct Tarrowind {
    // Samples per second of every sample array of the package.
    static constexpr int sampleRate = 16000;
    // True only in a device-simulator build; never on this desktop platform.
    static constexpr bool isRunningOnSimulator = false;
};

}  // namespace tarrowind
