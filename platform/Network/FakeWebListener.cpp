/*
 * Stands in for a real listener by keeping the delegate given to start() and letting a test drive
 * it as peers would. Events go from the test through methods such as connect() and request() to
 * the delegate; answers come back through sendText() and close(), which just record them for later
 * inspection. State is guarded by one mutex, which is released before the delegate is called, so
 * the delegate may call back into the listener.
 */
#include "platform/Network/FakeWebListener.hpp"

namespace orvanta::platform::network {

void FakeWebListener::start(const ListenerOptions& options, WebListenerDelegate& delegate) {
    // Runs before the lock because stop() takes the same non-recursive mutex. It also means that a
    // start that fails leaves the listener stopped, even if it was listening before.
    stop();
    std::lock_guard lock(mutex_);
    ++starts_;
    options_ = options;
    if (failNext_) {
        const std::string message = *failNext_;
        // Cleared before the throw, so one request makes one start fail and the following one can
        // succeed. The failed attempt still counts in starts_ and leaves its options behind.
        failNext_.reset();
        throw ListenerError(message);
    }
    delegate_ = &delegate;
    listening_ = true;
}

void FakeWebListener::stop() {
    std::lock_guard lock(mutex_);
    delegate_ = nullptr;
    listening_ = false;
}

bool FakeWebListener::isListening() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

std::uint16_t FakeWebListener::port() const {
    std::lock_guard lock(mutex_);
    // The port that was asked for, not one that was bound; it stays readable after stop() and is 0
    // before the first start.
    return options_ ? options_->port : 0;
}

void FakeWebListener::sendText(ConnectionId id, std::string text) {
    std::lock_guard lock(mutex_);
    sent_[id].push_back(std::move(text));
}

void FakeWebListener::close(ConnectionId id) {
    std::lock_guard lock(mutex_);
    closed_.push_back(id);
}

void FakeWebListener::failNextStart(std::string message) {
    std::lock_guard lock(mutex_);
    failNext_ = std::move(message);
}

WebListenerDelegate* FakeWebListener::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

std::optional<ConnectionId> FakeWebListener::connect(const std::string& remoteAddress) {
    ConnectionId id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!listening_) return std::nullopt;
        // Ids begin at 1, and a refused peer uses one up: if the first peer is refused, the next
        // gets 2.
        id = ++next_;
    }
    auto* d = delegate();
    if (d == nullptr || !d->admit(id, remoteAddress)) return std::nullopt;
    return id;
}

RequestDecision FakeWebListener::request(ConnectionId id, const std::string& remoteAddress, const RequestHead& head) {
    // Call this while a delegate is set, that is after a successful start() and before stop();
    // unlike open(), it does not check.
    return delegate()->handle(id, remoteAddress, head);
}

void FakeWebListener::open(ConnectionId id) {
    if (auto* d = delegate()) d->webSocketOpened(id);
}

void FakeWebListener::disconnect(ConnectionId id) {
    if (auto* d = delegate()) d->closed(id);
}

void FakeWebListener::timeOut(ConnectionId id) {
    if (auto* d = delegate()) {
        d->headFailed(id);
        d->closed(id);
    }
}

void FakeWebListener::breakListener(const std::string& message) {
    WebListenerDelegate* d = nullptr;
    {
        std::lock_guard lock(mutex_);
        listening_ = false;
        // The delegate stays set, so disconnect() can still report the end of connections that
        // were open at the time.
        d = delegate_;
    }
    if (d != nullptr) d->failed(message);
}

std::optional<ListenerOptions> FakeWebListener::lastOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

int FakeWebListener::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

std::vector<std::string> FakeWebListener::sent(ConnectionId id) const {
    std::lock_guard lock(mutex_);
    const auto it = sent_.find(id);
    return it == sent_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<ConnectionId> FakeWebListener::closedByOwner() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace orvanta::platform::network
