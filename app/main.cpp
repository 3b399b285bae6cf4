// Entry point. Until the application controller lands this reports the build
// and what it contains.
#include <cstdio>
#include <cstring>

#include "core/Version.hpp"
#include "platform/Workspace/InstanceChannel.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // An address of the "orva" scheme, handed over by the desktop (see
        // Resources/orvanta-url-handler.desktop): it goes to the running program.
        if (std::strcmp(argv[i], "--open-url") == 0 && i + 1 < argc) {
            if (orvanta::platform::InstanceChannel::send(orvanta::platform::InstanceChannel::defaultPath(), argv[i + 1]))
                return 0;
            std::fprintf(stderr, "Orvanta n'est pas ouvert : lancez-le, puis recommencez la connexion.\n");
            return 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%.*s\n", static_cast<int>(orvanta::buildVersion().size()), orvanta::buildVersion().data());
            return 0;
        }
    }
    std::printf("Orvanta %.*s\n", static_cast<int>(orvanta::buildVersion().size()), orvanta::buildVersion().data());
    std::printf("Built: platform layer, settings and safety utilities, LLM backends, pseudonymiser,\n"
                "suggestion engine, call records and follow-ups, tokenizers, model hub client,\n"
                "text normalisation library, CRM and webhook connectors, companion server and page,\n"
                "account sign-in, advisory PDF export.\n");
    std::printf("Not yet built: call capture, on-device transcription, application controller,\n"
                "user interface.\n");
    return 0;
}
