// Entry point. Until the application controller lands this reports the build
// and what it contains.
#include <cstdio>
#include <cstring>

#include "core/Version.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%.*s\n", static_cast<int>(orvanta::buildVersion().size()), orvanta::buildVersion().data());
            return 0;
        }
    }
    std::printf("Orvanta %.*s\n", static_cast<int>(orvanta::buildVersion().size()), orvanta::buildVersion().data());
    std::printf("Built: platform layer (files, preferences, HTTP, crypto, concurrency).\n");
    std::printf("Not yet built: call capture, transcription, suggestions, user interface.\n");
    return 0;
}
