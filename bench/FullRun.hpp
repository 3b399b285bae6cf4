#pragma once

// `--full` on a bench's command line: the long run whose figures
// bench/README.md reports. Without it a long bench runs a shorter default
// (less audio, fewer texts or passes) that measures the same things, so that
// `make bench` runs every bench to its end in minutes.
#include <string_view>

namespace orvanta::bench {

// Whether `--full` was given; it is taken out of the arguments, so the rest
// reads as before.
inline bool takeFullFlag(int& argc, char** argv) {
    bool full = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--full") full = true;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return full;
}

}  // namespace orvanta::bench
