/*
 * Implements the helpers behind the capture tests: reading a log back, a speech engine that
 * records its calls, test signals, and a window owned by another process. The engine uses two
 * locks, a gate held for the whole call and a mutex held only around the call list. The window
 * lives in a forked child, which reports over a pipe once the X server has it, so a constructed
 * DesktopWindow is already listed.
 */
#include "app/tests/CaptureTestSupport.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "app/Audio/PCMResampler.hpp"
#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/Samples.hpp"

namespace orvanta::testing {

std::vector<std::string> ReadableLog::lines() {
    // Without this wait, lines still on their way to the file would be missing from the result.
    log_.waitUntilIdle();
    std::ifstream in(log_.fileURL());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool ReadableLog::contains(const std::string& text) {
    for (const auto& line : lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::optional<SpeechOutput> ScriptedEngine::transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                                       const std::optional<std::string>& locked, bool wait) {
    if (samples.empty()) return std::nullopt;
    // Held until the function returns, so replies run one at a time. Empty input and calls that do
    // not get the gate return before being recorded.
    ExclusiveGate::Hold hold(gate_, wait);
    if (!hold) return std::nullopt;
    EngineCall call{samples.size(), languages, locked, wait};
    {
        // Released before the reply runs, so a test can read calls() while a reply is still
        // blocking.
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    return reply_(call);
}

std::vector<EngineCall> ScriptedEngine::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<float> toneUtterance(double silenceBefore, double speech, double silenceAfter) {
    // Durations become whole sample counts at 16000 per second, fractions dropped: (0.5, 1, 0.5)
    // gives 8000 + 16000 + 8000 = 32000 samples.
    std::vector<float> out(static_cast<std::size_t>(silenceBefore * 16000), 0.0f);
    const auto n = static_cast<std::size_t>(speech * 16000);
    for (std::size_t i = 0; i < n; ++i) out.push_back(0.3f * static_cast<float>(std::sin(2 * M_PI * 300.0 * i / 16000.0)));
    out.resize(out.size() + static_cast<std::size_t>(silenceAfter * 16000), 0.0f);
    return out;
}

std::vector<float> readMono16k(const std::filesystem::path& path) {
    platform::audio::AudioFile file(path);
    auto buffer = platform::audio::PcmBuffer::make(file.processingFormat(), static_cast<std::uint32_t>(file.length()));
    if (!buffer) throw std::runtime_error("readMono16k: too long");
    file.read(*buffer);
    auto mono = platform::audio::mixToMono(*buffer);
    // Keeps the file's own rate; channels are mixed first and only the resampler below changes the
    // rate.
    auto monoBuffer = platform::audio::PcmBuffer::make(platform::audio::PcmFormat::standard(buffer->format().sampleRate, 1),
                                                       static_cast<std::uint32_t>(mono.size()));
    platform::audio::writeChannel(*monoBuffer, 0, 0, mono);
    monoBuffer->setFrameLength(static_cast<std::uint32_t>(mono.size()));
    PCMResampler resampler;
    return resampler.convert(*monoBuffer);
}

DesktopWindow::DesktopWindow(const std::string& title, int x, int y, int width, int height) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("DesktopWindow: no pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("DesktopWindow: cannot fork");
    if (pid_ == 0) {
        close(ready[0]);
        Display* d = XOpenDisplay(nullptr);
        // _exit skips the exit handlers and buffered output the child inherited from the test
        // process.
        if (!d) _exit(1);
        Window root = DefaultRootWindow(d);
        Window w = XCreateSimpleWindow(d, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                       BlackPixel(d, 0), WhitePixel(d, 0));
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        // Xlib expects format 32 data as an array of long, even where long has 64 bits; an int
        // here would be misread.
        long pid = getpid();
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapWindow(d, w);
        XMoveWindow(d, w, x, y);
        // As a window manager would: append to the root's client list.
        long id = static_cast<long>(w);
        // Appending keeps windows listed earlier, so several can be open at once.
        XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        // Waits until the server has handled every request above; the byte sent next therefore
        // means the window is there.
        XSync(d, False);
        char one = 1;
        if (write(ready[1], &one, 1) != 1) _exit(1);
        // Stays alive because the server removes the window when this connection closes.
        for (;;) pause();
    }
    // With the parent's write end closed, the read below returns 0 if the child dies early instead
    // of blocking forever.
    close(ready[1]);
    char byte = 0;
    const bool ok = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!ok) {
        // The destructor does not run when a constructor throws, so the child has to be reaped
        // here.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("DesktopWindow: the window did not appear");
    }
}

DesktopWindow::~DesktopWindow() {
    // Guards the kill: a pid of -1 would signal every process the user may signal, and 0 the whole
    // process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace orvanta::testing
