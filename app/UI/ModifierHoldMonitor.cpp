/*
 * Turns raw events from a keyboard listener into press, release and other-key callbacks for one
 * held modifier. Events arrive on the listener's thread and are posted to the main queue, where
 * they are checked against the current generation and the watched key before a callback is posted
 * in turn. Starting and stopping both raise the generation, so events queued by an earlier
 * listener are ignored. Queued tasks also hold a weak pointer to alive_, which keeps them from
 * using a destroyed monitor.
 */
#include "app/UI/ModifierHoldMonitor.hpp"

#include <string>

#include "app/Platform/Keyboard/KeyCodes.hpp"
#include "core/DebugLog.hpp"
#include "core/PlatformWords.hpp"
#include "platform/Concurrency/MainQueue.hpp"

namespace orvanta::ui {

ModifierHoldMonitor::ModifierHoldMonitor(platform::MainQueue& queue)
    : ModifierHoldMonitor(
          queue, [] { return platform::keyboard::makeX11KeyListener(); },
          [](std::string_view category, std::string_view message) { DebugLog::shared().log(category, message); }) {}

ModifierHoldMonitor::ModifierHoldMonitor(platform::MainQueue& queue, ListenerFactory listeners, Logger logger)
    : queue_(queue), listeners_(std::move(listeners)), logger_(std::move(logger)) {}

ModifierHoldMonitor::~ModifierHoldMonitor() {
    // Once the token is gone, tasks still in the queue find an expired pointer and skip their use
    // of this.
    alive_.reset();
    stop();
}

std::uint32_t ModifierHoldMonitor::keyCode(Key key) { return key == Key::fn ? 63 : 61; }

std::string_view ModifierHoldMonitor::logName(Key key) {
    return key == Key::fn ? PlatformWords::fnKey : PlatformWords::holdKey;
}

bool ModifierHoldMonitor::start(Key key) {
    stop();
    key_ = key;
    // stop() has already run, so a key without an evdev code leaves the monitor not running
    // instead of on its former key.
    if (!platform::keyboard::keycodes::evdevCode(keyCode(key))) {
        logger_("hotkey", "tap d'événements refusé (la touche Fn n'arrive pas jusqu'au bureau)");
        return false;
    }
    auto listener = listeners_ ? listeners_() : nullptr;
    // The handlers capture this number by value, which ties each event to the start that produced
    // it.
    const std::uint64_t generation = ++generation_;
    if (listener) {
        // Events come on the listener's thread; they are handled on the main queue.
        const auto alive = std::weak_ptr<int>(alive_);
        listener->onKey = [this, alive, generation](std::optional<std::uint32_t> code, bool pressed, bool modifier,
                                                     std::uint32_t state) {
            queue_.post([this, alive, generation, code, pressed, modifier, state] {
                if (alive.lock()) keyEvent(generation, code, pressed, modifier, state);
            });
        };
        listener->onInterrupted = [this, alive, generation] {
            queue_.post([this, alive, generation] {
                if (alive.lock()) interrupted(generation);
            });
        };
    }
    // listener_ is set only after a successful start, so running() stays false on this path and
    // the local listener is destroyed on return.
    if (!listener || !listener->start()) {
        logger_("hotkey", "tap d'événements refusé (clavier inaccessible : pas d'écran X11 ou d'extension d'entrée)");
        return false;
    }
    listener_ = std::move(listener);
    eventsSeen_ = 0;
    // X11 has no secure entry mode that hides keys from listeners.
    logger_("hotkey", "tap démarré · actif=true · touche=" + std::string(logName(key)) + " · saisie sécurisée=false");
    return true;
}

void ModifierHoldMonitor::stop() {
    ++generation_;  // events already posted are dropped
    if (listener_) listener_->stop();
    listener_.reset();
    down_ = false;
}

// Posts even though its callers already run on the main queue: a callback that calls start() or
// stop() then never runs in the middle of keyEvent.
void ModifierHoldMonitor::later(std::function<void()> ModifierHoldMonitor::*action) {
    // The action is read when it runs: one replaced meanwhile is the one called.
    queue_.post([this, alive = std::weak_ptr<int>(alive_), action] {
        if (alive.lock() && this->*action) (this->*action)();
    });
}

void ModifierHoldMonitor::keyEvent(std::uint64_t generation, std::optional<std::uint32_t> code, bool pressed,
                                   bool modifier, std::uint32_t state) {
    if (generation != generation_) return;
    // An empty code compares unequal to the watched one, so an event without a code counts as
    // another key.
    if (code != keyCode(key_)) {
        // Another key typed while ours is held; other modifiers only change flags.
        if (pressed && !modifier && down_) later(&ModifierHoldMonitor::onOtherKey);
        return;
    }
    ++eventsSeen_;
    if (eventsSeen_ <= 12)
        logger_("hotkey", "touche vue (keycode " + std::to_string(keyCode(key_)) + ") · flags=" + std::to_string(state));
    // Only changes of state are reported: press, repeated press, release gives one onPress and one
    // onRelease. A release whose press was not seen is ignored.
    if (pressed && !down_) {
        down_ = true;
        later(&ModifierHoldMonitor::onPress);
    } else if (!pressed && down_) {
        down_ = false;
        later(&ModifierHoldMonitor::onRelease);
    }
}

void ModifierHoldMonitor::interrupted(std::uint64_t generation) {
    if (generation != generation_) return;
    // A hold in progress ends rather than staying stuck.
    if (down_) {
        // Cleared before posting, so a real release arriving afterwards does not report a second
        // one.
        down_ = false;
        later(&ModifierHoldMonitor::onRelease);
    }
}

}  // namespace orvanta::ui
