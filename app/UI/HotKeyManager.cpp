/*
 * Connects global key grabs to callbacks. A registration takes an id, asks the grabber for the key
 * and stores its actions under that id. The grabber later reports the id from its own thread, the
 * event is posted to the main queue, and dispatch looks the action up there, so the maps need no
 * lock. A shared token tells queued events whether the manager still exists.
 */
#include "app/UI/HotKeyManager.hpp"

#include <string>

#include "app/UI/HotKeyFormat.hpp"
#include "core/DebugLog.hpp"
#include "platform/Concurrency/MainQueue.hpp"

namespace orvanta::ui {

namespace {

HotKeyManager::Logger debugLog() {
    return [](std::string_view category, std::string_view message) { DebugLog::shared().log(category, message); };
}

}  // namespace

HotKeyManager::HotKeyManager(platform::MainQueue& queue)
    : HotKeyManager(queue, nullptr, debugLog(), platform::keyboard::sessionAvailability()) {
    if (availability_.available) {
        grabber_ = platform::keyboard::makeX11KeyGrabber();
        if (!grabber_) availability_ = {false, "Raccourcis globaux indisponibles : l'écran X11 ne répond pas."};
        // The delegated constructor had no grabber yet, so its wire() did nothing and the handler
        // is set here.
        wire();
    }
    if (!availability_.available) logger_("hotkey", availability_.reason);
}

HotKeyManager::HotKeyManager(platform::MainQueue& queue, std::unique_ptr<platform::keyboard::KeyGrabber> grabber,
                             Logger logger, platform::keyboard::Availability availability)
    : queue_(queue), grabber_(std::move(grabber)), logger_(std::move(logger)), availability_(std::move(availability)) {
    wire();
}

void HotKeyManager::wire() {
    if (!grabber_) return;
    // Events come on the grabber's thread; the actions run on the main queue.
    grabber_->onEvent = [this, alive = std::weak_ptr<int>(alive_)](std::uint32_t id, bool released) {
        queue_.post([this, alive, id, released] {
            if (alive.lock()) dispatch(id, released);
        });
    };
}

HotKeyManager::~HotKeyManager() {
    // Expires the token first, so events still waiting in the queue do nothing once the manager is
    // gone.
    alive_.reset();
    unregisterAll();
    if (grabber_) grabber_->onEvent = nullptr;
}

bool HotKeyManager::registerHotKey(const HotKeySpec& spec, Action action) { return add(spec, std::move(action), {}); }

bool HotKeyManager::registerHold(const HotKeySpec& spec, Action press, Action release) {
    return add(spec, std::move(press), std::move(release));
}

bool HotKeyManager::add(const HotKeySpec& spec, Action press, Action release) {
    const std::uint32_t id = nextID_++;  // taken whether or not the desktop agrees
    // Having no grabber counts as status -1 and fails like a refusal: logged, with nothing stored.
    const int status = grabber_ ? grabber_->grab(id, spec.keyCode, spec.modifiers) : -1;
    if (status != 0) {
        logger_("hotkey", "échec d'enregistrement (" + std::to_string(status) + ") pour " + HotKeyFormat::describe(spec));
        return false;
    }
    refs_.push_back(id);
    actions_[id] = std::move(press);
    // Without a release action nothing is stored, so a plain hot key's release event finds no
    // entry in dispatch.
    if (release) releaseActions_[id] = std::move(release);
    return true;
}

void HotKeyManager::unregisterAll() {
    if (grabber_)
        for (std::uint32_t id : refs_) grabber_->ungrab(id);
    // nextID_ isn't reset: an event still queued for an old id then finds nothing, rather than a
    // newer registration's action.
    refs_.clear();
    actions_.clear();
    releaseActions_.clear();
}

void HotKeyManager::dispatch(std::uint32_t id, bool released) {
    auto& table = released ? releaseActions_ : actions_;
    const auto found = table.find(id);
    if (found == table.end() || !found->second) return;
    const Action action = found->second;  // the action may re-register
    action();
}

}  // namespace orvanta::ui
