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
    std::printf("Built: platform layer, settings and safety utilities, LLM backends, pseudonymiser,\n"
                "suggestion engine, call records and follow-ups, tokenizers, model hub client,\n"
                "text normalisation library.\n");
    std::printf("Not yet built: call capture, on-device transcription, application controller,\n"
                "user interface.\n");
    return 0;
}
