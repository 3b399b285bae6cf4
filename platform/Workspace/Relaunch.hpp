#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Workspace/InstanceChannel.hpp"

namespace orvanta::platform {

// Starting the program again in place of the running instance, so that two
// instances never serve at once and a failed start never leaves none.
//
// The running instance starts the new one (`spawnReplacement`), naming itself
// and a one-time token in ORVANTA_HANDOVER. The new one finds the instance
// socket taken and asks over it to take over (`takeOver`); the old one, seeing
// its token (`isHandover`), gives up the socket and quits; the new one waits
// until the old process has ended, then listens. Until that request arrives
// the old instance keeps running, so a new start that fails loses nothing.
class Relaunch {
public:
    static constexpr std::string_view variable = "ORVANTA_HANDOVER";
    static constexpr std::string_view messagePrefix = "--hand-over ";

    // What the running instance waits for after starting its replacement.
    struct Pending {
        pid_t child = -1;
        std::string token;
    };

    // The instance that started this one, as ORVANTA_HANDOVER names it.
    struct Predecessor {
        pid_t pid = -1;
        std::string token;
    };

    // Starts `program` (when empty, this very executable: `runningProgram`)
    // with `arguments`, argv[0] first, and this process's environment plus
    // the handover variable; no descriptor of ours is inherited. Throws
    // std::system_error when it cannot be started.
    static Pending spawnReplacement(const std::vector<std::string>& arguments, const std::filesystem::path& program = {});

    // The file this process runs, by the path it was started from, so that
    // the replacement keeps the process name (the kernel names a process
    // after the file it executes). When that path no longer holds the very
    // same file (removed or replaced since), "/proc/self/exe": the running
    // image, which the replacement then names again (`takePredecessor`).
    static std::filesystem::path runningProgram();

    // Whether a channel message is the handover request `pending` waits for.
    static bool isHandover(std::string_view message, const Pending& pending);

    // At start: the predecessor the environment names, if any. The variable
    // is removed, so that nothing this process starts inherits it. A
    // replacement started through "/proc/self/exe" takes back the name of
    // its argv[0] instead of "exe".
    static std::optional<Predecessor> takePredecessor();

    // In the replacement, while the socket is taken: asks the predecessor to
    // let go, waits (up to `timeout`) until its process has ended, then
    // listens. None when it did not end in time or another start took the
    // socket meanwhile; the caller then behaves as any second start.
    static std::unique_ptr<InstanceChannel> takeOver(const Predecessor& predecessor, const std::filesystem::path& socket,
                                                     InstanceChannel::Handler handler,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

}  // namespace orvanta::platform
